// Reading page headers: the "key: value" line form and the YAML form.
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "site/header.h"

namespace kelvara {

// A header with every field empty: no tags yet, Other an empty map.
PageHeader NewPageHeader();

// Reads the line form. Bad lines are reported with the error line and skipped.
PageHeader ParseHeader(std::string_view text);

// Reads the first YAML document of `text`; unreadable YAML gives an empty
// header without a report.
PageHeader ParseYamlHeader(std::string_view text);

// Reads one "key: value" line into `header`.
void ParseLine(PageHeader& header, std::string_view line);

// Stores one pair by the field rule: Title, Tags, Hide, Date by name, every
// other key into Other under its capitalised form.
void SetValue(PageHeader& header, std::string_view key, std::string_view value);

// Reads a header date in the first of the accepted layouts that fits the whole
// value; the error of the last layout when none does.
Result<Time> ParseHeaderDate(std::string_view value);

// Key forms: the first character upper-cased (field form), and additionally
// every later character lower-cased (capitalised form), by Unicode rules.
std::string FieldForm(std::string_view key);
std::string Capitalize(std::string_view key);

}  // namespace kelvara
