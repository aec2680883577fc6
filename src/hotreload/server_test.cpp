// The development server over real loopback connections: routes, redirects,
// the file service's rules, injection, and the hot-reload channel.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <ostream>
#include <set>
#include <thread>

#include "base/utils.h"
#include "hotreload/assets.h"
#include "hotreload/build_gate.h"
#include "hotreload/channel.h"
#include "hotreload/core.h"
#include "hotreload/injector.h"
#include "support/http_client.h"
#include "support/served_site.h"

namespace kelvara::hotreload {
namespace {

using namespace std::chrono_literals;
using testing::Headers;
using testing::HttpClient;
using testing::Response;
using testing::ServedSite;
using testing::WaitFor;
using testing::WsClient;
namespace http = testing::http;

// Drives a running server the way a browser does and checks what comes back. Most tests write
// files into a ServedSite, ask for them with HttpClient or RawExchange, and compare status,
// headers and body. The hot-reload tests connect WebSocket clients, wait until the channel counts
// them, and only then publish a change and read the messages; without that wait a broadcast could
// go out before a client is registered. With a BuildGate, changes made between Begin and End are
// held until End. A few tests call MessagesFor, SameOrigin or Watch directly.
constexpr std::string_view kTag = "<script src=\"/.kelvara.hotreload.js\" async></script>";
const std::string kPage = "<html><head><title>t</title></head><body>hi</body></html>";

void WriteSite(const ServedSite& s) {
  s.Write("index.html", kPage);
  s.Write("sub/index.html", kPage);
  // No index is written into "list", so asking for it gives a listing, and this name needs
  // escaping both as a link and as text.
  s.Write("list/<b>&.txt", "x");
  s.Write("list/dir/a.txt", "x");
  s.Write("a.txt", "0123456789");
  // Named like a temporary file of a build; the route table expects it to be treated as missing
  // though it exists.
  s.Write(".a.txt.kelvara-123-4", "012");
  // Sits one level above the served directory, so a request that climbed out would find a real
  // file and not a 404.
  s.dir().Write("secret", "outside the output directory");
}

struct RouteCase {
  const char* name;
  std::string target;
  int status;
  std::string location;  // for redirects
};
// The log shows a case by its name.
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class RouteTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RouteTest, AnswersWithStatusAndLocation) {
  ServedSite site(true);
  WriteSite(site);
  HttpClient c(site.port());
  Response r = c.Get(GetParam().target);
  EXPECT_EQ(r.status, GetParam().status);
  // Compared in every case, so an empty expected location also asserts that the answer is no
  // redirect.
  EXPECT_EQ(r.Header("Location"), GetParam().location);
}

// Escapes are decoded before the path is cleaned: "/sub%2f..%2f..%2fsecret" becomes
// "/sub/../../secret", then "/secret", and the client is redirected there. Asking for that clean
// path is a case of its own and gives 404. Cleaning is a step by itself: "/sub/./index.html" goes
// to "/sub/index.html", and only the next request would lose the index name. Queries survive the
// redirects.
INSTANTIATE_TEST_SUITE_P(
    Server, RouteTest,
    ::testing::Values(RouteCase{"Root", "/", 200, ""},
                      RouteCase{"IndexRedirects", "/index.html", 301, "/"},
                      RouteCase{"SubIndexRedirects", "/sub/index.html?x=1", 301, "/sub/?x=1"},
                      RouteCase{"DirectoryGetsSlash", "/sub?x=1", 301, "/sub/?x=1"},
                      RouteCase{"DirectoryWithSlash", "/sub/", 200, ""},
                      RouteCase{"FileLosesSlash", "/a.txt/", 301, "/a.txt"},
                      RouteCase{"DotElement", "/sub/./index.html", 301, "/sub/index.html"},
                      RouteCase{"RepeatedSlashes", "//a.txt", 301, "/a.txt"},
                      RouteCase{"DotDotElement", "/sub/../a.txt", 301, "/a.txt"},
                      RouteCase{"TraversalAboveRoot", "/../secret", 301, "/secret"},
                      RouteCase{"EncodedTraversal", "/%2e%2e/%2E%2E/secret", 301, "/secret"},
                      RouteCase{"EncodedSlashTraversal", "/sub%2f..%2f..%2fsecret", 301, "/secret"},
                      RouteCase{"CleanPathOutsideIsMissing", "/secret", 404, ""},
                      RouteCase{"Missing", "/nope.html", 404, ""},
                      RouteCase{"BuildTemporaryFile", "/.a.txt.kelvara-123-4", 404, ""},
                      RouteCase{"MissingBelowAFile", "/a.txt/x", 404, ""},
                      RouteCase{"BadEscape", "/%zz", 400, ""},
                      RouteCase{"EncodedNul", "/a.txt%00.html", 400, ""},
                      RouteCase{"Script", "/.kelvara.hotreload.js", 200, ""},
                      RouteCase{"SocketWithoutUpgrade", "/.kelvara.hotreload", 500, ""}),
    [](const auto& info) { return info.param.name; });

TEST(ServerTest, ErrorAndUpgradeTexts) {
  ServedSite site(true);
  WriteSite(site);
  HttpClient c(site.port());
  Response missing = c.Get("/nope");
  EXPECT_EQ(missing.body, "404 page not found\n");
  EXPECT_EQ(missing.Header("Content-Type"), "text/plain; charset=utf-8");
  Response upgrade = c.Get("/.kelvara.hotreload");
  EXPECT_EQ(upgrade.body, "Can't upgrade.\n");
  EXPECT_EQ(upgrade.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(upgrade.Header("X-Content-Type-Options"), "nosniff");
}

TEST(ServerTest, ForbiddenForUnreadableAndSpecialFiles) {
  ServedSite site(false);
  std::string fifo = site.dir() / "out/pipe";
  // Opening a pipe for reading normally blocks until a writer comes, and none does here. The 403
  // must therefore be decided without waiting on the file.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  HttpClient c(site.port());
  Response r = c.Get("/pipe");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "403 Forbidden\n");
  if (geteuid() != 0) {  // root reads every file
    std::string locked = site.Write("locked.html", "x");
    chmod(locked.c_str(), 0);
    EXPECT_EQ(c.Get("/locked.html").status, 403);
  }
}

TEST(ServerTest, ScriptIsMorphdomThenClientForAnyMethod) {
  // The script is served even with hot reload off, when pages do not refer to it.
  ServedSite site(false);
  HttpClient c(site.port());
  for (http::verb method : {http::verb::get, http::verb::post}) {
    Response r = c.Request("/.kelvara.hotreload.js", {}, method);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "application/javascript");
    EXPECT_EQ(r.Header("Cache-Control"), "no-store");
    EXPECT_EQ(r.body, std::string(kMorphdomScript) + std::string(kClientScript));
  }
  // The comparison above uses the same constants as the server, so it would pass with an empty
  // script too. This one fails if morphdom is absent.
  EXPECT_NE(kMorphdomScript.find("morphdom"), std::string_view::npos);
}

