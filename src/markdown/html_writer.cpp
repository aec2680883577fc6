/*
 * Turns a parsed cmark-gfm tree into HTML in a single walk. Write passes the walk's enter and exit
 * events to Visit, which dispatches on the node type: first the extension types, whose numbers are
 * fixed at run time, then the library's constants. Handlers for blocks begin their line through
 * Cr, and those that hold inline text prepare its escapes and quotes before the text nodes arrive.
 * While an image is open, events go to Plain instead, so its children add just text to the alt
 * attribute. Fields carry what one event leaves for a later one, so a writer serves one document.
 */
#include "markdown/html_writer.h"

#include <cmark-gfm-core-extensions.h>

#include "highlight/highlight.h"
#include "markdown/deflist.h"
#include "markdown/document.h"
#include "markdown/escape.h"
#include "markdown/fence_info.h"
#include "markdown/heading_ids.h"
#include "markdown/plain_text.h"
#include "markdown/typography.h"

namespace kelvara::render {
namespace {

constexpr std::string_view kFootnotesStart =
    "<div class=\"footnotes\" role=\"doc-endnotes\">\n<hr />\n<ol>\n";
constexpr std::string_view kFootnotesEnd = "</ol>\n</div>\n";

// A string_view must not be built from a null pointer, so null becomes the empty view.
std::string_view Str(const char* s) { return s == nullptr ? std::string_view() : s; }
std::string_view Literal(cmark_node* node) { return LiteralOf(node); }
cmark_node* Parent(cmark_node* node) { return node->parent; }
cmark_node_type Type(const cmark_node* node) { return static_cast<cmark_node_type>(node->type); }

// Serves both the mark between the brackets and the run after them, so a tab between the brackets
// also counts as unchecked.
bool IsTaskSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

class HtmlWriter {
 public:
  HtmlWriter(const HtmlOptions& options, std::string& out)
      : options_(options), types_(NodeTypes()), out_(out) {}

  void Write(cmark_node* root) {
    render::Walk(root, [this](cmark_node* node, bool entering) { Visit(node, entering); });
    // The first definition opens the footnote section and the end of the walk closes it; with no
    // definitions neither part is written.
    if (footnotes_ > 0) out_.append(kFootnotesEnd);
  }

 private:
  // Starts a new line unless the output is at one, or right after a
  // highlighted block (whose markup is followed directly by the next block).
  void Cr() {
    // noCrAt_ equals the size just until something follows the highlighted markup, so the mark
    // lapses by itself and needs no reset: "[HL go]" and a paragraph give "[HL go]<p>".
    if (!out_.empty() && out_.back() != '\n' && out_.size() != noCrAt_) out_.push_back('\n');
  }

