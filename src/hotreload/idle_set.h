// The HTTP connections that wait for a request. When the process runs out of
// descriptors, the longest waiting are closed so that a new client is still
// answered: an idle keep-alive connection is cheap for a browser to open
// again, a client that gets no answer at all is not.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace kelvara::hotreload {

class IdleConnection {
 public:
  virtual ~IdleConnection() = default;
  // Closes the connection if it still waits; called from any thread.
  virtual void CloseIdle() = 0;
};

class IdleSet {
 public:
  // A ticket for Leave; tickets grow with time, so the oldest wait first.
  uint64_t Enter(std::weak_ptr<IdleConnection> conn);
  void Leave(uint64_t ticket);
  // Closes up to `n` of the longest waiting connections; how many.
  size_t CloseOldest(size_t n);
  size_t size();

 private:
  std::mutex mu_;
  uint64_t next_ = 0;
  std::map<uint64_t, std::weak_ptr<IdleConnection>> waiting_;
};

}  // namespace kelvara::hotreload
