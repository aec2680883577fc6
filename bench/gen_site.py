#!/usr/bin/env python3
"""Writes a deterministic blog of N posts for benchmarks.

  gen_site.py DIR N [--hugo]
  gen_site.py DIR --posts N [--jobs J]


kelvara layout: DIR/config, DIR/site.tmpl, DIR/src/blog/*.md (about 7.6 KB of
Markdown each, 1-3 tags from a pool of 50), DIR/src/index.html listing every
post, DIR/src/blog.atom, and a tag page per tag. With --hugo the same posts are
written as a Hugo site in DIR/hugo.

With --posts the posts are written by J processes (8 by default), each post
from a generator seeded with its number, and only once: a later run with the
same N finds DIR/.posts-N and writes nothing. Meant for very large sites
(bench/million.sh), whose sources take minutes to write.
"""
import multiprocessing
import os
import random
import sys

WORDS = ("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor "
         "incididunt ut labore et dolore magna aliqua enim ad minim veniam quis nostrud "
         "exercitation ullamco laboris nisi aliquip ex ea commodo consequat").split()
TAGS = [f"tag{i:02d}" for i in range(50)]


def paragraph(rng, n):
    words = [rng.choice(WORDS) for _ in range(n)]
    words[rng.randrange(n)] = "*" + rng.choice(WORDS) + "*"
    words[rng.randrange(n)] = "[" + rng.choice(WORDS) + "](https://example.com/" + rng.choice(WORDS) + ")"
    words[rng.randrange(n)] = "`" + rng.choice(WORDS) + "`"
    return " ".join(words).capitalize() + "."


def body(rng):
    parts = []
    size = 0
    section = 0
    while size < 7400:
        section += 1
        chunk = [f"## Section {section} {rng.choice(WORDS)}", paragraph(rng, 60), paragraph(rng, 45)]
        if section % 3 == 0:
            chunk.append("\n".join(f"- {paragraph(rng, 8)}" for _ in range(4)))
        if section % 4 == 0:
            chunk.append("```python\ndef f(x):\n    return x * 2  # double\n\nprint(f(21))\n```")
        if section % 5 == 0:
            chunk.append("| a | b |\n|---|:-:|\n| 1 | 2 |\n| 3 | 4 |")
        text = "\n\n".join(chunk)
        parts.append(text)
        size += len(text) + 2
    return "\n\n".join(parts) + "\n"


CONFIG = """TEMPLATES = site.tmpl
SOURCE = src
OUTPUT = site
TITLE = Bench Site
URL = https://bench.example/
AUTHOR = Bench

blog/*.md:
\tconfig
\text .html
\tdirectorify
\ttags tags/*.tag
\tmarkdown
\ttemplate post
\ttemplate page

*.tag: blog/*.md
\text .html
\tdirectorify
\ttemplate tag
\tmarkdown
\ttemplate page

blog.atom: blog/*.md
\tinner-template

index.html: blog/*.md
\tconfig
\tinner-template
\ttemplate page
"""

TEMPLATES = """{{ define "header" }}<!doctype html>
<html><head><meta charset="utf-8"><title>{{ .Site.Other.Title }}{{ if .Title }}: {{ .Title }}{{ end }}</title>
<link rel="stylesheet" href="{{ .Rel "static/style.css" }}"></head><body>
{{ end }}
{{ define "footer" }}</body></html>
{{ end }}
{{ define "date" }}<time datetime="{{ .Format "2006-01-02T15:04:05Z07:00" }}">{{ .Format "2006, January 02" }}</time>{{ end }}
{{ define "page" }}{{ template "header" . }}{{ .Content }}{{ template "footer" . }}{{ end }}
{{ define "post" }}<article><header><h1>{{ .Title }}</h1>
<div class="info">{{ template "date" .Date }} &mdash; {{ range $i, $t := .Tags }}{{ if $i }}, {{ end }}<a href="/tags/{{ $t }}/">{{ $t }}</a>{{ end }}</div></header>
<section>{{ .Content }}</section></article>{{ end }}
{{ define "tag" }}# Pages tagged with {{ .Title }}
{{ range .Site.Pages.WithTag .Title }}
- [{{ .Title }}](../../{{ .Url }})
{{ end }}{{ end }}
"""

INDEX = """title: Main Page
----
<ul class="post-list">
{{ range .Site.Pages.Children "blog/" }}<li>{{ template "date" .Date }} - <a href="{{ $.Rel .Url }}">{{ .Title }}</a></li>
{{ end }}</ul>
"""

ATOM = """<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom">
<id>{{ .Site.Other.Url }}</id><title>{{ .Site.Other.Title }}</title>
{{ with .Site.Pages.Children "blog/" }}<updated>{{ .First.Date.Format "2006-01-02T15:04:05Z07:00" }}</updated>{{ end }}
{{ range (.Site.Pages.Children "blog/").Slice 0 20 }}<entry><id>{{ .Url }}</id><title type="html">{{ .Title | html }}</title>
<content type="html">{{ .Process.Content | html }}</content></entry>
{{ end }}</feed>
"""


HUGO_CONFIG = """baseURL = "https://bench.example/"
title = "Bench Site"
disableKinds = ["section"]
[taxonomies]
tag = "tags"
[markup.goldmark.renderer]
unsafe = true
[markup.highlight]
noClasses = true
"""

