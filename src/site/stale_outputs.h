// Removing an output the last build wrote and no page produces any more,
// without ever leaving the output directory or following a link.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "site/build_record.h"

namespace kelvara {

enum class Removal {
  kRemoved,  // removed, with the directories it left empty
  kGone,     // nothing there any more
  kLeft,     // something else is there now (a directory, another kind): not ours
};

// Removes `rel` (a clean relative path, see BuildRecord::ValidOutputPath)
// below the directory `root` when it is of `kind`; no link on the way is
// followed. Then removes the directories below `root` it leaves empty.
Result<Removal> RemoveOutput(const std::string& root, std::string_view rel, BuildRecord::Kind kind);

}  // namespace kelvara
