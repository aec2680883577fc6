/*
 * Holds a small example site as string constants and writes it to disk. WriteExample walks kFiles
 * in table order and gives each entry to WriteFile, which makes the parent directories, opens the
 * file and passes the trimmed text to WriteAll. Errors come back as Error values, and the loop
 * goes on after a failed file. The constants refer to each other by name, so a renamed file,
 * directory or template has to be changed in each constant that uses it.
 */
#include "cli/example.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fs.h"
#include "base/utils.h"

namespace kelvara {

namespace {

// SOURCE and TEMPLATES must agree with kFiles, which puts the sources under src/ and the templates
// in site.tmpl. The names after the template command (post, page, tag) must each have a define
// block in kTemplates.
constexpr std::string_view kConfig =
    "\n"
    "TEMPLATES = site.tmpl\n"
    "SOURCE = src\n"
    "OUTPUT = site\n"
    "TITLE = Example Site\n"
    "URL = https://example.com/\n"
    "AUTHOR = Your Name\n"
    "\n"
    "blog/*.md:\n"
    "\tconfig\n"
    "\text .html\n"
    "\tdirectorify\n"
    "\ttags tags/*.tag\n"
    "\tmarkdown\n"
    "\ttemplate post\n"
    "\ttemplate page\n"
    "\n"
    "*.tag: blog/*.md\n"
    "\text .html\n"
    "\tdirectorify\n"
    "\ttemplate tag\n"
    "\tmarkdown\n"
    "\ttemplate page\n"
    "\n"
    "blog.atom: blog/*.md\n"
    "\tinner-template\n"
    "\n"
    "index.html: blog/*.md\n"
    "\tconfig\n"
    "\tinner-template\n"
    "\ttemplate page\n";

// Recipe lines must start with a real tab or make rejects them. The path config is relative, so
// make has to run in the site's own directory; ?= lets the environment name another program.
constexpr std::string_view kMakefile =
    "\n"
    "KELVARA ?= kelvara\n"
    "\n"
    ".PHONY: compile w\n"
    "\n"
    "compile:\n"
    "\t$(KELVARA) config\n"
    "\n"
    "w:\n"
    "\t$(KELVARA) -w config\n";

// The header and footer blocks are halves of one HTML page and only make sense together, as page
// uses them. The date block is also called from kIndex. In post, the test on $i is false for index
// 0, so no comma comes before the first tag.
constexpr std::string_view kTemplates = R"TMPL(
{{ define "header" }}<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <meta name="author" content="{{ html .Site.Other.Author }}">
  <link rel="alternate" type="application/atom+xml" title="{{ html .Site.Other.Title " feed" }}" href="{{ .Rel "blog.atom" }}">
  <title>{{ html .Site.Other.Title }}{{ if .Title }}: {{ html .Title }}{{ end }}</title>
  <link rel="stylesheet" href="//cdnjs.cloudflare.com/ajax/libs/normalize/8.0.1/normalize.min.css">
  <link rel="stylesheet" href="{{ .Rel "static/style.css" }}">
</head>
<body>
{{ end }}

{{ define "footer" -}}
</body>
</html>
{{ end }}

{{ define "date" }}<time datetime="{{ .Format "2006-01-02T15:04:05Z07:00" }}">{{ .Format "2006, January 02" }}</time>{{ end }}

{{ define "page" }}{{ template "header" . }}{{ .Content }}{{ template "footer" . }}{{ end }}

{{ define "post" -}}
<article>
  <header>
    <h1>{{ .Title }}</h1>
    <div class="info">
      {{ template "date" .Date }} &mdash;
      {{ range $i, $tag := .Tags }}{{ if $i }}, {{ end }}<a href="/tags/{{ $tag }}/">{{ $tag }}</a>{{ end }}
    </div>
  </header>
  <section>
{{ .Content }}
  </section>
</article>
{{ end }}

{{ define "tag" -}}
# Pages tagged with {{ .Title }}
{{ range .Site.Pages.WithTag .Title }}
- [{{ .Title }}](../../{{ .Url }})
{{- end }}
{{ end }}
)TMPL";

constexpr std::string_view kIndex = R"HTML(
title: Main Page
----
<ul class="post-list">
{{- range .Site.Pages.Children "blog/" }}
  <li>{{ template "date" .Date }} - <a href="{{ $.Rel .Url }}">{{ .Title }}</a></li>
{{- end }}
</ul>
)HTML";

