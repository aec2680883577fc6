/*
 * Reads, searches and writes the binary record of a build. Load and Keep put the raw bytes in
 * data_, and Parse turns them into lists and a lookup index; page sources, output paths and index
 * keys are views into data_, so they hold only while its bytes stay in place. A new record is
 * gathered apart from that, as encoded inputs and parts, which Save joins behind counts in the
 * order Parse reads them. SaveRestamped instead overwrites stamps and flags inside the loaded
 * bytes.
 */
#include "site/build_record.h"

#include <sys/stat.h>

#include <climits>

#include "base/fs.h"
#include "base/utils.h"

namespace kelvara {

namespace {

constexpr std::string_view kMagic = "kelvara build record 2\n";
// Bits of one flags byte: 3 is a page both unsettled and failed, the highest value Parse takes.
constexpr uint8_t kUnsettled = 1, kFailed = 2;

void PutText(std::string& out, std::string_view text) {
  PutValue(out, static_cast<uint32_t>(text.size()));
  out += text;
}

}  // namespace

std::string BuildRecord::PathFor(const std::string& configPath) {
  return JoinPath(DirName(configPath), ".kelvara-build");
}

bool BuildRecord::ValidOutputPath(std::string_view path) {
  // PATH_MAX counts the closing NUL, so a path must be shorter than it; NAME_MAX below does not.
  if (path.empty() || path.size() >= PATH_MAX || path.front() == '/') return false;
  if (path.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  // The bound includes path.size() so that a trailing slash is seen: for "blog/" start becomes 5,
  // the last name is empty and the path is refused.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view name = path.substr(start, end - start);
    if (name.empty() || name == "." || name == ".." || name.size() > NAME_MAX) return false;
    start = end + 1;
  }
  return true;
}

// A file that stat cannot reach keeps exists false and a default stamp, so two such inputs of the
// same path compare equal.
BuildRecord::Input BuildRecord::StampOf(const std::string& path) {
  Input input;
  input.path = path;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    input.exists = true;
    input.stamp = FileStamp::Of(st);
  }
  return input;
}

void BuildRecord::Clear() {
  data_.clear();
  fileStamp_ = FileStamp();
  loaded_ = false;
  inputs_.clear();
  pages_.clear();
  outputs_.clear();
  index_.clear();
}

void BuildRecord::Load(const std::string& path) {
  Clear();
  if (!LoadKept(path, kMagic, data_, fileStamp_) || !Parse()) {
    Clear();  // foreign or damaged: trust none of it
    return;
  }
  loaded_ = true;
}

// Stops at the first bad field and leaves the lists half filled, so callers must Clear when it
// fails.
bool BuildRecord::Parse() {
  KeptReader in(data_, KeptStart(kMagic));
  uint32_t count = 0;
  if (!in.Get(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t len = 0;
    uint8_t exists = 0;
    std::string_view text;
    Input input;
    if (!in.Get(len) || !in.Bytes(len, text) || !in.Get(exists) || exists > 1 ||
        !in.Get(input.stamp)) {
      return false;
    }
    input.path = text;
    input.exists = exists == 1;
    inputs_.push_back(std::move(input));
  }
  if (!in.Get(count) || count > data_.size() - in.pos()) return false;  // each takes bytes
  pages_.reserve(count);
  index_.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t len = 0;
    uint8_t flags = 0;
    PageEntry e;
    // The index key is the source and rule key as they lie side by side in the file: "blog/a.md"
    // gives 9 + 8 = 17 bytes, starting after the 4-byte length. Find builds the same bytes.
    size_t keyAt = in.pos() + sizeof len;
    if (!in.Get(len) || !in.Bytes(len, e.source) || !in.Get(e.ruleKey) || !in.Get(e.stamp) ||
        !in.Get(flags) || flags > (kUnsettled | kFailed)) {
      return false;
    }
    e.unsettled = flags & kUnsettled;
    e.failed = flags & kFailed;
    // The build records each page once: a repeated one is a forged file.
    if (!index_
             .emplace(std::string_view(data_).substr(keyAt, len + sizeof e.ruleKey), pages_.size())
             .second) {
      return false;
    }
    pages_.push_back(e);
  }
  if (!in.Get(count) || count > data_.size() - in.pos()) return false;  // each takes bytes
  outputs_.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t kind = 0;
    uint32_t len = 0;
    Output out;
    if (!in.Get(kind) || kind > 1 || !in.Get(len) || !in.Bytes(len, out.path) ||
        !ValidOutputPath(out.path)) {
      return false;  // a path the output directory cannot hold is never followed
    }
    out.kind = static_cast<Kind>(kind);
    outputs_.push_back(out);
  }
  return in.done();
}

int64_t BuildRecord::Find(std::string_view source, uint64_t ruleKey) const {
  if (index_.empty()) return -1;
  // Asked for every page, on many threads: each keeps its key's room.
  thread_local std::string key;
  key.assign(source);
  PutValue(key, ruleKey);
  auto it = index_.find(key);
  return it == index_.end() ? -1 : static_cast<int64_t>(it->second);
}

