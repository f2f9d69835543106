// What a script reads when a run fails: each error line names the file it
// concerns and, where the host gave one, the reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/tmpfs_mount.h"

namespace tolx {
namespace {

using test::run_tolx;
using test::TempDir;

TEST(Messages, AFullDiskIsNamedWithTheHostsReason) {
  test::TmpfsMount disk("size=4k");
  if (!disk.mounted()) GTEST_SKIP() << "mounting needs root";
  TempDir dir;
  // More records than 4 KiB of dBase III rows hold.
  test::TolvaneFile big = e2e::every_type_file();
  const auto rows = big.records;
  for (int k = 0; k < 60; ++k) big.records.insert(big.records.end(), rows.begin(), rows.end());
  test::write_tolvane(dir.file("BIG.DAT"), big);
  const test::RunResult r = run_tolx(
      {"T=TOLVANE", "I=BIG.DAT", "O=DBASEIII", "F=" + disk.path() + "/OUT.DBF"}, dir.path());
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(r.err, "tolx: " + disk.path() +
                       "/OUT.DBF: Unable to create dBaseIII file: No space left on device\n");
}

}  // namespace
}  // namespace tolx

namespace tolx {
namespace {

// A pool that cannot be had: the start-up message and exit code 255, before
// any screen or file is touched.
TEST(Messages, NoMemoryForThePoolEndsAtStartUp) {
  TempDir dir;
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator refuses the arena; let it say so by a null.
  const std::string limit = "ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=1000 ";
#else
  const std::string limit = "ulimit -v 400000; ";
#endif
  const test::RunResult r = test::run_shell(
      limit + "TOLX_POOL_SIZE=4000M '" + test::tolx_binary() + "' T=DBASE I=X.DBF F=X.DAT /V",
      dir.path());
  EXPECT_EQ(r.exit_code, 255) << r.err;
  EXPECT_EQ(r.out, "\r\nNot enough memory to run\r\n");
  EXPECT_FALSE(test::exists(dir.file("X.DAT")));
}

}  // namespace
}  // namespace tolx

namespace tolx {
namespace {

// TOLX_STRICT=1 makes the cut a failure: the line that tells it, the
// refusal, exit code 5 and no table; an existing table stays as it was.
TEST(Messages, StrictModeRefusesACutAndLeavesNoOutput) {
  TempDir dir;
  test::write_tolvane(dir.file("A.DAT"), e2e::every_type_file());
  const std::vector<std::string> args = {"T=TOLVANE", "I=A.DAT", "O=DBASEIII", "F=OUT.DBF"};
  const test::RunResult r = run_tolx(args, dir.path(), {"TOLX_STRICT=1"});
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(r.err,
            "tolx: OUT.DBF: 2 array elements after the first left out (first: SCORE)\n"
            "tolx: OUT.DBF: Conversion refused: it would cut data\n");
  EXPECT_FALSE(test::exists(dir.file("OUT.DBF")));
  // Without the setting the same run converts and says what it cut.
  EXPECT_EQ(run_tolx(args, dir.path()).exit_code, 0);
  EXPECT_TRUE(test::exists(dir.file("OUT.DBF")));
}

}  // namespace
}  // namespace tolx
