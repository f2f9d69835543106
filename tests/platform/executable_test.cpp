// The directory of the running program, whatever the current directory.
#include "platform/executable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace tolx {
namespace {

TEST(ExecutableDirectoryTest, NamesTheDirectoryHoldingThisProgram) {
  const std::string dir = executable_directory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.front(), '/');
  EXPECT_NE(dir.back(), '/');
  EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/platform_tests")) << dir;

  test::TempDir elsewhere;
  test::ChangeDir cd(elsewhere.path());
  EXPECT_EQ(executable_directory(), dir);
}

}  // namespace
}  // namespace tolx
