// What keeps the development server to its user: the names it answers for,
// the addresses it listens on, the files it lets out, the time a connection
// may take, and the memory a byte-range request may cost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>

#include "base/utils.h"
#include "hotreload/file_service.h"
#include "hotreload/host_rule.h"
#include "support/http_client.h"
#include "support/served_site.h"

namespace kelvara::hotreload {
namespace {

using testing::HttpClient;
using testing::Response;
using testing::ServedSite;
namespace net = testing::net;
using tcp = testing::tcp;

// Checks what the server refuses, partly by direct calls and partly over real connections. The
// host table calls HostAllowed alone, and a later test sends the same kind of names to a running
// ServedSite, for a page and for the WebSocket route. The listening, link and timeout tests look
// at the server from outside, through sockets and status codes. The range test does both: it
// inspects the Reply from ServeFile before anything is sent, then compares it with the answer
// received over HTTP. The tests that need a site build their own, so no test depends on another's
// files or port.
struct HostCase {
  const char* name;
  std::string host;
  bool allowed;
};

// The log names a case, not its bytes.
void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

class HostRuleTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostRuleTest, AnswersOnlyForItsOwnNames) {
  // The allowed name is in mixed case here and asked for in lower case, while the own name is the
  // other way round, so a comparison that folds only one side fails a case.
  HostRule rule{.allowed = {"Site.Test"}, .ownName = "devbox"};
  EXPECT_EQ(HostAllowed(GetParam().host, rule), GetParam().allowed) << GetParam().host;
}

// Names under localhost pass but names under an allowed name do not: "blog.localhost" is answered,
// "x.site.test" is not. An address or localhost must be the whole host, not its beginning. An
// empty host counts as absent and is answered.
INSTANTIATE_TEST_SUITE_P(
    Server, HostRuleTest,
    ::testing::Values(
        HostCase{"Ipv4", "127.0.0.1:8000", true}, HostCase{"LanIpv4", "192.168.1.20", true},
        HostCase{"Ipv6", "[::1]:8000", true}, HostCase{"Localhost", "localhost:8000", true},
        HostCase{"LocalhostUpperWithDot", "LOCALHOST.", true},
        HostCase{"UnderLocalhost", "blog.localhost:8000", true},
        HostCase{"OwnName", "DevBox:8000", true}, HostCase{"AllowedName", "site.test", true},
        HostCase{"Absent", "", true}, HostCase{"Foreign", "evil.example:8000", false},
        HostCase{"UnderAllowedName", "x.site.test", false},
        HostCase{"LocalhostAsPrefix", "localhost.evil.example", false},
        HostCase{"IpAsPrefix", "127.0.0.1.evil.example", false},
        HostCase{"BadPort", "localhost:80x", false}, HostCase{"UnclosedIpv6", "[::1", false},
        HostCase{"NameInBrackets", "[localhost]", false}),
    [](const auto& info) { return info.param.name; });

// The same rule on the server, for files and for the WebSocket handshake
// alike, ahead of the origin check.
TEST(ServerGuardTest, ForeignHostIsRefusedWithTheOptionNamed) {
  ServerOptions options = ServedSite::Options(true);
  options.allowHosts = {"blog.test"};
  ServedSite site(options, {{"index.html", "<html><head></head></html>"}});
  const std::string port = std::to_string(site.port());
  HttpClient c(site.port());
  Response foreign = c.Get("/", {{"Host", "evil.example:" + port}});
  EXPECT_EQ(foreign.status, 403);
  EXPECT_NE(foreign.body.find("--allow-host evil.example"), std::string::npos) << foreign.body;
  // The explanation is one line, ended by its only newline.
  EXPECT_EQ(std::count(foreign.body.begin(), foreign.body.end(), '\n'), 1);
  // The option holds the bare name, yet the request carries the port too: the port takes no part
  // in the match.
  EXPECT_EQ(c.Get("/", {{"Host", "blog.test:" + port}}).status, 200);
  EXPECT_EQ(c.Get("/", {{"Host", "localhost:" + port}}).status, 200);

  // Both handshakes below share these headers, so they differ only in the names they carry and the
  // refusal cannot come from a missing header.
  const std::string upgrade =
      "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  // Host and Origin agree here, so a same-origin check alone would let this through. The 403 also
  // tells the host rule from a failed handshake, which is answered with 500.
  std::string rebound = testing::RawExchange(
      site.port(),
      "GET /.kelvara.hotreload HTTP/1.1\r\nHost: evil.example:" + port + "\r\n" + upgrade +
          "Origin: http://evil.example:" + port + "\r\n\r\n",
      true);
  EXPECT_TRUE(HasPrefix(rebound, "HTTP/1.1 403")) << rebound;
  EXPECT_EQ(site.server().channel().Size(), 0u);
  // Twelve bytes are exactly "HTTP/1.1 101", all that the check below compares.
  std::string local =
      testing::RawExchange(site.port(),
                           "GET /.kelvara.hotreload HTTP/1.1\r\nHost: localhost:" + port + "\r\n" +
                               upgrade + "Origin: http://localhost:" + port + "\r\n\r\n",
                           false, 12);
  EXPECT_TRUE(HasPrefix(local, "HTTP/1.1 101")) << local;
}

// A local address that is not loopback, to see what a LAN client sees.
std::optional<net::ip::address> LanAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<net::ip::address> found;
  // The loop stops at the first match instead of returning from inside, so the list is freed on
  // the one way out.
  for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
    // An interface may have no address at all, and its pointer is then null.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    auto a =
        net::ip::address_v4(ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr));
    if (!a.is_loopback()) found = a;
  }
  freeifaddrs(list);
  return found;
}

