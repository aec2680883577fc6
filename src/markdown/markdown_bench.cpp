// Markdown throughput against cmark-gfm's own HTML renderer on the same
// corpus of generated blog posts (~7.6 KB each: headings, paragraphs with
// emphasis, links and code, lists, fenced code, tables, quotes).
#include <benchmark/benchmark.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "markdown/document.h"
#include "markdown/markdown.h"

namespace {

// Builds random posts from a fixed seed, so repeated runs of one build measure the same text.
class PostWriter {
 public:
  explicit PostWriter(unsigned seed) : rng_(seed) {}

  std::string Post(size_t target) {
    std::string md = "# " + Sentence(4, false) + "\n\n";
    // The size is checked between blocks, so a post ends with a whole block and is at least target
    // bytes long, usually a little more.
    while (md.size() < target) {
      // Values 0 to 4 choose the special blocks, while 5 and 6 both fall to the default, so about
      // two blocks in seven are paragraphs.
      switch (Pick(7)) {
        case 0:
          md += "## " + Sentence(3, false) + "\n\n";
          break;
        case 1:
          // The count is drawn once, in the loop's first part, and gives 3 to 6 items.
          for (int i = 0, n = 3 + Pick(4); i < n; ++i) md += "- " + Sentence(8, true) + "\n";
          md += "\n";
          break;
        case 2:
          md +=
              "```go\nfunc main() {\n\tfmt.Println(\"hello\", 42)\n\tfor i := 0; i < 10; i++ "
              "{\n\t\tx += i\n\t}\n}\n```\n\n";
          break;
        case 3:
          md += "| Name | Value | Notes |\n|:-----|------:|:-----:|\n";
          // Draws 2 to 5 body rows in the same way.
          for (int i = 0, n = 2 + Pick(4); i < n; ++i) {
            md += "| " + Word() + " | " + std::to_string(Pick(1000)) + " | " + Sentence(3, true) +
                  " |\n";
          }
          md += "\n";
          break;
        case 4:
          md += "> " + Sentence(20, true) + "\n\n";
          break;
        default:
          md += Sentence(40 + Pick(40), true) + "\n" + Sentence(30, true) + "\n\n";
          break;
      }
    }
    return md;
  }

 private:
  // n has to be positive. The result lies between 0 and n - 1, and the slight bias of the
  // remainder does not matter for filler text.
  int Pick(int n) { return static_cast<int>(rng_() % n); }

  std::string Word() {
    // The word "it's" is there so that typography has apostrophes to work on.
    static const char* kWords[] = {"site",  "static", "build",  "page",   "template", "render",
                                   "quick", "brown",  "fox",    "jumps",  "over",     "lazy",
                                   "dog",   "it's",   "writer", "markup", "engine",   "output"};
    return kWords[Pick(sizeof(kWords) / sizeof(kWords[0]))];
  }

  std::string Sentence(int words, bool inline_markup) {
    std::string s;
    for (int i = 0; i < words; ++i) {
      if (i > 0) s += ' ';
      // With markup on, values 0 to 3 out of 20 give emphasis, strong text, a link or code, so
      // about one word in five is marked. With it off, 19 picks the plain branch without drawing a
      // number.
      int kind = inline_markup ? Pick(20) : 19;
      if (kind == 0) {
        s += "*" + Word() + "*";
      } else if (kind == 1) {
        s += "**" + Word() + " " + Word() + "**";
      } else if (kind == 2) {
        s += "[" + Word() + "](https://example.com/" + Word() + ")";
      } else if (kind == 3) {
        s += "`" + Word() + "()`";
      } else {
        s += Word();
      }
    }
    return s + (inline_markup ? "." : "");
  }

