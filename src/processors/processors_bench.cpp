// Costs of the per-page pre-processing: header parsing and cutting, links.
#include <benchmark/benchmark.h>

#include "processors/config.h"
#include "processors/registry.h"
#include "processors/relativize.h"
#include "processors/yaml.h"
#include "site/header_parse.h"
#include "site/page.h"
#include "site/site.h"

namespace kelvara {
namespace {

// Has no "----" line, as ParseHeader is given the header alone; BM_ConfigProcessor appends the
// separator and a body itself.
const char kLineHeader[] =
    "title: A post about something\ndate: 2021-03-04 10:30:00 +0200\n"
    "tags: travel, food, web\nauthor: Jane\nsummary: A short text\n";
const char kYamlHeader[] =
    "---\ntitle: A post about something\ndate: 2021-03-04 10:30:00\n"
    "tags: [travel, food, web]\nauthor: Jane\nhide: no\n";

void BM_ParseHeader(benchmark::State& state) {
  // DoNotOptimize keeps the result in use, so that the compiler cannot drop the parse.
  for (auto _ : state) benchmark::DoNotOptimize(ParseHeader(kLineHeader));
}
BENCHMARK(BM_ParseHeader);

void BM_ParseYamlHeader(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ParseYamlHeader(kYamlHeader));
}
BENCHMARK(BM_ParseYamlHeader);

void BM_ConfigProcessor(benchmark::State& state) {
  // Declared before the site, which is given its address, so that it is destroyed after it.
  ProcessorMap processors = NewBuiltinProcessors();
  Site site("site/config", &processors);
  const std::string text = std::string(kLineHeader) + "----\n" + std::string(8 << 10, 'x');
  for (auto _ : state) {
    // A new page for each round, because processing changes it: a reused page would have lost its
    // header after the first. Building the page and copying the text are therefore part of the
    // measured time.
    Page page(&site, nullptr, "", "a.md", Time());
    page.SetWasRead(true);
    page.SetContent(text);
    benchmark::DoNotOptimize(ProcessConfig(page, {}));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ConfigProcessor);

void BM_Relativize(benchmark::State& state) {
  ProcessorMap processors = NewBuiltinProcessors();
  Site site("site/config", &processors);
  std::string html;
  // Whole paragraphs are added until the text reaches 100 KiB. They mix root-relative links in
  // both quote styles with a "//" link, which names another host.
  while (html.size() < (100 << 10)) {
    html +=
        "<p>Some text <a href=\"/blog/post/\">a link</a> and <img src='/img/a.png'>"
        " and <a href=\"//cdn.example/x\">x</a></p>\n";
  }
  for (auto _ : state) {
    Page page(&site, nullptr, "", "blog/post/index.html", Time());
    page.SetWasRead(true);
    page.SetContent(html);
    benchmark::DoNotOptimize(ProcessRelativize(page, {}));
  }
  // Reports throughput over the input size, not the size of the rewritten text.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_Relativize);

}  // namespace
}  // namespace kelvara
