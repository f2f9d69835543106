/*
 * Checks that procedures run last added first, each once, even when one starts a nested run or
 * adds another while running.
 */
#include "runtime/exit_procedures.h"

#include <gtest/gtest.h>

#include <string>

namespace tolx {
namespace {

TEST(ExitProcedures, RunLastFirstAndEachOnce) {
  ExitProcedures exits;
  std::string log;
  exits.add([&] { log += 'a'; });
  // An empty procedure is accepted and leaves no trace in the log.
  exits.add({});
  exits.add([&] {
    log += 'b';
    exits.run_all();  // an exit procedure that ends the program again
    exits.add([&] { log += 'd'; });
  });
  exits.add([&] { log += 'c'; });
  exits.run_all();
  EXPECT_EQ(log, "cbad") << "the nested run takes the rest; what b added runs last";
  EXPECT_EQ(exits.size(), 0u);
  exits.run_all();
  EXPECT_EQ(log, "cbad");
}

}  // namespace
}  // namespace tolx
