// Listings over every page of a large site, as a rebuild after one touched
// post runs them: the index of all posts (two dates, a link and a title per
// entry) and a tag page, over 20,000 pages spread in memory as a build
// leaves them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "functions/bindings.h"
#include "functions/order.h"
#include "functions/template_funcs.h"
#include "processors/registry.h"
#include "site/site.h"
#include "template/set.h"

namespace kelvara {
namespace {

const char kTemplates[] =
    "{{ define \"date\" }}<time datetime=\"{{ .Format \"2006-01-02T15:04:05Z07:00\" }}\">"
    "{{ .Format \"2006, January 02\" }}</time>{{ end }}"
    "{{ define \"index\" }}<ul class=\"post-list\">\n"
    "{{ range .Site.Pages.Children \"blog/\" }}<li>{{ template \"date\" .Date }} - "
    "<a href=\"{{ $.Rel .Url }}\">{{ .Title }}</a></li>\n{{ end }}</ul>\n{{ end }}"
    "{{ define \"tag\" }}# Pages tagged with {{ .Title }}\n"
    "{{ range .Site.Pages.WithTag .Title }}\n- [{{ .Title }}](../../{{ .Url }})\n{{ end }}{{ end "
    "}}";

struct BigSite {
  static constexpr int kPosts = 20000;
  ProcessorMap processors = NewBuiltinProcessors();
  Site site{"site/config", &processors};
  std::vector<std::unique_ptr<Page>> pages;
  std::vector<std::string> texts;  // what a build holds between the pages
  std::unique_ptr<Page> index, tag;
  tmpl::Set set{"bench", TemplateFunctions()};

  BigSite() {
    for (int i = kPosts - 1; i >= 0; --i) {  // newest first, as the site orders them
      char name[16];
      std::snprintf(name, sizeof name, "post-%05d", i);
      auto p =
          std::make_unique<Page>(&site, nullptr, "", std::string("blog/") + name + ".md", Time());
      p->Title = std::string("Dolor sit amet, ") + name;
      p->Path = std::string("blog/") + name + "/index.html";
      p->Date = Time::FromCivil(2000 + i / 365, 1, 1 + i % 365, 10, 30, 0, 0, 0, "UTC");
      p->Tags = std::vector<std::string>{"tag" + std::to_string(i % 50),
                                         "tag" + std::to_string((i * 7 + 3) % 50)};
      texts.emplace_back(2048 + i % 512, 'x');
      site.Pages->push_back(p.get());
      pages.push_back(std::move(p));
    }
    index = std::make_unique<Page>(&site, nullptr, "", "index.html", Time());
    tag = std::make_unique<Page>(&site, nullptr, "", "tags/tag07.tag", Time());
    tag->Title = "tag7";
    tag->Path = "tags/tag7/index.html";
    if (Error err = set.Parse("bench", kTemplates)) std::abort();
  }
};

BigSite& TheSite() {
  static BigSite* site = new BigSite();
  return *site;
}

void Run(benchmark::State& state, const char* name, Page* page, bool split = false) {
  BigSite& s = TheSite();
  // As in a page processed beside the others: its long range in chunks on
  // all cores.
  tmpl::SplitScope scope(split ? &PageRangeSplitter() : nullptr);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    if (Error err = s.set.Execute(name, PageValue(page), out)) {
      state.SkipWithError(err.message().c_str());
      return;
    }
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_IndexOfAllPosts(benchmark::State& state) { Run(state, "index", TheSite().index.get()); }
BENCHMARK(BM_IndexOfAllPosts)->Unit(benchmark::kMillisecond);

void BM_IndexOfAllPostsSplit(benchmark::State& state) {
  Run(state, "index", TheSite().index.get(), true);
}
BENCHMARK(BM_IndexOfAllPostsSplit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TagPage(benchmark::State& state) { Run(state, "tag", TheSite().tag.get()); }
BENCHMARK(BM_TagPage)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvara
