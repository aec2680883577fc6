#include "processors/markdown.h"

#include "lib/page.h"
#include "lib/render.h"

namespace kelvara {

Error ProcessMarkdown(Page& page, const std::vector<std::string>& args) {
  page.SetContent(Markdown(page.Content(), args));
  return Error();
}

}  // namespace kelvara