  void Visit(cmark_node* node, bool entering) {
    // Has to come before the next test, so that the image's own exit event reaches Image and
    // closes the tag. An image nested in another does not match and stays in Plain, where its text
    // still joins the outer alt.
    if (plain_ == node) plain_ = nullptr;
    if (plain_ != nullptr) return Plain(node, entering);
    cmark_node_type type = Type(node);
    // Extension types are values found at run time and cannot be case labels, hence the chain of
    // tests before the switch.
    if (type == types_.table) return Table(entering);
    if (type == types_.tableRow) return TableRow(node, entering);
    if (type == types_.tableCell) return TableCell(node, entering);
    if (type == types_.strikethrough) {
      out_.append(entering ? "<del>" : "</del>");
      return;
    }
    if (type == types_.defList) {
      Cr();
      out_.append(entering ? "<dl>\n" : "</dl>\n");
      return;
    }
    if (type == types_.defTerm) return DefinitionTerm(node, entering);
    if (type == types_.defDescription) return DefinitionDescription(node, entering);
    // The cases for text, code, raw HTML and breaks do not look at entering, so they rely on the
    // walk reporting such leaves once.
    switch (type) {
      case CMARK_NODE_DOCUMENT:
        break;
      case CMARK_NODE_BLOCK_QUOTE:
        Cr();
        out_.append(entering ? "<blockquote>\n" : "</blockquote>\n");
        break;
      case CMARK_NODE_LIST:
        List(node, entering);
        break;
      case CMARK_NODE_ITEM:
        if (entering) {
          Cr();
          // No newline here: a tight paragraph goes on in the same line, while a block child
          // breaks it with its own Cr, which gives "<li>open" but "<li>\n<p>".
          out_.append("<li>");
        } else {
          out_.append("</li>\n");
        }
        break;
      case CMARK_NODE_HEADING:
        Heading(node, entering);
        break;
      case CMARK_NODE_CODE_BLOCK:
        CodeBlock(node);
        break;
      case CMARK_NODE_HTML_BLOCK:
        Cr();
        // Raw HTML goes out unescaped; the Cr after it adds a newline just when the literal does
        // not end in one.
        out_.append(Literal(node));
        Cr();
        break;
      case CMARK_NODE_CUSTOM_BLOCK:
        Cr();
        out_.append(Str(entering ? cmark_node_get_on_enter(node) : cmark_node_get_on_exit(node)));
        Cr();
        break;
      case CMARK_NODE_THEMATIC_BREAK:
        Cr();
        out_.append("<hr />\n");
        break;
      case CMARK_NODE_PARAGRAPH:
        Paragraph(node, entering);
        break;
      case CMARK_NODE_FOOTNOTE_DEFINITION:
        FootnoteDefinition(node, entering);
        break;
      case CMARK_NODE_TEXT:
        Text(node);
        break;
      case CMARK_NODE_SOFTBREAK:
        if (node != skipBreak_) out_.push_back('\n');
        break;
      case CMARK_NODE_LINEBREAK:
        out_.append("<br />\n");
        break;
      case CMARK_NODE_CODE:
        out_.append("<code>");
        AppendEscapedHtml(out_, Literal(node));
        out_.append("</code>");
        break;
      case CMARK_NODE_HTML_INLINE:
        out_.append(Literal(node));
        break;
      case CMARK_NODE_CUSTOM_INLINE:
        out_.append(Str(entering ? cmark_node_get_on_enter(node) : cmark_node_get_on_exit(node)));
        break;
      case CMARK_NODE_EMPH:
        out_.append(entering ? "<em>" : "</em>");
        break;
      case CMARK_NODE_STRONG:
        out_.append(entering ? "<strong>" : "</strong>");
        break;
      case CMARK_NODE_LINK:
        Link(node, entering);
        break;
      case CMARK_NODE_IMAGE:
        Image(node, entering);
        break;
      case CMARK_NODE_FOOTNOTE_REFERENCE:
        // Without the test an exit event for the same node would write the reference a second
        // time.
        if (entering) FootnoteReference(node);
        break;
      default:
        break;
    }
  }

  // Inside an image: only the text goes into the alt attribute.
  void Plain(cmark_node* node, bool entering) {
    switch (Type(node)) {
      case CMARK_NODE_LINK:
        // Autolinks are tracked here too, so an address inside alt text keeps its straight quotes
        // and hyphens.
        if (entering && IsAutolink(node)) autolink_ = node;
        if (!entering && node == autolink_) autolink_ = nullptr;
        break;
      case CMARK_NODE_TEXT:
        Text(node);
        break;
      case CMARK_NODE_CODE:
      // Tags cannot stand inside an attribute, so inline HTML is escaped and shows up in the alt
      // text as characters.
      case CMARK_NODE_HTML_INLINE:
        AppendEscapedHtml(out_, Literal(node));
        break;
      case CMARK_NODE_LINEBREAK:
      case CMARK_NODE_SOFTBREAK:
        out_.push_back(' ');
        break;
      default:
        break;
    }
  }

  void Text(cmark_node* node) {
    std::string_view text = Literal(node);
    // An autolink's text has to stay equal to its address, and characters the author escaped stay
    // as typed: 5\'8\" comes out as 5'8&quot; with no curly quotes.
    if (autolink_ != nullptr || IsPlainText(node)) return AppendEscapedHtml(out_, text);
    // cmark-gfm rebuilds an unmatched footnote reference whose label spans
    // lines from miscounted columns, which can cut a character in two (and
    // other inline rules may then split that text anywhere).
    if (options_.repairText) {
      // No result from the repair means falling through to the text as it stands.
      if (std::optional<std::string> fixed = RepairUtf8(text)) {
        return AppendTypographic(out_, *fixed, quotes_);
      }
    }
    AppendTypographic(out_, text, quotes_);
  }

