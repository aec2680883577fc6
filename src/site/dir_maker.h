// Output directories made on a thread of their own while the pages are
// processed: on many disks directory creation is slow and does not run in
// parallel within one directory, and a page's write need only wait for its
// own directory. A one-thread build makes them on its own thread instead,
// each when a write first needs it (or a later one).
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/fs.h"

namespace kelvara {

class DirMaker {
 public:
  DirMaker() = default;
  DirMaker(const DirMaker&) = delete;
  DirMaker& operator=(const DirMaker&) = delete;
  ~DirMaker();

  // Starts making `dirs` beneath `out`, in the order given (the order the
  // pages will be written; repeats are made once), on a thread of its own or,
  // without `beside`, on the callers' thread as they are waited for. A
  // directory that was there already loses the temporary files a killed
  // build left in it.
  void Start(const OutTree& out, std::vector<std::string> dirs, bool beside = true);
  // Waits until `dir` is made: true when it was, false when it is not one of
  // them or could not be made (the caller makes it then, and sees why).
  // Without a thread, `dir` and those before it are made now.
  bool WaitFor(std::string_view dir);
  // Waits until all are made (or makes those left).
  void Join();

 private:
  void Run(const OutTree& out);
  // A directory new to the output that is to hold at least this many of
  // the others has their names looked up once it is made.
  static constexpr size_t kLookAheadFrom = 512;
  // Makes dirs_[done_] up to `end`.
  void MakeUpTo(size_t end);
  const OutTree* here_ = nullptr;  // without a thread: the tree still to make in
  OutTree::DirRun run_;
  std::vector<std::string> dirs_;
  std::unordered_map<std::string_view, size_t> index_;  // into dirs_
  std::vector<char> made_;                              // without an error
  std::atomic<size_t> done_{0};                         // dirs_ seen to so far
  std::thread thread_;
};

}  // namespace kelvara