constexpr std::string_view kPost = R"MD(
title: First Post
date: 2012-12-12
tags: blog
----
This is the first post of your new site, built by [kelvara](https://kelvara.example.org/).
)MD";

// An XML declaration has to be the very first thing in its document, so this text relies on
// WriteFile dropping the newline that follows the opening delimiter. Inside the range the dot is
// the post, which is why site-wide values are reached through $.
constexpr std::string_view kFeed = R"XML(
<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom" xmlns:thr="http://purl.org/syndication/thread/1.0">
  <id>{{ .Site.Other.Url }}</id>
  <title>{{ html .Site.Other.Title }}</title>
  {{ with .Site.Pages.Children "blog/" -}}
  <updated>{{ .First.Date.Format "2006-01-02T15:04:05Z07:00" }}</updated>
  {{- else -}}
  <updated>{{ .ModTime.Format "2006-01-02T15:04:05Z07:00" }}</updated>
  {{- end }}
  <link rel="alternate" type="text/html" href="{{ .Site.Other.Url }}"/>
  <link rel="self" type="application/atom+xml" href="{{ .Site.Other.Url }}blog.atom"/>
  <author>
    <name>{{ html .Site.Other.Author }}</name>
  </author>
  <generator uri="https://kelvara.example.org/">kelvara</generator>
{{- range (.Site.Pages.Children "blog/").Slice 0 5 }}
  <entry>
    <id>{{ $.Site.Other.Url }}{{ .Url }}</id>
    <author>
      <name>{{ html (or .Other.Author $.Site.Other.Author) }}</name>
    </author>
    <title type="html">{{ html .Title }}</title>
    <published>{{ .Date.Format "2006-01-02T15:04:05Z07:00" }}</published>
    <updated>{{ .Date.Format "2006-01-02T15:04:05Z07:00" }}</updated>
    {{- range .Tags }}
    <category term="{{ html . }}"/>
    {{- end }}
    <link rel="alternate" type="text/html" href="{{ $.Site.Other.Url }}{{ .Url }}"/>
    {{- /* Processing happens here in case only the feed changed: the post's
         own commands run now if they have not run in this build. */}}
    <content type="html">{{ .Process.Content | cut "<section>" "</section>" | html }}</content>
  </entry>
{{- end }}
</feed>
)XML";

constexpr std::string_view kStyle = R"CSS(
/* Put the style rules of your site here. */
)CSS";

constexpr ExampleFile kFiles[] = {
    {"config", kConfig},
    {"Makefile", kMakefile},
    {"site.tmpl", kTemplates},
    {"src/index.html", kIndex},
    {"src/blog/first.md", kPost},
    {"src/blog.atom", kFeed},
    {"src/static/style.css", kStyle},
};

// A fixed list instead of std::isspace, so the locale plays no part and a negative char from UTF-8
// text is harmless.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Text made up wholly of white space gives an empty view: i stops at size(), where substr is still
// valid.
std::string_view TrimLeadingSpace(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  return text.substr(i);
}

// A single write may take only part of the data. With 10 bytes left and 4 written, the view
// shrinks to the last 6 and the loop tries again. Empty data makes no call and counts as success.
Error WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      // A signal came before anything was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return SysError("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

}  // namespace

std::span<const ExampleFile> ExampleFiles() { return kFiles; }

Error WriteFile(const std::string& dir, std::string_view name, std::string_view text) {
  const std::string path = JoinPath(dir, name);
  // Has to come before open, since O_CREAT makes the file but not the directories above it.
  if (Error err = MakeDirs(DirName(path))) return err;
  // O_TRUNC keeps the tail of a longer old file from surviving. O_NOFOLLOW makes open fail if the
  // last path component is a symbolic link; links among the parent directories are still followed.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return SysError("open", path, errno);
  Error err = WriteAll(fd, TrimLeadingSpace(text), path);
  // The descriptor is closed even after a failed write. A close error is reported only when the
  // write went well, so it does not hide the earlier cause.
  if (close(fd) != 0 && !err) err = SysError("close", path, errno);
  return err;
}

Error WriteExample(const std::string& dir) {
  Error first;
  for (const ExampleFile& file : kFiles) {
    Error err = WriteFile(dir, file.name, file.text);
    // Later errors are dropped: if config and Makefile both fail, the caller gets the one for
    // config.
    if (err && !first) first = err;
  }
  return first;
}

}  // namespace kelvara
