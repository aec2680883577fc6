// kelvara: options, run modes and exit statuses.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cxxopts.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error_lines.h"
#include "base/utils.h"
#include "cli/dump.h"
#include "cli/error_line.h"
#include "cli/example.h"
#include "functions/template_funcs.h"
#include "hotreload/core.h"
#include "markdown/job.h"
#include "processors/registry.h"
#include "run/parallel.h"
#include "run/workers.h"
#include "site/site.h"

namespace kelvara {
namespace {

constexpr const char* kVersion = "2.32";

struct Opts {
  bool ShowProcessors = false;
  bool ShowConfig = false;
  bool ShowSummary = false;
  std::optional<std::string> InitExample;
  std::string DumpPage;
  bool Force = false;
  bool Watch = false;
  bool NoHotreload = false;
  std::string Port = "8000";
  bool Verbose = false;
  bool Version = false;
  unsigned Jobs = 0;  // 0: every core
  std::vector<std::string> positional;
};

cxxopts::Options MakeParser(const std::string& program) {
  cxxopts::Options options(program, "Build a site.");
  options.custom_help("[OPTIONS]");
  options.positional_help("path/to/config");
  // clang-format off
  options.add_options("Application Options")
    ("processors", "show page processors")
    ("show-config", "print config as JSON")
    ("summary", "print all pages on stdout")
    ("i,init", "create example site", cxxopts::value<std::string>())
    ("d,dump", "print page metadata as JSON (pass path to source or target file)",
     cxxopts::value<std::string>())
    ("f,force", "force building all pages")
    ("w,watch", "serve site on HTTP, rebuild on changes and hot reload HTML in browser")
    ("no-hotreload", "disable hot reload during --watch")
    ("p,port", "port to serve on", cxxopts::value<std::string>()->default_value("8000"))
    ("v,verbose", "enable verbose output")
    ("V,version", "show version and exit")
    ("j,jobs", "threads for reading, converting and writing pages (default: all cores)",
     cxxopts::value<unsigned>());
  options.add_options("Help Options")
    ("h,help", "Show this help message");
  options.add_options("positional")
    ("config", "", cxxopts::value<std::vector<std::string>>());
  // clang-format on
  options.parse_positional({"config"});
  return options;
}

std::string HelpText(const cxxopts::Options& options, const std::string& program) {
  // Our own head (usage line, blank line, description); the option groups
  // under their plain names.
  std::string groups = options.help({"Application Options", "Help Options"});
  groups = groups.substr(std::min(groups.find(" Application Options"), groups.size()));
  for (const char* name : {"Application Options", "Help Options"}) {
    std::string from = std::string(" ") + name + " options:";
    size_t at = groups.find(from);
    if (at != std::string::npos) groups.replace(at, from.size(), std::string(name) + ":");
  }
  return "Usage:\n  " + program + " [OPTIONS] path/to/config\n\nBuild a site.\n\n" + groups;
}

std::string ProgramName(const char* argv0) {
  std::string invoked = argv0;
  return invoked.substr(invoked.rfind('/') + 1);
}

// Parses the arguments; std::nullopt after the parser reported an error, with
// the exit status in `status`.
std::optional<Opts> Parse(int argc, char** argv, int& status) {
  std::string program = ProgramName(argv[0]);
  auto options = MakeParser(program);
  try {
    auto result = options.parse(argc, argv);
    if (result.count("help")) {
      std::fputs((HelpText(options, program) + "\n").c_str(), stdout);
      status = 0;
      return std::nullopt;
    }
    Opts o;
    o.ShowProcessors = result.count("processors") > 0;
    o.ShowConfig = result.count("show-config") > 0;
    o.ShowSummary = result.count("summary") > 0;
    if (result.count("init")) o.InitExample = result["init"].as<std::string>();
    if (result.count("dump")) o.DumpPage = result["dump"].as<std::string>();
    o.Force = result.count("force") > 0;
    o.Watch = result.count("watch") > 0;
    o.NoHotreload = result.count("no-hotreload") > 0;
    o.Port = result["port"].as<std::string>();
    o.Verbose = result.count("verbose") > 0;
    o.Version = result.count("version") > 0;
    if (result.count("jobs")) o.Jobs = result["jobs"].as<unsigned>();
    if (result.count("config")) o.positional = result["config"].as<std::vector<std::string>>();
    return o;
  } catch (const cxxopts::exceptions::exception& e) {
    // A mistyped option must not pass as success in a make target.
    std::fprintf(stderr, "%s\n", e.what());
    status = 2;
    return std::nullopt;
  } catch (const std::exception& e) {
    cli::errhandle(Error(std::string("unknown error: ") + e.what()));
    status = 127;
    return std::nullopt;
  }
}

std::string WorkingDir() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

void WriteJson(const Result<Json>& json, std::FILE* out) {
  if (json) {
    std::fputs(json->Indented().c_str(), out);
  } else {
    std::fflush(stdout);
    cli::errhandle(json.error());
  }
  std::fputc('\n', out);
}

// Watch mode: rebuild on every change, serve the output until the server
// fails. What is watched and served is fixed by the first build.
int Serve(Site& site, const Opts& o) {
  SetLineFlush(true);
  std::vector<std::string> dirs{site.Source};
  std::vector<std::string> files = site.Templates ? *site.Templates : std::vector<std::string>{};
  cli::errhandle(hotreload::Watch(dirs, files, [&site] {
    // A rebuild that cannot finish is reported; the last good output stays
    // served.
    Error err = site.Reconfig();
    if (!err) err = site.Render();
    if (err) (void)cli::ReportStop(err);
  }));
  Print(fmt::format("Starting server at *:{}...\n", o.Port), true);
  if (Error err = hotreload::ServeHTTP(site.Output, o.Port, !o.NoHotreload)) {
    // A server that cannot listen is a failure the caller must see.
    cli::errhandle(err);
    return 1;
  }
  return 0;
}

int Run(int argc, char** argv) {
  int status = 0;
  auto parsed = Parse(argc, argv, status);
  if (!parsed) return status;
  const Opts& o = *parsed;

  if (o.ShowSummary && o.Watch) {
    cli::errhandle(Error("--summary and --watch do not mix together well"));
    return 127;
  }
  if (o.Verbose) SetVerbose(true);
  if (o.Jobs) SetJobs(o.Jobs);
  if (o.Version) {
    Print(fmt::format("kelvara {}\n", kVersion));
    return 0;
  }
  if (o.InitExample) {
    std::string dir = *o.InitExample;
    if (dir.empty()) {
      dir = WorkingDir();
    } else if (dir[0] != '/') {
      dir = JoinPath(WorkingDir(), dir);
    }
    if (Error err = WriteExample(dir)) {
      cli::errhandle(err);
      return 1;
    }
    return 0;
  }
  const ProcessorMap& processors = BuiltinProcessors();
  if (o.ShowProcessors) {
    processors.ProcessorSummary();
    return 0;
  }
  if (o.positional.empty()) {
    std::string program = ProgramName(argv[0]);
    std::fputs((HelpText(MakeParser(program), program) + "\n").c_str(), stderr);
    return 1;
  }

  // The error lines of the first build, from reading the configuration on.
  std::optional<ErrorLines> errors;
  errors.emplace();
  auto made = NewSite(o.positional[0], &processors, TemplateFunctions());
  if (!made) return cli::ReportStop(made.error());
  std::unique_ptr<Site> site = std::move(*made);
  if (o.Force) site->ForceRefresh = true;
  if (o.ShowConfig) {
    WriteJson(ConfigJson(*site), stderr);
    return 0;
  }
  if (!o.DumpPage.empty()) {
    if (Page* page = site->PageBySomePath(o.DumpPage)) {
      WriteJson(PageJson(*page), stdout);
    } else {
      Print(fmt::format("Page '{}' not found (supply source or destination path)\n", o.DumpPage));
    }
    return 0;
  }
  Error stop = o.ShowSummary ? site->Summary() : site->Render();
  if (stop) return cli::ReportStop(stop);
  if (!o.Watch) {
    // A build that reported an error must not pass as success (a deploy
    // after it would publish a broken site).
    int done = !o.ShowSummary && !errors->Empty() ? 1 : 0;
    // The build is done and written: freeing every page one by one would
    // only cost time.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(done);
  }
  errors.reset();  // watch mode gathers the lines of each rebuild
  return Serve(*site, o);
}

}  // namespace
}  // namespace kelvara

int main(int argc, char** argv) {
  if (kelvara::RunWorkerIfAsked(argc, argv, kelvara::kMarkdownJob, kelvara::MarkdownJob)) return 0;
  // Markdown workers are this very program, started afresh.
  kelvara::SetWorkerProgram("/proc/self/exe");
  int status = kelvara::Run(argc, argv);
  std::fflush(stdout);
  return status;
}
