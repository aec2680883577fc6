/*
 * Checks that lines are kept only while a collection is open, whichever thread notes them, and
 * that neither a nested collection nor an earlier one disturbs the current list.
 */
#include "base/error_lines.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/utils.h"

namespace kelvara {
namespace {

TEST(ErrorLines, GathersLinesFromEveryThreadOnlyWhileOpen) {
  std::string printed;
  CapturePrint capture(printed);
  errhandle(Error("before"));  // no collection yet
  ErrorLines errors;
  EXPECT_TRUE(errors.Empty());
  errhandle(Error("a.md: line 3: bad\nsecond line of the same message"));
  // Joined at once, so the worker's line has a fixed place in the expected order.
  std::thread([] { errhandle(Error("from a worker")); }).join();
  {
    ErrorLines inner;  // nested: the outer collection keeps everything
    errhandle(Error("inner"));
  }
  EXPECT_EQ(errors.Lines(),
            (std::vector<std::string>{"Error: a.md: line 3: bad\nsecond line of the same message",
                                      "Error: from a worker", "Error: inner"}));
}

TEST(ErrorLines, ANewCollectionStartsEmpty) {
  {
    ErrorLines first;
    NoteErrorLine("Fatal error: x\n");
  }
  NoteErrorLine("Error: between\n");
  // Neither line may show: the first was cleared with its collection, the second found none open.
  ErrorLines second;
  EXPECT_TRUE(second.Empty());
}

}  // namespace
}  // namespace kelvara
