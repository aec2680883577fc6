#include "hotreload/injector.h"

#include "base/utils.h"

namespace kelvara::hotreload {

void Injector::Apply(Reply& reply) {
  reply.contentLength = false;
  // An HTML body is always held in memory when injection is on; a file body
  // is passed through unchanged.
  if (HasPrefix(reply.Get("Content-Type"), "text/html") && !reply.file) {
    reply.body = Rewrite(reply.body);
  }
}

std::string Injector::Rewrite(std::string_view html) {
  static constexpr std::string_view kHeadEnd = "</head>";
  std::string out;
  size_t at = html.find(kHeadEnd);
  if (at == std::string_view::npos) return std::string(html);
  out.reserve(html.size() + kClientScriptTag.size());
  size_t from = 0;
  for (; at != std::string_view::npos; at = html.find(kHeadEnd, from)) {
    out.append(html.substr(from, at - from));
    out.append(kClientScriptTag);
    out.append(kHeadEnd);
    from = at + kHeadEnd.size();
  }
  out.append(html.substr(from));
  return out;
}

}  // namespace kelvara::hotreload