  // Starts the text of a block: its plain characters split out, its quotes
  // to be decided.
  void BeginText(cmark_node* block) {
    // Marking goes first because it splits text nodes, and the quotes then begin on the block as
    // it will be written.
    MarkPlainCharacters(block);
    quotes_.Begin(block);
  }

  void List(cmark_node* node, bool entering) {
    bool bullet = cmark_node_get_list_type(node) == CMARK_BULLET_LIST;
    if (!entering) {
      out_.append(bullet ? "</ul>\n" : "</ol>\n");
      return;
    }
    Cr();
    int start = cmark_node_get_list_start(node);
    if (bullet) {
      out_.append("<ul>\n");
    } else if (start == 1) {
      out_.append("<ol>\n");
    } else {
      // Browsers count from 1 by default, so the attribute appears for other starts, 0 included: a
      // list that begins with "3." opens with start="3".
      out_.append("<ol start=\"").append(std::to_string(start)).append("\">\n");
    }
  }

  void Heading(cmark_node* node, bool entering) {
    // Markdown headings have levels 1 to 6, so one digit is enough: level 2 gives '0' + 2, the
    // character '2'. The closing tag needs it as well.
    char level = static_cast<char>('0' + cmark_node_get_heading_level(node));
    if (!entering) {
      out_.append("</h").append(1, level).append(">\n");
      return;
    }
    Cr();
    out_.append("<h").append(1, level).append(" id=\"");
    // ids_ lasts as long as the writer, so ids are unique across the document. Next has to be
    // called once per heading and in document order, or the numbers put on repeated headings would
    // shift.
    out_.append(ids_.Next(RawContent(node)));
    out_.append("\">");
    BeginText(node);
  }

  void CodeBlock(cmark_node* node) {
    Cr();
    std::string_view code = Literal(node);
    std::string_view info = FenceInfoOf(node);
    int length = 0, offset = 0;
    char fenceChar = 0;
    bool fenced = cmark_node_get_fenced(node, &length, &offset, &fenceChar) != 0;
    // Indented code is parsed as if its info were blank, so it gets no language class and no
    // attributes.
    FenceInfo fence = ParseFenceInfo(fenced ? info : "");
    // The highlighter is asked when the block is fenced, a style is set and the fence does not say
    // nohl. If it returns std::nullopt, control falls through to the plain form below.
    if (fenced && options_.highlightStyle && !fence.attrs.nohl) {
      std::optional<std::string> html =
          options_.highlighter(code, fence.lang, *options_.highlightStyle, fence.attrs);
      if (html) {
        out_.append(*html);
        // Remembers where the highlighted markup ends, so that the next Cr adds no newline there.
        noCrAt_ = out_.size();
        return;
      }
    }
    out_.append("<pre><code");
    if (!fence.lang.empty()) {
      out_.append(" class=\"language-");
      AppendEscapedHtml(out_, fence.lang);
      out_.push_back('"');
    }
    out_.push_back('>');
    AppendEscapedHtml(out_, code);
    out_.append("</code></pre>\n");
  }

  // Paragraphs of tight list items and tight definitions go without <p>.
  bool IsTight(cmark_node* paragraph) const {
    cmark_node* parent = Parent(paragraph);
    if (parent == nullptr) return false;
    // A definition carries its own tightness, so it is tested before the list rule.
    if (Type(parent) == types_.defDescription) return DefinitionIsTight(parent);
    cmark_node* grandparent = Parent(parent);
    // The list is consulted just for a paragraph directly inside an item. One in a quote inside a
    // tight item has the item as its grandparent and keeps its <p>.
    return grandparent != nullptr && Type(grandparent) == CMARK_NODE_LIST &&
           cmark_node_get_list_tight(grandparent) != 0;
  }

  void Paragraph(cmark_node* node, bool entering) {
    // Worked out again on exit, and has to agree with the entry, or <p> and </p> would not match.
    bool tight = IsTight(node);
    if (entering) {
      if (!tight) {
        Cr();
        out_.append("<p>");
      }
      MarkPlainCharacters(node);
      // Runs between marking and quotes: the marker is cut from the first text node before the
      // paragraph's quotes begin.
      TaskMarker(node);
      quotes_.Begin(node);
      return;
    }
    cmark_node* parent = Parent(node);
    // In the last paragraph of a footnote the back link goes inside the <p>; FootnoteDefinition
    // covers footnotes that end in another kind of block.
    if (Type(parent) == CMARK_NODE_FOOTNOTE_DEFINITION && cmark_node_next(node) == nullptr) {
      Backlink();
    }
    if (!tight) {
      out_.append("</p>\n");
    } else if (cmark_node_next(node) != nullptr) {
      // A tight paragraph opens without a Cr of its own, so the line is broken here when a sibling
      // follows. The last one runs straight into its closing tag, as in "<li>a</li>".
      Cr();
    }
  }

