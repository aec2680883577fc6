/*
 * Packs the options of a Markdown job as a count and length-prefixed strings, and unpacks them in
 * the worker before converting the text that follows.
 */
#include "markdown/job.h"

#include <cstdint>
#include <cstring>

#include "markdown/markdown.h"

namespace kelvara {

namespace {

// Lengths are 32 bits in the machine's own byte order, so both processes must share it. One option
// "ab" takes 4 + 4 + 2 = 10 bytes.
void PutLength(std::string& out, size_t n) {
  uint32_t v = static_cast<uint32_t>(n);
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

bool TakeLength(std::string_view& in, size_t& n) {
  uint32_t v = 0;
  if (in.size() < sizeof v) return false;
  std::memcpy(&v, in.data(), sizeof v);
  in.remove_prefix(sizeof v);
  n = v;
  return true;
}

}  // namespace

std::string MarkdownJobOptions(const std::vector<std::string>& options) {
  std::string out;
  PutLength(out, options.size());
  for (const auto& o : options) {
    PutLength(out, o.size());
    out += o;
  }
  return out;
}

std::string MarkdownJob(std::string_view input) {
  size_t count = 0;
  std::vector<std::string> options;
  if (!TakeLength(input, count)) return Markdown(input, options);
  for (size_t i = 0; i < count; ++i) {
    size_t len = 0;
    // A length beyond the remaining bytes ends the options; those already read still apply.
    if (!TakeLength(input, len) || len > input.size()) break;
    options.emplace_back(input.substr(0, len));
    input.remove_prefix(len);
  }
  return Markdown(input, options);
}

}  // namespace kelvara
