/*
 * Turns a request path into a reply: a redirect to the canonical address, a file, a directory's
 * index page or a listing. ServeFile opens the path first and makes its decisions on the open
 * descriptor, including whether the resolved file lies in the permitted trees. Content then takes
 * over for regular files: it picks the type, checks the preconditions, applies byte ranges and
 * chooses between a body held in memory and one streamed from the file. In the streamed case the
 * shared file handle moves into the reply, which keeps it for the time of sending.
 */
#include "hotreload/file_service.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <random>

#include "base/fs.h"
#include "base/utils.h"
#include "hotreload/content_type.h"
#include "hotreload/http_text.h"

namespace kelvara::hotreload {
namespace {

constexpr std::string_view kIndex = "index.html";
// Up to this size a file is read into the reply; a larger one is streamed.
constexpr uint64_t kSmallFile = 64 * 1024;
constexpr size_t kMaxRanges = 64;

// A path that runs through a plain file, is too long or loops through links counts as not found,
// just like a missing one.
Reply ErrnoReply(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return TextReply(404, "404 page not found");
    case EACCES:
    case EPERM:
      return TextReply(403, "403 Forbidden");
    default:
      return TextReply(500, "500 Internal Server Error");
  }
}

std::string WithQuery(std::string location, std::string_view query) {
  if (!query.empty()) location += "?" + std::string(query);
  return location;
}

// Loops because pread may return fewer bytes than asked for. Reaching the end early trims `out`
// and still succeeds; only a read error gives false.
bool ReadAt(int fd, uint64_t offset, uint64_t length, std::string& out) {
  out.resize(length);
  uint64_t done = 0;
  while (done < length) {
    ssize_t n = pread(fd, out.data() + done, length - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      out.resize(done);
      return n == 0;  // the file shrank under us: serve what is there
    }
    done += uint64_t(n);
  }
  return true;
}

Reply Listing(int dirFd, std::string_view urlPath) {
  // closedir also closes the descriptor the stream was made from, so the stream gets a duplicate
  // and the caller's stays open. If dup fails, fdopendir rejects the -1 and the null check
  // answers.
  DIR* dir = fdopendir(dup(dirFd));
  if (dir == nullptr) return TextReply(500, "500 Internal Server Error");
  std::vector<std::pair<std::string, bool>> entries;
  while (dirent* e = readdir(dir)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // Flag 0 follows links, so a link to a directory is listed with a slash. An entry that cannot
    // be examined, such as a dangling link, is listed as a file.
    bool isDir = fstatat(dirfd(dir), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    entries.emplace_back(std::string(name), isDir);
  }
  closedir(dir);
  std::sort(entries.begin(), entries.end());
  std::string title = HtmlEscape(urlPath);
  Reply r;
  r.Set("Content-Type", "text/html; charset=utf-8");
  r.body =
      "<!doctype html>\n<html><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width\"><title>" +
      title + "</title></head>\n<body><pre>\n";
  for (const auto& [name, isDir] : entries) {
    std::string shown = isDir ? name + "/" : name;
    // "./" keeps a name with a ':' from reading as a URL scheme.
    r.body += "<a href=\"./" + HtmlEscape(EscapePath(shown)) + "\">" + HtmlEscape(shown) + "</a>\n";
  }
  r.body += "</pre></body></html>\n";
  return r;
}

enum class Precondition { kNone, kNotModified, kFailed };

// The order matters: If-Match silences If-Unmodified-Since, and If-None-Match silences
// If-Modified-Since. A date that does not parse is ignored, as if the header were not there.
Precondition CheckPreconditions(const FileRequest& req, std::time_t mtime) {
  const bool getOrHead = req.method == "GET" || req.method == "HEAD";
  // Nothing here carries an entity tag, so only "*" matches one.
  if (std::string_view im = req.header("If-Match"); !im.empty()) {
    if (!HasToken(im, "*")) return Precondition::kFailed;
  } else if (std::string_view ius = req.header("If-Unmodified-Since"); !ius.empty()) {
    auto t = ParseHttpDate(ius);
    if (t && mtime > *t) return Precondition::kFailed;
  }
  if (std::string_view inm = req.header("If-None-Match"); !inm.empty()) {
    // Returns at once, without a look at If-Modified-Since: a client that sent tags wants them to
    // decide.
    if (!HasToken(inm, "*")) return Precondition::kNone;
    return getOrHead ? Precondition::kNotModified : Precondition::kFailed;
  }
  if (!getOrHead) return Precondition::kNone;
  if (std::string_view ims = req.header("If-Modified-Since"); !ims.empty()) {
    auto t = ParseHttpDate(ims);
    if (t && mtime <= *t) return Precondition::kNotModified;
  }
  return Precondition::kNone;
}

// The Range header when it applies: an If-Range date must equal the file's.
std::string_view ApplicableRange(const FileRequest& req, std::time_t mtime) {
  std::string_view range = req.header("Range");
  if (range.empty()) return {};
  if (std::string_view ir = req.header("If-Range"); !ir.empty()) {
    auto t = ParseHttpDate(ir);
    // An entity tag here does not parse as a date, so the range is dropped and the whole file is
    // sent.
    if (!t || *t != mtime) return {};
  }
  return range;
}

std::string Boundary() {
  // One generator per thread, seeded on first use, so no lock is needed. Each of the 30 digits
  // takes four random bits.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string b;
  for (int i = 0; i < 30; ++i) b.push_back(kHex[rng() & 15]);
  return b;
}

std::string ContentRange(const ByteRange& r, uint64_t size) {
  // The last position is inclusive: start 0 and length 500 in a file of 1234 bytes give "bytes
  // 0-499/1234". A length of zero would wrap, so ranges must hold at least one byte.
  return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
         std::to_string(size);
}

Reply Content(const FileRequest& req, std::shared_ptr<OpenFile> file, const struct stat& st,
              std::string_view name, FileServiceOptions options) {
  const uint64_t size = uint64_t(st.st_size);
  std::string type(TypeByExtension(name));
  if (type.empty()) {
    std::string head;
    if (!ReadAt(file->fd(), 0, std::min<uint64_t>(size, 512), head)) {
      return TextReply(500, "500 Internal Server Error");
    }
    type = SniffContentType(head);
  }
  // Whole seconds, because HTTP dates carry no fraction and the comparisons must work on equal
  // terms.
  const std::time_t mtime = st.st_mtim.tv_sec;
  Reply r;
  // Set before the preconditions are checked, so the 304 and 412 replies carry it too.
  r.Set("Last-Modified", HttpDate(mtime));
  switch (CheckPreconditions(req, mtime)) {
    case Precondition::kFailed:
      r.status = 412;
      return r;
    case Precondition::kNotModified:
      r.status = 304;
      return r;
    case Precondition::kNone:
      break;
  }
  r.Set("Content-Type", type);
  // Comes after the preconditions, so an unchanged page can still be answered with 304, and before
  // Accept-Ranges, which is not offered for such pages.
  if (options.wholeHtml && HasPrefix(type, "text/html")) {
    if (!ReadAt(file->fd(), 0, size, r.body)) return TextReply(500, "500 Internal Server Error");
    return r;
  }
  r.Set("Accept-Ranges", "bytes");
  RangeSet ranges;
  if (std::string_view range = ApplicableRange(req, mtime); !range.empty()) {
    ranges = ParseRanges(range, size);
    if (ranges.status != RangeStatus::kOk) {
      Reply bad = TextReply(416, ranges.status == RangeStatus::kMalformed
                                     ? "invalid range: failed to parse"
                                     : "invalid range: failed to overlap");
      bad.Set("Content-Range", "bytes */" + std::to_string(size));
      return bad;
    }
    // With a file of 100 bytes, the ranges 0-79 and 20-99 add up to 160, so the list is cleared
    // and the code below sends the whole file with the default status.
    uint64_t total = 0;
    for (const ByteRange& br : ranges.ranges) total += br.length;
    // Asking for more than the file, in pieces, or for more pieces than any
    // reader needs, is served as the whole file.
    if (total > size || ranges.ranges.size() > kMaxRanges) ranges.ranges.clear();
  }
  if (ranges.ranges.size() == 1) {
    const ByteRange& br = ranges.ranges[0];
    r.status = 206;
    r.Set("Content-Range", ContentRange(br, size));
    r.SetFile(std::move(file), br.start, br.length);
    return r;
  }
  if (ranges.ranges.size() > 1) {
    // The parts are streamed from the file as they are sent; only their
    // headers are held.
    std::string boundary = Boundary();
    r.status = 206;
    r.file = std::move(file);
    // Each span's text holds the delimiter and the part's own headers. The leading line break
    // closes the data of the part before it.
    for (const ByteRange& br : ranges.ranges) {
      r.spans.push_back(FileSpan{.text = "\r\n--" + boundary + "\r\nContent-Type: " + type +
                                         "\r\nContent-Range: " + ContentRange(br, size) +
                                         "\r\n\r\n",
                                 .offset = br.start,
                                 .length = br.length});
    }
    r.spans.push_back(FileSpan{.text = "\r\n--" + boundary + "--\r\n"});
    r.Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
    return r;
  }
  // A small file goes out in one write together with the header.
  if (size <= kSmallFile) {
    if (!ReadAt(file->fd(), 0, size, r.body)) return TextReply(500, "500 Internal Server Error");
    return r;
  }
  r.SetFile(std::move(file), 0, size);
  return r;
}

// The file an open descriptor names, every link resolved.
std::string FdPath(int fd) {
  char buf[PATH_MAX];
  std::string proc = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = readlink(proc.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// The slash after the prefix is checked so that "/srv/out" covers "/srv/out/a" but not
// "/srv/output". The root is handled apart, since it already ends in the slash.
bool Beneath(const std::string& path, const std::string& tree) {
  if (tree == "/") return true;
  return path == tree ||
         (HasPrefix(path, tree) && path.size() > tree.size() && path[tree.size()] == '/');
}

bool InTrees(const std::string& path, const std::vector<std::string>& trees) {
  if (trees.empty()) return true;
  return std::any_of(trees.begin(), trees.end(),
                     [&](const std::string& t) { return Beneath(path, t); });
}

// The first link on the way from `root` to `root + rel` that leads out of the
// trees, with where it leads.
std::string EscapingLink(const std::string& root, std::string_view rel,
                         const std::vector<std::string>& trees) {
  std::string at = root;
  for (const std::string& part : Split(rel, "/")) {
    if (part.empty()) continue;
    at += "/" + part;
    struct stat st;
    if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    char target[PATH_MAX];
    ssize_t n = readlink(at.c_str(), target, sizeof target);
    // Follows the whole chain of links to judge where it ends, whereas the message shows the first
    // hop, as written in the link.
    std::string resolved = ResolvedDir(at);
    if (!InTrees(resolved, trees)) {
      return at + " is a link to " + (n > 0 ? std::string(target, size_t(n)) : resolved);
    }
  }
  return at + " lies outside";
}

// 403 for a file reached through a link out of the served trees.
Reply Escaped(const std::string& root, std::string_view rel, const FileServiceOptions& options) {
  // front() needs a non-empty list. That holds because InTrees accepts every path when no trees
  // are given, so callers get here only with at least one.
  std::string line = "Not serving " + std::string(rel) + ": " +
                     EscapingLink(root, rel, options.trees) + ", outside " + options.trees.front() +
                     "\n";
  Print(line, true);
  return TextReply(403, "403 Forbidden");
}

}  // namespace

std::string ResolvedDir(const std::string& dir) {
  char buf[PATH_MAX];
  return realpath(dir.c_str(), buf) ? std::string(buf) : dir;
}

Reply ServeFile(const std::string& root, const FileRequest& req, FileServiceOptions options) {
  const std::string_view path = req.path;
  if (HasSuffix(path, "/index.html")) {
    // The name's 10 characters are cut but not the slash: "/docs/index.html" goes to "/docs/".
    return Redirect(WithQuery(EscapePath(path.substr(0, path.size() - kIndex.size())), req.query));
  }
  // A trailing slash on a file's name fails to open; the name alone is tried
  // and the slash answered by a redirect below.
  std::string_view name =
      path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
  // A build's file being written (or left by a build that was killed) is
  // not a page yet.
  if (IsTempName(BaseName(name))) return TextReply(404, "404 page not found");
  const std::string full = root + std::string(name);
  // O_NONBLOCK: a named pipe in the tree must not hang the request.
  int fd = open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return ErrnoReply(errno);
  auto file = std::make_shared<OpenFile>(fd);
  struct stat st;
  if (fstat(fd, &st) != 0) return ErrnoReply(errno);
  // Asks about the descriptor already open, so a link changed after the open cannot alter which
  // file is judged.
  if (!InTrees(FdPath(fd), options.trees)) return Escaped(root, name, options);
  const bool slash = path.back() == '/';
  if (S_ISDIR(st.st_mode)) {
    // Without the final slash a browser would resolve the page's relative links against the parent
    // directory.
    if (!slash) return Redirect(WithQuery(EscapePath(std::string(path) + "/"), req.query));
    // Opened relative to the directory's descriptor, so it comes from the directory just checked.
    // If it cannot be opened or is no regular file, the listing is shown.
    int index = openat(fd, "index.html", O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (index >= 0) {
      auto indexFile = std::make_shared<OpenFile>(index);
      struct stat ist;
      // The index may itself be a link, so the directory's check does not cover it.
      if (!InTrees(FdPath(index), options.trees)) {
        return Escaped(root, std::string(path) + std::string(kIndex), options);
      }
      if (fstat(index, &ist) == 0 && S_ISREG(ist.st_mode)) {
        return Content(req, std::move(indexFile), ist, kIndex, options);
      }
    }
    return Listing(fd, path);
  }
  if (slash) {
    // Directories have returned by now, so the slash followed a file's name: "/a.css/" goes to
    // "/a.css".
    std::string_view bare = path.substr(0, path.size() - 1);
    return Redirect(WithQuery(EscapePath(bare), req.query));
  }
  // Pipes, sockets and devices can be opened but have no content of a fixed size to serve.
  if (!S_ISREG(st.st_mode)) return TextReply(403, "403 Forbidden");
  return Content(req, std::move(file), st, BaseName(path), options);
}

}  // namespace kelvara::hotreload
