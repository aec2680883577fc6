/*
 * Keeps a table from member name to parsed tree and runs members out of it. ParseFiles and Parse
 * both work on a private copy of the current table: ParseInto merges new trees into that copy,
 * which becomes the set's table only once every text has parsed. An error therefore leaves the set
 * as it was, and copies that share the old table do not see the new members. Execute finds a tree
 * by name and passes the set along with it, so the running template can reach the other members.
 */
#include "template/set.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "template/exec.h"
#include "template/format.h"
#include "template/node.h"
#include "template/parse.h"

namespace kelvara::tmpl {

namespace {

std::string Quote(std::string_view s) {
  std::string q;
  AppendQuoted(q, s);
  return q;
}

// Trailing slashes go first, then everything up to the last one left: "a/b.tmpl/" gives "b.tmpl".
// A path of slashes alone shrinks to "/" and stays that way through the size check; an empty path
// gives ".".
std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos && path.size() > 1) path.remove_prefix(slash + 1);
  return path.empty() ? "." : std::string(path);
}

// The error text of a failed open, in the lower-case form Go prints.
std::string OpenError(const std::string& path, int err) {
  std::string msg = std::strerror(err);
  if (!msg.empty()) msg[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(msg[0])));
  return "open " + path + ": " + msg;
}

Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error(OpenError(path, errno));
  std::ostringstream ss;
  // An empty file sets failbit on ss and not badbit on in, so it reads as an empty string and not
  // as an error.
  ss << in.rdbuf();
  if (in.bad()) return Error("read " + path + ": " + std::strerror(errno));
  return ss.str();
}

}  // namespace

Set::Set(std::string name, std::shared_ptr<const FuncMap> funcs)
    : name_(std::move(name)), funcs_(std::move(funcs)), table_(std::make_shared<const Table>()) {}

void Set::SetDelims(std::string left, std::string right) {
  left_ = left.empty() ? "{{" : std::move(left);
  right_ = right.empty() ? "}}" : std::move(right);
}

Error Set::ParseInto(Table& table, std::string name, std::string_view text) const {
  std::vector<std::unique_ptr<Tree>> trees;
  ParseOptions options{left_, right_, funcs_.get()};
  if (Error err = ParseText(name, text, options, trees)) return err;
  for (auto& tree : trees) {
    auto it = table.find(tree->name);
    // An empty definition does not replace an existing template.
    if (it != table.end() && IsEmptyTree(tree->root.get())) continue;
    // The name is copied out first because the assignment evaluates its right side, which empties
    // tree, before the subscript on the left.
    std::string key = tree->name;
    table[std::move(key)] = std::shared_ptr<const Tree>(std::move(tree));
  }
  return Error();
}

Error Set::ParseFiles(const std::vector<std::string>& paths) {
  if (paths.empty()) return Error("template: no files named in call to ParseFiles");
  Table table = *table_;
  for (const std::string& path : paths) {
    auto text = ReadFile(path);
    if (!text) return text.error();
    if (Error err = ParseInto(table, BaseName(path), *text)) return err;
  }
  table_ = std::make_shared<const Table>(std::move(table));
  return Error();
}

Error Set::Parse(std::string_view name, std::string_view text) {
  Table table = *table_;
  if (Error err = ParseInto(table, std::string(name), text)) return err;
  table_ = std::make_shared<const Table>(std::move(table));
  return Error();
}

bool Set::Has(std::string_view name) const { return table_->find(name) != table_->end(); }

std::vector<std::string> Set::Names() const {
  std::vector<std::string> names;
  names.reserve(table_->size());
  for (const auto& [name, tree] : *table_) names.push_back(name);
  return names;
}

const Tree* Set::Lookup(std::string_view name) const {
  auto it = table_->find(name);
  return it == table_->end() ? nullptr : it->second.get();
}

Error Set::Execute(std::string_view name, const Value& data, std::string& out) const {
  const Tree* tree = Lookup(name);
  if (tree == nullptr) {
    return Error(fmt::format("template: no template {} associated with template {}", Quote(name),
                             Quote(name_)));
  }
  return ExecuteTree(*this, *tree, data, out);
}

}  // namespace kelvara::tmpl
