// Removing an output the last build wrote and no page produces any more,
// without ever leaving the output directory or following a link.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fs.h"
#include "site/build_record.h"

namespace kelvara {

enum class Removal {
  kRemoved,  // removed, with the directories it left empty
  kGone,     // nothing there any more
  kLeft,     // something else is there now (a directory, another kind): not ours
};

// Removes `rel` (a clean relative path, see BuildRecord::ValidOutputPath)
// beneath the output tree when it is of `kind`; no link on the way is
// followed. Then removes the directories beneath its root it leaves empty.
Result<Removal> RemoveOutput(const OutTree& out, std::string_view rel, BuildRecord::Kind kind);

// What RemoveOutput would do now, removing nothing: kRemoved, or the error
// it would meet when the directory holding `rel` cannot be written.
Result<Removal> CheckRemoval(const OutTree& out, std::string_view rel, BuildRecord::Kind kind);

}  // namespace kelvara