void BuildRecord::AddInput(const Input& input) {
  PutText(nextInputs_, input.path);
  PutValue(nextInputs_, static_cast<uint8_t>(input.exists ? 1 : 0));
  PutValue(nextInputs_, input.stamp);
  ++inputCount_;
}

void BuildRecord::Part::AddPage(std::string_view source, uint64_t ruleKey, const FileStamp& stamp,
                                bool unsettled, bool failed) {
  PutText(pages, source);
  PutValue(pages, ruleKey);
  PutValue(pages, stamp);
  PutValue(pages, static_cast<uint8_t>((unsettled ? kUnsettled : 0) | (failed ? kFailed : 0)));
  ++pageCount;
}

void BuildRecord::Part::AddOutput(std::string_view path, Kind kind) {
  PutValue(outputs, static_cast<uint8_t>(kind));
  PutText(outputs, path);
  ++outputCount;
}

void BuildRecord::AddPage(std::string_view source, uint64_t ruleKey, const FileStamp& stamp,
                          bool unsettled, bool failed) {
  if (parts_.empty()) parts_.emplace_back();
  parts_.back().AddPage(source, ruleKey, stamp, unsettled, failed);
}

// After Add, this goes on the end of the last part, so single outputs can follow whole ranges and
// keep their order.
void BuildRecord::AddOutput(std::string_view path, Kind kind) {
  if (parts_.empty()) parts_.emplace_back();
  parts_.back().AddOutput(path, kind);
}

// Works because source points into data_: its offset, its length and the 8-byte rule key lead to
// the stamp, with the flags byte right after it.
size_t BuildRecord::StampAt(size_t index) const {
  const PageEntry& e = pages_[index];
  return size_t(e.source.data() - data_.data()) + e.source.size() + sizeof e.ruleKey;
}

// Needs restamps sorted by index, as the first and last bound the bytes to patch. With none,
// nothing is written and a loaded record gives true.
bool BuildRecord::SaveRestamped(const std::string& path, const std::vector<Restamp>& restamps) {
  if (!loaded_ || restamps.empty()) return loaded_;
  std::string entry;
  for (const Restamp& r : restamps) {
    PageEntry& e = pages_[r.index];
    e.stamp = r.stamp;
    e.unsettled = r.unsettled;
    e.failed = r.failed;
    entry.clear();
    PutValue(entry, r.stamp);
    PutValue(entry,
             static_cast<uint8_t>((r.unsettled ? kUnsettled : 0) | (r.failed ? kFailed : 0)));
    // As long as what it replaces, so no later entry moves and the offsets taken from the source
    // views stay right.
    data_.replace(StampAt(r.index), entry.size(), entry);
  }
  const size_t begin = StampAt(restamps.front().index);
  const size_t end = StampAt(restamps.back().index) + entry.size();
  // Both calls yield true on failure: the whole record is saved only when patching failed, and the
  // block is entered only when saving failed too.
  if (PatchKept(path, kMagic, data_, fileStamp_, begin, end) && SaveKept(path, kMagic, data_)) {
    // data_ already has the new entries, so the old stamp no longer describes what is in memory.
    fileStamp_ = FileStamp();
    return false;
  }
  StampFile(path);
  return true;
}

void BuildRecord::Add(Part&& part) { parts_.push_back(std::move(part)); }

void BuildRecord::Save(const std::string& path, const BuildRecord& last, BuildRecord* saved) {
  // 12 is the three 4-byte counts, of inputs, pages and outputs.
  size_t size = KeptStart(kMagic) + 12 + nextInputs_.size();
  uint32_t pageCount = 0, outputCount = 0;
  for (const Part& part : parts_) {
    size += part.pages.size() + part.outputs.size();
    pageCount += part.pageCount;
    outputCount += part.outputCount;
  }
  std::string next = NewKept(kMagic);
  next.reserve(size);
  PutValue(next, inputCount_);
  next += nextInputs_;
  PutValue(next, pageCount);
  for (const Part& part : parts_) next += part.pages;
  PutValue(next, outputCount);
  for (const Part& part : parts_) next += part.outputs;
  // The gathered record is used up even when nothing gets written, so this object can start
  // another.
  nextInputs_.clear();
  parts_.clear();
  inputCount_ = 0;
  // The same records have the same checksum.
  if (last.loaded_ && next.size() == last.data_.size() &&
      next.compare(KeptStart(kMagic), std::string::npos, last.data_, KeptStart(kMagic)) == 0) {
    return;
  }
  if (SaveKept(path, kMagic, next) || saved == nullptr) return;
  saved->Keep(path, std::move(next));
}

void BuildRecord::Keep(const std::string& path, std::string data) {
  Clear();
  data_ = std::move(data);
  if (!Parse()) return Clear();
  loaded_ = true;
  StampFile(path);
}

void BuildRecord::StampFile(const std::string& path) {
  struct stat st {};
  fileStamp_ = stat(path.c_str(), &st) == 0 ? FileStamp::Of(st) : FileStamp();
}

}  // namespace kelvara
