/*
 * Maps a word a user might give for a language (a name, an alias, an extension or a file path) to
 * a language name. FindLanguage tries a fixed series of lookups, from the registry's names to the
 * extension of a path, and returns the first hit or an empty string. The three tables behind it
 * are function-local statics, built on first use and only read afterwards. NameTable comes from
 * the grammar registry, while the extension and file name tables are written out here.
 */
#include "highlight/language.h"

#include <unordered_map>

#include "highlight/resources.h"

namespace kelvara::highlight {
namespace {

// Changes only ASCII letters, so the result does not depend on the locale and the bytes of UTF-8
// characters pass through unaltered.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

// Names and aliases of every language in the registry.
const std::unordered_map<std::string, std::string>& NameTable() {
  // The lambda runs once, on the first call, so the table is a snapshot of the registry at that
  // moment. C++ makes this initialization happen once even when several threads arrive together.
  static const auto table = [] {
    std::unordered_map<std::string, std::string> t;
    for (const GrammarInfo& g : Resources::Get().grammars()) {
      // Leaves these grammars out, so neither their names nor their aliases can be found through
      // this table.
      if (g.injectionOnly) continue;
      // emplace keeps an existing entry, so on a clash the grammar listed earlier in the registry
      // wins, even when a later grammar's own name equals an earlier one's alias.
      t.emplace(g.name, g.name);
      for (const std::string& a : g.aliases) t.emplace(a, g.name);
    }
    // Added last, so a grammar that already claims one of these words keeps it.
    for (const char* plain : {"text", "txt", "plain", "plaintext"}) t.emplace(plain, kPlainText);
    return t;
  }();
  return table;
}

// Keys have no leading dot and are in lower case, because ByExtension strips the dot and falls
// back to a lower-case search. A key with capitals would match only that exact spelling. Values go
// back to the caller as they stand, without a check against NameTable, so a new entry should use a
// name the registry knows.
const std::unordered_map<std::string, std::string>& ExtensionTable() {
  static const std::unordered_map<std::string, std::string> table = {
      {"py", "python"},
      {"pyw", "python"},
      {"pyi", "python"},
      {"rs", "rust"},
      {"go", "go"},
      {"c", "c"},
      {"h", "c"},
      {"cc", "cpp"},
      {"cpp", "cpp"},
      {"cxx", "cpp"},
      {"hpp", "cpp"},
      {"hh", "cpp"},
      {"hxx", "cpp"},
      {"ino", "cpp"},
      {"cs", "csharp"},
      {"java", "java"},
      {"kt", "kotlin"},
      {"kts", "kotlin"},
      {"scala", "scala"},
      {"sc", "scala"},
      {"swift", "swift"},
      {"m", "objective-c"},
      {"mm", "objective-cpp"},
      {"js", "javascript"},
      {"mjs", "javascript"},
      {"cjs", "javascript"},
      {"jsx", "jsx"},
      {"ts", "typescript"},
      {"mts", "typescript"},
      {"cts", "typescript"},
      {"tsx", "tsx"},
      {"rb", "ruby"},
      {"gemspec", "ruby"},
      {"rake", "ruby"},
      {"php", "php"},
      {"phtml", "php"},
      {"pl", "perl"},
      {"pm", "perl"},
      {"lua", "lua"},
      {"sh", "shellscript"},
      {"bash", "shellscript"},
      {"zsh", "shellscript"},
      {"ksh", "shellscript"},
      {"fish", "fish"},
      {"ps1", "powershell"},
      {"psm1", "powershell"},
      {"bat", "bat"},
      {"cmd", "bat"},
      {"html", "html"},
      {"htm", "html"},
      {"xhtml", "html"},
      {"xml", "xml"},
      {"xsd", "xml"},
      {"svg", "xml"},
      {"plist", "xml"},
      {"xsl", "xsl"},
      {"xslt", "xsl"},
      {"css", "css"},
      {"scss", "scss"},
      {"sass", "sass"},
      {"less", "less"},
      {"styl", "stylus"},
      {"json", "json"},
      {"jsonc", "jsonc"},
      {"json5", "json5"},
      {"jsonl", "jsonl"},
      {"yaml", "yaml"},
      {"yml", "yaml"},
      {"toml", "toml"},
      {"ini", "ini"},
      {"cfg", "ini"},
      {"conf", "ini"},
      {"properties", "ini"},
      {"md", "markdown"},
      {"markdown", "markdown"},
      {"mdx", "mdx"},
      {"rst", "rst"},
      {"tex", "latex"},
      {"sty", "latex"},
      {"bib", "bibtex"},
      {"sql", "sql"},
      {"diff", "diff"},
      {"patch", "diff"},
      {"dockerfile", "docker"},
      {"mk", "make"},
      {"mak", "make"},
      {"cmake", "cmake"},
      {"hs", "haskell"},
      {"lhs", "haskell"},
      {"ml", "ocaml"},
      {"mli", "ocaml"},
      {"fs", "fsharp"},
      {"fsx", "fsharp"},
      {"ex", "elixir"},
      {"exs", "elixir"},
      {"erl", "erlang"},
      {"hrl", "erlang"},
      {"clj", "clojure"},
      {"cljs", "clojure"},
      {"edn", "clojure"},
      {"lisp", "common-lisp"},
      {"el", "emacs-lisp"},
      {"scm", "scheme"},
      {"rkt", "racket"},
      {"dart", "dart"},
      {"r", "r"},
      {"jl", "julia"},
      {"nim", "nim"},
      {"zig", "zig"},
      {"v", "v"},
      {"vue", "vue"},
      {"svelte", "svelte"},
      {"astro", "astro"},
      {"graphql", "graphql"},
      {"gql", "graphql"},
      {"proto", "proto"},
      {"tf", "terraform"},
      {"hcl", "hcl"},
      {"nix", "nix"},
      {"vim", "viml"},
      {"asm", "asm"},
      {"s", "asm"},
      {"groovy", "groovy"},
      {"gradle", "groovy"},
      {"vb", "vb"},
      {"pas", "pascal"},
      {"f90", "fortran-free-form"},
      {"f", "fortran-fixed-form"},
      {"d", "d"},
      {"cr", "crystal"},
      {"elm", "elm"},
      {"purs", "purescript"},
      {"sol", "solidity"},
      {"tcl", "tcl"},
      {"coffee", "coffee"},
      {"pug", "pug"},
      {"haml", "haml"},
      {"erb", "erb"},
      {"hbs", "handlebars"},
      {"twig", "twig"},
      {"liquid", "liquid"},
      {"jinja", "jinja"},
      {"j2", "jinja"},
      {"csv", "csv"},
      {"tsv", "tsv"},
      {"log", "log"},
      {"glsl", "glsl"},
      {"wgsl", "wgsl"},
      {"hlsl", "hlsl"},
      {"prisma", "prisma"},
      {"typ", "typst"},
      {"nginx", "nginx"},
      {"http", "http"},
      {"env", "dotenv"},
      {"gleam", "gleam"},
      {"odin", "odin"},
      {"mojo", "mojo"},
      {"vhd", "vhdl"},
      {"sv", "system-verilog"},
      {"wat", "wasm"},
      {"txt", "text"},
      {"text", "text"},
      {"awk", "awk"},
      {"adb", "ada"},
      {"ads", "ada"},
      {"cob", "cobol"},
      {"applescript", "applescript"},
      {"raku", "raku"},
      {"rakumod", "raku"},
      {"qml", "qml"},
  };
  return table;
}

// Keys are complete file names, compared with case, which is why both "Makefile" and "makefile"
// are listed. Some entries exist to override an extension: "CMakeLists.txt" would otherwise
// resolve through "txt" to text, and "nginx.conf" through "conf" to ini.
const std::unordered_map<std::string, std::string>& FileNameTable() {
  static const std::unordered_map<std::string, std::string> table = {
      {"Makefile", "make"},
      {"makefile", "make"},
      {"GNUmakefile", "make"},
      {"Dockerfile", "docker"},
      {"Containerfile", "docker"},
      {"CMakeLists.txt", "cmake"},
      {"Gemfile", "ruby"},
      {"Rakefile", "ruby"},
      {"Vagrantfile", "ruby"},
      {"Podfile", "ruby"},
      {".bashrc", "shellscript"},
      {".bash_profile", "shellscript"},
      {".zshrc", "shellscript"},
      {".profile", "shellscript"},
      {"PKGBUILD", "shellscript"},
      {".vimrc", "viml"},
      {".gitconfig", "ini"},
      {".editorconfig", "ini"},
      {".env", "dotenv"},
      {"nginx.conf", "nginx"},
      {"Cargo.lock", "toml"},
      {"Pipfile", "toml"},
      {"Jenkinsfile", "groovy"},
      {"BUILD", "python"},
      {"WORKSPACE", "python"},
      {"go.mod", "go"},
      {"CODEOWNERS", "codeowners"},
      {"justfile", "just"},
      {"Justfile", "just"},
      {"COMMIT_EDITMSG", "git-commit"},
      {"git-rebase-todo", "git-rebase"},
      {"ssh_config", "ssh-config"},
  };
  return table;
}

// Takes an extension with or without its dot: ".PY" loses the dot, misses as "PY", then matches
// "py" and gives python. Only one dot is removed. An empty extension, a lone dot or an unknown one
// gives an empty string.
std::string ByExtension(std::string_view ext) {
  if (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
  if (ext.empty()) return {};
  const auto& t = ExtensionTable();
  auto it = t.find(std::string(ext));
  // The exact spelling goes first, so a key with capitals could be told apart from its lower-case
  // twin.
  if (it == t.end()) it = t.find(Lower(ext));
  return it == t.end() ? std::string() : it->second;
}

}  // namespace

// The order of the steps decides ambiguous words. "src/Main.CPP" is neither a known name nor an
// extension as a whole, so the directory is cut off, "Main.CPP" misses the file name table, and
// the text after the last dot, "CPP", gives cpp. An empty result means that no step matched.
std::string FindLanguage(std::string_view word) {
  if (word.empty()) return {};
  const auto& names = NameTable();
  if (auto it = names.find(std::string(word)); it != names.end()) return it->second;
  // Tried after the exact spelling, so names and aliases match in any case as long as the registry
  // holds them in lower case.
  if (auto it = names.find(Lower(word)); it != names.end()) return it->second;
  // Treats the whole word as an extension, which serves short forms such as "rs" or ".rs". It
  // comes after the names, so a registry name or alias wins over an extension spelled the same.
  if (std::string ext = ByExtension(word); !ext.empty()) return ext;
  // As a file name: known names first, then the name's own extension.
  std::string_view base = word;
  // Only '/' separates directories here. A path ending in a slash leaves an empty base, which
  // matches nothing below.
  if (size_t slash = base.rfind('/'); slash != std::string_view::npos)
    base.remove_prefix(slash + 1);
  const auto& files = FileNameTable();
  if (auto it = files.find(std::string(base)); it != files.end()) return it->second;
  // The last dot counts, so "a.test.js" is looked up as "js". A dot at position 0 begins a hidden
  // file's name and not an extension: "conf/.py" finds nothing, although ".py" alone was already
  // matched as an extension above. A name ending in a dot passes an empty extension, which also
  // finds nothing.
  if (size_t dot = base.rfind('.'); dot != std::string_view::npos && dot > 0) {
    return ByExtension(base.substr(dot + 1));
  }
  return {};
}

}  // namespace kelvara::highlight
