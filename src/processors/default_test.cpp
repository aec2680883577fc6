/*
 * Compares the printed summary of the built-in table with the expected entries, then checks that a
 * hidden processor is missing from the summary but can still be looked up by name.
 */
#include "processors/default.h"

#include <gtest/gtest.h>

#include "processors/test_site.h"

namespace kelvara {
namespace {

using testing_site::Printed;

// Entries must appear in the order given here, though other text may stand between them. The one
// for paginate stops after the tab, so its description is not compared.
TEST(BuiltinProcessorsTest, ListingLines) {
  const ProcessorMap& map = BuiltinProcessors();
  std::string out = Printed([&] { map.ProcessorSummary(); });
  // The entries of this registry, as the listing shows them.
  const std::vector<std::string> entries = {
      "- config (preprocessor)\n\tread config from content (separated by '----\\n')\n",
      "- datefilename (preprocessor)\n\tprocess filename 2014-05-06-name.md to path /name.html "
      "and set page.Date to 2014-05-06\n",
      "- directorify (preprocessor)\n\tpath/name.html -> path/name/index.html\n",
      "- ext (preprocessor)\n\tchange extension\n",
      "- external \n\trun external command to process content (shortcut ':')\n",
      "- ignore (preprocessor)\n\tignore file\n",
      "- ignorefuture (preprocessor)\n\tignore file dated in future\n",
      "- jekyllify (preprocessor)\n\tprocess filename 2014-05-06-name.md to path "
      "/2014/05/06/name.html as pretty permalink on Jekyll\n",
      "- markdown \n\tprocess content as a markdown\n",
      "- paginate (preprocessor)\n\t",
      "- relativize \n\tmake all urls bound at root relative (allows deploying resulting site in a "
      "subdirectory)\n",
      "- rename (preprocessor)\n\trename resulting file (argument - pattern for renaming, "
      "relative to current file location)\n",
      "- tags (preprocessor)\n\tgenerate tags pages for tags mentioned in page header (argument "
      "- tag template)\n",
      "- yaml (preprocessor)\n\tread config from content using yaml format\n",
  };
  size_t at = 0;
  for (const auto& e : entries) {
    // Searching from the end of the previous hit is what enforces the order.
    size_t found = out.find(e, at);
    EXPECT_NE(found, std::string::npos) << e;
    // After a miss the position stays put, so one absent entry does not make the later ones fail
    // as well.
    if (found != std::string::npos) at = found + e.size();
  }
  // Hidden from the listing, yet found by name.
  EXPECT_EQ(out.find("paginate-collect-pages"), std::string::npos);
  // Fatal on null, because the next line calls through the pointer.
  ASSERT_NE(map.Find("paginate-collect-pages"), nullptr);
  EXPECT_EQ(map.Find("paginate-collect-pages")->Mode(), kModeHidden);
}

}  // namespace
}  // namespace kelvara
