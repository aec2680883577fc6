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

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  // The body: `body`, or `length` bytes of `file` from `offset` when set.
  std::string body;
  std::shared_ptr<OpenFile> file;
  uint64_t offset = 0;
  uint64_t length = 0;
  // False once the "Content-Length" is dropped: the HTTP layer then frames
  // the body itself.
  bool contentLength = true;

  void Set(std::string_view name, std::string value);
  // The first value of the header, or empty.
  std::string_view Get(std::string_view name) const;
  uint64_t BodySize() const { return file ? length : body.size(); }
};

// A plain text answer ("404 page not found") with its line feed.
Reply TextReply(int status, std::string_view text);
// A permanent redirect to `location`.
Reply Redirect(std::string location);

}  // namespace kelvara::hotreload
