/*
 * Findings of a site check go to standard output through Print and decide the exit status, while
 * build warnings go straight to standard error, past any CapturePrint sink and the print count.
 */
#include "cli/check.h"

#include <cstdio>

#include "base/utils.h"
#include "functions/template_funcs.h"
#include "site/check.h"

namespace kelvara::cli {

int RunCheck(const std::string& configPath, const ProcessorMap& processors) {
  auto findings = CheckSite(configPath, processors, TemplateFunctions());
  for (const Finding& f : findings) Print(FindingLine(configPath, f) + "\n");
  return findings.empty() ? 0 : 1;
}

void PrintBuildWarnings(const std::string& configPath, const ProcessorMap& processors) {
  for (const Finding& f : BuildWarnings(configPath, processors)) {
    std::fprintf(stderr, "%s\n", FindingLine(configPath, f).c_str());
  }
}

}  // namespace kelvara::cli
