/*
 * Checks the shared registry from the outside: the exact text of its printed listing, and a lookup
 * of the one processor that the listing leaves out. The summary is captured as a string, so a
 * changed description, name or mode shows up as a text difference.
 */
#include "processors/registry.h"

#include <gtest/gtest.h>

#include "support/test_site.h"

namespace kelvara {
namespace {

using testing_site::Printed;

// Adding a processor, or rewording a Description, means changing the expected text here too. The
// order in which registry entries are added does not matter to it: `template` is added first but
// is listed next to last.
TEST(BuiltinProcessorsTest, Listing) {
  const ProcessorMap& map = BuiltinProcessors();
  // Printed runs the lambda and returns what it printed, so the whole listing is compared at once,
  // blanks and tabs included.
  std::string out = Printed([&] { map.ProcessorSummary(); });
  // Sixteen entries in byte order of their names; processors that run at
  // render time keep the blank after their name.
  EXPECT_EQ(out,
            "- config (preprocessor)\n\tread config from content (separated by '----\\n')\n"
            "- datefilename (preprocessor)\n\tprocess filename 2014-05-06-name.md to path "
            "/name.html and set page.Date to 2014-05-06\n"
            "- directorify (preprocessor)\n\tpath/name.html -> path/name/index.html\n"
            "- ext (preprocessor)\n\tchange extension\n"
            "- external \n\trun external command to process content (shortcut ':')\n"
            "- ignore (preprocessor)\n\tignore file\n"
            "- ignorefuture (preprocessor)\n\tignore file dated in future\n"
            "- inner-template \n\tput content in a template (argument - template name)\n"
            "- jekyllify (preprocessor)\n\tprocess filename 2014-05-06-name.md to path "
            "/2014/05/06/name.html as pretty permalink on Jekyll\n"
            "- markdown \n\tprocess content as a markdown\n"
            "- paginate (preprocessor)\n\tsplit the rule's pages into numbered listing pages "
            "(arguments - page size, path pattern of the listing pages)\n"
            "- relativize \n\tmake all urls bound at root relative (allows deploying resulting "
            "site in a subdirectory)\n"
            "- rename (preprocessor)\n\trename resulting file (argument - pattern for renaming, "
            "relative to current file location)\n"
            "- tags (preprocessor)\n\tgenerate tags pages for tags mentioned in page header "
            "(argument - tag template)\n"
            "- template \n\tput content in a template (argument - template name)\n"
            "- yaml (preprocessor)\n\tread config from content using yaml format\n");
  // Hidden from the listing, yet found by name.
  ASSERT_NE(map.Find("paginate-collect-pages"), nullptr);
  // Compares the whole mode value, so hidden must be the only mode set.
  EXPECT_EQ(map.Find("paginate-collect-pages")->Mode(), kModeHidden);
}

}  // namespace
}  // namespace kelvara
