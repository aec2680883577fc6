// An HTTP answer as the request handlers build it, before the HTTP layer
// frames and sends it.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvara::hotreload {

// An open file; closed when the last reference goes.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() { close(fd_); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// A piece of a body streamed from a file: `text` first, then `length` bytes
// of the file from `offset`.
struct FileSpan {
  std::string text;
  uint64_t offset = 0;
  uint64_t length = 0;
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  // The body: `body`, or the `spans` of `file` in order when it is set (read
  // as they are sent, so a large file is never held whole).
  std::string body;
  std::shared_ptr<OpenFile> file;
  std::vector<FileSpan> spans;
  // False once the "Content-Length" is dropped: the HTTP layer then frames
  // the body itself.
  bool contentLength = true;

  void Set(std::string_view name, std::string value);
  // The first value of the header, or empty.
  std::string_view Get(std::string_view name) const;
  uint64_t BodySize() const;
  // Streams `length` bytes of `f` from `offset` as the body.
  void SetFile(std::shared_ptr<OpenFile> f, uint64_t offset, uint64_t length);
};

// A plain text answer ("404 page not found") with its line feed.
Reply TextReply(int status, std::string_view text);
// A permanent redirect to `location`.
Reply Redirect(std::string location);

}  // namespace kelvara::hotreload
