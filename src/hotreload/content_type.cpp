/*
 * Finds a media type in two independent ways: by looking the lower-cased extension up in a sorted
 * table, or by examining the leading bytes of the content. The second way runs its tests in a
 * fixed order, from byte order marks through markup and binary signatures to a scan for control
 * bytes, and the first match wins. Both return views of string literals, so the results stay valid
 * for the life of the program.
 */
#include "hotreload/content_type.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/utils.h"

namespace kelvara::hotreload {
namespace {

// Sorted by extension.
constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
    {".atom", "application/atom+xml"},
    {".avif", "image/avif"},
    {".bmp", "image/bmp"},
    {".css", "text/css; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".gif", "image/gif"},
    {".gz", "application/gzip"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/vnd.microsoft.icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".md", "text/markdown; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".oga", "audio/ogg"},
    {".ogg", "audio/ogg"},
    {".ogv", "video/ogg"},
    {".otf", "font/otf"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".rss", "application/rss+xml"},
    {".svg", "image/svg+xml"},
    {".tar", "application/x-tar"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".wav", "audio/wav"},
    {".webm", "video/webm"},
    {".webmanifest", "application/manifest+json"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xml", "text/xml; charset=utf-8"},
    {".zip", "application/zip"},
};

// Folds ASCII letters only, whatever the locale; other bytes pass unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool IsWhite(char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }

// A tag that begins HTML: matched case-insensitively and followed by a space
// or '>'.
bool HtmlTagAt(std::string_view s, std::string_view tag) {
  // Equal length is not enough, because one byte must follow the tag. That byte keeps "<br>" from
  // matching "<B": the next character is 'r', so the match comes from "<BR" instead.
  if (s.size() <= tag.size()) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    if (Lower(s[i]) != Lower(tag[i])) return false;
  }
  char next = s[tag.size()];
  return next == ' ' || next == '>';
}

// Control bytes that plain text does not hold. Tab, line feed, form feed, carriage return and
// escape (0x1b) are left out, and so are bytes from 0x80 up, so UTF-8 text does not count as
// binary.
bool IsBinary(unsigned char c) {
  return c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f);
}

}  // namespace

std::string_view TypeByExtension(std::string_view name) {
  std::string ext(Ext(name));
  if (ext.empty()) return {};
  for (char& c : ext) c = Lower(c);
  // The binary search relies on the table's order; an entry added out of place may not be found.
  auto it =
      std::lower_bound(std::begin(kTypes), std::end(kTypes), ext,
                       [](const auto& entry, const std::string& e) { return entry.first < e; });
  // The search yields the first entry not less than the extension, so ".jpe" lands on ".jpeg" and
  // only the comparison turns it away.
  if (it == std::end(kTypes) || it->first != ext) return {};
  return it->second;
}

std::string_view SniffContentType(std::string_view head) {
  head = head.substr(0, 512);
  // Byte order marks.
  if (HasPrefix(head, "\xFE\xFF") || HasPrefix(head, "\xFF\xFE"))
    return "text/plain; charset=utf-16";
  if (HasPrefix(head, "\xEF\xBB\xBF")) return "text/plain; charset=utf-8";
  // White space is skipped for the markup tests only. The signatures further down are matched
  // against `head`, since they must stand at the very first byte.
  std::string_view text = head;
  while (!text.empty() && IsWhite(text.front())) text.remove_prefix(1);
  static constexpr std::string_view kHtmlTags[] = {"<!DOCTYPE HTML",
                                                   "<HTML",
                                                   "<HEAD",
                                                   "<SCRIPT",
                                                   "<IFRAME",
                                                   "<H1",
                                                   "<DIV",
                                                   "<FONT",
                                                   "<TABLE",
                                                   "<A",
                                                   "<STYLE",
                                                   "<TITLE",
                                                   "<B",
                                                   "<BODY",
                                                   "<BR",
                                                   "<P",
                                                   "<!--"};
  for (std::string_view tag : kHtmlTags) {
    if (HtmlTagAt(text, tag)) return "text/html; charset=utf-8";
  }
  if (HasPrefix(text, "<?xml")) return "text/xml; charset=utf-8";
  // Signatures with a zero byte are given an explicit length; built from a plain literal, the view
  // would end at the first zero.
  static constexpr std::pair<std::string_view, std::string_view> kMagic[] = {
      {"%PDF-", "application/pdf"},
      {"%!PS-Adobe-", "application/postscript"},
      {"\x89PNG\r\n\x1a\n", "image/png"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"BM", "image/bmp"},
      {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
      {"wOFF", "font/woff"},
      {"wOF2", "font/woff2"},
      {"OggS", "application/ogg"},
      {"\x1F\x8B\x08", "application/x-gzip"},
      {"PK\x03\x04", "application/zip"},
      {std::string_view("\x00\x61\x73\x6D", 4), "application/wasm"},
  };
  for (const auto& [magic, type] : kMagic) {
    if (HasPrefix(head, magic)) return type;
  }
  // A RIFF file holds its size in bytes 4 to 7, which vary, so the name at 0 and the form at 8 are
  // compared separately.
  if (head.size() >= 16 && HasPrefix(head, "RIFF") && head.substr(8, 7) == "WEBPVP8") {
    return "image/webp";
  }
  // Reached only when no signature matched. Empty content has no binary byte and so counts as
  // text.
  for (unsigned char c : head) {
    if (IsBinary(c)) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace kelvara::hotreload
