/*
 * Keeps the build state behind one mutex: Begin raises the building flag, and End lowers it,
 * counts the rebuild and stores its report before telling the listener.
 */
#include "hotreload/build_gate.h"

#include "base/json.h"

namespace kelvara::hotreload {

void BuildGate::Seed(BuildReport report) {
  std::lock_guard lock(mu_);
  state_.last = std::move(report);
}

void BuildGate::Begin() {
  std::lock_guard lock(mu_);
  state_.building = true;
}

void BuildGate::End(BuildReport report) {
  std::function<void(uint64_t)> listener;
  uint64_t ended;
  {
    std::lock_guard lock(mu_);
    state_.building = false;
    ended = ++state_.ended;
    state_.last = std::move(report);
    // Copied so that the call below runs after the lock is released; a listener calling Snapshot
    // under it would deadlock.
    listener = listener_;
  }
  if (listener) listener(ended);
}

void BuildGate::OnEnd(std::function<void(uint64_t)> listener) {
  std::lock_guard lock(mu_);
  listener_ = std::move(listener);
}

BuildGate::State BuildGate::Snapshot() const {
  std::lock_guard lock(mu_);
  return state_;
}

std::string ErrorsMessage(const std::vector<std::string>& errors) {
  std::string out = "{\"errors\":[";
  // No errors gives {"errors":[]}.
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i) out += ',';
    AppendJsonString(out, errors[i]);
  }
  out += "]}";
  return out;
}

}  // namespace kelvara::hotreload
