/*
 * Turns the command line into an Opts value, driven by the table kOptions. MakeParser registers
 * each row with cxxopts, where ValueOf picks the value type from the type of the row's member
 * pointer. After parsing, Fill walks the same rows and stores each result through that pointer, so
 * ValueOf and Fill must agree on the type for each kind of field. Parse returns no options when
 * the run should end at once, for help as well as for errors, and leaves the exit status in its
 * out parameter. The tables are also handed out through Options() and ExitStatuses().
 */
#include "cli/options.h"

#include <algorithm>
#include <cstdio>
// The option parser's own scanner: its regular expressions would be compiled
// at every start, before the build begins.
#define CXXOPTS_NO_REGEX 1
#include <cxxopts.hpp>
#include <memory>

#include "base/error.h"
#include "cli/error_line.h"

namespace kelvara::cli {

// The build has to define the macro as a string literal.
const char* const kVersion = KELVARA_VERSION;

namespace {

// A flag, and an option that takes a value; `manual` says more than the help
// line in the manual page.
constexpr Option Flag(std::string_view shortName, std::string_view longName, std::string_view help,
                      bool Opts::*field, std::string_view manual = "") {
  // The empty value name is what marks a row as a flag for the manual page and the completion
  // script.
  return Option{shortName, longName, help, field, "", "", Completion::kNone, manual};
}
constexpr Option Valued(std::string_view shortName, std::string_view longName,
                        std::string_view valueName, std::string_view help, OptsField field,
                        Completion completion = Completion::kNone,
                        std::string_view defaultValue = "", std::string_view manual = "") {
  // The values are positional, so their order must follow the members of Option; several are
  // string views, and swapping two of those would still compile.
  return Option{shortName, longName, help, field, valueName, defaultValue, completion, manual};
}

// clang-format off
const Option kOptions[] = {
  Flag("", "processors", "show page processors", &Opts::ShowProcessors),
  Flag("", "show-config", "print config as JSON", &Opts::ShowConfig,
       "Print the parsed configuration as JSON on standard error and exit."),
  Flag("", "summary", "print all pages on stdout", &Opts::ShowSummary,
       "Process every page and print it on standard output instead of writing it."),
  Valued("i", "init", "DIR", "create example site", &Opts::InitExample, Completion::kDirectory, "",
         "Write the example site into DIR (created if needed); --init= writes it into the "
         "working directory."),
  Valued("d", "dump", "PATH", "print page metadata as JSON (pass path to source or target file)",
         &Opts::DumpPage, Completion::kFile),
  Valued("", "explain", "PATH", "tell why a page would be rebuilt and which pages cause it, "
         "build nothing (pass path to source or target file)", &Opts::ExplainPage,
         Completion::kFile, "",
         "Print, for the page PATH names (a source or an output path, as --dump takes them), "
         "the reason the next build would rebuild it, then the same for the page that causes "
         "it, down the chain; \"up to date\" when it would not be rebuilt. Nothing is written."),
  Flag("f", "force", "force building all pages", &Opts::Force),
  Flag("w", "watch", "serve site on HTTP, rebuild on changes and hot reload HTML in browser",
       &Opts::Watch),
  Flag("", "no-hotreload", "disable hot reload during --watch", &Opts::NoHotreload),
  Valued("p", "port", "PORT", "port to serve on", &Opts::Port, Completion::kNone, "8000"),
  Valued("", "bind", "ADDR", "during --watch, serve on this address too, besides localhost "
         "(repeatable)", &Opts::Bind, Completion::kNone, "",
         "Also listen on ADDR: 0.0.0.0 or :: for every interface, or one interface's address. "
         "Without it the server listens on 127.0.0.1 and ::1 only."),
  Valued("", "allow-host", "NAME", "during --watch, answer requests for this host name too "
         "(repeatable)", &Opts::AllowHost, Completion::kNone, "",
         "The server answers requests addressed to an IP address, localhost, a name under "
         ".localhost and, when bound beyond loopback, the machine's own name; any other name "
         "gets 403 unless given here."),
  Flag("v", "verbose", "enable verbose output", &Opts::Verbose),
  Flag("V", "version", "show version and exit", &Opts::Version),
  Valued("j", "jobs", "N", "threads for reading, converting and writing pages (default: all cores)",
         &Opts::Jobs),
  Flag("", "check", "report mistakes in the configuration and templates, build nothing",
       &Opts::Check,
       "Read the configuration and the templates and report what looks wrong, each with the "
       "configuration's file name and line: unknown processors and highlighting styles, a "
       "misspelt SOURCE, OUTPUT or "
       "TEMPLATES, an output directory that is unset or lies in the source directory, templates "
       "that do not parse, rules that match no file, and indentation that mixes tabs and "
       "spaces. Nothing is written."),
};

// These rows only describe the statuses. The numbers are returned elsewhere, by ReportStop and
// Parse among others, so a change there needs a matching change here.
const ExitStatus kExitStatuses[] = {
  {0, "the build (or the chosen mode) finished; --check found nothing wrong"},
  {1, "no configuration path was given, a fatal configuration error stopped the build, "
      "a build reported an error, the example site could not be written, or --check found "
      "something wrong"},
  {2, "the configuration file cannot be read or parsed, or an option was mistyped"},
  {127, "--summary together with --watch"},
};
// clang-format on

std::string Spec(const Option& o) {
  // cxxopts reads "p,port" as a short and a long name. A row without a short name, such as bind,
  // gives the long name alone, with no comma.
  return o.shortName.empty() ? std::string(o.longName)
                             : std::string(o.shortName) + "," + std::string(o.longName);
}

std::shared_ptr<const cxxopts::Value> ValueOf(const Option& o) {
  // The visit looks only at the type of the member pointer, not at an Opts object, because none
  // exists while the parser is being built.
  return std::visit(
      [&](auto field) -> std::shared_ptr<const cxxopts::Value> {
        using Field = decltype(field);
        if constexpr (std::is_same_v<Field, bool Opts::*>) {
          // A cxxopts bool has an implicit value of true, so the option needs no argument.
          return cxxopts::value<bool>();
        } else if constexpr (std::is_same_v<Field, unsigned Opts::*>) {
          // Text that is not an unsigned number makes the parse throw, which Parse turns into
          // status 2.
          return cxxopts::value<unsigned>();
        } else if constexpr (std::is_same_v<Field, std::vector<std::string> Opts::*>) {
          // Repeated options add to the same list, and cxxopts also splits a value at commas, so
          // --bind a,b gives two entries.
          return cxxopts::value<std::vector<std::string>>();
        } else {
          auto v = cxxopts::value<std::string>();
          // Registered only where the row has a default, so that the option can be read even when
          // it is not on the command line. Fill tests the same condition before it reads.
          if (!o.defaultValue.empty()) v->default_value(std::string(o.defaultValue));
          return v;
        }
      },
      o.field);
}

// The group names here are looked up again by HelpText and must stay the same there. The
// positional group is left out of the help on purpose: the usage line already shows the path.
cxxopts::Options MakeParser(const std::string& program) {
  cxxopts::Options options(program, "Build a site.");
  options.custom_help("[OPTIONS]");
  options.positional_help("path/to/config");
  auto add = options.add_options("Application Options");
  for (const Option& o : kOptions) {
    add(Spec(o), std::string(o.help), ValueOf(o), std::string(o.valueName));
  }
  options.add_options("Help Options")("h,help", "Show this help message");
  // A list, so further paths are collected instead of being refused; parse_positional sends the
  // bare arguments to it.
  options.add_options("positional")("config", "", cxxopts::value<std::vector<std::string>>());
  options.parse_positional({"config"});
  return options;
}

void Fill(Opts& opts, const Option& o, const cxxopts::ParseResult& result) {
  std::string name(o.longName);
  // count covers only what was on the command line, so an option that merely has a default counts
  // as not given.
  bool given = result.count(name) > 0;
  std::visit(
      [&](auto field) {
        using Field = decltype(field);
        if constexpr (std::is_same_v<Field, bool Opts::*>) {
          // Being present is what sets a flag; the parsed value is not read.
          opts.*field = given;
        } else if constexpr (std::is_same_v<Field, unsigned Opts::*>) {
          // When the option is absent the field keeps the initial value that Opts gave it.
          if (given) opts.*field = result[name].as<unsigned>();
        } else if constexpr (std::is_same_v<Field, std::vector<std::string> Opts::*>) {
          if (given) opts.*field = result[name].as<std::vector<std::string>>();
        } else if constexpr (std::is_same_v<Field, std::string Opts::*>) {
          // Reading an option that has neither a value nor a default would throw, hence the second
          // half of the test.
          if (given || !o.defaultValue.empty()) opts.*field = result[name].as<std::string>();
        } else {
          // What remains is a field that tells "not given" from "given but empty": --init= stores
          // an empty string, which Run takes to mean the working directory.
          if (given) opts.*field = result[name].as<std::string>();
        }
      },
      o.field);
}

}  // namespace

// Both spans view static arrays, so they stay valid for the whole run.
std::span<const Option> Options() { return kOptions; }
std::span<const ExitStatus> ExitStatuses() { return kExitStatuses; }

std::string ProgramName(const char* argv0) {
  std::string invoked = argv0;
  // For /usr/bin/kelvara the last slash is at 8, so the name starts at 9. Without a slash rfind
  // gives npos, which wraps to 0 when 1 is added, and the whole string is kept.
  return invoked.substr(invoked.rfind('/') + 1);
}

std::string HelpText(const std::string& program) {
  // Our own head (usage line, blank line, description); the option groups
  // under their plain names.
  std::string groups = MakeParser(program).help({"Application Options", "Help Options"});
  // Cuts off the head that cxxopts writes before the first group. If the group name is not found,
  // min turns npos into the length, which gives an empty string where substr would otherwise
  // throw.
  groups = groups.substr(std::min(groups.find(" Application Options"), groups.size()));
  for (const char* name : {"Application Options", "Help Options"}) {
    // cxxopts adds the word options to each group name, so " Help Options options:" is replaced by
    // "Help Options:". A heading that is not found is left as it is.
    std::string from = std::string(" ") + name + " options:";
    size_t at = groups.find(from);
    if (at != std::string::npos) groups.replace(at, from.size(), std::string(name) + ":");
  }
  return "Usage:\n  " + program + " [OPTIONS] path/to/config\n\nBuild a site.\n\n" + groups;
}

// On success status is not touched. When nothing is returned, status holds what the process should
// exit with and any message has already been printed.
std::optional<Opts> Parse(int argc, char** argv, int& status) {
  std::string program = ProgramName(argv[0]);
  auto options = MakeParser(program);
  try {
    auto result = options.parse(argc, argv);
    // Checked before any field is filled, so --help wins over the other options. A mistyped option
    // still comes first, since parse has thrown by then.
    if (result.count("help")) {
      std::fputs((HelpText(program) + "\n").c_str(), stdout);
      status = 0;
      return std::nullopt;
    }
    Opts opts;
    // Stays inside the try block because reading a value out of the result can throw as well.
    for (const Option& o : kOptions) Fill(opts, o, result);
    if (result.count("config")) opts.positional = result["config"].as<std::vector<std::string>>();
    return opts;
  } catch (const cxxopts::exceptions::exception& e) {
    // A mistyped option must not pass as success in a make target.
    std::fprintf(stderr, "%s\n", e.what());
    // This handler has to stand before the one for std::exception, the base of the cxxopts
    // exceptions, or mistyped options would end with 127.
    status = 2;
    return std::nullopt;
  } catch (const std::exception& e) {
    errhandle(Error(std::string("unknown error: ") + e.what()));
    status = 127;
    return std::nullopt;
  }
}

}  // namespace kelvara::cli
