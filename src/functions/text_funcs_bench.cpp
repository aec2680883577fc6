// Throughput of the text operations templates run over whole page contents.
#include <benchmark/benchmark.h>

#include <string>

#include "functions/text_funcs.h"

namespace kelvara {
namespace {

// About `bytes` of HTML: paragraphs with inline markup and a section.
std::string PageHtml(size_t bytes) {
  // The section's opening tag comes once at the front and its closing tag once after the last
  // paragraph, so a search for the pair has to cross the whole page.
  std::string out = "<article><section>";
  const std::string para =
      "<p>Some <em>emphasised</em> words, a <a href=\"/x/\">link</a> and plain text "
      "that goes on for a while.</p>\n";
  while (out.size() < bytes) out += para;
  // The size is tested before each append, so the page ends up to one paragraph past `bytes`, plus
  // these closing tags.
  out += "</section></article>";
  return out;
}

void BM_Hash(benchmark::State& state) {
  const std::string text = PageHtml(static_cast<size_t>(state.range(0)));
  // DoNotOptimize makes the result count as used; without it the compiler could drop the call.
  for (auto _ : state) benchmark::DoNotOptimize(Hash(text));
  // Counts the real text size, since the page is somewhat longer than the requested range.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Hash)->Arg(1 << 20);

void BM_StripHTML(benchmark::State& state) {
  const std::string text = PageHtml(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(StripHTML(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_StripHTML)->Arg(1 << 20);

void BM_ReplaceRe(benchmark::State& state) {
  const std::string text = PageHtml(static_cast<size_t>(state.range(0)));
  // The group holds "/" or nothing, so one pattern rewrites both tags. The braces end the group
  // name; "$1strong" would name a group "1strong". Compiling the pattern is part of each measured
  // pass.
  for (auto _ : state) benchmark::DoNotOptimize(ReplaceRe("<(/?)em>", "<${1}strong>", text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReplaceRe)->Arg(1 << 20);

void BM_Cut(benchmark::State& state) {
  const std::string text = PageHtml(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Cut("<section>", "</section>", text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Cut)->Arg(1 << 20);

void BM_ReadingTime(benchmark::State& state) {
  const std::string text = PageHtml(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ReadingTime(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadingTime)->Arg(1 << 20);

}  // namespace
}  // namespace kelvara
