// Markdown conversion as a worker job: the options and the text travel to a
// worker process as one run of bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvara {

inline constexpr const char* kMarkdownJob = "markdown";

// The bytes that go before the text: the options, each with its length.
std::string MarkdownJobOptions(const std::vector<std::string>& options);
// A worker's conversion of options and text as MarkdownJobOptions put them.
std::string MarkdownJob(std::string_view input);

}  // namespace kelvara
