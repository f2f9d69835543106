// Settings of the environment through the binary: one rule for every value
// that cannot be used. TOLX stops at start with one line per such setting
// and exit code 255, before any file is touched; good values go through.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace tolx {
namespace {

TEST(Settings, AValueThatCannotBeUsedStopsTolxAtStart) {
  test::TempDir dir;
  test::write_bytes(dir.file("A.DAT"), e2e::big_data_file(10));
  struct Case {
    std::vector<std::string> env;
    std::string err;  // empty: the run converts
  };
  const std::vector<Case> cases = {
      {{"TOLX_THREADS=0"}, "tolx: TOLX_THREADS: \"0\" cannot be used (1 to 64)\n"},
      {{"TOLX_THREADS=65"}, "tolx: TOLX_THREADS: \"65\" cannot be used (1 to 64)\n"},
      {{"TOLX_THREADS=four"}, "tolx: TOLX_THREADS: \"four\" cannot be used (1 to 64)\n"},
      {{"TOLX_POOL_SIZE=12Q"},
       "tolx: TOLX_POOL_SIZE: \"12Q\" cannot be used (bytes, or a number with K or M, up to "
       "4095M)\n"},
      {{"TOLX_OWNER_KEY=0x10000"},
       "tolx: TOLX_OWNER_KEY: \"0x10000\" cannot be used (0 to 65535, decimal or 0x hex)\n"},
      {{"TOLX_STRICT=yes"}, "tolx: TOLX_STRICT: \"yes\" cannot be used (1 or 0)\n"},
      {{"TOLX_CSV_SEPARATOR=\""},
       "tolx: TOLX_CSV_SEPARATOR: \"\"\" cannot be used (one character other than a double quote "
       "or a line end, or tab)\n"},
      {{"TOLX_CSV_SEPARATOR=\n"},
       "tolx: TOLX_CSV_SEPARATOR: \"\n\" cannot be used (one character other than a double "
       "quote or a line end, or tab)\n"},
      {{"TOLX_DELIMITER=ab"},
       "tolx: TOLX_DELIMITER: \"ab\" cannot be used (one character, not a line end)\n"},
      {{"TOLX_DELIMITER=;", "TOLX_SEPARATOR=;"},
       "tolx: TOLX_SEPARATOR: \";\" cannot be used (a character other than the delimiter)\n"},
      {{"TOLX_THREADS=0", "TOLX_OWNER_KEY=x"},
       "tolx: TOLX_THREADS: \"0\" cannot be used (1 to 64)\n"
       "tolx: TOLX_OWNER_KEY: \"x\" cannot be used (0 to 65535, decimal or 0x hex)\n"},
      {{"TOLX_THREADS=64", "TOLX_POOL_SIZE=8M", "TOLX_OWNER_KEY=0x5A3C", "TOLX_STRICT=0",
        "TOLX_CSV_SEPARATOR=tab", "TOLX_DELIMITER='"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env[0]);
    const test::RunResult r =
        test::run_tolx({"T=TOLVANE", "I=A.DAT", "O=CSV", "F=OUT.CSV"}, dir.path(), c.env);
    EXPECT_EQ(r.exit_code, c.err.empty() ? 0 : 255) << r.err;
    if (c.err.empty()) {
      EXPECT_TRUE(test::exists(dir.file("OUT.CSV")));
    } else {
      EXPECT_EQ(r.err, c.err);
      EXPECT_FALSE(test::exists(dir.file("OUT.CSV")));
    }
  }
}

// Start-up looks the control files up by name in each PATH directory; it
// never reads a directory through (a PATH of large directories would cost
// seconds). Seen through strace where it is installed.
TEST(Settings, ControlFilesAreLookedUpWithoutReadingPathDirectories) {
  if (!test::have_program("strace")) GTEST_SKIP() << "strace is not installed";
  test::TempDir dir;
  const std::string big = dir.file("bin");
  std::filesystem::create_directory(big);
  for (int i = 0; i < 50; ++i) test::write_text(big + "/tool" + std::to_string(i), "");
  const std::string found = dir.file("ctl");
  std::filesystem::create_directory(found);
  test::write_bytes(found + "/options.ctl", {0x86, 0xA7, 0, 0, 1, 2, 3});
  test::write_bytes(dir.file("A.DAT"), e2e::big_data_file(10));
  std::string strace = test::run_shell("command -v strace").out;
  while (!strace.empty() && strace.back() == '\n') strace.pop_back();
  const test::RunResult r =
      test::run_shell("ASAN_OPTIONS=detect_leaks=0 PATH='" + big + ":" + found + "' '" + strace +
                          "' -f -e trace=openat -o trace.txt '" + test::tolx_binary() +
                          "' T=TOLVANE I=A.DAT O=CSV F=OUT.CSV",
                      dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string trace = test::read_text(dir.file("trace.txt"));
  EXPECT_EQ(trace.find("\"" + big + "\", O_RDONLY|O_NONBLOCK|O_CLOEXEC|O_DIRECTORY"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find(found + "/options.ctl"), std::string::npos) << trace;
}

}  // namespace
}  // namespace tolx
