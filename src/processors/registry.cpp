/*
 * Pairs the command names used in rules with makers of processor objects, and builds a
 * ProcessorMap from those pairs. NewBuiltinProcessors fills a fresh map on every call, while
 * BuiltinProcessors calls it once and then hands out the same map by reference.
 */
#include "processors/registry.h"

#include <functional>
#include <memory>

#include "processors/config.h"
#include "processors/datefilename.h"
#include "processors/directorify.h"
#include "processors/ext.h"
#include "processors/external.h"
#include "processors/ignore.h"
#include "processors/ignorefuture.h"
#include "processors/jekyllify.h"
#include "processors/markdown.h"
#include "processors/pagination.h"
#include "processors/relativize.h"
#include "processors/rename.h"
#include "processors/tags.h"
#include "processors/template.h"
#include "processors/yaml.h"

namespace kelvara {

namespace {

// Fits processors with a default constructor. The two template entries need a constructor
// argument, so they use lambdas instead.
template <class T>
std::unique_ptr<Processor> Make() {
  return std::make_unique<T>();
}

struct Entry {
  const char* name;
  std::function<std::unique_ptr<Processor>()> make;
};

}  // namespace

// Every call runs the makers again, so no two registries share a processor object.
ProcessorMap NewBuiltinProcessors() {
  // In the order the entries are added; the template function `paginator`
  // (CurrentPaginator) is registered along with `paginate`.
  const Entry entries[] = {
      {"template", [] { return std::make_unique<TemplateProcessor>(false); }},
      {"inner-template", [] { return std::make_unique<TemplateProcessor>(true); }},
      {"config", Make<ConfigProcessor>},
      {"markdown", Make<MarkdownProcessor>},
      {"ext", Make<ExtProcessor>},
      {"datefilename", Make<DatefilenameProcessor>},
      {"directorify", Make<DirectorifyProcessor>},
      {"tags", Make<TagsProcessor>},
      {"paginate", NewPaginateProcessor},
      {"paginate-collect-pages", NewPaginateCollectPagesProcessor},
      {"relativize", Make<RelativizeProcessor>},
      {"rename", Make<RenameProcessor>},
      {"external", Make<ExternalProcessor>},
      {"ignore", Make<IgnoreProcessor>},
      {"ignorefuture", Make<IgnoreFutureProcessor>},
      {"jekyllify", Make<JekyllifyProcessor>},
      {"yaml", Make<YamlProcessor>},
  };
  ProcessorMap map;
  for (const Entry& e : entries) map.Add(e.name, e.make());
  return map;
}

const ProcessorMap& BuiltinProcessors() {
  // The language runs this initialiser once, even when several threads make the first call
  // together; later callers get the finished table.
  static const ProcessorMap table = NewBuiltinProcessors();
  return table;
}

}  // namespace kelvara
