/*
 * Joins the watcher and the server to the two entry points of watch mode. Each function passes on
 * the first error it meets; Watch returns once its task runs, while ServeHTTP stays inside Serve.
 */
#include "hotreload/core.h"

#include "hotreload/rebuild_task.h"
#include "hotreload/server.h"

namespace kelvara::hotreload {

Error Watch(const std::vector<std::string>& dirs, const std::vector<std::string>& files,
            Rebuild rebuild, std::shared_ptr<BuildGate> gate) {
  auto task = RebuildTask::Start(dirs, files, std::move(rebuild), std::move(gate));
  if (!task) return task.error();
  // Watching lasts as long as the process.
  task->release();
  return Error();
}

Error Watch(const std::vector<std::string>& dirs, const std::vector<std::string>& files,
            std::function<void()> rebuild) {
  auto task = RebuildTask::Start(dirs, files, std::move(rebuild));
  if (!task) return task.error();
  task->release();
  return Error();
}

Error ServeHTTP(const std::string& dir, const ServerOptions& options,
                std::function<void(unsigned short)> listening) {
  auto server = Server::New(dir, options);
  if (!server) return server.error();
  auto bound = (*server)->Listen();
  if (!bound) return bound.error();
  // Called between Listen and Serve, because Serve does not return while the server runs and the
  // bound port is known only now.
  if (listening) listening(*bound);
  return (*server)->Serve();
}

}  // namespace kelvara::hotreload
