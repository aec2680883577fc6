// The command line end to end: run modes, dumps, messages and exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "support/testutil.h"

namespace kelvara {
namespace {

using testing::Exists;
using testing::RunKelvara;
using testing::TempDir;
using testing::WriteFile;

// Runs the program as a child process and checks its exit status, its two output streams and the
// files it leaves. Tests of a configuration write their files into the fixture's temporary
// directory first and then run the program with that directory as its working directory, so the
// relative paths in arguments and messages start there. Where a mode must not build, the absence
// of the output directory is checked after the run. The last test starts the program by its own
// fork, because it also watches over the processes left behind.
class CliTest : public ::testing::Test {
 protected:
  // The configuration of the worked example, next to an existing template.
  void ExampleConfig() {
    WriteFile(dir / "site/page.tmpl", "{{ define \"page\" }}{{ .Content }}{{ end }}");
    // The names are relative to the configuration's own directory, not to the working directory:
    // page.tmpl is found as site/page.tmpl.
    WriteFile(dir / "site/config",
              "TEMPLATES = page.tmpl\nSOURCE = src\nOUTPUT = out\nTITLE = My Site\n\n*.md:\n"
              "\text .html\n\ttemplate page\n");
    // The rule has no Markdown step, so the page comes out as the bare word hello, which
    // FinishedBuildLeavesNothingRunning compares exactly.
    WriteFile(dir / "site/src/a.md", "hello");
  }
  TempDir dir;
};

TEST_F(CliTest, HelpAndParseErrors) {
  // Without arguments the usage is an error, on standard error with status 1; the same help asked
  // for by -h goes to standard output with status 0.
  auto none = RunKelvara({});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("[OPTIONS] path/to/config"), std::string::npos);

