// Highlighting throughput on the samples that the Shiki comparison uses (or
// those in $KELVARA_HIGHLIGHT_SAMPLES, to compare two builds on a fixed set);
// bench/highlight/shiki_throughput.js gives Shiki's figure for the same set.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "highlight/highlight.h"

namespace {

struct Sample {
  std::string lang, code;
};

// Read once, on the first call; initialisation of a local static is thread-safe, so the benchmark
// threads can all call this and share the one list. The order follows the directory iterator,
// which promises none.
const std::vector<Sample>& Samples() {
  static const std::vector<Sample> all = [] {
    std::vector<Sample> out;
    const char* chosen = std::getenv("KELVARA_HIGHLIGHT_SAMPLES");
    // An empty variable counts as unset. The default is found from the path of this source as it
    // was compiled, so the source tree must still be there at run time.
    auto dir = chosen && *chosen ? std::filesystem::path(chosen)
                                 : std::filesystem::path(__FILE__).parent_path() / ".." / ".." /
                                       "tests" / "highlight" / "samples";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      std::string name = entry.path().filename().string();  // language[.what].extension
      // Cut at the first dot: "javascript.large.js" gives "javascript", and a name without a dot
      // is taken whole.
      out.push_back({name.substr(0, name.find('.')), ss.str()});
    }
    return out;
  }();
  return all;
}

void HighlightSamples(benchmark::State& state) {
  const auto& samples = Samples();
  kelvara::highlight::BlockAttrs attrs;
  // An untimed pass, so that anything set up on first use stays out of the measured loop.
  for (const Sample& s : samples)
    kelvara::highlight::HighlightBlock(s.code, s.lang, "monokai", attrs);
  int64_t bytes = 0;
  for (auto _ : state) {
    for (const Sample& s : samples) {
      auto html = kelvara::highlight::HighlightBlock(s.code, s.lang, "monokai", attrs);
      benchmark::DoNotOptimize(html);
      bytes += static_cast<int64_t>(s.code.size());
    }
  }
  // Counts source bytes, not the HTML made from them.
  state.SetBytesProcessed(bytes);
}
BENCHMARK(HighlightSamples)->Unit(benchmark::kMillisecond);

// The same work spread over threads: grammars and themes are shared.
void HighlightSamplesThreaded(benchmark::State& state) {
  const auto& samples = Samples();
  kelvara::highlight::BlockAttrs attrs;
  for (const Sample& s : samples)
    kelvara::highlight::HighlightBlock(s.code, s.lang, "monokai", attrs);
  // Local to each thread; the library adds up what the threads report.
  int64_t bytes = 0;
  for (auto _ : state) {
    for (const Sample& s : samples) {
      auto html = kelvara::highlight::HighlightBlock(s.code, s.lang, "monokai", attrs);
      benchmark::DoNotOptimize(html);
      bytes += static_cast<int64_t>(s.code.size());
    }
  }
  state.SetBytesProcessed(bytes);
}
// Wall-clock time makes the rate that of the four threads together.
BENCHMARK(HighlightSamplesThreaded)->Threads(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// A large block of one language.
void HighlightLargeBlock(benchmark::State& state) {
  std::string code;
  for (const Sample& s : Samples()) {
    // Whole samples are appended until the text reaches 1 MiB (1048576 bytes): one of 300000 bytes
    // goes in four times, giving 1200000. Once that size is reached, further JavaScript samples
    // add nothing.
    if (s.lang == "javascript") {
      while (code.size() < 1 << 20) code += s.code;
    }
  }
  kelvara::highlight::BlockAttrs attrs;
  for (auto _ : state) {
    auto html = kelvara::highlight::HighlightBlock(code, "javascript", "monokai", attrs);
    benchmark::DoNotOptimize(html);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(code.size()));
}
BENCHMARK(HighlightLargeBlock)->Unit(benchmark::kMillisecond);

}  // namespace
