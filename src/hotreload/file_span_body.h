// A response body that sends a span of an open file.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "hotreload/beast_types.h"
#include "hotreload/reply.h"

namespace kelvara::hotreload {

// A span of an open file as a response body, read in pieces as it is sent.
struct FileSpanBody {
  struct value_type {
    std::shared_ptr<OpenFile> file;
    uint64_t offset = 0;
    uint64_t length = 0;
  };
  static uint64_t size(const value_type& v) { return v.length; }

  class writer {
   public:
    using const_buffers_type = net::const_buffer;
    template <bool isRequest, class Fields>
    writer(http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}
    void init(beast::error_code& ec) {
      pos_ = body_.offset;
      remain_ = body_.length;
      buf_.resize(std::min<uint64_t>(remain_, 64 * 1024));
      ec = {};
    }
    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      if (remain_ == 0) return boost::none;
      size_t want = std::min<uint64_t>(remain_, buf_.size());
      ssize_t n;
      do {
        n = pread(body_.file->fd(), buf_.data(), want, off_t(pos_));
      } while (n < 0 && errno == EINTR);
      if (n <= 0) {
        // The file shrank while it was sent; the length promised can't be kept.
        ec = n < 0 ? beast::error_code(errno, beast::system_category())
                   : beast::error_code(http::error::partial_message);
        return boost::none;
      }
      pos_ += uint64_t(n);
      remain_ -= uint64_t(n);
      return {{net::const_buffer(buf_.data(), size_t(n)), remain_ > 0}};
    }

   private:
    const value_type& body_;
    uint64_t pos_ = 0;
    uint64_t remain_ = 0;
    std::vector<char> buf_;
  };
};

}  // namespace kelvara::hotreload
