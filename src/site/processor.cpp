/*
 * Owns the processors by name; a pointer from Find lasts until that name is added again or the map
 * is destroyed.
 */
#include "site/processor.h"

#include "base/utils.h"

namespace kelvara {

void ProcessorMap::Add(std::string name, std::unique_ptr<Processor> processor) {
  table_[std::move(name)] = std::move(processor);
}

const Processor* ProcessorMap::Find(const std::string& name) const {
  auto it = table_.find(name);
  return it == table_.end() ? nullptr : it->second.get();
}

void ProcessorMap::ProcessorSummary() const {
  std::string out;
  for (const auto& [name, processor] : table_) {  // std::map: byte order of names
    int mode = processor->Mode();
    // The hidden bit wins: mode 3 is skipped, while mode 1 is listed as a preprocessor.
    if (mode & kModeHidden) continue;
    out += fmt::format("- {} {}\n\t{}\n", name, (mode & kModePre) ? "(preprocessor)" : "",
                       processor->Description());
  }
  Print(out);
}

}  // namespace kelvara
