// Which templates can be run for many pages at once: the functions and page
// methods whose answer depends on the order pages are processed in.
#pragma once

#include "site/processor.h"
#include "template/exec.h"
#include "template/reach.h"

namespace kelvara {

// kNone when what the template reaches answers the same whatever was
// processed before (headers, addresses, lists, pure text functions, its own
// page's text); kSiteOrder when it reads another page's text or processed
// state, remembers, or runs programs; kAllInOrder when it edits headers,
// which every other page's listings read.
OrderNeed OrderNeedOf(const tmpl::Reach& reach);

// Splits long ranges of pages processed side by side: bodies that call only
// pure functions and read only headers, addresses, lists and dates, on the
// pool's threads.
const tmpl::RangeSplitter& PageRangeSplitter();

}  // namespace kelvara
