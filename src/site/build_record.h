// What the last build did, kept beside the configuration file: the status
// of the configuration and template files it used, of every page's source
// as it was when the page was built, and the outputs it wrote. The next
// build rebuilds what changed since, sees pages that are gone, and removes
// the outputs it wrote that no page produces any more. Deleting the file is
// safe: a build without it decides by file times alone and removes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/kept_file.h"

namespace kelvara {

class BuildRecord {
 public:
  // Where the record of the site configured by `configPath` is kept.
  static std::string PathFor(const std::string& configPath);

  // A file the whole build depends on (the configuration, a template).
  struct Input {
    std::string path;
    bool exists = false;
    FileStamp stamp;
    bool operator==(const Input&) const = default;
  };
  // A page's source when the page was last built.
  struct PageEntry {
    std::string_view source;
    uint64_t ruleKey = 0;
    FileStamp stamp;
    // The stamp was taken so close to a change of the file that a later
    // write in the same clock tick could leave it as it is.
    bool unsettled = false;
    bool failed = false;  // the page could not be built
  };
  enum class Kind : uint8_t { kFile = 0, kLink = 1 };
  struct Output {
    std::string_view path;  // below the output directory, clean
    Kind kind = Kind::kFile;
  };

  // Reads a kept record; a missing, foreign or damaged one gives none.
  void Load(const std::string& path);
  // Whether a record was read: without one nothing is known of the last build.
  bool Loaded() const { return loaded_; }
  const std::vector<Input>& Inputs() const { return inputs_; }
  const std::vector<PageEntry>& Pages() const { return pages_; }
  const std::vector<Output>& Outputs() const { return outputs_; }
  // The index in Pages() of the entry of the page of `source` made by the
  // rule with `ruleKey`, or -1.
  int64_t Find(std::string_view source, uint64_t ruleKey) const;
  // The same, looking at the entry at `hint` first (a page's place in the
  // site, where most pages stay from one build to the next).
  int64_t Find(std::string_view source, uint64_t ruleKey, size_t hint) const {
    if (hint < pages_.size() && pages_[hint].ruleKey == ruleKey && pages_[hint].source == source) {
      return static_cast<int64_t>(hint);
    }
    return Find(source, ruleKey);
  }

  // The record of this build, in this order: inputs, pages, outputs.
  void AddInput(const Input& input);
  void AddPage(std::string_view source, uint64_t ruleKey, const FileStamp& stamp, bool unsettled,
               bool failed);
  void AddOutput(std::string_view path, Kind kind);
  // Pages and outputs of a range of the site, made apart (on another
  // thread) and added in order: its pages after the pages added before, its
  // outputs after the outputs.
  struct Part {
    void AddPage(std::string_view source, uint64_t ruleKey, const FileStamp& stamp, bool unsettled,
                 bool failed);
    void AddOutput(std::string_view path, Kind kind);
    std::string pages, outputs;
    uint32_t pageCount = 0, outputCount = 0;
  };
  void Add(Part&& part);
  // Writes the record of this build when it differs from `last` (the one
  // loaded). Errors are ignored: without a record the next build removes
  // nothing. With `saved`, a record written is also read into it, as the
  // next build would load it (left unloaded when nothing was written).
  void Save(const std::string& path, const BuildRecord& last, BuildRecord* saved = nullptr);

  // A page's entry as this build records it, for SaveRestamped.
  struct Restamp {
    size_t index = 0;  // in Pages()
    FileStamp stamp;
    bool unsettled = false;
    bool failed = false;
  };
  // Becomes the record of a build of the same inputs, pages (each at its
  // entry's place) and outputs as this loaded one, which differs from it
  // only in the entries of `restamps` (in the order of Pages()), and writes
  // it: those bytes are rewritten in the file read or, when it is not that
  // file any more, the record is saved whole. Whether the file at `path`
  // holds it now (errors are otherwise ignored, as for Save).
  bool SaveRestamped(const std::string& path, const std::vector<Restamp>& restamps);

  // Whether `path` is a path the output directory can hold that a record may
  // name: relative, plain names, no "." or "..".
  static bool ValidOutputPath(std::string_view path);
  // The status of a file the whole build depends on, as it is now.
  static Input StampOf(const std::string& path);

 private:
  void Clear();
  bool Parse();
  // Becomes the record `data` just written at `path`, as the next build
  // would load it.
  void Keep(const std::string& path, std::string data);
  // Notes the stamp of the file at `path`, just written from data_.
  void StampFile(const std::string& path);
  // Where the stamp of the entry at `index` begins in the file.
  size_t StampAt(size_t index) const;
  std::string data_;
  FileStamp fileStamp_;  // of the file loaded
  bool loaded_ = false;
  std::vector<Input> inputs_;
  std::vector<PageEntry> pages_;
  std::vector<Output> outputs_;
  std::unordered_map<std::string_view, uint32_t> index_;  // source + rule key
  // The next record.
  std::string nextInputs_;
  uint32_t inputCount_ = 0;
  std::vector<Part> parts_;  // the pages and outputs, in order
};

}  // namespace kelvara
