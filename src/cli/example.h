// The example site written by --init: a configuration, a Makefile, a template
// file, a main page, one post, an Atom feed and a stylesheet.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvara {

struct ExampleFile {
  std::string_view name;  // relative to the target directory
  std::string_view text;  // written without its leading white space
};

// The example files in the order they are written.
std::span<const ExampleFile> ExampleFiles();

// Writes every example file into `dir`, creating directories as needed and
// overwriting files that are there; other files are left alone. A file that
// cannot be written does not stop the others; the first such error is
// returned.
Error WriteExample(const std::string& dir);

// Writes `text` without its leading white space to `dir`/`name` (mode 0644
// before the umask), creating the missing directories (0755). A symbolic link
// at that path is not followed.
Error WriteFile(const std::string& dir, std::string_view name, std::string_view text);

}  // namespace kelvara
