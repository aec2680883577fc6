#include "hotreload/reply.h"

#include "hotreload/http_text.h"

namespace kelvara::hotreload {

void Reply::Set(std::string_view name, std::string value) {
  for (auto& [n, v] : headers) {
    if (EqualFold(n, name)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::string(name), std::move(value));
}

std::string_view Reply::Get(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (EqualFold(n, name)) return v;
  }
  return {};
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
