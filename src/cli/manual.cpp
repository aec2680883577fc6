/*
 * Builds the manual page and the bash completion script as strings from the tables behind
 * Options() and ExitStatuses(). ManualPage puts a fixed head and tail around one entry per option,
 * whose heading comes from OptionHead and whose body comes from OptionText, with table text
 * escaped by Roff. BashCompletion sorts the options by the kind of value they take and joins their
 * names into shell case patterns. The help option is not in the table, so both functions add it by
 * hand.
 */
#include "cli/manual.h"

#include <fmt/format.h>

#include <cctype>
#include <string_view>

#include "cli/options.h"

namespace kelvara::cli {
namespace {

// Text in roff: backslashes and hyphens escaped, and a line that would start
// with a control character kept as text.
std::string Roff(std::string_view text) {
  // The text is escaped in one pass, so backslashes added here are not escaped again. It must be
  // given plain text: roff markup passed in would be printed literally.
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
    // The zero-width \& keeps a dot or quote at the start of the next line from being read as a
    // request: a newline followed by .x becomes a newline followed by \&.x.
    if (c == '\n') out += "\\&";
  }
  // The loop guards only what follows a newline, so the first line needs its own check.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// For the port option this gives \fB\-p\fR, \fB\-\-port\fR \fIPORT\fR. Only the names go through
// Roff, since the font changes around them are markup.
std::string OptionHead(const Option& o) {
  std::string head;
  if (!o.shortName.empty()) head += fmt::format("\\fB\\-{}\\fR, ", Roff(o.shortName));
  head += fmt::format("\\fB\\-\\-{}\\fR", Roff(o.longName));
  if (!o.valueName.empty()) head += fmt::format(" \\fI{}\\fR", Roff(o.valueName));
  return head;
}

// The longer manual text is used as written; a help line standing in for it gets a capital and a
// full stop. For port, "port to serve on" with default 8000 becomes "Port to serve on. Default:
// 8000."
std::string OptionText(const Option& o) {
  std::string text(o.manual.empty() ? o.help : o.manual);
  if (o.manual.empty() && !text.empty())
    text[0] = std::toupper(static_cast<unsigned char>(text[0]));
  if (o.manual.empty()) text += ".";
  if (!o.defaultValue.empty()) text += fmt::format(" Default: {}.", o.defaultValue);
  return Roff(text);
}

// This text is a fmt format string, so a literal brace in it must be doubled. It is roff already
// and does not go through Roff: hyphens and backslashes are escaped by hand.
constexpr std::string_view kHead = R"(.TH KELVARA 1 "" "kelvara {version}" "User Commands"
.SH NAME
kelvara \- build a static site from a configuration file, sources and templates
.SH SYNOPSIS
.B kelvara
[\fIOPTIONS\fR] \fIpath/to/config\fR
.SH DESCRIPTION
.B kelvara
reads one configuration file that names a source directory, an output
directory and template files, and lists rules: a file pattern and the
commands (processors such as \fBmarkdown\fR or \fBtemplate page\fR) that
matching files go through.
Every file of the source directory is processed by its rules and written
under the output directory; a file that matches no rule is copied.
Builds are incremental: a page is rebuilt only when its source, the
configuration, a template or a page it depends on changed.
Options may also follow the configuration path; after \fB\-\-\fR every
argument is a path.
.SH OPTIONS
)";

// Appended as it stands, without fmt or Roff, so braces are plain here but roff escapes are still
// written by hand.
constexpr std::string_view kTail = R"(.SH EXAMPLE
Write the example site, check it, build it and serve it while editing:
.PP
.nf
.RS
kelvara \-\-init mysite
kelvara \-\-check mysite/config
kelvara mysite/config
kelvara \-w mysite/config
.RE
.fi
.PP
The site appears in \fImysite/site\fR; \fB\-w\fR serves it on
http://localhost:8000/ and reloads open pages after every change.
.SH FILES
.TP
.I .kelvara\-headers\fR, \fI.kelvara\-listing\fR, \fI.kelvara\-build
Beside the configuration file: what the last build read and wrote, kept to
make the next one fast and exact. Deleting them is always safe; add them to
\fI.gitignore\fR.
.SH SEE ALSO
The user guide in \fI/usr/share/doc/kelvara/guide.md\fR, with recipes for
blogs, feeds, sitemaps, drafts and highlighted code.
)";

}  // namespace

std::string ManualPage() {
  // fmt::runtime puts off the check of the format string to run time, so a stray brace in kHead
  // throws here instead of failing the build.
  std::string page = fmt::format(fmt::runtime(kHead), fmt::arg("version", kVersion));
  for (const Option& o : Options()) {
    page += ".TP\n" + OptionHead(o) + "\n" + OptionText(o) + "\n";
  }
  page += ".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nShow the help text and exit.\n";
  page += ".SH EXIT STATUS\n";
  for (const ExitStatus& s : ExitStatuses()) {
    page += fmt::format(".TP\n.B {}\n{}\n", s.status, Roff(s.meaning));
  }
  return page + std::string(kTail);
}

std::string BashCompletion() {
  // words collects the long names offered after a dash. The other three become case patterns for
  // the word before the cursor: dirs holds -i|--init and files holds -d|--dump|--explain.
  std::string words, files, dirs, values;
  for (const Option& o : Options()) {
    std::string names = "--" + std::string(o.longName);
    if (!o.shortName.empty()) names = "-" + std::string(o.shortName) + "|" + names;
    words += (words.empty() ? "" : " ") + std::string("--") + std::string(o.longName);
    // A flag takes no value, so the word after it is completed like any other.
    if (o.valueName.empty()) continue;
    // A reference, so the append below changes the chosen list itself. An option with a value but
    // no file or directory completion, such as --port, falls into values, whose arm returns with
    // COMPREPLY empty.
    std::string& list = o.completion == Completion::kFile        ? files
                        : o.completion == Completion::kDirectory ? dirs
                                                                 : values;
    list += (list.empty() ? "" : "|") + names;
  }
  words += " --help";
  // An empty case pattern would be a syntax error.
  auto arm = [](const std::string& pattern, const std::string& body) {
    return pattern.empty() ? std::string() : fmt::format("    {}) {} ;;\n", pattern, body);
  };
  // The words stand between single quotes in the script, so a long name must not contain a quote
  // or a space. The case on the previous word comes first, so an option's value is completed
  // before the current word is tested for a dash.
  return "# bash completion for kelvara, made from its option table.\n"
         "_kelvara() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
         "  COMPREPLY=()\n"
         "  case $prev in\n" +
         arm(dirs, "COMPREPLY=($(compgen -d -- \"$cur\")); return") +
         arm(files, "COMPREPLY=($(compgen -f -- \"$cur\")); return") + arm(values, "return") +
         "  esac\n"
         "  if [[ $cur == -* ]]; then\n"
         "    COMPREPLY=($(compgen -W '" +
         words +
         "' -- \"$cur\"))\n"
         "    return\n"
         "  fi\n"
         "  COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "}\n"
         "complete -o filenames -o bashdefault -F _kelvara kelvara\n";
}

}  // namespace kelvara::cli