HUGO_BASEOF = """<!doctype html>
<html><head><meta charset="utf-8"><title>{{ .Site.Title }}{{ with .Title }}: {{ . }}{{ end }}</title>
<link rel="stylesheet" href="{{ "static/style.css" | relURL }}"></head><body>
{{ block "main" . }}{{ end }}
</body></html>
"""

HUGO_SINGLE = """{{ define "main" }}<article><header><h1>{{ .Title }}</h1>
<div class="info"><time datetime="{{ .Date.Format "2006-01-02T15:04:05Z07:00" }}">{{ .Date.Format "2006, January 02" }}</time> &mdash; {{ range $i, $t := .Params.tags }}{{ if $i }}, {{ end }}<a href="/tags/{{ $t }}/">{{ $t }}</a>{{ end }}</div></header>
<section>{{ .Content }}</section></article>{{ end }}
"""

HUGO_LIST = """{{ define "main" }}<h1>Pages tagged with {{ .Title }}</h1>
<ul>{{ range .Pages }}<li><a href="{{ .RelPermalink }}">{{ .Title }}</a></li>
{{ end }}</ul>{{ end }}
"""

HUGO_HOME = """{{ define "main" }}<ul class="post-list">
{{ range where .Site.RegularPages "Section" "blog" }}<li><time datetime="{{ .Date.Format "2006-01-02T15:04:05Z07:00" }}">{{ .Date.Format "2006, January 02" }}</time> - <a href="{{ .RelPermalink }}">{{ .Title }}</a></li>
{{ end }}</ul>{{ end }}
"""


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def post_fields(rng, i):
    """Post i's title, time (year, month, day, hour, minute), tags and body."""
    tags = rng.sample(TAGS, rng.randint(1, 3))
    when = (2000 + i // 336, i // 28 % 12 + 1, i % 28 + 1, i % 24, i % 60)
    title = f"Post {i} {rng.choice(WORDS)}"
    return title, when, tags, body(rng)


def kelvara_post(title, when, tags, text):
    year, month, day, hour, minute = when
    date = f"{year:04d}-{month:02d}-{day:02d} {hour:02d}:{minute:02d}"
    return f"title: {title}\ndate: {date}\ntags: {', '.join(tags)}\n----\n{text}"


def hugo_post(title, when, tags, text):
    year, month, day, hour, minute = when
    date = f"{year:04d}-{month:02d}-{day:02d}T{hour:02d}:{minute:02d}:00Z"
    return f"---\ntitle: \"{title}\"\ndate: {date}\ntags: [{', '.join(tags)}]\n---\n{text}"


def post_text(rng, i):
    return kelvara_post(*post_fields(rng, i))


def write_common(out):
    """The configuration, templates and pages other than the posts."""
    write(f"{out}/config", CONFIG)
    write(f"{out}/site.tmpl", TEMPLATES)
    write(f"{out}/src/index.html", INDEX)
    write(f"{out}/src/blog.atom", ATOM)
    write(f"{out}/src/static/style.css", "/* style */\n")


def write_posts(job):
    out, start, stop, width = job
    os.makedirs(f"{out}/src/blog", exist_ok=True)
    for i in range(start, stop):
        with open(f"{out}/src/blog/post-{i:0{width}d}.md", "w") as f:
            f.write(post_text(random.Random(i), i))


def write_once(out, n, jobs):
    stamp = f"{out}/.posts-{n}"
    if os.path.exists(stamp):
        return
    write_common(out)
    width = max(5, len(str(n - 1)))
    step = 2000
    chunks = [(out, a, min(a + step, n), width) for a in range(0, n, step)]
    with multiprocessing.Pool(jobs) as pool:
        for _ in pool.imap_unordered(write_posts, chunks):
            pass
    write(stamp, "")


def main():
    if "--posts" in sys.argv:
        at = sys.argv.index("--posts")
        jobs = int(sys.argv[sys.argv.index("--jobs") + 1]) if "--jobs" in sys.argv else 8
        write_once(sys.argv[1], int(sys.argv[at + 1]), jobs)
        return
    out, n = sys.argv[1], int(sys.argv[2])
    hugo = "--hugo" in sys.argv
    rng = random.Random(42)
    write_common(out)
    for i in range(n):
        fields = post_fields(rng, i)
        write(f"{out}/src/blog/post-{i:05d}.md", kelvara_post(*fields))
        if hugo:
            if i == 0:
                write(f"{out}/hugo/hugo.toml", HUGO_CONFIG)
                write(f"{out}/hugo/layouts/_default/baseof.html", HUGO_BASEOF)
                write(f"{out}/hugo/layouts/_default/single.html", HUGO_SINGLE)
                write(f"{out}/hugo/layouts/_default/list.html", HUGO_LIST)
                write(f"{out}/hugo/layouts/_default/term.html", HUGO_LIST)
                write(f"{out}/hugo/layouts/index.html", HUGO_HOME)
                write(f"{out}/hugo/static/static/style.css", "/* style */\n")
            write(f"{out}/hugo/content/blog/post-{i:05d}.md", hugo_post(*fields))


if __name__ == "__main__":
    main()
