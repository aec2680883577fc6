// Parsing and executing a realistic page layout, and ranging over a list
// object of 20,000 items.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "template/set.h"
#include "template/testdata.h"

namespace kelvara::tmpl {
namespace {

// About fifty actions: a layout with a header, navigation over a list
// object, a post with its tags and dates, and a footer.
const char* kLayout = R"({{define "head"}}<head><title>{{.Title}} - {{.Other.Site}}</title>
<meta name="author" content="{{.Other.Author | html}}">
<link rel="stylesheet" href="{{.Rel "static/style.css"}}"></head>{{end}}
{{define "nav"}}<nav><ul>{{range $i, $p := .}}{{if lt $i 10}}
<li class="{{if eq $p.Path "a.html"}}current{{end}}"><a href="{{$p.Path}}">{{$p.Title}}</a></li>{{end}}{{end}}
</ul></nav>{{end}}
{{define "page"}}<!DOCTYPE html><html>{{template "head" .Page}}<body>
{{template "nav" .Nav}}
<article><h1>{{.Page.Title}}</h1>
<p class="date">{{.Page.Date.Format "January 2, 2006"}} ({{.Page.Date.Format "2006-01-02T15:04:05Z07:00"}})</p>
{{with .Page.Tags}}<ul class="tags">{{range .}}<li><a href="/tags/{{urlquery .}}.html">{{.}}</a></li>{{end}}</ul>{{end}}
<div>{{.Body}}</div>
{{if .Page.Other.Comments}}<section>{{printf "%d comments" (len .Page.Tags)}}</section>{{else}}<p>No comments</p>{{end}}
<p>{{.Page.Add 2 3}} {{index .Page.Tags 0}} {{slice .Page.Path 0 1}} {{and .Page.Title .Page.Path}}</p>
</article><footer>{{$.Page.Other.Author}} &copy; {{.Page.Date.Year}} {{printf "%05.1f" 3.14159}}</footer></body></html>{{end}})";

// Input shared by the execution benchmarks. The lists and the "Page" value refer to items by plain
// pointer: to item itself and to the objects that many owns. A Site must therefore stay where it
// was built for as long as data or items is in use. Growing many does no harm, since it moves the
// owning pointers and not the objects.
struct Site {
  Site() {
    item.Title = "Hello world";
    item.Tags = {"blog", "c++", "templates"};
    item.Other = {{"Author", "Ann <ann@example.com>"}, {"Site", "Example"}, {"Comments", "yes"}};
    item.Date = Time::FromCivil(2012, 12, 12, 10, 30, 0, 0, 3600, "CET");
    item.Path = "blog/hello.html";
    for (int i = 0; i < 20000; i++) {
      auto it = std::make_unique<testing::Item>();
      it->Title = "Post " + std::to_string(i);
      it->Path = "blog/post" + std::to_string(i) + ".html";
      it->Weight = i;
      many.push_back(std::move(it));
    }
    auto list = std::make_shared<testing::ItemList>();
    for (auto& p : many) list->push_back(p.get());
    ValueMap m;
    m["Page"] = Value::Object(&item, testing::ItemType());
    // Only the first ten posts go into the navigation, so the indices run from 0 to 9 and the
    // layout's test for an index below 10 holds for each of them.
    auto nav = std::make_shared<testing::ItemList>(list->begin(), list->begin() + 10);
    m["Nav"] = testing::MakeItems(nav);
    m["Body"] = std::string(4000, 'x');
    data = Value::Map(std::move(m));
    items = testing::MakeItems(list);
  }
  testing::Item item;
  std::vector<std::unique_ptr<testing::Item>> many;
  Value data;
  Value items;
};

// Built on the first call and kept until the program ends. The benchmarks call it before their
// timed loops, so creating 20,000 items is not measured.
const Site& TheSite() {
  static const Site site;
  return site;
}

void BM_ParseLayout(benchmark::State& state) {
  for (auto _ : state) {
    // A new set for each round keeps the work equal: a reused one would already hold the members
    // and would have to copy its table and replace them.
    Set set("s");
    Error err = set.Parse("layout", kLayout);
    benchmark::DoNotOptimize(err);
  }
}
BENCHMARK(BM_ParseLayout);

void BM_ExecuteLayout(benchmark::State& state) {
  const Site& site = TheSite();
  Set set("s");
  // Parsing "layout" also adds the members "head", "nav" and "page". The loop runs "page", which
  // holds the document and calls the other two.
  if (set.Parse("layout", kLayout)) state.SkipWithError("parse failed");
  std::string out;
  for (auto _ : state) {
    // Execute appends, so without this the output would grow with every round and the byte count
    // below would be wrong.
    out.clear();
    Error err = set.Execute("page", site.data, out);
    if (err) state.SkipWithError(err.message().c_str());
    benchmark::DoNotOptimize(out.data());
  }
  // Each round renders the same data, so the size of the last output stands for all of them.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_ExecuteLayout);

void BM_RangeListObject20k(benchmark::State& state) {
  const Site& site = TheSite();
  Set set("s");
  if (set.Parse("list",
                "{{range .}}<li><a href=\"{{.Path}}\">{{.Title}}</a> {{.Weight}}</li>\n{{end}}")) {
    state.SkipWithError("parse failed");
  }
  std::string out;
  for (auto _ : state) {
    out.clear();
    Error err = set.Execute("list", site.items, out);
    if (err) state.SkipWithError(err.message().c_str());
    benchmark::DoNotOptimize(out.data());
  }
  // The factor must match the number of items the Site constructor creates.
  state.SetItemsProcessed(state.iterations() * 20000);
}
BENCHMARK(BM_RangeListObject20k);

// Measures adding one small template to a copy of a parsed site. The copy starts with the shared
// table; Parse then duplicates the map but not the trees, so the cost depends on the number of
// members and not on their size. site itself never changes, so each round starts from the same
// state.
void BM_CopySetAndParseAdHoc(benchmark::State& state) {
  Set site("s");
  if (site.Parse("layout", kLayout)) state.SkipWithError("parse failed");
  for (auto _ : state) {
    Set copy = site.Copy();
    Error err = copy.Parse("ad-hoc", "<p>{{.Title}}</p>{{template \"head\" .}}");
    benchmark::DoNotOptimize(err);
  }
}
BENCHMARK(BM_CopySetAndParseAdHoc);

}  // namespace
}  // namespace kelvara::tmpl
