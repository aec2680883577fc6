// The page header: title, tags, date, hidden flag and free key/value pairs.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"

namespace kelvara {

struct PageHeader {
  std::string Title;
  // Absent until a header sets it (written as null in dumps).
  std::optional<std::vector<std::string>> Tags;
  Time Date;
  bool Hide = false;
  // Absent on a page no header processor touched; an empty map after parsing.
  std::optional<std::map<std::string, std::string>> Other;
};

}  // namespace kelvara
