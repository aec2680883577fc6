/*
 * Reads the index of a data blob once, on first use, and serves grammars and themes from it. The
 * blob is the tag KHD1, a 4-byte index length, the index as JSON, then a payload of compressed
 * texts. The constructor fills the tables and lookup maps; the off, len and raw of an entry found
 * there are what text() needs to inflate its slice. A wrong tag, a short blob or a bad index
 * leaves the tables empty, so lookups give null.
 */
#include "highlight/resources.h"

#include <zlib.h>

#include <cstring>

#include "highlight/data_blob.h"

namespace kelvara::highlight {
namespace {

std::vector<std::string> Strings(const Json* arr) {
  std::vector<std::string> out;
  if (!arr || !arr->isArray()) return out;
  for (const Json& v : arr->items()) {
    if (v.IsString()) out.push_back(v.str());
  }
  return out;
}

size_t Size(const Json& obj, std::string_view key) {
  const Json* v = obj.get(key);
  return v && v->IsNumber() ? static_cast<size_t>(v->number()) : 0;
}

}  // namespace

const Resources& Resources::Get() {
  static const Resources instance;
  return instance;
}

Resources::Resources() {
  std::string_view blob = DataBlob();
  if (blob.size() < 8 || blob.substr(0, 4) != "KHD1") return;
  uint32_t indexLen;
  // Copied because the blob need not be aligned for a uint32_t; the number is taken in the
  // machine's own byte order.
  std::memcpy(&indexLen, blob.data() + 4, 4);
  if (blob.size() < 8 + size_t{indexLen}) return;
  auto index = Json::Parse(blob.substr(8, indexLen));
  payload_ = blob.substr(8 + indexLen);
  if (!index) return;
  if (const Json* gs = index->get("grammars"); gs && gs->isArray()) {
    for (const Json& g : gs->items()) {
      GrammarInfo info;
      info.name = g.GetString("name");
      info.scopeName = g.GetString("scopeName");
      info.displayName = g.GetString("displayName");
      info.aliases = Strings(g.get("aliases"));
      info.embedded = Strings(g.get("embedded"));
      info.injectTo = Strings(g.get("injectTo"));
      const Json* inj = g.get("injectionOnly");
      info.injectionOnly = inj && inj->IsBool() && inj->boolean();
      info.off = Size(g, "off");
      info.len = Size(g, "len");
      info.raw = Size(g, "raw");
      // size() is the index this entry is about to get, and the names must be read before
      // std::move takes them, so push_back comes last.
      byName_.emplace(info.name, grammars_.size());
      byScope_.emplace(info.scopeName, grammars_.size());
      grammars_.push_back(std::move(info));
    }
  }
  if (const Json* ts = index->get("themes"); ts && ts->isArray()) {
    for (const Json& t : ts->items()) {
      ThemeInfo info;
      info.name = t.GetString("name");
      info.off = Size(t, "off");
      info.len = Size(t, "len");
      info.raw = Size(t, "raw");
      themeByName_.emplace(info.name, themes_.size());
      themes_.push_back(std::move(info));
    }
  }
}

const GrammarInfo* Resources::GrammarByName(std::string_view name) const {
  auto it = byName_.find(std::string(name));
  return it == byName_.end() ? nullptr : &grammars_[it->second];
}

const GrammarInfo* Resources::GrammarByScope(std::string_view scope) const {
  auto it = byScope_.find(std::string(scope));
  return it == byScope_.end() ? nullptr : &grammars_[it->second];
}

const ThemeInfo* Resources::ThemeByName(std::string_view name) const {
  auto it = themeByName_.find(std::string(name));
  return it == themeByName_.end() ? nullptr : &themes_[it->second];
}

std::string Resources::text(size_t off, size_t len, size_t raw) const {
  if (off + len > payload_.size()) return {};
  std::string out(raw, '\0');
  uLongf outLen = raw;
  int r = uncompress(reinterpret_cast<Bytef*>(out.data()), &outLen,
                     reinterpret_cast<const Bytef*>(payload_.data() + off), len);
  // outLen went in as the room available and comes back as the bytes written. With raw at 100, a
  // text of 90 bytes fails the second test and one of 120 the first; both give an empty string.
  if (r != Z_OK || outLen != raw) return {};
  return out;
}

}  // namespace kelvara::highlight
