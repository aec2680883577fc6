// The static file service over the output directory: files, index pages and
// directory listings, with content types, modification times, conditional
// requests and byte ranges.
#pragma once

#include <functional>
#include <string>
#include <string_view>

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
};

// Answers `req` from the tree at `root`. The path never leaves the root: it
// is clean and rooted, so it has no ".." element left.
Reply ServeFile(const std::string& root, const FileRequest& req, FileServiceOptions options);

}  // namespace kelvara::hotreload