TEST(ServerTest, ListingEscapesNamesAndMarksDirectories) {
  ServedSite site(false);
  WriteSite(site);
  HttpClient c(site.port());
  Response r = c.Get("/list/");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
  // The link and its text are escaped differently. In the link the angle brackets become %3C and
  // %3E while the ampersand stays part of the URL and is escaped for HTML only; in the text all
  // three are HTML entities.
  EXPECT_NE(r.body.find("<a href=\"./%3Cb%3E&amp;.txt\">&lt;b&gt;&amp;.txt</a>"), std::string::npos)
      << r.body;
  EXPECT_NE(r.body.find("<a href=\"./dir/\">dir/</a>"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("<b>"), std::string::npos);
}

struct TypeCase {
  const char* name;
  std::string file;
  std::string content;
  std::string type;
};
// The log shows a case by its name.
void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }

class ContentTypeTest : public ::testing::TestWithParam<TypeCase> {};

// Each file is the only one its case writes, and its body must come back unchanged whatever type
// was chosen.
TEST_P(ContentTypeTest, FromExtensionElseSniffed) {
  ServedSite site(false);
  site.Write(GetParam().file, GetParam().content);
  HttpClient c(site.port());
  Response r = c.Get("/" + GetParam().file);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), GetParam().type);
  EXPECT_EQ(r.body, GetParam().content);
}

// A known extension wins over the content and its case is ignored: "P.PNG" holds plain words and
// is still image/png. Without a known extension the content decides, as in "x.unknownext", and
// leading white space does not hide a doctype.
INSTANTIATE_TEST_SUITE_P(
    Server, ContentTypeTest,
    ::testing::Values(TypeCase{"Css", "s.css", "body{}", "text/css; charset=utf-8"},
                      TypeCase{"UpperCaseExtension", "P.PNG", "not really", "image/png"},
                      TypeCase{"Js", "app.js", "1", "text/javascript; charset=utf-8"},
                      TypeCase{"SniffedHtml", "page", "\n  <!DOCTYPE html><html></html>",
                               "text/html; charset=utf-8"},
                      TypeCase{"SniffedHtmlComment", "c", "<!-- x -->", "text/html; charset=utf-8"},
                      TypeCase{"SniffedPng", "img", "\x89PNG\r\n\x1a\n....", "image/png"},
                      TypeCase{"SniffedText", "README", "plain words", "text/plain; charset=utf-8"},
                      TypeCase{"SniffedEmpty", "empty", "", "text/plain; charset=utf-8"},
                      TypeCase{"SniffedBinary", "blob", std::string("\x01\x02\x03", 3),
                               "application/octet-stream"},
                      TypeCase{"UnknownExtension", "x.unknownext", "<html>",
                               "text/html; charset=utf-8"}),
    [](const auto& info) { return info.param.name; });

TEST(ServerTest, EveryFileAnswerIsNoStoreWithLastModified) {
  ServedSite site(false);
  WriteSite(site);
  HttpClient c(site.port());
  // A file, an index, a listing and a missing path: the header must not depend on which branch
  // made the answer.
  for (const char* target : {"/a.txt", "/", "/list/", "/nope"}) {
    EXPECT_EQ(c.Get(target).Header("Cache-Control"), "no-store") << target;
  }
  EXPECT_FALSE(c.Get("/a.txt").Header("Last-Modified").empty());
}

