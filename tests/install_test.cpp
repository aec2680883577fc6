// Installing like a real tool: the files `make install` puts under a DESTDIR,
// the .deb `make package` builds, and the manual page and completion that
// follow the option table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/manual.h"
#include "cli/options.h"
#include "support/testutil.h"

namespace kelvara {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::RunProgram;
using testing::TempDir;

// The installed layout, relative to the prefix /usr.
const char* const kInstalled[] = {
    "usr/bin/kelvara",
    "usr/share/man/man1/kelvara.1.gz",
    "usr/share/bash-completion/completions/kelvara",
    "usr/share/doc/kelvara/copyright",
    "usr/share/doc/kelvara/guide.md",
    "usr/share/doc/kelvara/recipes.md",
};

TEST(InstallTest, DestdirGetsBinaryManualCompletionAndLicence) {
  TempDir dir;
  std::string stage = dir / "stage";
  // DESTDIR is put in front of the absolute prefix, so /usr/bin/kelvara lands in
  // <stage>/usr/bin/kelvara and the real /usr is not touched. That is why the entries of
  // kInstalled can be appended to stage as they stand.
  auto install = RunProgram(
      {"env", "DESTDIR=" + stage, "cmake", "--install", KELVARA_BUILD_DIR, "--prefix", "/usr"});
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  for (const char* file : kInstalled) EXPECT_TRUE(Exists(stage + "/" + file)) << file;

  auto version = RunProgram({stage + "/usr/bin/kelvara", "--version"});
  EXPECT_EQ(version.out, "kelvara 2.32\n");
  auto manual = RunProgram({"gzip", "-dc", stage + "/usr/share/man/man1/kelvara.1.gz"});
  // The expected text comes from the generator linked into this test, so an installed page made
  // from another option table shows up as a difference.
  EXPECT_EQ(manual.out, cli::ManualPage());
  EXPECT_EQ(ReadFile(stage + "/usr/share/bash-completion/completions/kelvara"),
            cli::BashCompletion());
  EXPECT_NE(ReadFile(stage + "/usr/share/doc/kelvara/copyright").find("MIT License"),
            std::string::npos);
}

TEST(InstallTest, PackageHoldsTheFilesAndDependsOnTheLinkedLibraries) {
  TempDir dir;
  auto pack = RunProgram({"cpack", "-G", "DEB", "--config",
                          std::string(KELVARA_BUILD_DIR) + "/CPackConfig.cmake", "-B", dir.path()});
  ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
  // The file name carries version and architecture. A new version changes this name together with
  // the two version lines these tests expect.
  std::string deb = dir / "kelvara_2.32_amd64.deb";
  ASSERT_TRUE(Exists(deb)) << pack.out;

  auto contents = RunProgram({"dpkg-deb", "--contents", deb});
  for (const char* file : kInstalled) {
    // dpkg-deb lists paths as ./usr/..., one at the end of each line. The newline in the search
    // ends the path, so a longer name with the same beginning does not count.
    EXPECT_NE(contents.out.find(std::string("./") + file + "\n"), std::string::npos)
        << file << "\n"
        << contents.out;
  }
  auto depends = RunProgram({"dpkg-deb", "--field", deb, "Depends"});
  // Found by dpkg-shlibdeps from the binary, and the one library opened at
  // run time.
  for (const char* lib :
       {"libc6", "libstdc++6", "libre2-", "libcmark-gfm0", "libyaml-cpp", "libfmt", "libonig5"}) {
    // Several names are only beginnings, because library packages carry an ABI number after them
    // that differs between distributions.
    EXPECT_NE(depends.out.find(lib), std::string::npos) << lib << " in " << depends.out;
  }

  // What the package unpacks runs.
  auto unpack = RunProgram({"dpkg-deb", "--extract", deb, dir / "root"});
  ASSERT_EQ(unpack.status, 0) << unpack.err;
  EXPECT_EQ(RunProgram({dir / "root/usr/bin/kelvara", "-V"}).out, "kelvara 2.32\n");
}

TEST(ManualTest, EveryOptionInHelpManualAndCompletion) {
  // The help wraps long lines: compare with white space runs made one blank.
  std::string help;
  for (char c : cli::HelpText("kelvara")) {
    bool blank = c == ' ' || c == '\n';
    // Leading blanks are dropped and a run becomes one blank: "a \n  b" turns into "a b". An
    // option's help text is then found even where the help broke it over lines.
    if (!blank || (!help.empty() && help.back() != ' ')) help += blank ? ' ' : c;
  }
  std::string manual = cli::ManualPage();
  std::string completion = cli::BashCompletion();
  for (const cli::Option& o : cli::Options()) {
    std::string name(o.longName);
    EXPECT_NE(help.find("--" + name), std::string::npos) << name;
    EXPECT_NE(help.find(std::string(o.help)), std::string::npos) << name;
    std::string roffName;
    // roff wants a literal hyphen written as \-, so no-hotreload is looked for as
    // \fB\-\-no\-hotreload\fR. The closing \fR makes the whole name match, not just its beginning.
    for (char c : name) roffName += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(manual.find("\\fB\\-\\-" + roffName + "\\fR"), std::string::npos) << name;
    EXPECT_NE(completion.find("--" + name), std::string::npos) << name;
  }
  // The user guide lists them too.
  std::string guide = testing::ReadFile(KELVARA_SOURCE_DIR "/docs/guide.md");
  for (const cli::Option& o : cli::Options()) {
    // Only the opening backquote is matched, which leaves room for an argument after the name.
    EXPECT_NE(guide.find("`--" + std::string(o.longName)), std::string::npos)
        << "--" << o.longName << " is missing from the option table of docs/guide.md";
  }
  for (const cli::ExitStatus& s : cli::ExitStatuses()) {
    // The newline ends the number: status 1 is not found in a line for 10.
    EXPECT_NE(manual.find(".B " + std::to_string(s.status) + "\n"), std::string::npos);
  }
  for (const char* section : {".SH OPTIONS", ".SH EXIT STATUS", ".SH EXAMPLE"}) {
    EXPECT_NE(manual.find(section), std::string::npos) << section;
  }
}

TEST(ManualTest, ManualPageFormatsWithoutWarnings) {
  TempDir dir;
  testing::WriteFile(dir / "kelvara.1", cli::ManualPage());
  auto groff = RunProgram({"groff", "-man", "-ww", "-z", dir / "kelvara.1"});
  if (groff.status == 127) GTEST_SKIP() << "no groff";
  EXPECT_EQ(groff.status, 0);
  // groff can warn and still exit with 0, so the error stream is checked too. With -z it prints no
  // formatted page.
  EXPECT_EQ(groff.err, "");
}

TEST(ManualTest, BashCompletesOptionsAndTheirValues) {
  TempDir dir;
  testing::WriteFile(dir / "completion", cli::BashCompletion());
  testing::WriteFile(dir / "site.conf", "");
  // Writing a file inside it is what makes sitedir exist.
  testing::WriteFile(dir / "sitedir/x", "");
  struct Case {
    std::string words;  // the command line so far; the last word is completed
    std::string want;   // the sorted candidates
  } cases[] = {
      {"kelvara --sh", "--show-config"},
      {"kelvara --no", "--no-hotreload"},
      {"kelvara -i si", "sitedir"},  // a directory for --init
      {"kelvara --dump si", "site.conf sitedir"},
      {"kelvara si", "site.conf sitedir"},  // the configuration path
      {"kelvara -p ", ""},                  // a port is not a file
  };
  for (const auto& c : cases) {
    // Sets the variables bash would set. "kelvara --sh" gives two words and COMP_CWORD 1. The
    // trailing blank of "kelvara -p " is lost in the array, so an empty third word is added and
    // COMP_CWORD is 2. At the end xargs joins the sorted candidates with blanks; with no
    // candidates it prints just a newline, which matches an empty want.
    std::string script = "source ./completion; COMP_WORDS=(" + c.words + ");" +
                         (c.words.back() == ' ' ? " COMP_WORDS+=('');" : "") +
                         " COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _kelvara;"
                         " printf '%s\\n' \"${COMPREPLY[@]}\" | sort | xargs";
    auto r = RunProgram({"bash", "-c", script}, dir.path());
    EXPECT_EQ(r.out, c.want + "\n") << c.words << r.err;
  }
}

}  // namespace
}  // namespace kelvara
