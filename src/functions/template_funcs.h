// The functions every template can call besides the page and list methods:
// one process-wide table, built once at start-up and handed to the site,
// which attaches it to every template set it parses.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "template/value.h"

namespace kelvara {

class Page;

// The table of template functions. The first call builds it; later calls
// return the same table.
const std::shared_ptr<const tmpl::FuncMap>& TemplateFunctions();

// ---- the operations behind the functions that need more than text ----

// True when `value` differs from the value last remembered under `key` (or
// nothing was), and then remembers it. Values of different types differ; a
// list, map or function cannot be compared and fails the call. The memory
// lasts as long as the process.
Result<bool> HasChanged(std::string_view key, const tmpl::Value& value);

// Whether two values have the same type and are equal; an error when the
// type has no equality.
Result<bool> SameValue(const tmpl::Value& a, const tmpl::Value& b);

// The first value that is neither nothing nor an empty text, in its printed
// form; the empty text when there is none.
std::string Some(tmpl::Args values);

// The link from `page` to the page whose output path is `path`, followed by
// "?v=" and the hash of that page's processed content.
Result<std::string> Versionize(Page* page, std::string_view path);

// Runs `command` with `args` (no shell) and returns its standard output and
// standard error as one text. `ExecText` feeds `input` to its standard input.
Result<std::string> Exec(const std::string& command, const std::vector<std::string>& args);
Result<std::string> ExecText(const std::string& command, const std::vector<std::string>& args,
                             std::string_view input);

}  // namespace kelvara
