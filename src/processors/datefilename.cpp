#include "processors/datefilename.h"

#include <re2/re2.h>

#include "base/utils.h"
#include "site/page.h"
#include "site/queries.h"

namespace kelvara {

namespace {

// Compiled when first used, not at start-up.
const RE2& DatedName() {
  static const RE2 re("(\\d{4}-\\d{2}-\\d{2})-(.*)");
  return re;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// A calendar day "yyyy-mm-dd" at midnight UTC; false when the day does not exist.
bool ReadDay(const std::string& text, Time& out) {
  const int y = std::stoi(text.substr(0, 4));
  const int m = std::stoi(text.substr(5, 2));
  const int d = std::stoi(text.substr(8, 2));
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return false;
  if (d > kDays[m - 1] + (m == 2 && IsLeap(y) ? 1 : 0)) return false;
  out = Time::FromCivil(y, m, d, 0, 0, 0, 0, 0, "UTC");
  return true;
}

}  // namespace

std::string DatefilenameProcessor::Description() const {
  return "process filename 2014-05-06-name.md to path /name.html and set page.Date to "
         "2014-05-06";
}

Error DatefilenameProcessor::Process(Page& page, const std::vector<std::string>& args) const {
  return ProcessDatefilename(page, args);
}

Error ProcessDatefilename(Page& page, const std::vector<std::string>& args) {
  std::string date, rest;
  if (!RE2::PartialMatch(Name(&page), DatedName(), &date, &rest)) return Error();
  Time day;
  if (!ReadDay(date, day)) return Error();
  page.Date = day;
  // A top-level page stays at the top: "hello.md", not "./hello.md".
  std::string dir = DirName(page.Path);
  page.Path = dir == "." ? rest : dir + "/" + rest;
  return Error();
}

}  // namespace kelvara
