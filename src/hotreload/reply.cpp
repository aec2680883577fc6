/*
 * Builds answers as plain data: status, header list, and a body in memory or in spans of an open
 * file. Set and Get ignore the case of header names.
 */
#include "hotreload/reply.h"

#include "hotreload/http_text.h"

namespace kelvara::hotreload {

// Overwrites the first match in place, keeping its spelling, or appends.
void Reply::Set(std::string_view name, std::string value) {
  for (auto& [n, v] : headers) {
    if (EqualFold(n, name)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::string(name), std::move(value));
}

// The view points into `headers` and may dangle once they change.
std::string_view Reply::Get(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (EqualFold(n, name)) return v;
  }
  return {};
}

uint64_t Reply::BodySize() const {
  if (!file) return body.size();
  uint64_t size = 0;
  // Inserted text counts too: 50 bytes of text before 1000 file bytes make 1050.
  for (const FileSpan& span : spans) size += span.text.size() + span.length;
  return size;
}

void Reply::SetFile(std::shared_ptr<OpenFile> f, uint64_t offset, uint64_t length) {
  file = std::move(f);
  spans = {FileSpan{.text = {}, .offset = offset, .length = length}};
}

Reply TextReply(int status, std::string_view text) {
  Reply r;
  r.status = status;
  r.Set("Content-Type", "text/plain; charset=utf-8");
  r.Set("X-Content-Type-Options", "nosniff");
  r.body = std::string(text) + "\n";
  return r;
}

Reply Redirect(std::string location) {
  Reply r;
  r.status = 301;
  r.Set("Location", std::move(location));
  return r;
}

}  // namespace kelvara::hotreload
