// Which templates can run for many pages at once, read from their trees.
#include "functions/order.h"

#include <gtest/gtest.h>

#include "functions/template_funcs.h"
#include "template/set.h"

namespace kelvara {
namespace {

// Parses the helper templates and the given text into one set, then asks for the order need of "t"
// alone. An Error converts to true on failure, hence EXPECT_FALSE.
OrderNeed NeedOf(const std::string& text) {
  tmpl::Set set("site", TemplateFunctions());
  // "own" reads the text of whatever page it is given, so its need depends on the caller: none
  // with the template's own page, site order with .Prev. "loop" calls itself, so working out what
  // it reaches must also come to an end.
  EXPECT_FALSE(set.Parse("lib",
                         "{{ define \"own\" }}{{ .Content }}{{ end }}"
                         "{{ define \"title\" }}{{ .Title }}{{ end }}"
                         "{{ define \"loop\" }}{{ template \"loop\" . }}{{ end }}"));
  EXPECT_FALSE(set.Parse("t", text)) << text;
  return OrderNeedOf(tmpl::ReachOf(set, "t"));
}

TEST(OrderNeedTest, FromWhatTheTemplateReaches) {
  struct {
    const char* text;
    OrderNeed want;
  } cases[] = {
      // its own page, headers and addresses of others, pure functions
      {"{{ .Content }}{{ .Raw }}{{ .Process.Title }}", OrderNeed::kNone},
      {"{{ range .Site.Pages }}{{ .Title }} {{ .Url }} {{ .Date.Format \"2006\" }}{{ end }}",
       OrderNeed::kNone},
      {"{{ range .Site.Pages }}{{ $.Content | len }}{{ end }}", OrderNeed::kNone},
      {"{{ with .Prev }}{{ .Title | html }}{{ end }}{{ template \"own\" . }}", OrderNeed::kNone},
      {"{{ template \"own\" $ }}{{ template \"loop\" . }}", OrderNeed::kNone},
      {"{{ markdown .Content | strip_html | truncate 10 }}", OrderNeed::kNone},
      {"{{ if .Changed }}x{{ end }}", OrderNeed::kNone},
      // another page's text or processed state
      {"{{ range .Site.Pages }}{{ .Content }}{{ end }}", OrderNeed::kSiteOrder},
      {"{{ range .Site.Pages }}{{ .Process.Title }}{{ end }}", OrderNeed::kSiteOrder},
      {"{{ .Prev.Content }}", OrderNeed::kSiteOrder},
      {"{{ (.Next).Raw }}", OrderNeed::kSiteOrder},
      {"{{ $p := . }}{{ $p.Content }}", OrderNeed::kSiteOrder},
      {"{{ template \"own\" .Prev }}", OrderNeed::kSiteOrder},
      {"{{ with .Prev }}{{ template \"own\" . }}{{ end }}", OrderNeed::kSiteOrder},
      {"{{ range .Site.Pages }}{{ if .WasRead }}r{{ end }}{{ end }}", OrderNeed::kSiteOrder},
      {"{{ .Site.Pages.HasPage .Title }}", OrderNeed::kSiteOrder},
      // remembered state, programs, pages processed by a function
      {"{{ if changed \"k\" .Title }}new{{ end }}", OrderNeed::kSiteOrder},
      {"{{ exec \"date\" }}{{ exectext \"cat\" .Title }}", OrderNeed::kSiteOrder},
      {"{{ version . \"style.css\" }}", OrderNeed::kSiteOrder},
      {"{{ paginator . }}", OrderNeed::kSiteOrder},
      {"{{ call .Title }}", OrderNeed::kSiteOrder},
      // headers edited: every listing reads them
      {"{{ .SetValue \"seen\" \"yes\" }}", OrderNeed::kAllInOrder},
      {"{{ range .Site.Pages }}{{ .ParseLine \"a: b\" }}{{ end }}", OrderNeed::kAllInOrder},
      {"{{ .Site.ProcessAll }}", OrderNeed::kAllInOrder},
  };
  // The template text is printed on failure, to tell which row did not match.
  for (const auto& c : cases) EXPECT_EQ(NeedOf(c.text), c.want) << c.text;
}

// What an undefined template would do cannot be known, so both a call to one and a missing
// starting template must give the careful answer, kSiteOrder, not kNone. Parsing still succeeds,
// since the name is not resolved there.
TEST(OrderNeedTest, UndefinedTemplateKeepsTheOrder) {
  tmpl::Set set("site", TemplateFunctions());
  ASSERT_FALSE(set.Parse("t", "{{ template \"elsewhere\" . }}"));
  EXPECT_EQ(OrderNeedOf(tmpl::ReachOf(set, "t")), OrderNeed::kSiteOrder);
  EXPECT_EQ(OrderNeedOf(tmpl::ReachOf(set, "absent")), OrderNeed::kSiteOrder);
}

}  // namespace
}  // namespace kelvara
