#include "processors/external.h"

#include "base/subprocess.h"
#include "base/utils.h"
#include "site/page.h"
#include "site/site.h"

namespace kelvara {

namespace {

std::string JoinArgs(const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out.push_back(' ');
    out += args[i];
  }
  return out;
}

// The program beside the configuration: always a path, so that it is never
// taken for a name to look up on the search path (a configuration given as
// "config" or "./config" has no directory part).
std::string BesideConfiguration(const std::string& base, const std::string& name) {
  std::string path = JoinPath(base, name);
  if (path.find('/') == std::string::npos) path = "./" + path;
  return path;
}

}  // namespace

Result<std::string> FindProgramFor(const std::string& name, const std::string& base) {
  // A bare name is looked for beside the configuration first, then on the
  // search path; a path is taken as written first.
  if (!name.empty() && name.find('/') == std::string::npos) {
    Result<std::string> beside = FindProgram(BesideConfiguration(base, name));
    if (beside) return beside;
    return FindProgram(name);
  }
  Result<std::string> program = FindProgram(name);
  if (!program && !name.empty()) program = FindProgram(BesideConfiguration(base, name));
  return program;
}

std::string ExternalProcessor::Description() const {
  return "run external command to process content (shortcut ':')";
}

Error ExternalProcessor::Process(Page& page, const std::vector<std::string>& args) const {
  return ProcessExternal(page, args);
}

Error ProcessExternal(Page& page, const std::vector<std::string>& args) {
  if (args.empty()) return Error("'external' rule needs a command name");
  const std::string& name = args[0];
  const std::string& base = page.site->Base;
  // Found paths are absolute, so the program found is the one started in Base.
  Result<std::string> program = FindProgramFor(name, base);
  if (!program) return Error(fmt::format("command '{}' not found", name));

  std::vector<std::string> rest(args.begin() + 1, args.end());
  auto run = RunProgram(*program, rest, base, page.Content());
  if (!run)
    return Error(fmt::format("'{}' failed: {}\n{}", JoinArgs(args), run.error().message(), ""));
  if (!run->Success()) {
    return Error(fmt::format("'{}' failed: {}\n{}", JoinArgs(args), run->Failure(), run->err));
  }
  page.SetContent(std::move(run->out));
  return Error();
}

}  // namespace kelvara
