// A stand-in for watch mode, for the browser test: copies a source tree into
// an output tree on every change, the way the build writes (dot-named
// temporary file renamed into place, only files newer than their copy), and
// serves the output tree with hot reload.
//
//   hotreload_driver SRC OUT PORT [--no-hotreload]
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/utils.h"
#include "hotreload/core.h"

namespace fs = std::filesystem;
using namespace kelvara;

namespace {

void CopyChanged(const fs::path& src, const fs::path& out) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(src, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    fs::path rel = fs::relative(it->path(), src);
    fs::path dest = out / rel;
    std::error_code e2;
    if (fs::exists(dest, e2) && fs::last_write_time(dest, e2) >= it->last_write_time()) continue;
    fs::create_directories(dest.parent_path(), e2);
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    fs::path tmp = dest.parent_path() / ("." + dest.filename().string() + ".tmp");
    std::ofstream(tmp, std::ios::binary) << text.str();
    fs::rename(tmp, dest, e2);
    Print("wrote " + rel.string() + "\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s SRC OUT PORT [--no-hotreload]\n", argv[0]);
    return 2;
  }
  SetLineFlush(true);
  const fs::path src = argv[1], out = argv[2];
  const std::string port = argv[3];
  const bool hotreload = !(argc > 4 && std::string(argv[4]) == "--no-hotreload");
  CopyChanged(src, out);
  errhandle(hotreload::Watch({src.string()}, {}, [&] { CopyChanged(src, out); }));
  Print("Starting server at *:" + port + "...\n", true);
  hotreload::ServerOptions options;
  options.port = port;
  options.hotreload = hotreload;
  errhandle(hotreload::ServeHTTP(out.string(), options));
  return 0;
}
