// Writes the manual page and the bash completion at build time:
// kelvara_docgen man|bash-completion OUTPUT
#include <cstdio>
#include <string>

#include "cli/manual.h"

// Wrong arguments give status 2 before the output file is touched; a failure to write it gives 1.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s man|bash-completion OUTPUT\n", argv[0]);
    return 2;
  }
  std::string what = argv[1];
  std::string text;
  if (what == "man") {
    text = kelvara::cli::ManualPage();
  } else if (what == "bash-completion") {
    text = kelvara::cli::BashCompletion();
  } else {
    std::fprintf(stderr, "unknown output: %s\n", argv[1]);
    return 2;
  }
  std::FILE* out = std::fopen(argv[2], "w");
  // The close is checked too, since buffered text may reach the disk only then and a full disk can
  // show up this late.
  if (!out || std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fclose(out)) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
