// Definition lists as a cmark-gfm block extension:
//
//   Term 1
//   Term 2
//   :   Definition, tight when no blank line comes before it
//
//   :   Another definition, loose (its paragraphs keep <p>)
//
// The lines of the paragraph right before a ": " line become the terms.
#pragma once

#include <cmark-gfm-extension_api.h>

namespace kelvara::render {

struct DefinitionListTypes {
  cmark_node_type list;
  cmark_node_type term;
  cmark_node_type description;
};

// The extension, made on the first call and shared by every parser since.
cmark_syntax_extension* DefinitionListExtension();
// Node types of the extension; valid once DefinitionListExtension() ran.
const DefinitionListTypes& DefinitionListNodeTypes();
// True when the description was not preceded by a blank line.
bool DefinitionIsTight(cmark_node* description);

}  // namespace kelvara::render