// Taking the error code instead of letting connect throw turns a refused connection into false.
bool Connects(const net::ip::address& a, unsigned short port) {
  net::io_context ioc;
  tcp::socket s(ioc);
  boost::system::error_code ec;
  s.connect(tcp::endpoint(a, port), ec);
  return !ec;
}

TEST(ServerGuardTest, ListensOnLoopbackUnlessAskedForMore) {
  auto lan = LanAddress();
  {
    ServedSite site(false);
    EXPECT_TRUE(Connects(net::ip::make_address("127.0.0.1"), site.port()));
    // Both loopback families, on one port, where the system has IPv6.
    if (access("/proc/net/if_inet6", F_OK) == 0) {
      EXPECT_TRUE(Connects(net::ip::make_address("::1"), site.port()));
    }
    if (lan) {
      EXPECT_FALSE(Connects(*lan, site.port())) << lan->to_string();
    }
  }
  // The skip comes after the loopback half, so that half still counts on a machine without a
  // network. It also leaves the test, which is why `lan` can be dereferenced below.
  if (!lan) GTEST_SKIP() << "no address besides loopback";
  ServerOptions wide = ServedSite::Options(false);
  wide.binds = {"0.0.0.0"};
  ServedSite site(wide);
  EXPECT_TRUE(Connects(*lan, site.port()));
  EXPECT_TRUE(Connects(net::ip::make_address("127.0.0.1"), site.port()));
  // Beyond loopback the machine's own name is answered too.
  char name[256] = {};
  // The last byte stays zero whatever happens, because a name cut to fit need not be terminated by
  // gethostname.
  gethostname(name, sizeof name - 1);
  HttpClient c(site.port());
  // Only a refusal is ruled out, since the test is about the name and not about what the root
  // answers.
  EXPECT_NE(c.Get("/", {{"Host", std::string(name) + ":1"}}).status, 403) << name;
}

TEST(ServerGuardTest, BindAddressMustBeAnAddress) {
  ServerOptions options;
  options.port = "0";
  options.binds = {"my-laptop"};
  testing::TempDir t;
  auto server = Server::New(t.path(), options);
  // New accepts the bad address; it is Listen that reports it.
  ASSERT_TRUE(server);
  auto bound = (*server)->Listen();
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error().message(), "listen tcp :0: --bind my-laptop: not an IP address");
}

// Links in the output (copied from the source) are served only when they
// lead to a file of the project.
TEST(ServerGuardTest, LinkOutOfTheProjectIsForbiddenAndNamed) {
  ServedSite site(false);
  // This lies beside "out", in the project but not in the output directory, so serving it depends
  // on the wider project rule.
  site.dir().Write("notes.txt", "in the project");
  testing::TempDir elsewhere;
  elsewhere.Write("secret.txt", "outside");
  elsewhere.Write("dir/index.html", "outside");
  namespace fs = std::filesystem;
  fs::create_symlink(elsewhere / "secret.txt", site.dir() / "out/x.txt");
  // With a linked directory, "/etc/secret.txt" names a plain file whose parent is the link. A
  // check of the last path element alone would let it out.
  fs::create_symlink(elsewhere.path(), site.dir() / "out/etc");
  fs::create_directories(site.dir() / "out/sub");
  // Here the directory is real and only its index is a link, so the check must also cover the file
  // chosen for "/sub/".
  fs::create_symlink(elsewhere / "dir/index.html", site.dir() / "out/sub/index.html");
  fs::create_symlink("../notes.txt", site.dir() / "out/notes.txt");
  HttpClient c(site.port());
  // Printed by the server's own threads, on standard output.
  ::testing::internal::CaptureStdout();
  for (const char* path : {"/x.txt", "/etc/", "/etc/secret.txt", "/sub/"}) {
    Response r = c.Get(path);
    EXPECT_EQ(r.status, 403) << path;
    EXPECT_EQ(r.body.find("outside"), std::string::npos) << path;
  }
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Not serving /x.txt: " + site.dir() / "out/x.txt" + " is a link to " +
                         elsewhere / "secret.txt"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find(site.dir() / "out/etc is a link to"), std::string::npos) << printed;
  // Four refused requests, one line each.
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 4) << printed;
  Response inside = c.Get("/notes.txt");
  EXPECT_EQ(inside.status, 200);
  EXPECT_EQ(inside.body, "in the project");
}

