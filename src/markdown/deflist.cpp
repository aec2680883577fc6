#include "markdown/deflist.h"

// The parser's node layout (flags, raw content, the list data a description
// reuses for its indentation) is only reachable through the internal headers.
#include <cmark-gfm/node.h>

#include <string>
#include <string_view>
#include <vector>

namespace kelvara::render {
namespace {

DefinitionListTypes types;

// Marks a document in which lists were made (as its root's user data), so
// that documents without any skip the pass that tidies them.
char madeLists;

void MarkDocument(cmark_node* node) {
  while (node->parent != nullptr) node = node->parent;
  cmark_node_set_user_data(node, &madeLists);
}

bool IsSpaceOrTab(unsigned char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(unsigned char c) { return c == '\n' || c == '\r'; }

bool IsType(const cmark_node* node, cmark_node_type type) {
  return node != nullptr && node->type == type;
}

// Whether a blank line came after `node`, looking down its last children.
bool EndsWithBlankLine(const cmark_node* node) {
  for (; node != nullptr; node = node->last_child) {
    if (node->flags & CMARK_NODE__LAST_LINE_BLANK) return true;
  }
  return false;
}

cmark_node* NewTerm(cmark_syntax_extension* ext, cmark_node* like, std::string_view line,
                    int lineNo) {
  cmark_node* term = cmark_node_new_with_mem(types.term, cmark_node_mem(like));
  cmark_node_set_syntax_extension(term, ext);
  std::string text(line);
  cmark_node_set_string_content(term, text.c_str());
  term->start_line = term->end_line = lineNo;
  term->start_column = like->start_column;
  return term;
}

// The non-empty lines of a paragraph's raw text.
std::vector<std::string_view> TermLines(std::string_view content) {
  std::vector<std::string_view> lines;
  while (!content.empty()) {
    size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    content.remove_prefix(end + 1);
  }
  return lines;
}

// Turns a paragraph into a definition list holding one term per line.
cmark_node* ParagraphToList(cmark_syntax_extension* ext, cmark_node* para) {
  std::string content(reinterpret_cast<const char*>(para->content.ptr), para->content.size);
  if (!cmark_node_set_type(para, types.list)) return nullptr;
  cmark_node_set_syntax_extension(para, ext);
  cmark_node_set_string_content(para, "");
  MarkDocument(para);
  // A closed paragraph is reopened; the blank line that closed it belongs to
  // the terms, not to the list.
  para->flags |= CMARK_NODE__OPEN;
  para->flags &= ~(CMARK_NODE__LAST_LINE_BLANK | CMARK_NODE__LAST_LINE_CHECKED);
  int lineNo = para->start_line;
  for (std::string_view line : TermLines(content)) {
    cmark_node_append_child(para, NewTerm(ext, para, line, lineNo++));
  }
  return para;
}

// Turns a paragraph that already sits in a definition list into its terms.
bool ParagraphToTerms(cmark_syntax_extension* ext, cmark_node* para) {
  std::string content(reinterpret_cast<const char*>(para->content.ptr), para->content.size);
  std::vector<std::string_view> lines = TermLines(content);
  if (lines.empty() || !cmark_node_set_type(para, types.term)) return false;
  cmark_node_set_syntax_extension(para, ext);
  std::string first(lines[0]);
  cmark_node_set_string_content(para, first.c_str());
  para->flags &= ~CMARK_NODE__OPEN;
  cmark_node* anchor = para;
  for (size_t i = 1; i < lines.size(); ++i) {
    cmark_node* term = NewTerm(ext, para, lines[i], para->start_line + static_cast<int>(i));
    cmark_node_insert_after(anchor, term);
    anchor = term;
  }
  return true;
}

// Finds or makes the list that the description on this line belongs to.
// (list, tight) or (nullptr, _) when the line starts no description.
cmark_node* ListFor(cmark_syntax_extension* ext, cmark_node* container, bool* tight) {
  if (IsType(container, CMARK_NODE_PARAGRAPH)) {
    // The paragraph is still open: its lines are terms, with no blank line
    // between them and the definition.
    *tight = true;
    cmark_node* parent = container->parent;
    if (IsType(parent, types.list)) return ParagraphToTerms(ext, container) ? parent : nullptr;
    return ParagraphToList(ext, container);
  }
  cmark_node* last = container->last_child;
  *tight = false;
  if (IsType(container, types.list)) {
    if (IsType(last, types.description)) {
      *tight = !EndsWithBlankLine(last);
      return container;
    }
    if (IsType(last, CMARK_NODE_PARAGRAPH)) {
      return ParagraphToTerms(ext, last) ? container : nullptr;
    }
    return nullptr;
  }
  // A closed paragraph right before this line was ended by a blank line.
  if (!IsType(last, CMARK_NODE_PARAGRAPH)) return nullptr;
  return ParagraphToList(ext, last);
}

cmark_node* TryOpen(cmark_syntax_extension* ext, int indented, cmark_parser* parser,
                    cmark_node* container, unsigned char* input, int len) {
  if (indented) return nullptr;
  int pos = cmark_parser_get_first_nonspace(parser);
  if (pos + 1 >= len || input[pos] != ':' || !IsSpaceOrTab(input[pos + 1])) return nullptr;
  int rest = pos + 1;
  while (rest < len && IsSpaceOrTab(input[rest])) ++rest;
  if (rest >= len || IsLineEnd(input[rest])) return nullptr;

  bool tight = false;
  cmark_node* list = ListFor(ext, container, &tight);
  if (list == nullptr) return nullptr;

  int markerOffset = cmark_parser_get_indent(parser);
  char* line = reinterpret_cast<char*>(input);
  cmark_parser_advance_offset(parser, line, pos + 1 - cmark_parser_get_offset(parser), 0);
  int column = cmark_parser_get_column(parser);
  while (IsSpaceOrTab(input[cmark_parser_get_offset(parser)]) &&
         cmark_parser_get_column(parser) - column < 4) {
    cmark_parser_advance_offset(parser, line, 1, 1);
  }
  cmark_node* description = cmark_parser_add_child(parser, list, types.description, pos + 1);
  cmark_node_set_syntax_extension(description, ext);
  description->as.list.marker_offset = markerOffset;
  description->as.list.padding = 1 + cmark_parser_get_column(parser) - column;
  description->as.list.tight = tight;
  return description;
}

int Matches(cmark_syntax_extension*, cmark_parser* parser, unsigned char* input, int,
            cmark_node* container) {
  // A list stays open until a block it cannot hold ends it; paragraphs that
  // turn out not to be terms are moved out of it afterwards.
  if (IsType(container, types.list)) return 1;
  if (!IsType(container, types.description)) return 0;
  char* line = reinterpret_cast<char*>(input);
  int need = container->as.list.marker_offset + container->as.list.padding;
  if (cmark_parser_get_indent(parser) >= need) {
    cmark_parser_advance_offset(parser, line, need, 1);
    return 1;
  }
  if (cmark_parser_is_blank(parser) && container->first_child != nullptr) {
    cmark_parser_advance_offset(
        parser, line, cmark_parser_get_first_nonspace(parser) - cmark_parser_get_offset(parser), 0);
    return 1;
  }
  return 0;
}

int CanContain(cmark_syntax_extension*, cmark_node* node, cmark_node_type child) {
  if (IsType(node, types.term)) return CMARK_NODE_TYPE_INLINE_P(child);
  return CMARK_NODE_TYPE_BLOCK_P(child) && child != CMARK_NODE_ITEM;
}

int ContainsInlines(cmark_syntax_extension*, cmark_node* node) { return IsType(node, types.term); }

const char* TypeString(cmark_syntax_extension*, cmark_node* node) {
  if (IsType(node, types.list)) return "definition_list";
  if (IsType(node, types.term)) return "definition_term";
  if (IsType(node, types.description)) return "definition_description";
  return "<unknown>";
}

bool IsListPart(const cmark_node* node) {
  return IsType(node, types.term) || IsType(node, types.description);
}

// Moves every child that is neither a term nor a description out of the
// list, splitting it where such children stood.
void SplitList(cmark_syntax_extension* ext, cmark_node* list) {
  std::vector<cmark_node*> children;
  for (cmark_node* c = list->first_child; c != nullptr; c = c->next) children.push_back(c);
  bool clean = true;
  for (cmark_node* c : children) clean = clean && IsListPart(c);
  if (clean) return;

  for (cmark_node* c : children) cmark_node_unlink(c);
  cmark_node* anchor = list;
  cmark_node* current = list;
  for (cmark_node* c : children) {
    if (IsListPart(c)) {
      if (current == nullptr) {
        current = cmark_node_new_with_mem(types.list, cmark_node_mem(list));
        cmark_node_set_syntax_extension(current, ext);
        cmark_node_insert_after(anchor, current);
        anchor = current;
      }
      cmark_node_append_child(current, c);
    } else {
      cmark_node_insert_after(anchor, c);
      anchor = c;
      current = nullptr;
    }
  }
}

cmark_node* Postprocess(cmark_syntax_extension* ext, cmark_parser*, cmark_node* root) {
  if (cmark_node_get_user_data(root) != &madeLists) return nullptr;
  cmark_node_set_user_data(root, nullptr);
  std::vector<cmark_node*> lists;
  cmark_iter* iter = cmark_iter_new(root);
  cmark_event_type ev;
  while ((ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
    cmark_node* node = cmark_iter_get_node(iter);
    if (ev == CMARK_EVENT_ENTER && IsType(node, types.list)) lists.push_back(node);
  }
  cmark_iter_free(iter);
  for (cmark_node* list : lists) SplitList(ext, list);
  return nullptr;
}

cmark_syntax_extension* MakeExtension() {
  cmark_syntax_extension* ext = cmark_syntax_extension_new("definition_list");
  types.list = cmark_syntax_extension_add_node(0);
  types.term = cmark_syntax_extension_add_node(0);
  types.description = cmark_syntax_extension_add_node(0);
  cmark_syntax_extension_set_open_block_func(ext, TryOpen);
  cmark_syntax_extension_set_match_block_func(ext, Matches);
  cmark_syntax_extension_set_can_contain_func(ext, CanContain);
  cmark_syntax_extension_set_contains_inlines_func(ext, ContainsInlines);
  cmark_syntax_extension_set_get_type_string_func(ext, TypeString);
  cmark_syntax_extension_set_postprocess_func(ext, Postprocess);
  return ext;
}

}  // namespace

cmark_syntax_extension* DefinitionListExtension() {
  static cmark_syntax_extension* const ext = MakeExtension();
  return ext;
}

const DefinitionListTypes& DefinitionListNodeTypes() { return types; }

bool DefinitionIsTight(cmark_node* description) { return description->as.list.tight; }

}  // namespace kelvara::render
