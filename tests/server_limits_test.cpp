// The development server as a process of its own, under limits a test can
// set: the descriptor limit, and the memory a byte-range request may cost.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "base/utils.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/testutil.h"
#include "support/watch_process.h"

namespace kelvara {
namespace {

namespace hr = hotreload::testing;
namespace net = hr::net;
using tcp = hr::tcp;

bool Connects(unsigned short port) {
  net::io_context ioc;
  tcp::socket s(ioc);
  boost::system::error_code ec;
  s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
  return !ec;
}

// `kelvara -w` on the example site, with the descriptor limits given.
class WatchProcess {
 public:
  WatchProcess(const testing::TempDir& dir, rlim_t soft, rlim_t hard,
               const std::function<void()>& prepare = {})
      : port_(hr::FreePort()) {
    EXPECT_EQ(testing::RunKelvara({"-i", "site"}, dir.path()).status, 0);
    if (prepare) prepare();
    process_ = std::make_unique<testing::WatchProcess>(
        dir.path(), "site/config", std::to_string(port_), dir / "watch.log", [soft, hard] {
          rlimit lim{soft, hard};
          setrlimit(RLIMIT_NOFILE, &lim);
        });
    up_ = hr::WaitFor([&] { return Connects(port_); }, std::chrono::seconds(60));
  }
  bool up() const { return up_; }
  std::string Log() const { return process_->Log(); }
  unsigned short port() const { return port_; }
  // A line of /proc/PID/status or /proc/PID/limits that starts with `key`.
  std::string Proc(const std::string& file, const std::string& key) const {
    std::ifstream in("/proc/" + std::to_string(process_->pid()) + "/" + file);
    for (std::string line; std::getline(in, line);) {
      if (HasPrefix(line, key)) return line;
    }
    return {};
  }

 private:
  unsigned short port_;
  std::unique_ptr<testing::WatchProcess> process_;
  bool up_ = false;
};

// Room for this test's own end of every connection.
bool RaiseOwnLimit(rlim_t want) {
  rlimit lim;
  getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_max < want) return false;
  if (lim.rlim_cur < want) lim.rlim_cur = want;
  return setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

struct LimitCase {
  const char* name;
  rlim_t soft, hard;
};

// The log names a case, not its bytes.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class DescriptorTest : public ::testing::TestWithParam<LimitCase> {};

// 1,100 idle connections on a limit of 1,024: when the server cannot raise
// its limit, it closes the longest idle connections to answer a new client.
TEST_P(DescriptorTest, NewClientAnsweredPastIdleConnections) {
  if (!RaiseOwnLimit(4096)) GTEST_SKIP() << "descriptor hard limit below 4096";
  testing::TempDir dir;
  WatchProcess server(dir, GetParam().soft, GetParam().hard);
  ASSERT_TRUE(server.up());
  std::string limit = std::to_string(GetParam().hard);
  // The soft limit is raised to the hard one at start.
  std::istringstream line(server.Proc("limits", "Max open files").substr(14));
  std::string softNow, hardNow;
  line >> softNow >> hardNow;
  EXPECT_EQ(softNow, limit);
  EXPECT_EQ(hardNow, limit);
  net::io_context ioc;
  std::vector<std::unique_ptr<tcp::socket>> idle;
  for (int i = 0; i < 1100; ++i) {
    auto s = std::make_unique<tcp::socket>(ioc);
    boost::system::error_code ec;
    s->connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server.port()), ec);
    ASSERT_FALSE(ec) << i << ": " << ec.message();
    idle.push_back(std::move(s));
  }
  hr::HttpClient c(server.port());
  hr::Response r = c.Get("/");
  EXPECT_EQ(r.status, 200);
}

INSTANTIATE_TEST_SUITE_P(Server, DescriptorTest,
                         ::testing::Values(LimitCase{"HardLimitReached", 1024, 1024},
                                           LimitCase{"SoftLimitRaised", 1024, 2048}),
                         [](const auto& info) { return info.param.name; });

// Ten two-range requests on a 200 MB file, their answers not yet read:
// the server holds a buffer per answer, never the parts.
TEST(ServerMemoryTest, MultiRangeAnswersStayWithinAFewMegabytes) {
  testing::TempDir dir;
  WatchProcess server(dir, 1024, 1024);
  ASSERT_TRUE(server.up());
  std::string big = dir / "site/site/big.bin";
  const off_t size = 200 << 20;
  { std::ofstream(big, std::ios::binary); }
  ASSERT_EQ(truncate(big.c_str(), size), 0);
  const std::string request = "GET /big.bin HTTP/1.1\r\nHost: localhost\r\nRange: bytes=0-" +
                              std::to_string(size / 2 - 1) + "," + std::to_string(size / 2) + "-" +
                              std::to_string(size - 1) + "\r\n\r\n";
  net::io_context ioc;
  std::vector<std::unique_ptr<tcp::socket>> clients;
  for (int i = 0; i < 10; ++i) {
    auto s = std::make_unique<tcp::socket>(ioc);
    s->connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server.port()));
    hr::BoundSocket(*s, 30);
    net::write(*s, net::buffer(request));
    // The answer has begun: its head is here.
    char head[12];
    net::read(*s, net::buffer(head));
    EXPECT_EQ(std::string(head, 12), "HTTP/1.1 206");
    clients.push_back(std::move(s));
  }
  std::istringstream peak(server.Proc("status", "VmHWM:").substr(6));
  long kb = 0;
  peak >> kb;
  EXPECT_GT(kb, 0);
  EXPECT_LT(kb, 150 * 1024) << "peak resident size " << kb << " kB";
}

// The command line serves the project: a link copied from the source into
// the output that leads out of it is refused and named, and the start says
// where the server listens.
TEST(WatchServeTest, LinkOutOfTheProjectIsRefusedAndNamed) {
  testing::TempDir dir, outside;
  testing::WriteFile(outside / "secret.txt", "outside");
  WatchProcess server(dir, 1024, 1024, [&] {
    symlink((outside / "secret.txt").c_str(), (dir / "site/src/x.txt").c_str());
  });
  ASSERT_TRUE(server.up());
  hr::HttpClient c(server.port());
  hr::Response r = c.Get("/x.txt");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "403 Forbidden\n");
  EXPECT_EQ(c.Get("/static/style.css").status, 200);
  ASSERT_TRUE(hr::WaitFor([&] { return server.Log().find("Not serving") != std::string::npos; }));
  std::string log = server.Log();
  EXPECT_NE(log.find("Starting server at *:" + std::to_string(server.port()) +
                     "...\nListening on localhost (127.0.0.1 and ::1) only; --bind ADDR serves "
                     "another address\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Not serving /x.txt: site/site/x.txt is a link to " + outside / "secret.txt"),
            std::string::npos)
      << log;
}

// An address that cannot be served ends watch mode with its error, and the
// server never says it listens there.
TEST(WatchServeTest, BadBindAddressFailsBeforeListeningIsClaimed) {
  testing::TempDir dir;
  ASSERT_EQ(testing::RunKelvara({"-i", "site"}, dir.path()).status, 0);
  testing::RunResult r = testing::RunKelvara(
      {"-w", "--bind", "nonsense", "-p", std::to_string(hr::FreePort()), "site/config"},
      dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("--bind nonsense: not an IP address"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Listening on"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kelvara
