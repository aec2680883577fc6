/*
 * Builds the JSON values for a parsed configuration and for one page, with RuleJson shared by
 * both. Unset optional fields become a default Json value, which keeps them apart from lists and
 * maps that are set but empty. Only PageJson can fail, when one of its times cannot be converted.
 */
#include "cli/dump.h"

#include <algorithm>

namespace kelvara {

Json RuleJson(const Rule& rule) {
  Json::Array commands;
  for (const auto& c : rule.Commands) commands.emplace_back(c.text());
  return Json(Json::Object{{"Deps", Json::Strings(rule.Deps)}, {"Commands", Json(commands)}});
}

Json ConfigJson(const SiteConfig& config) {
  // Sorting pointers to the entries puts the patterns in order without copying their rules or
  // changing the configuration. The rules under one pattern keep their own order.
  std::vector<std::pair<std::string, const RuleMap::Entry*>> sorted;
  for (const auto& e : config.Rules.entries()) sorted.emplace_back(e.first, &e);
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  Json::Object rules;
  for (const auto& [pattern, entry] : sorted) {
    Json::Array list;
    for (const auto& r : entry->second) list.push_back(RuleJson(*r));
    rules.emplace_back(pattern, Json(std::move(list)));
  }
  return Json(Json::Object{
      {"Templates", config.Templates ? Json::Strings(*config.Templates) : Json()},
      {"Base", config.Base},
      {"Source", config.Source},
      {"Output", config.Output},
      {"Rules", Json(std::move(rules))},
      {"Other", Json::StringMap(config.Other)},
  });
}

Result<Json> PageJson(const Page& page) {
  // Both times are converted before the object is built, so an error returns at once and no
  // partial page comes out.
  auto date = Json::FromTime(page.Date);
  if (!date) return date.error();
  auto modTime = Json::FromTime(page.ModTime);
  if (!modTime) return modTime.error();
  return Json(Json::Object{
      {"Title", page.Title},
      {"Tags", page.Tags ? Json::Strings(*page.Tags) : Json()},
      {"Date", *date},
      {"Hide", page.Hide},
      {"Other", page.Other ? Json::StringMap(*page.Other) : Json()},
      {"Rule", page.rule ? RuleJson(*page.rule) : Json()},
      {"Pattern", page.Pattern},
      {"Source", page.Source},
      {"Path", page.Path},
      {"ModTime", *modTime},
  });
}

}  // namespace kelvara