TEST(ServerTest, ConditionalRequests) {
  ServedSite site(false);
  std::string file = site.Write("a.txt", "0123456789");
  // Both the access and the modification time are a whole second. HTTP dates carry no fractions,
  // so with a fraction the file would be slightly newer than its own Last-Modified.
  timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  HttpClient c(site.port());
  const std::string lastMod = c.Get("/a.txt").Header("Last-Modified");
  EXPECT_EQ(lastMod, "Tue, 14 Nov 2023 22:13:20 GMT");
  // The file's date is the pivot: the same second or a later date gives 304, one second earlier
  // gives 200, and a date that cannot be read is ignored. If-None-Match takes precedence: "abc"
  // does not match, so the answer is 200 although the date beside it alone would give 304. The
  // older date form with a full weekday is read as well.
  struct Case {
    Headers headers;
    int status;
  } cases[] = {
      {{{"If-Modified-Since", lastMod}}, 304},
      {{{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:19 GMT"}}, 200},
      {{{"If-Modified-Since", "Wed, 15 Nov 2023 00:00:00 GMT"}}, 304},
      {{{"If-Modified-Since", "Tuesday, 14-Nov-23 22:13:20 GMT"}}, 304},
      {{{"If-Modified-Since", "not a date"}}, 200},
      {{{"If-None-Match", "*"}}, 304},
      {{{"If-None-Match", "\"abc\""}, {"If-Modified-Since", lastMod}}, 200},
      {{{"If-Unmodified-Since", "Mon, 13 Nov 2023 00:00:00 GMT"}}, 412},
      {{{"If-Unmodified-Since", lastMod}}, 200},
      {{{"If-Match", "\"abc\""}}, 412},
  };
  for (const Case& k : cases) {
    Response r = c.Get("/a.txt", k.headers);
    EXPECT_EQ(r.status, k.status) << k.headers[0].first << ": " << k.headers[0].second;
    if (r.status == 304) {
      EXPECT_TRUE(r.body.empty());
    }
  }
}

struct RangeCase {
  const char* name;
  Headers headers;
  int status;
  std::string body;  // for multipart answers: a piece the body must hold
  std::string contentRange;
};
// The log shows a case by its name.
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class RangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RangeTest, ByteRanges) {
  // The file is plain text and gets no script, so ranges must work the same with hot reload on and
  // off.
  for (bool hotreload : {false, true}) {
    ServedSite site(hotreload);
    std::string file = site.Write("a.txt", "0123456789");
    HttpClient c(site.port());
    Response r = c.Get("/a.txt", GetParam().headers);
    EXPECT_EQ(r.status, GetParam().status) << hotreload;
    EXPECT_EQ(r.Header("Content-Range"), GetParam().contentRange);
    // The boundary is not known beforehand, so a multipart body is searched for one piece instead
    // of compared whole. The body of a 416 is not checked.
    if (HasPrefix(r.Header("Content-Type"), "multipart/byteranges")) {
      EXPECT_NE(r.body.find(GetParam().body), std::string::npos) << r.body;
    } else if (r.status != 416) {
      EXPECT_EQ(r.body, GetParam().body);
    }
  }
}

// The file has ten bytes. The suffix "-3" starts at 10 - 3 = 7 and gives 7-9, and an end of 100 is
// cut to 9. A range that cannot be parsed, or one in another unit, is answered with 416 and not
// ignored. An If-Range date that does not match drops the range and gives the whole file.
INSTANTIATE_TEST_SUITE_P(
    Server, RangeTest,
    ::testing::Values(
        RangeCase{"First", {{"Range", "bytes=0-3"}}, 206, "0123", "bytes 0-3/10"},
        RangeCase{"Suffix", {{"Range", "bytes=-3"}}, 206, "789", "bytes 7-9/10"},
        RangeCase{"OpenEnded", {{"Range", "bytes=5-"}}, 206, "56789", "bytes 5-9/10"},
        RangeCase{"EndPastSize", {{"Range", "bytes=8-100"}}, 206, "89", "bytes 8-9/10"},
        RangeCase{"Multiple",
                  {{"Range", "bytes=0-1,4-5"}},
                  206,
                  "Content-Range: bytes 4-5/10\r\n\r\n45\r\n",
                  ""},
        RangeCase{"PastTheEnd", {{"Range", "bytes=20-"}}, 416, "", "bytes */10"},
        RangeCase{"Malformed", {{"Range", "bytes=x-1"}}, 416, "", "bytes */10"},
        RangeCase{"OtherUnit", {{"Range", "lines=1-2"}}, 416, "", "bytes */10"},
        RangeCase{"IfRangeMismatch",
                  {{"Range", "bytes=0-3"}, {"If-Range", "Mon, 01 Jan 2001 00:00:00 GMT"}},
                  200,
                  "0123456789",
                  ""}),
    [](const auto& info) { return info.param.name; });

TEST(InjectionTest, HtmlGetsTheTagBeforeEveryHeadEndAndLosesItsLength) {
  ServedSite site(true);
  // The second head end is inside a template, which shows that the tag goes in at each occurrence
  // in the text and not once per document.
  site.Write("two.html", "<head></head><template><head></head></template>");
  site.Write("plain.txt", "</head> stays");
  HttpClient c(site.port());
  Response html = c.Get("/two.html");
  EXPECT_EQ(html.body, "<head>" + std::string(kTag) + "</head><template><head>" +
                           std::string(kTag) + "</head></template>");
  EXPECT_FALSE(html.Has("Content-Length"));
  Response text = c.Get("/plain.txt");
  EXPECT_EQ(text.body, "</head> stays");
  // A text file passes unchanged but loses its length too when hot reload is on, so its end must
  // be marked by chunks.
  EXPECT_FALSE(text.Has("Content-Length"));
  // Both went over one keep-alive connection, so the framing held.
  EXPECT_TRUE(text.chunked);
}

TEST(InjectionTest, HeadEndFarIntoALargePageIsFound) {
  ServedSite site(true);
  // Where a file service writing 32 KiB pieces would split "</head>".
  std::string page = "<html><head>" + std::string(32 * 1024 - 15, 'x') + "</head><body></body>";
  // The opening tags take 12 bytes and the filler 32753, so "</head>" starts at 32765. A cut at
  // 32768 would fall after its first three bytes, "</h", and neither piece would hold the whole
  // tag.
  site.Write("big.html", page);
  HttpClient c(site.port());
  EXPECT_EQ(c.Get("/big.html").body, Injector::Rewrite(page));
  // Without this, the line above would also pass if Rewrite and the server both left the page
  // alone.
  EXPECT_NE(Injector::Rewrite(page), page);
}

TEST(InjectionTest, OffServesPagesUnchangedWithTheirLength) {
  ServedSite site(false);
  site.Write("index.html", kPage);
  HttpClient c(site.port());
  Response r = c.Get("/");
  EXPECT_EQ(r.body, kPage);
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(kPage.size()));
  // A HEAD answer must give the length the same GET would have, though it carries no body.
  Response head = c.Request("/", {}, http::verb::head);
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(kPage.size()));
  EXPECT_EQ(c.Get("/.kelvara.hotreload.js").status, 200);
}

