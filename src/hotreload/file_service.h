// The static file service over the output directory: files, index pages and
// directory listings, with content types, modification times, conditional
// requests and byte ranges.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "hotreload/reply.h"

namespace kelvara::hotreload {

struct FileRequest {
  std::string_view method;  // "GET", "HEAD", ...
  std::string_view path;    // decoded and clean, beginning with '/'
  std::string_view query;   // raw, without '?'
  // The first value of a request header, or empty.
  std::function<std::string_view(std::string_view)> header;
};

struct FileServiceOptions {
  // HTML pages are read whole so the client can be injected into them; a
  // byte range of such a page is answered with the whole page.
  bool wholeHtml = false;
  // Resolved directories a served file must lie under, once every link on
  // its way is followed; empty: anywhere. Anything else is answered 403 and
  // the link that leads out is named on the terminal.
  std::vector<std::string> trees;
};

// The resolved form of `dir` (links followed), or `dir` itself when it
// cannot be resolved.
std::string ResolvedDir(const std::string& dir);

// Answers `req` from the tree at `root`. The path never leaves the root by
// name: it is clean and rooted, so it has no ".." element left; links are
// held to `options.trees`.
Reply ServeFile(const std::string& root, const FileRequest& req, FileServiceOptions options);

}  // namespace kelvara::hotreload
