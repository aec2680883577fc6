/*
 * Keeps waiting connections in a map ordered by ticket, under one mutex, and closes them from the
 * lowest ticket up. The references are weak, so the set does not keep a connection alive.
 */
#include "hotreload/idle_set.h"

#include <vector>

namespace kelvara::hotreload {

uint64_t IdleSet::Enter(std::weak_ptr<IdleConnection> conn) {
  std::lock_guard lock(mu_);
  uint64_t ticket = ++next_;
  waiting_.emplace(ticket, std::move(conn));
  return ticket;
}

void IdleSet::Leave(uint64_t ticket) {
  std::lock_guard lock(mu_);
  // Does nothing when CloseOldest has already taken the ticket out.
  waiting_.erase(ticket);
}

size_t IdleSet::CloseOldest(size_t n) {
  std::vector<std::shared_ptr<IdleConnection>> chosen;
  {
    std::lock_guard lock(mu_);
    while (chosen.size() < n && !waiting_.empty()) {
      auto first = waiting_.begin();
      // A connection already destroyed is removed without counting towards `n`.
      if (auto conn = first->second.lock()) chosen.push_back(std::move(conn));
      waiting_.erase(first);
    }
  }
  // Outside the lock: a connection's close may leave the set itself.
  for (auto& conn : chosen) conn->CloseIdle();
  return chosen.size();
}

size_t IdleSet::size() {
  std::lock_guard lock(mu_);
  return waiting_.size();
}

}  // namespace kelvara::hotreload
