// Content detectors: each language scores the code by the marks it carries.
#include <re2/re2.h>

#include <memory>
#include <vector>

#include "highlight/language.h"

namespace kelvara::highlight {
namespace {

// Detectors read at most this much of a block.
constexpr size_t kSampleSize = 32 * 1024;

// A mark adds its weight once, however often its pattern matches, because GuessLanguage only asks
// whether the sample contains it. It owns its compiled regex, so marks and detectors can be moved
// but not copied.
struct Mark {
  std::unique_ptr<RE2> re;
  int weight;
};

// GuessLanguage returns this language string and HighlightBlock hands it straight to
// Grammar::ForLanguage, without FindLanguage in between. It has to be a registry name such as
// "shellscript", not an alias such as "sh".
struct Detector {
  std::string language;
  std::vector<Mark> marks;
};

// A pattern that RE2 rejects is left out of the detector without a log line, and the other marks
// still count.
Detector Make(std::string language, std::vector<std::pair<const char*, int>> marks) {
  Detector d{std::move(language), {}};
  RE2::Options opts;
  opts.set_log_errors(false);
  opts.set_posix_syntax(false);
  opts.set_longest_match(false);
  for (auto& [pattern, weight] : marks) {
    // The (?m) prefix lets ^ and $ match at each line, so ^package is found below a leading
    // comment too. A dot still stops at a line feed, but \s and negated classes such as [^;{}] can
    // run across lines.
    auto re = std::make_unique<RE2>(std::string("(?m)") + pattern, opts);
    if (re->ok()) d.marks.push_back({std::move(re), weight});
  }
  return d;
}

// Built on the first call and kept for the process; a static's initialisation is thread-safe, so
// concurrent callers share one set of regexes. The order matters, since the earlier of two
// languages with equal scores wins in GuessLanguage.
const std::vector<Detector>& Detectors() {
  static const std::vector<Detector> all = [] {
    std::vector<Detector> d;
    // An interpreter line weighs 100, more than all the other marks of any one language together:
    // the highest such sum is diff's, 50 + 30 + 5 + 5 + 5 = 95. It counts on any line that starts
    // with #!, not only the first.
    d.push_back(Make("python", {{R"(^#!.*\bpython[0-9.]*\b)", 100},
                                {R"(^\s*def \w+\(.*\)\s*(->\s*[\w\[\], .]+)?:\s*$)", 6},
                                {R"(^\s*(from [\w.]+ )?import [\w.]+(, *\w+)*( as \w+)?\s*$)", 3},
                                {R"(^\s*class \w+(\(.*\))?:\s*$)", 5},
                                {R"(\bself\.\w+)", 3},
                                {R"(^\s*(elif|except|finally)\b.*:\s*$)", 5},
                                {R"(__name__\s*==\s*['"]__main__['"])", 10},
                                {R"(\bprint\()", 1},
                                {R"(^\s*@\w+(\.\w+)*(\(.*\))?\s*$)", 1},
                                {R"(\bNone\b|\bTrue\b|\bFalse\b)", 1}}));
    // A declaration counts here only when = follows the name; with a type after the name it counts
    // for typescript. So const x = 1 gives javascript 2 and typescript 0, while const u: User = y
    // gives 0 and 3.
    d.push_back(Make("javascript", {{R"(^#!.*\bnode\b)", 100},
                                    {R"(\b(const|let|var)\s+\w+\s*=)", 2},
                                    {R"(\bfunction\s*\w*\s*\()", 2},
                                    {R"(=>\s*[{(]?)", 1},
                                    {R"(\bconsole\.log\()", 4},
                                    {R"(\bdocument\.|\bwindow\.)", 4},
                                    {R"(\brequire\(['"])", 4},
                                    {R"(^\s*import .* from ['"])", 2},
                                    {R"(^\s*export (default|const|function|class)\b)", 2},
                                    {R"(===|!==)", 2}}));
    d.push_back(
        Make("typescript", {{R"(^\s*(export\s+)?interface\s+\w+(\s+extends\s+[\w<>, ]+)?\s*\{)", 6},
                            {R"(^\s*(export\s+)?type\s+\w+(<.*>)?\s*=)", 5},
                            {R"(\b(const|let|var)\s+\w+\s*:\s*\w+)", 3},
                            {R"(\)\s*:\s*(string|number|boolean|void|Promise<)\b)", 5},
                            {R"(\b(private|public|readonly)\s+\w+\s*[:?])", 3},
                            {R"(^\s*import type\b)", 6},
                            {R"(\bas\s+(string|number|any|unknown)\b)", 3}}));
    // Marks may overlap and then add up: fn main() matches the first two for 10 + 3, and a
    // println! call brings the sum to 18.
    d.push_back(Make("rust", {{R"(\bfn\s+main\s*\(\s*\))", 10},
                              {R"(\bfn\s+\w+(<.*>)?\s*\()", 3},
                              {R"(\blet\s+mut\s+\w+)", 6},
                              {R"(^\s*use\s+(std|crate|super)::)", 6},
                              {R"(\bimpl(<.*>)?\s+[\w:<>]+(\s+for\s+\w+)?\s*\{)", 5},
                              {R"(\b(println|format|vec|panic)!\()", 5},
                              {R"(^\s*#\[derive\()", 8},
                              {R"(&mut\s+\w+|->\s*Result<)", 3}}));
    d.push_back(Make("go", {{R"(^package\s+\w+\s*$)", 5},
                            {R"(^func\s+(\(\w+\s+\*?\w+\)\s*)?\w+\()", 6},
                            {R"(^import\s+\($)", 4},
                            {R"(\bfmt\.(Print|Sprint|Fprint|Errorf))", 6},
                            {R"(\w+\s*:=\s*)", 2},
                            {R"(\bgo\s+func\b|\bchan\s+\w+|\bdefer\s+)", 4}}));
    // A .h include counts for both c and cpp, 3 against 2, so project headers alone lean to c.
    // With #include <stdio.h> and int main(void), c gets 8 + 3 + 4 = 15 and cpp 2.
    d.push_back(Make("c", {{R"(^#include\s*<(stdio|stdlib|string|unistd|stdint|stdbool)\.h>)", 8},
                           {R"(^#include\s*["<][\w/]+\.h[">])", 3},
                           {R"(\bint\s+main\s*\(\s*(void|int\s+argc)?)", 4},
                           {R"(\b(printf|malloc|free|sizeof|fprintf)\s*\()", 2},
                           {R"(^#define\s+\w+)", 2},
                           {R"(\btypedef\s+struct\b)", 4}}));
    // The standard headers in the first mark have no .h and score nothing for c. With #include
    // <iostream> and std::cout << 1 in int main(), cpp gets 9 + 4 + 5 = 18 against 4 for c.
    d.push_back(
        Make("cpp",
             {{R"(^#include\s*<(iostream|vector|string|memory|map|algorithm|cstdio|cstdlib)>)", 9},
              {R"(\bstd::\w+)", 4},
              {R"(^\s*(template\s*<|namespace\s+\w+\s*\{))", 5},
              {R"(\b(public|private|protected):\s*$)", 3},
              {R"(\bcout\s*<<|\bcin\s*>>)", 5},
              {R"(\b(nullptr|constexpr|override|virtual)\b)", 2},
              {R"(^#include\s*["<][\w/]+\.h(pp)?[">])", 2}}));
    d.push_back(Make("java", {{R"(^\s*package\s+[\w.]+;\s*$)", 6},
                              {R"(^\s*import\s+(java|javax|org|com)\.[\w.*]+;\s*$)", 6},
                              {R"(\bpublic\s+(static\s+)?(final\s+)?class\s+\w+)", 4},
                              {R"(\bpublic\s+static\s+void\s+main\s*\(\s*String)", 10},
                              {R"(\bSystem\.out\.print)", 8},
                              {R"(^\s*@Override\s*$)", 4}}));
    d.push_back(Make(
        "csharp",
        {{R"(^\s*using\s+System(\.[\w.]+)?;\s*$)", 9},
         {R"(^\s*namespace\s+[\w.]+\s*(\{|;)?\s*$)", 3},
         {R"(\bConsole\.Write(Line)?\()", 8},
         {R"(\b(public|private|internal)\s+(static\s+|sealed\s+|async\s+)*(class|void|Task|string|int)\b)",
          2},
         {R"(\{\s*get;\s*(set;)?\s*\})", 6}}));
    // The def mark wants the line to end after the parameters, so Python's def with its colon and
    // Elixir's with a trailing do are not counted as Ruby.
    d.push_back(Make("ruby", {{R"(^#!.*\bruby\b)", 100},
                              {R"(^\s*require\s+['"][\w/]+['"]\s*$)", 3},
                              {R"(^\s*def\s+\w+[?!]?(\(.*\))?\s*$)", 3},
                              {R"(^\s*end\s*$)", 2},
                              {R"(\bdo\s*\|\w+(,\s*\w+)*\|)", 6},
                              {R"(^\s*(module|class)\s+[A-Z]\w*(\s*<\s*[\w:]+)?\s*$)", 3},
                              {R"(\bputs\s)", 3},
                              {R"(\battr_(reader|accessor|writer)\b)", 6},
                              {R"(@\w+\s*=)", 1}}));
    // The opening tag's 50 keeps a block ahead of HTML around it: a <div> and its closing tag give
    // html 3 + 3 = 6.
    d.push_back(Make("php", {{R"(^#!.*\bphp\b)", 100},
                             {R"(<\?php)", 50},
                             {R"(\$\w+\s*=\s*)", 1},
                             {R"(\$this->)", 5},
                             {R"(\becho\s+['"$])", 2}}));
    d.push_back(Make("html", {{R"((?i)^\s*<!doctype\s+html)", 50},
                              {R"((?i)<html[\s>])", 20},
                              {R"((?i)<(head|body|div|span|p|a|ul|li|table|script|style)[\s>])", 3},
                              {R"((?i)</(div|span|p|a|ul|li|body|head|html)>)", 3}}));
    d.push_back(Make("xml", {{R"(^\s*<\?xml\s)", 50},
                             {R"(xmlns(:\w+)?=")", 6},
                             {R"(<!\[CDATA\[)", 4},
                             {R"(^\s*<[\w:]+(\s+[\w:]+="[^"]*")*\s*/?>\s*$)", 1}}));
    // The property names share one mark, so color: red; and margin: 0 4px; inside body { score 2 +
    // 2 + 3 + 2 = 9, not 12.
    d.push_back(Make("css", {{R"(^\s*[.#]?[\w-]+(\s*[>+~]?\s*[.#:]?[\w-]+)*\s*\{\s*$)", 2},
                             {R"(^\s*[\w-]+\s*:\s*[^;{}]+;\s*$)", 2},
                             {R"(^\s*@(media|import|keyframes|font-face)\b)", 6},
                             {R"(\b(color|margin|padding|font-size|display|background)\s*:)", 3},
                             {R"(#[0-9a-fA-F]{3,6}\s*;)", 3},
                             {R"(\b\d+(px|em|rem|vh|vw)\b)", 2}}));
    // The two key marks are bound to column 0, so indented CSS declarations do not reach them, and
    // a value ending in a semicolon does not fit either.
    d.push_back(Make("yaml", {{R"(^---\s*$)", 2},
                              {R"(^[\w.-]+:\s*$)", 2},
                              {R"(^[\w.-]+:\s+[^{}\[\];]+$)", 2},
                              {R"(^\s*-\s+[\w.-]+:\s)", 3},
                              {R"(^\s+-\s+\S)", 1}}));
    // A [section] line gives toml and ini 3 each, so the values decide: name = "x" adds 3 here and
    // nothing for ini, while name = x adds 1 for ini alone. A lone section is a tie, which toml
    // wins by coming first.
    d.push_back(Make("toml", {{R"(^\[[\w.-]+\]\s*$)", 3},
                              {R"(^\[\[[\w.-]+\]\]\s*$)", 8},
                              {R"(^[\w-]+\s*=\s*("[^"]*"|\d+|true|false|\[))", 3}}));
    d.push_back(Make(
        "ini", {{R"(^\[[\w .-]+\]\s*$)", 3}, {R"(^;.*$)", 5}, {R"(^[\w.-]+\s*=\s*[^"\[{]*$)", 1}}));
    d.push_back(Make("sql", {{R"((?i)^\s*SELECT\s+.+(\s+FROM\s+\w+)?)", 5},
                             {R"((?i)^\s*(INSERT\s+INTO|UPDATE\s+\w+\s+SET|DELETE\s+FROM)\b)", 8},
                             {R"((?i)^\s*CREATE\s+(TABLE|INDEX|VIEW|DATABASE)\b)", 10},
                             {R"((?i)\b(WHERE|GROUP\s+BY|ORDER\s+BY|JOIN|VALUES)\b)", 2},
                             {R"(^\s*--\s)", 1}}));
    // The \b before the optional prefix takes sh, bash, zsh, ksh and dash but not pwsh, whose
    // interpreter line counts for powershell. The last mark takes transcripts, where a command
    // follows a $ prompt.
    d.push_back(Make("shellscript", {{R"(^#!.*\b(ba|z|k|da)?sh\b)", 100},
                                     {R"(^\s*(if|elif)\s+\[\[?\s)", 5},
                                     {R"(^\s*(fi|done|esac)\s*$)", 5},
                                     {R"(\$\{?\w+\}?)", 1},
                                     {R"(^\s*(export|echo|cd|sudo|apt-get|mkdir|rm|cp|curl)\s)", 3},
                                     {R"(^\s*\$\s+\w+)", 3}}));
    d.push_back(Make("diff", {{R"(^diff --git )", 50},
                              {R"(^@@ -\d+(,\d+)? \+\d+(,\d+)? @@)", 30},
                              {R"(^--- \S+)", 5},
                              {R"(^\+\+\+ \S+)", 5},
                              {R"(^Index: \S+)", 5}}));
    // FROM matches in any case, but the other instructions must be upper case. They add 4 once
    // between them, so FROM with one or more RUN lines scores 19.
    d.push_back(Make(
        "docker",
        {{R"((?i)^FROM\s+[\w./:-]+(\s+AS\s+\w+)?\s*$)", 15},
         {R"(^(RUN|CMD|ENTRYPOINT|COPY|ADD|WORKDIR|EXPOSE|ENV|ARG|LABEL|USER|VOLUME)\s)", 4}}));
    // The first mark refuses := so that an assignment is not taken for a target; CC := gcc is
    // counted by the assignment mark instead.
    d.push_back(Make("make", {{R"(^[\w./%$()-]+\s*:([^=]|$).*$)", 1},
                              {R"(^\t\S)", 2},
                              {R"(^\.PHONY\s*:)", 20},
                              {R"(\$\((CC|CFLAGS|MAKE|wildcard|patsubst|shell)\b)", 6},
                              {R"(^[\w]+\s*(:|\?|\+)?=\s)", 1},
                              {R"(\$[@<^])", 3}}));
    d.push_back(Make("markdown", {{R"(^#{1,6}\s+\S)", 3},
                                  {R"(^\s*[-*+]\s+\S)", 1},
                                  {R"(\[[^\]]+\]\([^)]+\))", 4},
                                  {R"(^```)", 5},
                                  {R"(\*\*[^*]+\*\*)", 2},
                                  {R"(^>\s)", 1}}));
    d.push_back(Make("lua", {{R"(^#!.*\blua\b)", 100},
                             {R"(\blocal\s+\w+\s*=)", 4},
                             {R"(\blocal\s+function\b)", 8},
                             {R"(\bfunction\s+[\w.:]+\s*\(.*\)\s*$)", 2},
                             {R"(^\s*end\s*$)", 1},
                             {R"(\bthen\s*$)", 3},
                             {R"(~=|\.\.\s)", 2},
                             {R"(--\[\[)", 6}}));
    d.push_back(Make("perl", {{R"(^#!.*\bperl\b)", 100},
                              {R"(^\s*use\s+(strict|warnings)\s*;)", 12},
                              {R"(\bmy\s+[$@%]\w+)", 5},
                              {R"(=~\s*[ms]?/)", 3},
                              {R"(\bsub\s+\w+\s*\{)", 3}}));
    // A line such as val x: Int = 1 fits scala's val mark as well, 3 here against 2 there.
    d.push_back(Make("kotlin", {{R"(^\s*fun\s+(<.*>\s*)?[\w.]+\s*\()", 6},
                                {R"(\bval\s+\w+(\s*:\s*\w+)?\s*=)", 3},
                                {R"(^\s*data\s+class\s+\w+)", 8},
                                {R"(\bprintln\()", 1}}));
    d.push_back(Make(
        "swift",
        {{R"(^\s*import\s+(Foundation|UIKit|SwiftUI|Cocoa)\s*$)", 12},
         {R"(\bfunc\s+\w+(<.*>)?\s*\(.*\)\s*(async\s+)?(throws\s+)?(->\s*[\w\[\]?]+\s*)?\{)", 5},
         {R"(\bguard\s+let\b|\bif\s+let\b)", 6},
         {R"(\blet\s+\w+\s*:\s*\[?\w+)", 1}}));
    d.push_back(Make("haskell", {{R"(^module\s+[\w.]+(\s*\(.*\))?\s+where\s*$)", 12},
                                 {R"(^\w+\s*::\s*.+$)", 5},
                                 {R"(^import\s+(qualified\s+)?[A-Z][\w.]*)", 3},
                                 {R"(^\s*(data|newtype)\s+[A-Z]\w*)", 3},
                                 {R"(\bwhere\s*$|<-|->)", 1}}));
    d.push_back(Make("scala", {{R"(^\s*object\s+\w+(\s+extends\s+\w+)?\s*\{)", 6},
                               {R"(^\s*(case\s+)?class\s+\w+\(.*\)\s*(extends\s+\w+)?)", 2},
                               {R"(\bdef\s+\w+(\[.*\])?\(.*\)\s*:\s*\w+)", 5},
                               {R"(\bval\s+\w+\s*:\s*\w+)", 2},
                               {R"(^\s*import\s+scala\.)", 12}}));
    // A def counts only with do at the end of its line, so def f, do: 1 adds nothing.
    d.push_back(Make("elixir", {{R"(^\s*defmodule\s+[\w.]+\s+do\s*$)", 15},
                                {R"(^\s*defp?\s+\w+.*\bdo\s*$)", 4},
                                {R"(\|>\s*\w+)", 3},
                                {R"(:\w+\s*=>|%\{)", 1}}));
    d.push_back(Make("powershell", {{R"(^#!.*\bpwsh\b)", 100},
                                    {R"(\b(Get|Set|New|Remove|Write|Invoke)-[A-Z]\w+)", 8},
                                    {R"(\$\w+\s*=\s*@\{)", 4},
                                    {R"(\s-(eq|ne|gt|lt|like|match)\s)", 3},
                                    {R"(^\s*param\s*\()", 5}}));
    // An assignment such as f <- function(x) matches both arrow marks, for 10 + 2.
    d.push_back(Make("r", {{R"(^#!.*\bRscript\b)", 100},
                           {R"(\w+\s*<-\s*function\s*\()", 10},
                           {R"(\w+\s*<-\s*)", 2},
                           {R"(\blibrary\(\w+\))", 6},
                           {R"(%>%)", 6}}));
    d.push_back(Make("dart", {{R"(^\s*void\s+main\s*\(\s*\)\s*(async\s*)?\{)", 6},
                              {R"(^\s*import\s+'package:)", 12},
                              {R"(\bfinal\s+\w+\s+\w+\s*=)", 2}}));
    return d;
  }();
  return all;
}

// JSON is recognised by its shape rather than by marks.
int JsonScore(std::string_view code) {
  size_t i = 0;
  while (i < code.size() &&
         (code[i] == ' ' || code[i] == '\n' || code[i] == '\t' || code[i] == '\r'))
    i++;
  // The size test comes first, since code[i] must not be read when the input is empty or blank.
  if (i == code.size() || (code[i] != '{' && code[i] != '[')) return 0;
  // j ends one past the last non-blank character. It stays above i, because code[i] is a bracket,
  // so code[j - 1] is valid.
  size_t j = code.size();
  while (j > i &&
         (code[j - 1] == ' ' || code[j - 1] == '\n' || code[j - 1] == '\t' || code[j - 1] == '\r'))
    j--;
  char close = code[i] == '{' ? '}' : ']';
  // The outer brackets must pair up; a lone { is compared with } and gives 0.
  if (code[j - 1] != close) return 0;
  // Brackets alone give 5 and a quoted key adds 10, so [1, 2] scores 5 and {"a": 1} scores 15.
  int score = 5;
  static const RE2 key(R"re("[^"\n]*"\s*:)re");
  re2::StringPiece input(code.data() + i, std::min(j - i, kSampleSize));
  if (RE2::PartialMatch(input, key)) score += 10;
  return score;
}

}  // namespace

// Returns the language with the highest score, or an empty string when nothing scores, which
// HighlightBlock turns into plain lines. The work is bounded by the sample size, however long the
// block is.
std::string GuessLanguage(std::string_view code) {
  std::string_view sample = code.substr(0, kSampleSize);
  std::string best;
  int bestScore = 0;
  re2::StringPiece input(sample.data(), sample.size());
  for (const Detector& d : Detectors()) {
    int score = 0;
    for (const Mark& m : d.marks) {
      if (RE2::PartialMatch(input, *m.re)) score += m.weight;
    }
    // Strictly greater, so a score of 0 never names a language and a tie keeps the earlier
    // detector.
    if (score > bestScore) {
      bestScore = score;
      best = d.language;
    }
  }
  // JSON is tried last and also has to win outright; on a tie the detector's language stays.
  if (int js = JsonScore(sample); js > bestScore) {
    bestScore = js;
    best = "json";
  }
  return best;
}

}  // namespace kelvara::highlight
