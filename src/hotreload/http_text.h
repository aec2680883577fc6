// Text forms of HTTP: URL paths, escapes, dates and byte ranges.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara::hotreload {

// Decodes %XX escapes; empty for a malformed escape.
std::optional<std::string> PercentDecode(std::string_view text);
// Escapes a decoded path for a URL: everything but unreserved characters,
// '/' and the sub-delimiters that are safe in a path.
std::string EscapePath(std::string_view path);
// The canonical form of a URL path: rooted, cleaned, a trailing '/' kept.
std::string CleanUrlPath(std::string_view path);
// '&', '<', '>', '"' and '\'' as character references.
std::string HtmlEscape(std::string_view text);

// An HTTP-date (RFC 9110 IMF-fixdate) for a time in seconds since the epoch.
std::string HttpDate(std::time_t t);
// Parses the three date forms HTTP allows; empty when none fits.
std::optional<std::time_t> ParseHttpDate(std::string_view text);

struct ByteRange {
  uint64_t start;
  uint64_t length;
};
enum class RangeStatus { kOk, kMalformed, kNoOverlap };
struct RangeSet {
  RangeStatus status = RangeStatus::kOk;
  std::vector<ByteRange> ranges;
};
// Parses a "Range" header value for a body of `size` bytes. Ranges that
// start past the end are dropped; when none is left, kNoOverlap.
RangeSet ParseRanges(std::string_view header, uint64_t size);

// True when the comma-separated header value holds `token` (ASCII case
// ignored), as in "Connection: keep-alive, Upgrade".
bool HasToken(std::string_view header, std::string_view token);
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace kelvara::hotreload