// True when the server closes the connection by itself within `limit`.
bool ClosedByServer(unsigned short port, const std::string& send, int limitSeconds) {
  net::io_context ioc;
  tcp::socket s(ioc);
  s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  testing::BoundSocket(s, limitSeconds);
  boost::system::error_code ec;
  if (!send.empty()) net::write(s, net::buffer(send), ec);
  char buf[256];
  // Blocks until there are bytes, the server closes, or the time set by BoundSocket ends the wait.
  // Its result replaces any error from the write.
  s.read_some(net::buffer(buf), ec);
  // Bytes received leave the code clear, so a server that answered before closing would count as
  // false, as does running out of time.
  return ec == net::error::eof || ec == net::error::connection_reset;
}

TEST(ServerGuardTest, IdleAndSlowRequestsAreClosed) {
  ServerOptions options = ServedSite::Options(false);
  options.idleTimeout = std::chrono::milliseconds(200);
  options.requestTimeout = std::chrono::milliseconds(200);
  ServedSite site(options, {{"a.txt", "a"}});
  // Nothing is sent, so the idle timeout applies. The next request lacks the blank line that ends
  // its headers, so it has begun and falls under the request timeout. Twenty seconds against 200
  // ms leaves room for a slow machine.
  EXPECT_TRUE(ClosedByServer(site.port(), "", 20));
  EXPECT_TRUE(ClosedByServer(site.port(), "GET /a.txt HTTP/1.1\r\nHost: localhost\r\n", 20));
  // A client that keeps to the time is answered, again and again.
  HttpClient c(site.port());
  EXPECT_EQ(c.Get("/a.txt").body, "a");
  EXPECT_EQ(c.Get("/a.txt").body, "a");
}

// A multi-range answer holds only the parts' headers in memory, however
// large the file and its parts; the parts come from the file as sent.
TEST(ServerGuardTest, MultipleRangesStreamFromTheFile) {
  ServedSite site(false);
  const uint64_t size = 64ull << 20;
  std::string big = site.Write("big.bin", "");
  ASSERT_EQ(truncate(big.c_str(), off_t(size)), 0);  // sparse: no disk used
  int fd = open(big.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // The two bytes straddle the middle: 'A' at 33554431 ends the first half and 'B' at 33554432
  // starts the second. The ranges below split there, so being off by one shows as a zero byte.
  ASSERT_EQ(pwrite(fd, "AB", 2, off_t(size / 2 - 1)), 2);
  close(fd);
  const std::string range = "bytes=0-" + std::to_string(size / 2 - 1) + "," +
                            std::to_string(size / 2) + "-" + std::to_string(size - 1);
  Reply reply = ServeFile(site.dir() / "out",
                          FileRequest{.method = "GET",
                                      .path = "/big.bin",
                                      .query = "",
                                      .header = [&](std::string_view name) -> std::string_view {
                                        // The explicit string_view matters: with a plain `range`
                                        // the conditional would make a temporary string, and the
                                        // returned view would point into it after its end.
                                        return name == "Range" ? std::string_view(range) : "";
                                      }},
                          {});
  ASSERT_EQ(reply.status, 206);
  ASSERT_TRUE(reply.file);
  // Counts all text kept in memory, the body and the spans' own text, against a file of 64 MiB.
  size_t held = reply.body.size();
  for (const FileSpan& span : reply.spans) held += span.text.size();
  EXPECT_LT(held, 1024u);
  EXPECT_GT(reply.BodySize(), size);

  HttpClient c(site.port());
  Response r = c.Get("/big.bin", {{"Range", range}});
  ASSERT_EQ(r.status, 206);
  std::string type = r.Header("Content-Type");
  ASSERT_TRUE(HasPrefix(type, "multipart/byteranges; boundary="));
  std::string boundary = type.substr(type.find('=') + 1);
  // Each part ends with its last byte just before the next delimiter.
  size_t second = r.body.find("\r\n--" + boundary + "\r\n", 10);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(r.body[second - 1], 'A');
  size_t secondBody = r.body.find("\r\n\r\n", second + 4) + 4;
  EXPECT_EQ(r.body[secondBody], 'B');
  EXPECT_TRUE(HasSuffix(r.body, "\r\n--" + boundary + "--\r\n"));
  // Holds only while the boundaries of the two answers have the same length.
  EXPECT_EQ(r.body.size(), reply.BodySize());
}

TEST(ServerGuardTest, TooManyRangesGetTheWholeFile) {
  ServedSite site(false);
  site.Write("a.txt", std::string(1000, 'x'));
  std::string many = "bytes=0-0";
  // Makes 200 ranges of one byte, the last being 995-995. All lie inside the 1000 bytes, so only
  // their number can be the reason for the whole file.
  for (int i = 1; i < 200; ++i) many += "," + std::to_string(i * 5) + "-" + std::to_string(i * 5);
  HttpClient c(site.port());
  Response r = c.Get("/a.txt", {{"Range", many}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.size(), 1000u);
  EXPECT_EQ(c.Get("/a.txt", {{"Range", "bytes=0-0,5-5"}}).status, 206);
}

}  // namespace
}  // namespace kelvara::hotreload
