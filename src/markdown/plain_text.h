// Characters the author kept plain: a quote, hyphen, period or angle bracket
// written escaped (`\"`) or as a character reference (`&quot;`) is text, not
// typography. The parser resolves both before we see the text, so they are
// found again in the block's source.
#pragma once

#include <cmark-gfm.h>

namespace kelvara::render {

// Splits every such character of the text nodes of `block` (a paragraph,
// heading, table cell or term) into a text node of its own, marked plain.
// Done once per block, before its text is read; the tree must be parsed with
// source positions (each text node records where its source starts).
void MarkPlainCharacters(cmark_node* block);

// Whether a text node holds characters to write as they are.
bool IsPlainText(const cmark_node* text);

}  // namespace kelvara::render
