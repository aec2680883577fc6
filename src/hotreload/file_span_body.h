// A response body that sends spans of an open file, each after its own text.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "hotreload/beast_types.h"
#include "hotreload/reply.h"

namespace kelvara::hotreload {

// Spans of an open file as a response body, read in pieces as it is sent:
// one buffer of at most 64 KiB per reply, whatever the file's size or the
// number of spans.
struct FileSpanBody {
  struct value_type {
    std::shared_ptr<OpenFile> file;
    std::vector<FileSpan> spans;
  };
  static uint64_t size(const value_type& v) {
    uint64_t n = 0;
    for (const FileSpan& s : v.spans) n += s.text.size() + s.length;
    return n;
  }

  class writer {
   public:
    using const_buffers_type = net::const_buffer;
    template <bool isRequest, class Fields>
    writer(http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}
    void init(beast::error_code& ec) {
      uint64_t largest = 0;
      for (const FileSpan& s : body_.spans) largest = std::max(largest, s.length);
      buf_.resize(std::min<uint64_t>(largest, 64 * 1024));
      Enter(0);
      ec = {};
    }
    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      while (span_ < body_.spans.size() && !textPending_ && remain_ == 0) Enter(span_ + 1);
      if (span_ >= body_.spans.size()) return boost::none;
      const FileSpan& s = body_.spans[span_];
      if (textPending_) {
        textPending_ = false;
        return {{net::const_buffer(s.text.data(), s.text.size()), More()}};
      }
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
      return {{net::const_buffer(buf_.data(), size_t(n)), More()}};
    }

   private:
    void Enter(size_t i) {
      span_ = i;
      if (i >= body_.spans.size()) return;
      textPending_ = !body_.spans[i].text.empty();
      pos_ = body_.spans[i].offset;
      remain_ = body_.spans[i].length;
    }
    bool More() const {
      if (textPending_ || remain_ > 0) return true;
      for (size_t i = span_ + 1; i < body_.spans.size(); ++i) {
        if (!body_.spans[i].text.empty() || body_.spans[i].length > 0) return true;
      }
      return false;
    }

    const value_type& body_;
    size_t span_ = 0;
    bool textPending_ = false;
    uint64_t pos_ = 0;
    uint64_t remain_ = 0;
    std::vector<char> buf_;
  };
};

}  // namespace kelvara::hotreload
