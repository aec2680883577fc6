/*
 * Runs real scripts and system tools through ProcessExternal and checks the page content or error
 * message that comes back. SetUp makes a new temporary directory for each test and uses it as the
 * site's Base; Script puts executables there, and NewPage supplies the text they read on standard
 * input. Tests that change the process's working directory return to the old one at the end.
 */
#include "processors/external.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/test_site.h"

namespace kelvara {
namespace {

using testing_site::TestSite;

class ExternalProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so it needs this writable string. The slash is
    // added because file names are appended directly to base_.
    std::string tmpl = ::testing::TempDir() + "kelvara-external-XXXXXX";
    base_ = std::string(mkdtemp(tmpl.data())) + "/";
    ts_.site().Base = base_;
  }
  // The unnamed stream closes at the end of its statement, so the script is complete before it is
  // made executable and run.
  void Script(const std::string& name, const std::string& body) {
    std::ofstream(base_ + name) << "#!/bin/sh\n" << body << "\n";
    chmod((base_ + name).c_str(), 0755);
  }
  std::unique_ptr<Page> NewPage(const std::string& content) {
    return ts_.NewPage("a.txt", content);
  }

  TestSite ts_;
  std::string base_;
};

TEST_F(ExternalProcessorTest, FiltersContent) {
  auto page = NewPage("hello");
  ASSERT_FALSE(ProcessExternal(*page, {"tr", "a-z", "A-Z"}));
  EXPECT_EQ(page->Content(), "HELLO");
}

TEST_F(ExternalProcessorTest, RunsInBaseAndFindsProgramsThere) {
  // Found only next to the configuration, by the second search; it runs
  // with Base as its working directory.
  Script("local-filter.sh", "cat; echo; cat marker.txt");
  std::ofstream(base_ + "marker.txt") << "from base";
  auto page = NewPage("in");
  Error err = ProcessExternal(*page, {"local-filter.sh"});
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(page->Content(), "in\nfrom base");

  // A relative Base works the same: the program is resolved before the
  // change of directory.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The search starts before the trailing slash: "/tmp/ab/" gives the parent "/tmp/" and leaves
  // "ab/" as the relative Base.
  std::string parent = base_.substr(0, base_.rfind('/', base_.size() - 2) + 1);
  ASSERT_EQ(chdir(parent.c_str()), 0);
  ts_.site().Base = base_.substr(parent.size());
  page = NewPage("rel");
  err = ProcessExternal(*page, {"local-filter.sh"});
  // Goes back before the assertion, which returns at once on failure and would leave later tests
  // in the wrong directory.
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(page->Content(), "rel\nfrom base");
}

TEST_F(ExternalProcessorTest, BareNamesBesideTheConfigurationFirstThenOnThePath) {
  Script("local-filter.sh", "cat; echo ' local'");
  Script("tr", "cat >/dev/null; echo beside");  // wins over the search path's tr
  ASSERT_EQ(mkdir((base_ + "sub").c_str(), 0755), 0);
  Script("sub/x.sh", "echo sub");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(base_.c_str()), 0);
  // Base as a configuration given as "config", "./config" and by full path
  // leaves it.
  for (const std::string& base : {std::string(), std::string("./"), base_}) {
    ts_.site().Base = base;
    struct Case {
      std::vector<std::string> args;
      std::string content;
    };
    // The system's tr would give "IN", so "beside" proves that the script was chosen; cat has no
    // script here and comes from the search path.
    const std::vector<Case> cases = {
        {{"local-filter.sh"}, "in local\n"},
        {{"tr", "a-z", "A-Z"}, "beside\n"},
        {{"sub/x.sh"}, "sub\n"},
        {{"cat"}, "in"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE("Base '" + base + "', " + c.args[0]);
      auto page = NewPage("in");
      Error err = ProcessExternal(*page, c.args);
      // EXPECT rather than ASSERT, so that a failure still reaches the chdir below.
      EXPECT_FALSE(err) << err.message();
      EXPECT_EQ(page->Content(), c.content);
    }
  }
  ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(ExternalProcessorTest, Failures) {
  Script("fail.sh", "echo partial; echo oops >&2; exit 1");
  auto page = NewPage("keep");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The empty argument in the last case shows as two spaces in the message. Its "partial" output
  // is dropped, which lets one page serve all cases.
  const std::vector<Case> cases = {
      {{}, "'external' rule needs a command name"},
      {{""}, "command '' not found"},
      {{"kelvara-no-such-program", "x"}, "command 'kelvara-no-such-program' not found"},
      {{"fail.sh", "a", "", "b"}, "'fail.sh a  b' failed: exit status 1\noops\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Error err = ProcessExternal(*page, c.args);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), c.message);
    EXPECT_EQ(page->Content(), "keep");
  }
}

TEST_F(ExternalProcessorTest, OutputTakenByteForByte) {
  Script("bytes.sh", "cat >/dev/null; printf '\\377\\000x'; echo noise >&2");
  auto page = NewPage("in");
  ASSERT_FALSE(ProcessExternal(*page, {"bytes.sh"}));
  // The length is given because the zero byte would otherwise end the literal after one byte.
  EXPECT_EQ(page->Content(), std::string("\xff\0x", 3));

  // No output leaves the content empty: the page shows its raw text again.
  page = NewPage("in");
  ASSERT_FALSE(ProcessExternal(*page, {"true"}));
  EXPECT_EQ(page->Content(), "");
}

}  // namespace
}  // namespace kelvara
