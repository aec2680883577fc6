// The watcher on real files with real inotify: what gets forwarded, and how
// bursts of changes turn into rebuilds.
#include "hotreload/watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <ostream>
#include <set>
#include <thread>

#include "hotreload/change_queue.h"
#include "hotreload/rebuild_task.h"
#include "support/temp_dir.h"

namespace kelvara::hotreload {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::WaitFor;

// Long enough for a stray event to show up; only ever used to check that
// nothing more happens, so a slow machine cannot make a test fail.
constexpr auto kQuiet = 300ms;

TEST(ChangeQueueTest, FirstInFirstOutAndTryTakeNeverWaits) {
  ChangeQueue q(3);
  EXPECT_TRUE(q.Empty());
  EXPECT_FALSE(q.TryTake());
  ASSERT_TRUE(q.Put("a"));
  ASSERT_TRUE(q.Put("b"));
  EXPECT_FALSE(q.Empty());
  EXPECT_EQ(q.Take(), "a");
  EXPECT_EQ(q.TryTake(), "b");
  EXPECT_TRUE(q.Empty());
}

TEST(ChangeQueueTest, PutWaitsWhileFullAndLosesNothing) {
  ChangeQueue q(ChangeQueue::kCapacity);
  std::atomic<int> put{0};
  std::thread producer([&] {
    for (int i = 0; i < 120; ++i) {
      q.Put(std::to_string(i));
      ++put;
    }
  });
  ASSERT_TRUE(WaitFor([&] { return put == 50; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(put, 50) << "a full queue must hold the producer back";
  for (int i = 0; i < 120; ++i) ASSERT_EQ(q.Take(), std::to_string(i));
  producer.join();
}

TEST(ChangeQueueTest, CloseWakesWaitingConsumer) {
  ChangeQueue q;
  std::thread consumer([&] { EXPECT_FALSE(q.Take()); });
  std::this_thread::sleep_for(10ms);
  q.Close();
  consumer.join();
  EXPECT_FALSE(q.Put("x"));
}

// Collects what a file watcher forwards.
class Forwarded {
 public:
  explicit Forwarded(FileWatcher& w) : w_(w) {}
  // Takes entries until `path` has been seen; false when it never comes.
  bool WaitFor(const std::string& path) {
    return testing::WaitFor([&] {
      while (auto p = w_.Changes().TryTake()) seen_.insert(*p);
      return seen_.contains(path);
    });
  }
  void Drain() {
    while (auto p = w_.Changes().TryTake()) seen_.insert(*p);
  }
  // Takes entries until none has come for a while.
  std::set<std::string> Settle() {
    auto quietSince = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - quietSince < kQuiet) {
      if (auto p = w_.Changes().TryTake()) {
        seen_.insert(*p);
        quietSince = std::chrono::steady_clock::now();
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
    return seen_;
  }

 private:
  FileWatcher& w_;
  std::set<std::string> seen_;
};

TEST(FileWatcherTest, ForwardsChangedPathsAndDropsDotNames) {
  TempDir t;
  t.Write("src/page.md", "x");
  t.Write("src/.git/config", "x");
  auto w = OpenFileWatcher({t / "src"}, {});
  ASSERT_TRUE(w) << w.error().message();
  Forwarded got(**w);

  t.Write("src/.draft.md", "x");
  t.Write("src/.git/.lock", "x");
  t.Write("src/.git/config", "y");  // a plain name inside a dot-directory still counts
  t.Write("src/page.md", "y");
  ASSERT_TRUE(got.WaitFor(t / "src/page.md"));
  auto seen = got.Settle();
  EXPECT_TRUE(seen.contains(t / "src/.git/config"));
  for (const std::string& p : seen)
    EXPECT_NE(std::filesystem::path(p).filename().string()[0], '.') << p;
}

// The build walks dot-directories: one made while watching is forwarded,
// and what is written in it later comes through.
TEST(FileWatcherTest, ForwardsADotDirectoryMadeWhileWatching) {
  TempDir t;
  t.Mkdir("src");
  auto w = OpenFileWatcher({t / "src"}, {});
  ASSERT_TRUE(w) << w.error().message();
  Forwarded got(**w);
  t.Mkdir("src/.well-known");
  ASSERT_TRUE(got.WaitFor(t / "src/.well-known"));
  t.Write("src/.well-known/security.txt", "x");
  ASSERT_TRUE(got.WaitFor(t / "src/.well-known/security.txt"));
}

// The build writes a dot-named temporary file and renames it into place: the
// final name must come through, the temporary one never.
TEST(FileWatcherTest, RenameIntoPlaceForwardsTheFinalName) {
  TempDir t;
  t.Mkdir("out/css");
  auto w = OpenFileWatcher({t / "out"}, {});
  ASSERT_TRUE(w);
  Forwarded got(**w);
  std::string tmp = t.Write("out/css/.style.css.tmp", "body{}");
  ASSERT_EQ(std::rename(tmp.c_str(), (t / "out/css/style.css").c_str()), 0);
  ASSERT_TRUE(got.WaitFor(t / "out/css/style.css"));
  EXPECT_EQ(got.Settle(), std::set<std::string>{t / "out/css/style.css"});
}

// Sends standard output to a file while it lives, so a test can wait for a
// line that another task prints.
class StdoutToFile {
 public:
  explicit StdoutToFile(std::string path) : path_(std::move(path)) {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
  ~StdoutToFile() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  bool Contains(const std::string& text) {
    std::fflush(stdout);
    std::ifstream in(path_);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.find(text) != std::string::npos;
  }

 private:
  std::string path_;
  int saved_;
};

// A root or template that is missing, or removed and made again, is watched
// once it is there: the watcher never goes deaf.
struct ComeBackCase {
  const char* name;
  std::function<void(const TempDir&)> before;  // while watching
};

// The log names a case, not its bytes.
void PrintTo(const ComeBackCase& c, std::ostream* os) { *os << c.name; }

class ComeBackTest : public ::testing::TestWithParam<ComeBackCase> {};

TEST_P(ComeBackTest, TreeIsWatchedAgainOnceItIsThere) {
  TempDir t;
  t.Write("site/src/a.md", "x");
  t.Write("site/tmpl/page.tmpl", "x");
  auto w = OpenFileWatcher({t / "site/src"}, {t / "site/tmpl/page.tmpl"});
  ASSERT_TRUE(w);
  Forwarded got(**w);
  GetParam().before(t);
  got.Settle();
  t.Mkdir("site/src");
  EXPECT_TRUE(got.WaitFor(t / "site/src")) << "the root's return is a change";
  got.Settle();
  t.Write("site/src/new.md", "x");
  EXPECT_TRUE(got.WaitFor(t / "site/src/new.md"));
  t.Mkdir("site/tmpl");
  t.Write("site/tmpl/page.tmpl", "again");
  EXPECT_TRUE(got.WaitFor(t / "site/tmpl/page.tmpl"));
}

INSTANTIATE_TEST_SUITE_P(
    Watch, ComeBackTest,
    ::testing::Values(ComeBackCase{"RootRemoved",
                                   [](const TempDir& t) {
                                     std::filesystem::remove_all(t / "site/src");
                                     std::filesystem::remove_all(t / "site/tmpl");
                                   }},
                      ComeBackCase{"ParentRemoved",
                                   [](const TempDir& t) {
                                     std::filesystem::remove_all(t / "site");
                                     t.Mkdir("site");
                                   }},
                      ComeBackCase{"RootMovedAway",
                                   [](const TempDir& t) {
                                     std::filesystem::rename(t / "site/src", t / "old-src");
                                     std::filesystem::remove_all(t / "site/tmpl");
                                   }}),
    [](const auto& info) { return info.param.name; });

TEST(FileWatcherTest, MissingRootIsWatchedOnceMadeAndIsNoError) {
  TempDir t;
  auto w = OpenFileWatcher({t / "nope"}, {t / "nope.tmpl"});
  ASSERT_TRUE(w);
  Forwarded got(**w);
  EXPECT_TRUE(got.Settle().empty());
  t.Write("nope/a.md", "x");
  EXPECT_TRUE(got.WaitFor(t / "nope"));
}

// Lost events (the notifier's queue overflowed): every root is forwarded,
// standing for everything below it, and directories made meanwhile are
// watched from then on.
TEST(FileWatcherTest, RescanForwardsRootsAndWatchesWhatWasMissed) {
  TempDir t;
  t.Write("src/a.md", "x");
  std::string tmpl = t.Write("tmpl/page.tmpl", "x");
  auto w = OpenFileWatcher({t / "src"}, {tmpl});
  ASSERT_TRUE(w);
  Forwarded got(**w);
  (*w)->Rescan();
  std::set<std::string> seen = got.Settle();
  EXPECT_TRUE(seen.contains(t / "src"));
  EXPECT_TRUE(seen.contains(tmpl));
}

// The system's limit of watches: said once, with the fix, and changes are
// still found, by rescanning.
TEST(FileWatcherTest, WatchLimitFallsBackToRescanning) {
  TempDir t;
  t.Write("src/a.md", "x");
  t.Write("src/deep/b.md", "x");
  std::unique_ptr<FileWatcher> w;
  {
    StdoutToFile out(t / "stdout");
    auto made = OpenFileWatcher(
        {t / "src"}, {},
        WatchOptions{.maxWatches = 1, .rescanEvery = std::chrono::milliseconds(50)});
    ASSERT_TRUE(made);
    w = std::move(*made);
    Forwarded got(*w);
    got.Settle();
    t.Write("src/deep/b.md", "changed, longer");  // below what could be watched
    EXPECT_TRUE(got.WaitFor(t / "src/deep/b.md"));
    t.Write("src/deep/new.md", "x");
    EXPECT_TRUE(got.WaitFor(t / "src/deep/new.md"));
    EXPECT_TRUE(out.Contains("sudo sysctl fs.inotify.max_user_watches="));
  }
  std::ifstream in(t / "stdout");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all.find("max_user_watches"), all.rfind("max_user_watches")) << "said once: " << all;
}

// While nobody takes from the queue the forwarding task waits, the kernel's
// event queue overflows, and the overflow is reported; watching goes on.
TEST(FileWatcherTest, NotifierOverflowIsReportedAndWatchingGoesOn) {
  TempDir t;
  std::string a = t.Write("src/a", "x"), b = t.Write("src/b", "x");
  auto w = OpenFileWatcher({t / "src"}, {});
  ASSERT_TRUE(w);
  Forwarded got(**w);
  bool reported;
  {
    StdoutToFile out(t / "stdout");  // test failures would land there too
    // Alternating, so the kernel cannot fold repeated events into one.
    for (int i = 0; i < 20000; ++i) {
      timespec times[2] = {{i, 0}, {i, 0}};
      utimensat(AT_FDCWD, (i % 2 ? a : b).c_str(), times, 0);
    }
    reported = WaitFor([&] {
      got.Drain();
      return out.Contains("Error: inotify: event queue overflow, changes may have been missed\n");
    });
  }
  EXPECT_TRUE(reported);
  // Lost changes still lead to a rebuild.
  EXPECT_TRUE(got.WaitFor(t / "src"));
  got.Settle();
  t.Write("src/c", "x");
  EXPECT_TRUE(got.WaitFor(t / "src/c"));
}

// Counts rebuilds; a rebuild may be held open to make changes while it runs.
class Rebuilds {
 public:
  std::function<void()> Operation() {
    return [this] {
      std::unique_lock lock(mu_);
      ++started_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return !hold_; });
    };
  }
  int Count() {
    std::lock_guard lock(mu_);
    return started_;
  }
  bool WaitForCount(int n) {
    return WaitFor([&] { return Count() >= n; });
  }
  int Settle() {
    std::this_thread::sleep_for(kQuiet);
    return Count();
  }
  void Hold(bool on) {
    std::lock_guard lock(mu_);
    hold_ = on;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int started_ = 0;
  bool hold_ = false;
};

struct RebuildCase {
  const char* name;
  std::function<void(const TempDir&)> change;
  int rebuilds;
};
// The log shows a case by its name.
void PrintTo(const RebuildCase& c, std::ostream* os) { *os << c.name; }

class RebuildTaskCases : public ::testing::TestWithParam<RebuildCase> {};

TEST_P(RebuildTaskCases, RebuildsOncePerBurst) {
  TempDir t;
  t.Write("src/page.md", "old");
  t.Write("src/.hidden", "old");
  t.Write("src/.dir/file.md", "old");
  t.Write("tmpl/page.tmpl", "old");
  Rebuilds rebuilds;
  auto task = RebuildTask::Start({t / "src"}, {t / "tmpl/page.tmpl"}, rebuilds.Operation());
  ASSERT_TRUE(task) << task.error().message();
  GetParam().change(t);
  if (GetParam().rebuilds > 0) {
    ASSERT_TRUE(rebuilds.WaitForCount(GetParam().rebuilds));
  }
  EXPECT_EQ(rebuilds.Settle(), GetParam().rebuilds);
}

void Touch(const std::string& path) {
  timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Watch, RebuildTaskCases,
    ::testing::Values(
        RebuildCase{"OneSave", [](const TempDir& t) { t.Replace("src/page.md", "new"); }, 1},
        RebuildCase{"OneWriteInPlace", [](const TempDir& t) { t.Overwrite("src/page.md", "new"); },
                    1},
        RebuildCase{"NewFile", [](const TempDir& t) { t.Replace("src/other.md", "new"); }, 1},
        RebuildCase{"Delete", [](const TempDir& t) { std::filesystem::remove(t / "src/page.md"); },
                    1},
        RebuildCase{"TimeStampOnly", [](const TempDir& t) { Touch(t / "src/page.md"); }, 1},
        RebuildCase{"DotFileChanged", [](const TempDir& t) { t.Write("src/.hidden", "new"); }, 0},
        RebuildCase{"DotFileCreatedAndDeleted",
                    [](const TempDir& t) {
                      t.Write("src/.new", "x");
                      std::filesystem::remove(t / "src/.new");
                    },
                    0},
        RebuildCase{"FileInDotDirectory",
                    [](const TempDir& t) { t.Overwrite("src/.dir/file.md", "new"); }, 1},
        RebuildCase{"TemplateOutsideTheTree",
                    [](const TempDir& t) { t.Overwrite("tmpl/page.tmpl", "new"); }, 1},
        RebuildCase{"NeighbourOfTemplateIgnored",
                    [](const TempDir& t) { t.Write("tmpl/other.tmpl", "new"); }, 0}),
    [](const auto& info) { return info.param.name; });

TEST(RebuildTaskTest, NewDirectoryIsWatchedFromThenOn) {
  TempDir t;
  t.Mkdir("src");
  Rebuilds rebuilds;
  auto task = RebuildTask::Start({t / "src"}, {}, rebuilds.Operation());
  ASSERT_TRUE(task);
  t.Mkdir("src/posts");
  ASSERT_TRUE(rebuilds.WaitForCount(1));
  ASSERT_EQ(rebuilds.Settle(), 1);
  // Only the new directory's own watch can see this file.
  t.Replace("src/posts/new.md", "x");
  ASSERT_TRUE(rebuilds.WaitForCount(2));
  EXPECT_EQ(rebuilds.Settle(), 2);
}

TEST(RebuildTaskTest, ChangesDuringARebuildCauseExactlyOneMore) {
  TempDir t;
  t.Write("src/a.md", "x");
  Rebuilds rebuilds;
  rebuilds.Hold(true);
  auto task = RebuildTask::Start({t / "src"}, {}, rebuilds.Operation());
  ASSERT_TRUE(task);
  t.Overwrite("src/a.md", "1");
  ASSERT_TRUE(rebuilds.WaitForCount(1));
  for (int i = 0; i < 5; ++i) t.Write("src/b" + std::to_string(i) + ".md", "x");
  std::this_thread::sleep_for(kQuiet);  // let the changes reach the queue
  rebuilds.Hold(false);
  ASSERT_TRUE(rebuilds.WaitForCount(2));
  EXPECT_EQ(rebuilds.Settle(), 2);
}

// Editors that save by renaming a new file over the old one replace the
// template's inode; later saves must still be seen.
TEST(RebuildTaskTest, TemplateReplacedByRenameStaysWatched) {
  TempDir t;
  t.Mkdir("src");
  std::string tmpl = t.Write("tmpl/page.tmpl", "v0");
  Rebuilds rebuilds;
  auto task = RebuildTask::Start({t / "src"}, {tmpl}, rebuilds.Operation());
  ASSERT_TRUE(task);
  for (int i = 1; i <= 3; ++i) {
    std::string next = t.Write("tmpl/page.tmpl.new", "v" + std::to_string(i));
    ASSERT_EQ(std::rename(next.c_str(), tmpl.c_str()), 0);
    ASSERT_TRUE(rebuilds.WaitForCount(i)) << "save " << i;
    ASSERT_EQ(rebuilds.Settle(), i);
  }
  t.Overwrite("tmpl/page.tmpl", "in place");
  ASSERT_TRUE(rebuilds.WaitForCount(4));
  EXPECT_EQ(rebuilds.Settle(), 4);
}

TEST(RebuildTaskTest, TemplateDeletedAndWrittenAgainStaysWatched) {
  TempDir t;
  t.Mkdir("src");
  std::string tmpl = t.Write("tmpl/page.tmpl", "v0");
  Rebuilds rebuilds;
  auto task = RebuildTask::Start({t / "src"}, {tmpl}, rebuilds.Operation());
  ASSERT_TRUE(task);
  std::filesystem::remove(tmpl);
  ASSERT_TRUE(rebuilds.WaitForCount(1));
  ASSERT_EQ(rebuilds.Settle(), 1);
  t.Replace("tmpl/page.tmpl", "v1");
  ASSERT_TRUE(rebuilds.WaitForCount(2));
  ASSERT_EQ(rebuilds.Settle(), 2);
  Touch(tmpl);
  ASSERT_TRUE(rebuilds.WaitForCount(3));
  EXPECT_EQ(rebuilds.Settle(), 3);
}

}  // namespace
}  // namespace kelvara::hotreload