  auto help = RunKelvara({"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  for (const char* text :
       {"Usage:", "[OPTIONS] path/to/config\n\nBuild a site.",
        "Application Options:", "Help Options:", "--no-hotreload", "show page processors",
        "port to serve on (default: 8000)", "Show this help message"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }

  ExampleConfig();
  // The three cases are an unknown option, then -p and -i without their values. The first list
  // spells out its type so that the loop can deduce one for the bare lists after it.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--bogus", "site/config"}, {"site/config", "-p"}, {"-i"}}) {
    auto r = RunKelvara(args, dir.path());
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_NE(r.err, "") << args[0];
  }
  // A valid configuration was at hand in two of the runs, so this shows that a parse error stops
  // the program before it builds.
  EXPECT_FALSE(Exists(dir / "site/out"));
}

TEST_F(CliTest, ModeOrder) {
  ExampleConfig();
  auto version = RunKelvara({"-V", "site/config"}, dir.path());
  EXPECT_EQ(version.out, "kelvara 2.32\n");
  EXPECT_EQ(version.status, 0);
  EXPECT_FALSE(Exists(dir / "site/out"));
  // The version also goes before -i, so the directory x is not created.
  EXPECT_EQ(RunKelvara({"-V", "-i", "x"}, dir.path()).out, "kelvara 2.32\n");
  EXPECT_FALSE(Exists(dir / "x"));

  // The clash of --summary and --watch is found before -V is acted on, so no version is printed.
  auto mix = RunKelvara({"--summary", "-w", "-V", "site/config"}, dir.path());
  EXPECT_EQ(mix.status, 127);
  EXPECT_EQ(mix.out, "Error: --summary and --watch do not mix together well\n");

  // Options after the path count; after "--" they are paths.
  auto after = RunKelvara({"site/config", "-f", "extra/ignored"}, dir.path());
  // No file extra/ignored exists, so status 0 shows that a second path is not opened as a
  // configuration.
  EXPECT_EQ(after.status, 0);
  EXPECT_TRUE(Exists(dir / "site/out"));
  auto dashdash = RunKelvara({"--", "-f"}, dir.path());
  EXPECT_EQ(dashdash.status, 2);
  EXPECT_EQ(dashdash.out, "Error: invalid config file '-f': open -f: no such file or directory\n");
}

TEST_F(CliTest, ShowConfigByteExact) {
  ExampleConfig();
  auto r = RunKelvara({"--show-config", "-w", "site/config"}, dir.path());
  EXPECT_EQ(r.status, 0);
  // Base is the directory part of the configuration's path, and it is put before the template,
  // source and output names: src becomes site/src. TITLE is listed under Other as Title, and the
  // commands keep their order in the file.
  EXPECT_EQ(r.err,
            "{\n"
            "  \"Templates\": [\n"
            "    \"site/page.tmpl\"\n"
            "  ],\n"
            "  \"Base\": \"site/\",\n"
            "  \"Source\": \"site/src\",\n"
            "  \"Output\": \"site/out\",\n"
            "  \"Rules\": {\n"
            "    \"*.md\": [\n"
            "      {\n"
            "        \"Deps\": [],\n"
            "        \"Commands\": [\n"
            "          \"ext .html\",\n"
            "          \"template page\"\n"
            "        ]\n"
            "      }\n"
            "    ]\n"
            "  },\n"
            "  \"Other\": {\n"
            "    \"Title\": \"My Site\"\n"
            "  }\n"
            "}\n");
  EXPECT_FALSE(Exists(dir / "site/out"));
}

TEST_F(CliTest, ShowConfigWithoutTemplates) {
  WriteFile(dir / "config", "SOURCE = s\n");
  auto r = RunKelvara({"--show-config", "config"}, dir.path());
  // An absent template list prints as null, while absent rules and other values print as empty
  // objects. The path has no directory part, so s stays s.
  EXPECT_EQ(r.err,
            "{\n  \"Templates\": null,\n  \"Base\": \"\",\n  \"Source\": \"s\",\n"
            "  \"Output\": \"\",\n  \"Rules\": {},\n  \"Other\": {}\n}\n");
}

TEST_F(CliTest, Dump) {
  ExampleConfig();
  // No rule matches c.txt, hence the null Rule below and a Path equal to its Source.
  WriteFile(dir / "site/src/c.txt", "");
  // This is midnight UTC on 12 December 2012 plus 0.12 seconds. A zone west of UTC shows the 11th,
  // so the text compared below stops after the month.
  testing::SetMtime(dir / "site/src/c.txt", 1355270400, 120000000);
  auto found = RunKelvara({"-d", "site/src/c.txt", "site/config"}, dir.path());
  EXPECT_EQ(found.status, 0);
  // ModTime is shown in the machine's zone; this machine's is UTC in CI.
  EXPECT_NE(
      found.out.find("{\n  \"Title\": \"\",\n  \"Tags\": null,\n"
                     "  \"Date\": \"0001-01-01T00:00:00Z\",\n  \"Hide\": false,\n"
                     "  \"Other\": null,\n  \"Rule\": null,\n  \"Pattern\": \"\",\n"
                     "  \"Source\": \"c.txt\",\n  \"Path\": \"c.txt\",\n  \"ModTime\": \"2012-12-"),
      std::string::npos)
      << found.out;
  EXPECT_NE(found.out.find(".12"), std::string::npos);
  auto missing = RunKelvara({"--dump", "nope.md", "site/config"}, dir.path());
  EXPECT_EQ(missing.status, 0);
  // Before it, the collection reports the rule's processors this build lacks.
  const std::string last = "Page 'nope.md' not found (supply source or destination path)\n";
  // Without this check a shorter output would make the unsigned subtraction below wrap around, and
  // substr would throw.
  ASSERT_GE(missing.out.size(), last.size());
  EXPECT_EQ(missing.out.substr(missing.out.size() - last.size()), last);
}

TEST_F(CliTest, ConfigurationFailures) {
  struct Case {
    const char* text;
    int status;
    std::string out;
  } cases[] = {
      {"*.md:\n    markdown\n        template page\n", 2,
       "Error: invalid config file 'config': unhandled situation on line 3: template page\n"},
      {"    markdown\n", 2, "Error: invalid config file 'config': indent without rules, line 1\n"},
      {"*.md markdown\n", 1, "Fatal error: Cannot parse rule, ':' not found in '*.md markdown'\n"},
      {"TEMPLATES = missing.tmpl\n", 1,
       "Fatal error: template does not exist: open missing.tmpl: no such file or directory\n"},
  };
  for (const auto& c : cases) {
    WriteFile(dir / "config", c.text);
    auto r = RunKelvara({"config"}, dir.path());
    EXPECT_EQ(r.status, c.status) << c.text;
    EXPECT_EQ(r.out, c.out) << c.text;
  }
}

TEST_F(CliTest, NoTemplateFilesIsReportedAndBuildGoesOn) {
  WriteFile(dir / "config", "SOURCE = s\nOUTPUT = o\n");
  WriteFile(dir / "s/a.txt", "a");
  auto r = RunKelvara({"config"}, dir.path());
  EXPECT_EQ(r.status, 1);  // an error was reported
  EXPECT_EQ(r.out,
            "Error: template: no files named in call to ParseFiles\n"
            "Rendering 1 changed pages of 1 total\n");
  // The page matches no rule and is copied unchanged, although the run ends with status 1.
  EXPECT_EQ(testing::ReadFile(dir / "o/a.txt"), "a");
}

// A build that reported an error ends with status 1, so `kelvara config &&
// deploy` stops; the same build without the error succeeds.
TEST_F(CliTest, BuildWithErrorsFails) {
  ExampleConfig();
  WriteFile(dir / "site/src/b.md", "b");
  // Replaces the configuration just written; page.tmpl defines only page, so the name nope cannot
  // be found.
  WriteFile(dir / "site/config",
            "TEMPLATES = page.tmpl\nSOURCE = src\nOUTPUT = out\n\n*.md:\n\ttemplate nope\n");
  auto failed = RunKelvara({"site/config"}, dir.path());
  EXPECT_EQ(failed.status, 1) << failed.out;
  EXPECT_NE(failed.out.find("Error: "), std::string::npos);
  // Puts the good configuration back. Nothing else is cleaned up, so the second build starts from
  // whatever the failed one left.
  ExampleConfig();
  auto fine = RunKelvara({"site/config"}, dir.path());
  EXPECT_EQ(fine.status, 0) << fine.out;
  EXPECT_EQ(fine.out.find("Error: "), std::string::npos) << fine.out;
}

// A finished build ends at once and gives its memory back after it has
// ended: nothing it leaves behind may keep its output stream open (a reader
// of `kelvara config | ...` would wait) or live on. Run in a process of its
// own that adopts whatever the build leaves, and waits for all of it.
TEST_F(CliTest, FinishedBuildLeavesNothingRunning) {
  ExampleConfig();
  const std::string binary = testing::KelvaraBinary(), cwd = dir.path();
  // The child must leave by _exit or a signal: returning from the test body would run the rest of
  // the suite a second time in the copy.
  pid_t adopter = fork();
  if (adopter == 0) {
    alarm(30);  // a stream left open or a process left running ends here
    // As subreaper this process becomes the parent of orphaned descendants in place of init, so
    // the waitpid loop below can see them. It has to be set before the build starts.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 || chdir(cwd.c_str()) != 0) _exit(10);
    int out[2];
    if (pipe(out) != 0) _exit(10);
    pid_t build = fork();
    if (build == 0) {
      dup2(out[1], 1);
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 2);
      close(out[0]);
      close(out[1]);
      // The call is variadic, so the closing null needs its pointer type spelled out.
      execl(binary.c_str(), binary.c_str(), "site/config", static_cast<char*>(nullptr));
      _exit(127);
    }
    // The adopter's own copy of the write end has to go, or the read loop would never reach the
    // end of the stream.
    close(out[1]);
    int status = 0;
    // Waiting before reading works because the expected line fits into the pipe's buffer; a build
    // printing more than that would block until the alarm.
    if (waitpid(build, &status, 0) != build || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      _exit(11);
    std::string text;
    char buf[4096];
    // The end of the stream comes only when its last holder has closed it, so a leftover process
    // with the stream open keeps this loop waiting until the alarm.
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    if (text != "Rendering 1 changed pages of 1 total\n") _exit(12);
    // Reaps every child, adopted ones included, until none is left, which waitpid reports as
    // ECHILD. An interrupted wait is repeated.
    while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
    _exit(errno == ECHILD ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(waitpid(adopter, &status, 0), adopter);
  // Checked before WEXITSTATUS, which has a meaning only for a process that exited normally; the
  // alarm ends the adopter by a signal.
  ASSERT_FALSE(WIFSIGNALED(status)) << "the build's stream stayed open or a process of it ran on";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: setup, 11: build failed, 12: wrong output, 13: wait";
  EXPECT_EQ(testing::ReadFile(dir / "site/out/a.html"), "hello");
}

}  // namespace
}  // namespace kelvara