  // A list item whose first paragraph starts with "[ ]", "[x]" or "[X]"
  // starts with a checkbox; the marker and the space after it are dropped.
  void TaskMarker(cmark_node* paragraph) {
    cmark_node* item = Parent(paragraph);
    if (Type(item) != CMARK_NODE_ITEM || cmark_node_first_child(item) != paragraph) {
      return;
    }
    cmark_node* text = cmark_node_first_child(paragraph);
    if (text == nullptr || Type(text) != CMARK_NODE_TEXT) return;
    std::string_view s = Literal(text);
    // The length test guards the three index reads.
    if (s.size() < 3 || s[0] != '[' || s[2] != ']') return;
    char mark = s[1];
    bool checked = mark == 'x' || mark == 'X';
    if (!checked && !IsTaskSpace(mark)) return;
    // For "[x] done" the scan moves from 3 to 4 and leaves "done"; the checkbox markup brings its
    // own trailing space.
    size_t rest = 3;
    while (rest < s.size() && IsTaskSpace(s[rest])) ++rest;
    out_.append(checked ? "<input checked=\"\" disabled=\"\" type=\"checkbox\" /> "
                        : "<input disabled=\"\" type=\"checkbox\" /> ");
    // When the marker fills its text node and a soft break follows, that break is dropped as well:
    // "[ ]" with "two" on the next line puts both on one line. After a split the next node may be
    // more text, hence the type test.
    if (rest == s.size()) {
      cmark_node* next = cmark_node_next(text);
      if (next != nullptr && Type(next) == CMARK_NODE_SOFTBREAK) skipBreak_ = next;
    }
    // The view points into the literal about to be replaced, so the rest is copied first. Setting
    // it changes the tree: a second write of the same document would find no marker.
    std::string remainder(s.substr(rest));
    cmark_node_set_literal(text, remainder.c_str());
  }

  void Link(cmark_node* node, bool entering) {
    if (!entering) {
      if (node == autolink_) autolink_ = nullptr;
      out_.append("</a>");
      return;
    }
    if (IsAutolink(node)) autolink_ = node;
    out_.append("<a href=\"");
    AppendEscapedHref(out_, UrlOf(node));
    std::string_view title = TitleOf(node);
    if (!title.empty()) {
      // The leading quote closes href; without a title the final quote and bracket do that
      // instead.
      out_.append("\" title=\"");
      AppendEscapedHtml(out_, title);
    }
    out_.append("\">");
  }

  void Image(cmark_node* node, bool entering) {
    if (entering) {
      out_.append("<img src=\"");
      AppendEscapedHref(out_, UrlOf(node));
      out_.append("\" alt=\"");
      // Leaves the alt attribute open. The children go through Plain until this image's exit,
      // which closes it.
      plain_ = node;
      return;
    }
    std::string_view title = TitleOf(node);
    if (!title.empty()) {
      out_.append("\" title=\"");
      AppendEscapedHtml(out_, title);
    }
    out_.append("\" />");
  }

  void FootnoteDefinition(cmark_node* node, bool entering) {
    if (entering) {
      if (footnotes_ == 0) {
        Cr();
        out_.append(kFootnotesStart);
      }
      // Numbers follow the order of the definitions in the tree, so the links hold just as long as
      // that is the order of first reference, in which cmark-gfm puts them.
      ++footnotes_;
      out_.append("<li id=\"fn:").append(std::to_string(footnotes_));
      out_.append("\" role=\"doc-endnote\">\n");
      return;
    }
    cmark_node* last = cmark_node_last_child(node);
    // A footnote that ends in, say, a code block has no final paragraph to hold the back link, so
    // it goes before </li>.
    if (last == nullptr || Type(last) != CMARK_NODE_PARAGRAPH) Backlink();
    out_.append("</li>\n");
  }