  std::mt19937 rng_;
};

// Built on the first call and kept, so the benchmarks share the same 100 posts, at least 760,000
// bytes in all.
const std::vector<std::string>& Corpus() {
  static const std::vector<std::string> corpus = [] {
    std::vector<std::string> posts;
    PostWriter writer(42);
    for (int i = 0; i < 100; ++i) posts.push_back(writer.Post(7600));
    return posts;
  }();
  return corpus;
}

int64_t CorpusBytes() {
  int64_t n = 0;
  for (const std::string& post : Corpus()) n += static_cast<int64_t>(post.size());
  return n;
}

// Given to both the parser and the renderer, since cmark-gfm reads some flags while parsing, such
// as footnotes, and others while rendering, such as raw HTML.
constexpr int kCmarkOptions = CMARK_OPT_UNSAFE | CMARK_OPT_FOOTNOTES | CMARK_OPT_VALIDATE_UTF8 |
                              CMARK_OPT_STRIKETHROUGH_DOUBLE_TILDE;

cmark_parser* NewCmarkParser() {
  // The extensions have to be registered before they can be looked up by name. The caller owns the
  // parser and frees it.
  cmark_gfm_core_extensions_ensure_registered();
  cmark_parser* parser = cmark_parser_new(kCmarkOptions);
  for (const char* name : {"table", "strikethrough", "autolink"}) {
    cmark_parser_attach_syntax_extension(parser, kelvara::render::LibraryExtension(name));
  }
  return parser;
}

void BM_Markdown(benchmark::State& state) {
  for (auto _ : state) {
    // DoNotOptimize keeps the compiler from dropping a result that nothing reads.
    for (const std::string& post : Corpus()) benchmark::DoNotOptimize(kelvara::Markdown(post, {}));
  }
  // One iteration converts the whole corpus, so the byte count is iterations times its size, which
  // lets the throughput be compared between benchmarks.
  state.SetBytesProcessed(state.iterations() * CorpusBytes());
}
BENCHMARK(BM_Markdown)->Unit(benchmark::kMillisecond);

// The same corpus through cmark-gfm's parser and its own HTML renderer.
void BM_CmarkGfmRenderHtml(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& post : Corpus()) {
      cmark_parser* parser = NewCmarkParser();
      cmark_parser_feed(parser, post.data(), post.size());
      cmark_node* doc = cmark_parser_finish(parser);
      char* html =
          cmark_render_html(doc, kCmarkOptions, cmark_parser_get_syntax_extensions(parser));
      benchmark::DoNotOptimize(html);
      // With cmark-gfm's default allocator the returned string comes from the C heap and is the
      // caller's to free.
      free(html);
      cmark_node_free(doc);
      cmark_parser_free(parser);
    }
  }
  state.SetBytesProcessed(state.iterations() * CorpusBytes());
}
BENCHMARK(BM_CmarkGfmRenderHtml)->Unit(benchmark::kMillisecond);

// What configuring a converter costs, per call: compare with BM_Markdown's
// time per post (the corpus holds 100 posts).
void BM_ConverterSetup(benchmark::State& state) {
  for (auto _ : state) {
    cmark_parser* parser = NewCmarkParser();
    benchmark::DoNotOptimize(parser);
    cmark_parser_free(parser);
  }
}
BENCHMARK(BM_ConverterSetup);

const std::string& BigDocument() {
  static const std::string big = [] {
    std::string s;
    // Repeats the posts in order, wrapping round by the remainder, until the text reaches 50 *
    // 2^20 = 52,428,800 bytes; the last post is not cut, so the size may go a little over.
    for (size_t i = 0; s.size() < 50u << 20; ++i) s += Corpus()[i % Corpus().size()];
    return s;
  }();
  return big;
}

// One 50 MB document.
void BM_Markdown50MB(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kelvara::Markdown(BigDocument(), {}));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(BigDocument().size()));
}
// Three fixed iterations, as one pass over this much text is long enough to time and the library
// would otherwise choose the count itself.
BENCHMARK(BM_Markdown50MB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CmarkGfmRenderHtml50MB(benchmark::State& state) {
  const std::string& big = BigDocument();
  for (auto _ : state) {
    // A finished parse hands over its tree, so each iteration makes a new parser and pays for the
    // setup, as in the test on small posts.
    cmark_parser* parser = NewCmarkParser();
    cmark_parser_feed(parser, big.data(), big.size());
    cmark_node* doc = cmark_parser_finish(parser);
    char* html = cmark_render_html(doc, kCmarkOptions, cmark_parser_get_syntax_extensions(parser));
    benchmark::DoNotOptimize(html);
    free(html);
    cmark_node_free(doc);
    cmark_parser_free(parser);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(big.size()));
}
BENCHMARK(BM_CmarkGfmRenderHtml50MB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
