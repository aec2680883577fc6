// Rewrites answers so that HTML pages load the hot-reload client.
#pragma once

#include <string>
#include <string_view>

#include "hotreload/reply.h"

namespace kelvara::hotreload {

inline constexpr std::string_view kClientScriptTag =
    "<script src=\"/.kelvara.hotreload.js\" async></script>";

// Drops the "Content-Length" of any answer (the HTTP layer frames the body
// itself) and, when the answer's type begins with "text/html", puts the
// client's script tag before every "</head>" of the body. The whole body is
// scanned at once, so no occurrence is missed.
class Injector {
 public:
  static void Apply(Reply& reply);
  // The body with the tag before every "</head>".
  static std::string Rewrite(std::string_view html);
};

}  // namespace kelvara::hotreload
