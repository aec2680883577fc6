/*
 * Tests program lookup and running against real commands such as tr, sh and head. Most cases go
 * through Spawn, which looks up the first word and runs it with the rest as arguments; cases that
 * expect a failed start call RunProgram directly. Scripts and directories live in a ScratchDir.
 * The lookup test changes the working directory and PATH of the whole process and puts each back
 * before asserting on the results.
 */
#include "base/subprocess.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kelvara {
namespace {

// A scratch directory, removed with what it holds when the test ends.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = testing::TempDir() + "kelvara-exec-XXXXXX";
    // mkdtemp fills in the X's within the buffer itself, so it needs a writable string.
    path_ = mkdtemp(tmpl.data());
  }
  ~ScratchDir() {
    // With an error code remove_all reports filesystem errors there instead of throwing out of a
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the directory while the other object still uses it.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void WriteScript(const std::string& path, const std::string& body, mode_t mode = 0755) {
  // The temporary stream closes at the end of this statement, so the script is complete before it
  // is run.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  chmod(path.c_str(), mode);
}

ProgramResult Spawn(const std::vector<std::string>& args, std::string_view input = "",
                    const std::string& dir = "", bool combine = false) {
  auto path = FindProgram(args[0]);
  EXPECT_TRUE(path.ok()) << path.error().message();
  auto r = RunProgram(*path, {args.begin() + 1, args.end()}, dir, input, combine);
  EXPECT_TRUE(r.ok()) << r.error().message();
  // A default result has status 0 and would pass Success, so it is the EXPECT above that records
  // the failure.
  return r.ok() ? *r : ProgramResult{};
}

TEST(ExecTest, FiltersStandardInput) {
  ProgramResult r = Spawn({"tr", "a-z", "A-Z"}, "hello");
  EXPECT_TRUE(r.Success());
  EXPECT_EQ(r.out, "HELLO");
  EXPECT_EQ(r.err, "");
}

TEST(ExecTest, ArgumentsPassWithoutShell) {
  // The second "sh" becomes $0; "$@" starts at "a". The empty argument shows up as the empty field
  // between two bars.
  ProgramResult r = Spawn({"sh", "-c", "printf '%s|' \"$@\"", "sh", "a", "", "$HOME", "*"});
  EXPECT_EQ(r.out, "a||$HOME|*|");
}

// The program writes 10 MB before it reads 4 MB of input: both pipes must
// be served at the same time.
TEST(ExecTest, LargeOutputBeforeInput) {
  std::string input(4 << 20, 'x');
  ProgramResult r = Spawn({"sh", "-c", "head -c 10485760 /dev/zero; wc -c"}, input);
  ASSERT_TRUE(r.Success()) << r.Failure();
  // 10485760 zero bytes, the seven digits of 4194304 and a newline.
  ASSERT_EQ(r.out.size(), 10485760u + std::to_string(input.size()).size() + 1);
  EXPECT_EQ(r.out.substr(10485760), std::to_string(input.size()) + "\n");
}

TEST(ExecTest, ProgramThatIgnoresInput) {
  // The input is far larger than the pipe, so writing meets a closed reader. That must neither
  // kill this process with SIGPIPE nor count as a failure.
  std::string input(8 << 20, 'x');
  ProgramResult r = Spawn({"true"}, input);
  EXPECT_TRUE(r.Success());
  r = Spawn({"head", "-c", "3"}, input);
  EXPECT_TRUE(r.Success());
  EXPECT_EQ(r.out, "xxx");
}

TEST(ExecTest, Failures) {
  ProgramResult r = Spawn({"sh", "-c", "echo out; echo oops >&2; exit 3"});
  EXPECT_FALSE(r.Success());
  EXPECT_EQ(r.Failure(), "exit status 3");
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "oops\n");

  // $$ is the shell's own process, the one RunProgram waits for.
  r = Spawn({"sh", "-c", "kill -9 $$"});
  EXPECT_FALSE(r.Success());
  EXPECT_EQ(r.Failure(), "signal: killed");

  auto started = RunProgram("/nonexistent/program", {}, "", "");
  ASSERT_FALSE(started.ok());
  EXPECT_NE(started.error().message().find("/nonexistent/program"), std::string::npos);

  started = RunProgram("/bin/sh", {}, "/nonexistent-dir", "");
  EXPECT_FALSE(started.ok());
}

TEST(ExecTest, CombinedOutputAndDirectory) {
  ScratchDir scratch;
  const std::string& dir = scratch.path();
  ProgramResult r = Spawn({"sh", "-c", "echo a; echo b >&2; pwd"}, "", dir, true);
  char real[4096];
  // pwd prints the directory with symbolic links resolved, so the expected path is resolved as
  // well.
  ASSERT_NE(realpath(dir.c_str(), real), nullptr);
  EXPECT_EQ(r.out, "a\nb\n" + std::string(real) + "\n");
  EXPECT_EQ(r.err, "");
}

TEST(ExecTest, FindProgram) {
  ScratchDir scratch;
  const std::string& dir = scratch.path();
  WriteScript(dir + "/tool", "echo tool");
  WriteScript(dir + "/plain", "echo plain", 0644);
  mkdir((dir + "/sub").c_str(), 0755);

  auto found = FindProgram(dir + "/tool");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, dir + "/tool");
  EXPECT_FALSE(FindProgram(dir + "/plain").ok());
  EXPECT_FALSE(FindProgram(dir + "/sub").ok());
  EXPECT_FALSE(FindProgram("").ok());
  EXPECT_FALSE(FindProgram("kelvara-no-such-program").ok());

  // A relative path is made absolute, so it stays valid in another directory.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  found = FindProgram("./tool");
  // Restored before the asserts, since a failed ASSERT returns from the test at once.
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, dir + "/tool");

  const char* old = std::getenv("PATH");
  std::string saved = old ? old : "";
  // The first entry does not exist, so the search has to go on to the second.
  setenv("PATH", ("/nonexistent:" + dir).c_str(), 1);
  found = FindProgram("tool");
  auto plain = FindProgram("plain");
  setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, dir + "/tool");
  EXPECT_FALSE(plain.ok());
}

}  // namespace
}  // namespace kelvara
