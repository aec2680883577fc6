// The registry of built-in grammars and themes, read from the embedded blob.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "highlight/json_reader.h"

namespace kelvara::highlight {

struct GrammarInfo {
  std::string name;
  std::string scopeName;
  std::string displayName;
  std::vector<std::string> aliases;
  std::vector<std::string> embedded;  // languages this one includes
  std::vector<std::string> injectTo;  // scopes this grammar injects into
  bool injectionOnly = false;
  size_t off = 0, len = 0, raw = 0;
};

struct ThemeInfo {
  std::string name;
  size_t off = 0, len = 0, raw = 0;
};

class Resources {
 public:
  // The process-wide registry (built on first use, thread-safe).
  static const Resources& Get();

  const std::vector<GrammarInfo>& grammars() const { return grammars_; }
  const std::vector<ThemeInfo>& themes() const { return themes_; }
  const GrammarInfo* GrammarByName(std::string_view name) const;
  const GrammarInfo* GrammarByScope(std::string_view scope) const;
  const ThemeInfo* ThemeByName(std::string_view name) const;

  // The entry's JSON text (inflated); empty on a damaged blob.
  std::string text(size_t off, size_t len, size_t raw) const;

 private:
  Resources();
  std::string_view payload_;
  std::vector<GrammarInfo> grammars_;
  std::vector<ThemeInfo> themes_;
  std::unordered_map<std::string, size_t> byName_, byScope_, themeByName_;
};

}  // namespace kelvara::highlight
