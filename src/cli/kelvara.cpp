// kelvara: options, run modes and exit statuses.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/error_lines.h"
#include "base/utils.h"
#include "cli/check.h"
#include "cli/dump.h"
#include "cli/early_exit.h"
#include "cli/error_line.h"
#include "cli/example.h"
#include "cli/options.h"
#include "functions/template_funcs.h"
#include "hotreload/core.h"
#include "markdown/job.h"
#include "processors/registry.h"
#include "run/parallel.h"
#include "run/workers.h"
#include "site/site.h"

namespace kelvara {
namespace {

using cli::Opts;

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

// The line each rebuild ends with: what changed and how long it took.
std::string RebuildLine(const std::vector<std::string>& changed, std::chrono::milliseconds took,
                        size_t errors, const std::vector<std::string>& removed) {
  std::string line = fmt::format("Rebuilt in {} ms", took.count());
  if (!changed.empty()) {
    // An editor's temporary file is gone by now: name a path that is there.
    auto named = std::find_if(changed.begin(), changed.end(), [](const std::string& p) {
      struct stat st {};
      return lstat(p.c_str(), &st) == 0;
    });
    line += fmt::format(" after a change to {}", named == changed.end() ? changed.front() : *named);
    if (changed.size() > 1) line += fmt::format(" and {} more", changed.size() - 1);
  }
  if (!removed.empty()) {
    line += fmt::format("; removed {}", removed.front());
    if (removed.size() > 1) line += fmt::format(" and {} more", removed.size() - 1);
  }
  if (errors) line += fmt::format(" ({} error{})", errors, errors == 1 ? "" : "s");
  return line + "\n";
}

// The line under the start line: where the server really listens.
std::string ListenLine(const std::vector<std::string>& binds) {
  std::string text = "Listening on localhost (127.0.0.1 and ::1)";
  if (binds.empty()) return text + " only; --bind ADDR serves another address\n";
  for (const std::string& b : binds) text += " and " + b;
  return text + "\n";
}

// Watch mode: rebuild on every change, serve the output until the server
// fails. What is watched and served is fixed by the first build.
int Serve(Site& site, const Opts& o, hotreload::BuildReport first) {
  SetLineFlush(true);
  std::vector<std::string> dirs{site.Source};
  std::vector<std::string> files = site.Templates ? *site.Templates : std::vector<std::string>{};
  // The configuration too, wherever it lies: an edit to it rebuilds, and one
  // that no longer parses is reported like any build error.
  files.push_back(site.ConfigPath);
  auto gate = std::make_shared<hotreload::BuildGate>();
  gate->Seed(first);
  // Whether the last build went through without an error, so that what it
  // collected can be trusted for a shortcut.
  bool clean = first.errors.empty();
  auto rebuild = [&site, clean](const std::vector<std::string>& changed) mutable {
    auto start = std::chrono::steady_clock::now();
    ErrorLines errors;
    Result<bool> recopied = false;
    if (clean) recopied = site.RecopyStylesheets(changed);
    if (!recopied) cli::errhandle(recopied.error());
    Error err;
    if (!recopied || !*recopied) {
      // After a clean build only the changed files are collected again,
      // when that can be trusted. A rebuild that cannot finish is reported;
      // the last good output stays served.
      if (!clean || !site.Recollect(changed)) err = site.Reconfig();
      if (!err) err = site.Render();
      if (err) (void)cli::ReportStop(err);
    }
    clean = !err && errors.Empty();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    hotreload::BuildReport report{errors.Lines()};
    static const std::vector<std::string> kNone;
    const auto& removed = recopied && *recopied ? kNone : site.RemovedOutputs();
    Print(RebuildLine(changed, took, report.errors.size(), removed), true);
    return report;
  };
  cli::errhandle(hotreload::Watch(dirs, files, rebuild, gate));
  Print(fmt::format("Starting server at *:{}...\n", o.Port), true);
  hotreload::ServerOptions options;
  options.binds = o.Bind;
  options.port = o.Port;
  options.hotreload = !o.NoHotreload;
  options.allowHosts = o.AllowHost;
  options.project = DirName(site.ConfigPath);
  options.gate = gate;
  // Where it listens is said once every address is taken: an address that
  // cannot be served fails before it is named.
  auto listening = [&o](unsigned short port) {
    Print(ListenLine(o.Bind), true);
    Print(fmt::format("Serving at http://localhost:{}/\n", port), true);
  };
  if (Error err = hotreload::ServeHTTP(site.Output, options, listening)) {
    // A server that cannot listen is a failure the caller must see.
    cli::errhandle(err);
    return 1;
  }
  return 0;
}

int Run(int argc, char** argv) {
  int status = 0;
  auto parsed = cli::Parse(argc, argv, status);
  if (!parsed) return status;
  const Opts& o = *parsed;

  if (o.ShowSummary && o.Watch) {
    cli::errhandle(Error("--summary and --watch do not mix together well"));
    return 127;
  }
  if (o.Verbose) SetVerbose(true);
  if (o.Jobs) SetJobs(o.Jobs);
  if (o.Version) {
    Print(fmt::format("kelvara {}\n", cli::kVersion));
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
    std::fputs((cli::HelpText(cli::ProgramName(argv[0])) + "\n").c_str(), stderr);
    return 1;
  }

  // The error lines of the first build, from reading the configuration on.
  std::optional<ErrorLines> errors;
  errors.emplace();
  const std::string& configPath = o.positional[0];
  if (o.Check) return cli::RunCheck(configPath, processors);
  // The threads of the build are made while the configuration is read.
  StartPool();
  // The mistakes a new user makes most, said once before the build's lines.
  if (!o.ShowConfig && o.DumpPage.empty() && o.ExplainPage.empty())
    cli::PrintBuildWarnings(configPath, processors);

  auto made = NewSite(configPath, &processors, TemplateFunctions(), o.Force, o.Watch);
  if (!made) return cli::ReportStop(made.error());
  std::unique_ptr<Site> site = std::move(*made);
  if (o.ShowConfig) {
    WriteJson(ConfigJson(*site), stderr);
    return 0;
  }
  if (!o.ExplainPage.empty()) {
    if (Page* page = site->PageBySomePath(o.ExplainPage)) {
      Print(site->Explain(*page));
    } else {
      Print(
          fmt::format("Page '{}' not found (supply source or destination path)\n", o.ExplainPage));
    }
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
    // only cost time, and the process ends before its memory is given back.
    std::fflush(stdout);
    std::fflush(stderr);
    cli::ExitLeavingMemory(done);
  }
  // Watch mode gathers the lines of each rebuild.
  hotreload::BuildReport first{errors->Lines()};
  errors.reset();
  return Serve(*site, o, std::move(first));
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