  void Backlink() {
    // Uses the current count, so it has to be called while its own definition is still open.
    std::string n = std::to_string(footnotes_);
    out_.append("&#160;<a href=\"#fnref:").append(n);
    out_.append("\" class=\"footnote-backref\" role=\"doc-backlink\">&#x21a9;&#xfe0e;</a>");
  }

  void FootnoteReference(cmark_node* node) {
    std::string_view n = Literal(node);  // the number given by first reference
    out_.append("<sup id=\"fnref:").append(n).append("\"><a href=\"#fn:").append(n);
    out_.append("\" class=\"footnote-ref\" role=\"doc-noteref\">").append(n).append("</a></sup>");
  }

  void Table(bool entering) {
    if (entering) {
      Cr();
      out_.append("<table>\n");
      // Cells hold inline content, so tables do not nest and one flag is enough.
      inBody_ = false;
      return;
    }
    // A table with just a header row never opened <tbody>, so there is nothing to close.
    if (inBody_) out_.append("</tbody>\n");
    out_.append("</table>\n");
  }

  void TableRow(cmark_node* row, bool entering) {
    bool header = cmark_gfm_extensions_get_table_row_is_header(row) != 0;
    if (!entering) {
      out_.append(header ? "</tr>\n</thead>\n" : "</tr>\n");
      return;
    }
    Cr();
    if (header) {
      out_.append("<thead>\n");
    } else if (!inBody_) {
      // The first row that is not a header opens the body; the flag keeps later rows from opening
      // it again.
      out_.append("<tbody>\n");
      inBody_ = true;
    }
    out_.append("<tr>\n");
    // Counts the cells of this row, as the index into the table's alignments.
    cell_ = 0;
  }

  void TableCell(cmark_node* cell, bool entering) {
    cmark_node* row = Parent(cell);
    bool header = cmark_gfm_extensions_get_table_row_is_header(row) != 0;
    if (!entering) {
      out_.append(header ? "</th>\n" : "</td>\n");
      ++cell_;
      return;
    }
    cmark_node* table = Parent(row);
    uint16_t columns = cmark_gfm_extensions_get_table_columns(table);
    const uint8_t* aligns = cmark_gfm_extensions_get_table_alignments(table);
    out_.append(header ? "<th" : "<td");
    // The index is checked against the column count before the read. A column without an alignment
    // matches no case and gets no attribute.
    if (aligns != nullptr && cell_ < columns) {
      switch (aligns[cell_]) {
        case 'l':
          out_.append(" align=\"left\"");
          break;
        case 'c':
          out_.append(" align=\"center\"");
          break;
        case 'r':
          out_.append(" align=\"right\"");
          break;
      }
    }
    out_.push_back('>');
    BeginText(cell);
  }

  void DefinitionTerm(cmark_node* node, bool entering) {
    if (!entering) {
      out_.append("</dt>\n");
      return;
    }
    Cr();
    out_.append("<dt>");
    BeginText(node);
  }

  void DefinitionDescription(cmark_node* node, bool entering) {
    if (!entering) {
      out_.append("</dd>\n");
      return;
    }
    Cr();
    // A tight definition's text follows on the same line; a loose one starts its blocks on the
    // next.
    out_.append(DefinitionIsTight(node) ? "<dd>" : "<dd>\n");
  }

  // Options and output are held by reference and have to outlive the writer.
  const HtmlOptions& options_;
  const ExtensionNodeTypes& types_;
  std::string& out_;
  HeadingIds ids_;
  QuoteMarks quotes_;
  cmark_node* plain_ = nullptr;      // the image whose alt text is being written
  cmark_node* skipBreak_ = nullptr;  // a line break eaten by a task marker
  cmark_node* autolink_ = nullptr;   // the link whose text is its destination
  // No string reaches this size, so at the start no position is exempt from Cr.
  size_t noCrAt_ = std::string::npos;
  int footnotes_ = 0;
  bool inBody_ = false;
  unsigned cell_ = 0;
};

}  // namespace

void WriteHtml(cmark_node* root, const HtmlOptions& options, std::string& out) {
  // A new writer for each call, so heading ids and footnote numbers start afresh. The output is
  // appended to, not cleared.
  HtmlWriter(options, out).Write(root);
}

}  // namespace kelvara::render
