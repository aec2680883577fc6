// A named set of templates sharing one namespace, one function table and one
// pair of action delimiters.
//
// Members are immutable parsed trees held through shared pointers, so a copy
// of a set copies one pointer to the table, and one parsed template may run
// in several executions at once (a method called while a template runs may
// execute another member of the same set).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "template/value.h"

namespace kelvara::tmpl {

struct Tree;

class Set {
 public:
  explicit Set(std::string name, std::shared_ptr<const FuncMap> funcs = nullptr);

  const std::string& name() const { return name_; }
  // Attaches the function table; later parses check names against it.
  void SetFuncs(std::shared_ptr<const FuncMap> funcs) { funcs_ = std::move(funcs); }
  const std::shared_ptr<const FuncMap>& funcs() const { return funcs_; }
  // Action delimiters for later parses ("{{" and "}}" by default; an empty
  // text restores the default).
  void SetDelims(std::string left, std::string right);

  // Parses each file into a member named after its last path element, plus a
  // member for every template it defines. A later non-empty definition
  // replaces an earlier member of the same name; an empty one does not. On a
  // failure nothing of this call is kept.
  Error ParseFiles(const std::vector<std::string>& paths);
  // Parses `text` into the member `name` (and the templates it defines),
  // with the same rules as ParseFiles.
  Error Parse(std::string_view name, std::string_view text);

  // A copy sharing every parsed member; parsing into the copy leaves this set
  // untouched.
  Set Copy() const { return *this; }

  bool Has(std::string_view name) const;
  // The member names in byte order.
  std::vector<std::string> Names() const;

  // Runs member `name` with `data` as dot and $, appending its output to
  // `out`. On an error `out` holds what was written before it.
  Error Execute(std::string_view name, const Value& data, std::string& out) const;

  using Table = std::map<std::string, std::shared_ptr<const Tree>, std::less<>>;
  const Tree* Lookup(std::string_view name) const;

 private:
  Error ParseInto(Table& table, std::string name, std::string_view text) const;

  std::string name_;
  std::shared_ptr<const FuncMap> funcs_;
  std::string left_ = "{{";
  std::string right_ = "}}";
  std::shared_ptr<const Table> table_;
};

}  // namespace kelvara::tmpl
