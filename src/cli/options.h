// The command line's options in one table: the parser, the help text, the
// manual page and the shell completion are all made from it, so an option
// added here shows up in each of them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvara::cli {

// The version shown by --version and written into the manual and the package.
extern const char* const kVersion;

// What the options ask for. Flags are false unless given; `InitExample` tells
// "not given" from "given with an empty value".
struct Opts {
  bool ShowProcessors = false;
  bool ShowConfig = false;
  bool ShowSummary = false;
  std::optional<std::string> InitExample;
  std::string DumpPage;
  std::string ExplainPage;
  bool Force = false;
  bool Watch = false;
  bool NoHotreload = false;
  std::string Port;
  std::vector<std::string> Bind;       // addresses served besides loopback
  std::vector<std::string> AllowHost;  // host names answered besides the local ones
  bool Verbose = false;
  bool Version = false;
  unsigned Jobs = 0;  // 0: every core
  bool Check = false;
  std::vector<std::string> positional;
};

// What the shell completes as the value of an option.
enum class Completion { kNone, kFile, kDirectory };

// The field of Opts an option fills.
using OptsField =
    std::variant<bool Opts::*, std::string Opts::*, std::optional<std::string> Opts::*,
                 unsigned Opts::*, std::vector<std::string> Opts::*>;

struct Option {
  std::string_view shortName;  // "i", or empty
  std::string_view longName;   // "init"
  std::string_view help;       // the line --help shows
  OptsField field;
  std::string_view valueName;     // "DIR"; empty for a flag
  std::string_view defaultValue;  // shown in the help; empty for none
  Completion completion = Completion::kNone;
  std::string_view manual;  // more for the manual page; empty: the help line is enough
};

// Every option in the order the help lists them (the help option comes last,
// added by the parser itself).
std::span<const Option> Options();

struct ExitStatus {
  int status;
  std::string_view meaning;
};

// The exit statuses of the whole program, for the manual page.
std::span<const ExitStatus> ExitStatuses();

// Parses the process arguments. On a help request or a parse error the
// message has been printed and std::nullopt comes back with the exit status
// in `status`.
std::optional<Opts> Parse(int argc, char** argv, int& status);

// The help text for a program invoked by `program`.
std::string HelpText(const std::string& program);

// The last element of the path the program was invoked by.
std::string ProgramName(const char* argv0);

}  // namespace kelvara::cli
