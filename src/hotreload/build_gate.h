// The meeting point of the rebuild task and the broadcaster: while a rebuild
// runs, output changes are held back; when it ends, they go out to the open
// pages as one message, after the build's error lines.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kelvara::hotreload {

// What one rebuild tells the open pages.
struct BuildReport {
  // The error lines as the terminal shows them; empty after a clean build.
  std::vector<std::string> errors;
};

class BuildGate {
 public:
  struct State {
    bool building = false;
    uint64_t ended = 0;  // rebuilds ended so far
    BuildReport last;    // the report of the last one
  };

  // What the build before watching reported, for the pages opened first.
  void Seed(BuildReport report);
  // The rebuild task, around each rebuild.
  void Begin();
  void End(BuildReport report);

  // The broadcaster: called on the rebuild task right after End.
  void OnEnd(std::function<void(uint64_t ended)> listener);
  State Snapshot() const;

 private:
  mutable std::mutex mu_;
  State state_;
  std::function<void(uint64_t)> listener_;
};

// The message that shows or clears the error overlay: a JSON object, which
// clients that know only "page" and "css" skip.
std::string ErrorsMessage(const std::vector<std::string>& errors);

}  // namespace kelvara::hotreload