// A byte range of a page that gets the script injected would cut through
// the changed text, so the whole page is the answer.
TEST(InjectionTest, RangeOfAnInjectedPageGetsTheWholePage) {
  ServedSite site(true);
  site.Write("index.html", kPage);
  HttpClient c(site.port());
  Response r = c.Get("/", {{"Range", "bytes=0-5"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, Injector::Rewrite(kPage));
}

TEST(ChannelTest, MessagesForABatch) {
  using V = std::vector<std::string_view>;
  // Two stylesheets make one message. The parentheses around V{...} keep commas in the braces from
  // splitting the macro's arguments.
  EXPECT_EQ(MessagesFor({"out/a.css", "out/b/c.css"}), (V{"css"}));
  EXPECT_EQ(MessagesFor({"out/a.css", "out/index.html"}), (V{"css", "page"}));
  EXPECT_EQ(MessagesFor({"out/index.html"}), (V{"page"}));
  // Only the exact ending ".css" counts as a stylesheet. Upper case, or a file simply called
  // "css", falls back to a page message.
  EXPECT_EQ(MessagesFor({"out/a.CSS"}), (V{"page"}));
  EXPECT_EQ(MessagesFor({"css"}), (V{"page"}));
  EXPECT_EQ(MessagesFor({"out/css"}), (V{"page"}));
}

TEST(ChannelTest, SameOrigin) {
  struct Case {
    std::string origin, host;
    bool ok;
  } cases[] = {
      {"http://127.0.0.1:8000", "127.0.0.1:8000", true},
      {"HTTP://LocalHost:8000", "localhost:8000", true},
      {"http://localhost:8000/some/page?q", "localhost:8000", true},
      {"https://user@localhost:8000", "localhost:8000", true},
      {"http://[::1]:8000", "[::1]:8000", true},
      {"http://localhost:8001", "localhost:8000", false},
      {"http://evil.example", "localhost:8000", false},
      {"null", "localhost:8000", false},
      {"http://[::1", "[::1", false},
      {"http://local host:8000", "local host:8000", false},
  };
  for (const Case& k : cases) EXPECT_EQ(SameOrigin(k.origin, k.host), k.ok) << k.origin;
}

struct HandshakeCase {
  const char* name;
  std::string request;  // with {port} for the server's port
  bool ok;
};
// The log shows a case by its name.
void PrintTo(const HandshakeCase& c, std::ostream* os) { *os << c.name; }

class HandshakeTest : public ::testing::TestWithParam<HandshakeCase> {};

TEST_P(HandshakeTest, UpgradesOnlyValidSameOriginRequests) {
  ServedSite site(true);
  std::string req = GetParam().request;
  std::string port = std::to_string(site.port());
  // Replaces every placeholder, six characters each. The digits put in hold no brace, so the loop
  // ends.
  for (size_t at; (at = req.find("{port}")) != std::string::npos;) req.replace(at, 6, port);
  // An accepted upgrade stays open, so just the twelve bytes of "HTTP/1.1 101" are read instead of
  // waiting for an end.
  std::string answer = testing::RawExchange(site.port(), req, false, 12);
  if (GetParam().ok) {
    EXPECT_TRUE(HasPrefix(answer, "HTTP/1.1 101")) << answer;
    // The exchange is over by now, so its connection must leave the channel again.
    ASSERT_TRUE(WaitFor([&] { return site.server().channel().Size() == 0; }));
  } else {
    // The same request is sent once more, this time to see the whole refusal down to its last
    // byte.
    std::string full = testing::RawExchange(site.port(), req, true);
    EXPECT_TRUE(HasPrefix(full, "HTTP/1.1 500")) << full;
    EXPECT_TRUE(HasSuffix(full, "\r\n\r\nCan't upgrade.\n")) << full;
  }
}

const std::string kKey = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
// Connection is a list here, so the server has to look for the Upgrade token in it and not compare
// the whole value.
const std::string kUpgrade = "Connection: keep-alive, Upgrade\r\nUpgrade: websocket\r\n";
const std::string kVersion = "Sec-WebSocket-Version: 13\r\n";
// This and the other pieces end their lines but not the header block; each case adds the blank
// line itself.
const std::string kGet = "GET /.kelvara.hotreload HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n";

// The refused cases each spoil one thing: the origin, the key, the version, the Upgrade header or
// the method. A request without any origin is accepted, as clients other than browsers send none.
INSTANTIATE_TEST_SUITE_P(
    Server, HandshakeTest,
    ::testing::Values(
        HandshakeCase{"NoOrigin", kGet + kUpgrade + kVersion + kKey + "\r\n", true},
        HandshakeCase{"SameOrigin",
                      kGet + kUpgrade + kVersion + kKey + "Origin: http://127.0.0.1:{port}\r\n\r\n",
                      true},
        HandshakeCase{"OtherOrigin",
                      kGet + kUpgrade + kVersion + kKey + "Origin: http://example.com\r\n\r\n",
                      false},
        HandshakeCase{"OtherPort",
                      kGet + kUpgrade + kVersion + kKey + "Origin: http://127.0.0.1:1\r\n\r\n",
                      false},
        HandshakeCase{"BadOriginUrl",
                      kGet + kUpgrade + kVersion + kKey + "Origin: http://[::1\r\n\r\n", false},
        HandshakeCase{"NoKey", kGet + kUpgrade + kVersion + "\r\n", false},
        HandshakeCase{"OldVersion",
                      kGet + kUpgrade + "Sec-WebSocket-Version: 8\r\n" + kKey + "\r\n", false},
        HandshakeCase{"NoUpgradeHeader",
                      kGet + "Connection: Upgrade\r\n" + kVersion + kKey + "\r\n", false},
        HandshakeCase{
            "Post",
            "POST /.kelvara.hotreload HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n" +
                kUpgrade + kVersion + kKey + "\r\n",
            false}),
    [](const auto& info) { return info.param.name; });

// Reads one message from each client.
std::vector<std::string> ReadAll(std::vector<std::unique_ptr<WsClient>>& clients) {
  std::vector<std::string> got;
  for (auto& c : clients) got.push_back(c->Read().value_or("<none>"));
  return got;
}

std::vector<std::unique_ptr<WsClient>> Connect(ServedSite& site, int n) {
  std::vector<std::unique_ptr<WsClient>> clients;
  for (int i = 0; i < n; ++i) {
    clients.push_back(std::make_unique<WsClient>(site.port()));
    EXPECT_FALSE(clients.back()->Connect()) << i;
  }
  // The handshake can finish on the client's side before the channel counts it. Broadcasts reach
  // only counted clients, so the callers may publish only after this. It expects no other clients
  // on the site.
  EXPECT_TRUE(WaitFor([&] { return site.server().channel().Size() == size_t(n); }));
  return clients;
}

TEST(BroadcastTest, CssOnlyRebuildSendsCssOtherwisePage) {
  ServedSite site(true, {{"css/site.css", "a{}"}, {"index.html", kPage}});
  auto clients = Connect(site, 3);
  using V = std::vector<std::string>;

  site.Publish("css/site.css", "b{}");
  // Each message is read before the next change is made, so a surplus one would turn up in the
  // following read and fail it.
  EXPECT_EQ(ReadAll(clients), V(3, "css"));

  site.Publish("index.html", kPage + " ");
  EXPECT_EQ(ReadAll(clients), V(3, "page"));

  // The two changes may fall into one batch or into two. Either way the stylesheet message comes
  // first, so the reads below hold for both timings.
  site.Publish("css/site.css", "c{}");
  site.Publish("index.html", kPage + "  ");
  EXPECT_EQ(ReadAll(clients), V(3, "css"));
  EXPECT_EQ(ReadAll(clients), V(3, "page"));

  // A new page in a new directory.
  site.Publish("blog/post/index.html", kPage);
  EXPECT_EQ(ReadAll(clients), V(3, "page"));
}

// Reads messages on a task of its own, noting when each came.
class Listener {
 public:
  explicit Listener(unsigned short port) : client_(port) {
    EXPECT_FALSE(client_.Connect());
    // Reading is done without the lock, which is taken only to store a message. Otherwise Wait
    // would block for as long as no message came.
    task_ = std::thread([this] {
      // Ends when Read gives nothing, which is what the shutdown in the destructor brings about.
      while (auto m = client_.Read()) {
        std::lock_guard lock(mu_);
        got_.push_back({*m, std::chrono::steady_clock::now()});
      }
    });
  }
  ~Listener() {
    // Wakes the blocked read, which closing the socket would not.
    ::shutdown(client_.socket().native_handle(), SHUT_RDWR);
    // The task uses the client, the mutex and the list, so it must have ended before these members
    // are destroyed.
    task_.join();
  }
  // The messages so far, once `n` have come (or a while has passed).
  std::vector<std::string> Wait(size_t n) {
    // The result is left unused on purpose: after a timeout the caller gets the messages that did
    // come, and its comparison shows the difference. With `n` 0 this returns at once, and the
    // pause below is the whole time in which silence is tested.
    WaitFor([&] {
      std::lock_guard lock(mu_);
      return got_.size() >= n;
    });
    std::this_thread::sleep_for(300ms);  // room for a stray extra message
    std::lock_guard lock(mu_);
    std::vector<std::string> texts;
    for (auto& [text, at] : got_) texts.push_back(text);
    return texts;
  }
  std::chrono::steady_clock::time_point FirstAt() {
    std::lock_guard lock(mu_);
    // With no message yet this is the clock's epoch, which is earlier than any moment a test
    // takes, so a "not before" check fails instead of passing by accident.
    return got_.empty() ? std::chrono::steady_clock::time_point() : got_.front().second;
  }
  // Wait counts from the last Clear, so without it earlier messages would satisfy the next Wait.
  void Clear() {
    std::lock_guard lock(mu_);
    got_.clear();
  }

 private:
  WsClient client_;
  // Guards got_, which the reading task fills and the test's thread reads and clears.
  std::mutex mu_;
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> got_;
  std::thread task_;
};

// The output directory removed while serving and made again (a clean
// build, rm -rf): the pages keep hearing of changes.
TEST(BroadcastTest, OutputDirectoryMadeAgainIsWatchedAgain) {
  ServedSite site(true, {{"index.html", kPage}});
  Listener pages(site.port());
  ASSERT_TRUE(WaitFor([&] { return site.server().channel().Size() == 1; }));
  // Removes the watched directory itself and not just its content, so a watch tied to the old one
  // would stay silent from here on.
  std::filesystem::remove_all(site.dir() / "out");
  std::filesystem::create_directories(site.dir() / "out");
  // How many messages the return makes, and which, is left open; they are cleared before the exact
  // checks below.
  EXPECT_FALSE(pages.Wait(1).empty()) << "the directory's return is a change";
  pages.Clear();
  site.Publish("index.html", kPage);
  EXPECT_EQ(pages.Wait(1), std::vector<std::string>{"page"});
  pages.Clear();
  // The fresh watch must also reach directories made after it.
  site.Publish("blog/post/index.html", kPage);
  EXPECT_EQ(pages.Wait(1), std::vector<std::string>{"page"});
}

// With rebuilds announced, the pages hear of a rebuild once, after its last
// write, however long its writes are spread out.
TEST(BuildGateTest, OneBroadcastPerRebuildAfterItsLastWrite) {
  auto gate = std::make_shared<BuildGate>();
  ServerOptions options = ServedSite::Options(true);
  options.gate = gate;
  ServedSite site(options, {{"index.html", kPage}, {"site.css", "a{}"}});
  Listener pages(site.port());
  ASSERT_TRUE(WaitFor([&] { return site.server().channel().Size() == 1; }));
  using V = std::vector<std::string>;

  // From here the changes are held. Each pause below would otherwise be long enough for the write
  // before it to go out by itself.
  gate->Begin();
  site.Publish("index.html", kPage + " ");
  std::this_thread::sleep_for(60ms);  // far past the settle time
  site.Publish("site.css", "b{}");
  std::this_thread::sleep_for(60ms);
  site.Publish("blog/index.html", kPage);
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(pages.Wait(0), V{}) << "nothing while the rebuild writes";
  // Taken before End, because a message could arrive before End has returned and would then seem
  // to precede the end of the rebuild.
  auto endedAt = std::chrono::steady_clock::now();
  gate->End({});
  // Three writes become one message of each kind, stylesheets first.
  EXPECT_EQ(pages.Wait(2), (V{"css", "page"}));
  EXPECT_GE(pages.FirstAt(), endedAt);
  pages.Clear();

  // A rebuild that writes nothing tells nobody.
  gate->Begin();
  gate->End({});
  // The list was cleared before, so it stays empty only if the empty rebuild sent nothing.
  EXPECT_EQ(pages.Wait(0), V{});

  // Stylesheets alone.
  gate->Begin();
  site.Publish("site.css", "c{}");
  gate->End({});
  EXPECT_EQ(pages.Wait(1), V{"css"});
  pages.Clear();
}

TEST(BuildGateTest, ErrorsGoOutFirstAndHoldThePagesUntilAGoodBuild) {
  auto gate = std::make_shared<BuildGate>();
  ServerOptions options = ServedSite::Options(true);
  options.gate = gate;
  ServedSite site(options, {{"index.html", kPage}});
  Listener pages(site.port());
  ASSERT_TRUE(WaitFor([&] { return site.server().channel().Size() == 1; }));
  using V = std::vector<std::string>;

  gate->Begin();
  // The page does change in this failed build, so its message is really there to be held back.
  site.Publish("index.html", kPage + " broken");
  gate->End({{"Error: a.md: bad \"thing\"", "Fatal error: <b>"}});
  const std::string errors =
      "{\"errors\":[\"Error: a.md: bad \\\"thing\\\"\",\"Fatal error: \\u003cb\\u003e\"]}";
  EXPECT_EQ(pages.Wait(1), V{errors}) << "the page under the overlay stays as it was";

  // Opened while the build is broken.
  Listener late(site.port());
  // This client connected after the errors went out, so it can have them only because the server
  // sends the current ones to new clients.
  EXPECT_EQ(late.Wait(1), V{errors});

  // The same errors again hold nothing back and are not said twice.
  gate->Begin();
  site.Publish("other.html", kPage);
  gate->End({{"Error: a.md: bad \"thing\"", "Fatal error: <b>"}});
  // The list was not cleared, so the errors here are the message of the first build. The second
  // build added only "page".
  EXPECT_EQ(pages.Wait(2), (V{errors, "page"}));
  pages.Clear();

  gate->Begin();
  gate->End({});
  // Nothing was written, yet a message goes out: the empty list tells the open pages that the
  // errors are gone.
  EXPECT_EQ(pages.Wait(1), V{"{\"errors\":[]}"});
  Listener after(site.port());
  EXPECT_EQ(after.Wait(0), V{}) << "a good build greets nobody";
}

TEST(BroadcastTest, ClosedClientsAreDroppedAndTheOthersStillReceive) {
  ServedSite site(true);
  auto clients = Connect(site, 4);
  clients[0]->Close();  // a page that closed its socket
  clients[1]->Abort();  // a browser that went away without a word
  // Waiting for the count first means the broadcast below finds only the two remaining clients.
  ASSERT_TRUE(WaitFor([&] { return site.server().channel().Size() == 2; }));
  site.Publish("index.html", kPage);
  EXPECT_EQ(clients[2]->Read(), "page");
  EXPECT_EQ(clients[3]->Read(), "page");
  EXPECT_EQ(site.server().channel().Size(), 2u);
}

TEST(BroadcastTest, TwoHundredClientsGetEveryBroadcast) {
  ServedSite site(true);
  auto clients = Connect(site, 200);
  for (int round = 0; round < 3; ++round) {
    site.Publish("index.html", kPage + std::to_string(round));
    for (size_t i = 0; i < clients.size(); ++i) {
      // Clients are read one after another, so the messages of the later ones wait in their
      // sockets. The assertion stops at the first miss instead of letting up to 200 reads run out
      // of time.
      ASSERT_EQ(clients[i]->Read(), "page") << "client " << i << " round " << round;
    }
  }
}

// A browser that stops reading fills its socket buffers; its messages wait in
// its own queue, and the others keep getting theirs. Once too far behind, it
// is dropped.
TEST(BroadcastTest, StalledClientDelaysNoOne) {
  ServedSite site(true);
  WsClient stalled(site.port());
  int small = 1;  // the kernel rounds this up to its minimum
  // Must come before Connect, since the buffer size shapes the window agreed when the connection
  // is made. A small buffer fills sooner, and the server notices the stall earlier.
  setsockopt(stalled.socket().native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_FALSE(stalled.Connect());
  WsClient healthy(site.port());
  ASSERT_FALSE(healthy.Connect());
  ASSERT_TRUE(WaitFor([&] { return site.server().channel().Size() == 2; }));
  // Far more than the stalled socket's buffers hold, as distinct texts so
  // none can be folded into one already waiting. The healthy client reads
  // each before the next is sent, so only the stalled one falls behind.
  const int kMessages = 5000;
  // With 4000 bytes of padding, 5000 messages come to some 20 MB for each client.
  const std::string pad(4000, 'x');
  for (int i = 0; i < kMessages; ++i) {
    std::string msg = std::to_string(i) + pad;
    // Goes straight to the channel without touching a file, so the settling of changes cannot
    // merge or delay messages.
    site.server().channel().Broadcast(msg);
    ASSERT_EQ(healthy.Read(), msg);
  }
  // The healthy client has read every message, so the one left is that client and the stalled one
  // was dropped.
  EXPECT_TRUE(WaitFor([&] { return site.server().channel().Size() == 1; }));
}

TEST(WatchTest, StartsInTheBackgroundAndRebuilds) {
  testing::TempDir t;
  t.Mkdir("src");
  auto count = std::make_shared<std::atomic<int>>(0);
  // Watching outlives this test, so the operation holds its own state.
  ASSERT_FALSE(Watch({t / "src"}, {}, [count] { ++*count; }));
  // Watch has returned by now while the watching goes on, so this write is one it has to notice.
  t.Write("src/page.md", "x");
  // At least one run is asked for, not exactly one, as a single write may be reported more than
  // once.
  EXPECT_TRUE(WaitFor([&] { return *count >= 1; }));
}

struct MalformedCase {
  const char* name;
  std::string bytes;
  std::string answer;  // the start of the answer, when one is due
};
// The log shows a case by its name.
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class MalformedTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedTest, ServerStaysUp) {
  ServedSite site(true);
  site.Write("index.html", kPage);
  // For the cases with an empty expected answer the prefix check passes whatever comes back. They
  // test only that the server survives.
  std::string answer = testing::RawExchange(site.port(), GetParam().bytes, true);
  EXPECT_TRUE(HasPrefix(answer, GetParam().answer)) << answer.substr(0, 200);
  // A fresh connection is used, since the first one may be closed or left in the middle of a
  // request. The 200 shows that the server still accepts and answers.
  HttpClient c(site.port());
  EXPECT_EQ(c.Get("/").status, 200);
}

// The length 10 covers two bytes of frame header, the five of "hello" and three more. The request
// before the frame is a valid handshake, which is why the table expects 101.
std::string BadFrameAfterHandshake() {
  // An unmasked frame with a reserved opcode, then garbage.
  return "GET /.kelvara.hotreload HTTP/1.1\r\nHost: localhost\r\n" + kUpgrade + kVersion + kKey +
         "\r\n" + std::string("\x83\x05hello\xff\xff\xff", 10);
}

// The huge body is refused by its declared length: only three bytes of it are sent, so the 413
// cannot come from counting them. The truncated cases stop in the middle of the body or of a
// header and expect no particular answer. In the chunked case "zz" is not a hexadecimal size.
INSTANTIATE_TEST_SUITE_P(
    Server, MalformedTest,
    ::testing::Values(
        MalformedCase{"Garbage", "\x16\x03\x01 not http at all\r\n\r\n", "HTTP/1.1 400"},
        MalformedCase{"BadRequestLine", "GET\r\n\r\n", "HTTP/1.1 400"},
        MalformedCase{"BadVersion", "GET / HTTP/9.9\r\n\r\n", "HTTP/1.1 400"},
        MalformedCase{"RelativeTarget", "GET a.txt HTTP/1.1\r\nHost: localhost\r\n\r\n",
                      "HTTP/1.1 400"},
        MalformedCase{"HugeHeader",
                      "GET / HTTP/1.1\r\nHost: localhost\r\nX-Big: " + std::string(64 * 1024, 'a') +
                          "\r\n\r\n",
                      "HTTP/1.1 431"},
        MalformedCase{"HugeBody",
                      "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 99999999\r\n\r\nabc",
                      "HTTP/1.1 413"},
        MalformedCase{"TruncatedBody",
                      "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n\r\nabc", ""},
        MalformedCase{"TruncatedHeaders", "GET / HTTP/1.1\r\nHost: localhost\r\nX-A", ""},
        MalformedCase{
            "BadChunks",
            "POST / HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
            "HTTP/1.1 400"},
        MalformedCase{"BadWebSocketFrames", BadFrameAfterHandshake(), "HTTP/1.1 101"}),
    [](const auto& info) { return info.param.name; });

TEST(ListenTest, PortInUseIsReturnedAndARestartBindsAtOnce) {
  // Declared outside the block because the second server asks for the same port after the first is
  // gone.
  unsigned short port;
  {
    ServedSite first(true);
    port = first.port();
    HttpClient c(port);  // a connection left open at shutdown
    ASSERT_EQ(c.Get("/.kelvara.hotreload.js").status, 200);

    ServerOptions same;
    same.port = std::to_string(port);
    auto busy = Server::New(first.dir() / "out", same);
    // Creating a second server for the same directory works; the conflict appears only when it
    // binds.
    ASSERT_TRUE(busy);
    auto bound = (*busy)->Listen();
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error().message(),
              "listen tcp 127.0.0.1:" + std::to_string(port) + ": Address already in use");

    // The same failure must come back through the one-call form as a returned error.
    Error err = ServeHTTP(first.dir() / "out", same);
    EXPECT_TRUE(err);
    EXPECT_NE(err.message().find("Address already in use"), std::string::npos) << err.message();
  }
  // Connections of the first server may still linger in the system on this port. Binding it at
  // once then depends on Listen reusing the address.
  ServedSite again(true, {}, std::to_string(port));
  EXPECT_EQ(again.port(), port);
  HttpClient c(port);
  EXPECT_EQ(c.Get("/.kelvara.hotreload.js").status, 200);
}

TEST(ListenTest, BadPortIsAnError) {
  testing::TempDir t;
  ServerOptions options;
  options.port = "eighty";
  Error err = ServeHTTP(t.path(), options);
  // The message repeats the port as it was given, so the user can find it in the settings.
  EXPECT_EQ(err.message(), "listen tcp :eighty: unknown port");
}

}  // namespace
}  // namespace kelvara::hotreload
