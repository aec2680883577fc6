// What --check finds wrong in a site before anything is built, each finding
// tied to a line of the configuration file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "site/processor.h"

namespace kelvara {

namespace tmpl {
class FuncMap;
}  // namespace tmpl

struct Finding {
  int line = 0;  // in the configuration file; 0 for the file as a whole
  std::string message;
};

// Everything --check looks at: indentation, variables that look like SOURCE,
// OUTPUT or TEMPLATES, the output directory, the processors commands name,
// the highlighting styles markdown commands name, whether each template file
// parses, and whether each rule's pattern matches a file. Nothing is written. File-wide findings
// come first, then by line.
std::vector<Finding> CheckSite(const std::string& configPath, const ProcessorMap& processors,
                               std::shared_ptr<const tmpl::FuncMap> functions);

// What a build warns of before it starts: processors that do not exist and
// an output directory that is not set. Nothing for a configuration that
// cannot be parsed (the build reports that itself).
std::vector<Finding> BuildWarnings(const std::string& configPath, const ProcessorMap& processors);

// "config:3: message", or "config: message" for the file as a whole.
std::string FindingLine(const std::string& configPath, const Finding& finding);

// The number of single-character insertions, deletions, substitutions and
// swaps of neighbours that turn `a` into `b`.
size_t EditDistance(std::string_view a, std::string_view b);

}  // namespace kelvara
