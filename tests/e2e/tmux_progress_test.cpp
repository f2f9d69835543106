// The progress of a long batch conversion in a real terminal under tmux:
// records done of the total and the percentage on standard error when the
// standard output is not the screen, on the message line when it is, and
// nothing of it in quiet mode or without a terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/tmux_session.h"

namespace tolx {
namespace {

using test::TempDir;
using test::TmuxSession;

// Records enough for an export of well over a second on one thread.
constexpr std::uint32_t kRecords = 6000000;

// The first pane row that holds text, or "" when none does.
std::string shown_line(TmuxSession& s) {
  for (const std::string& row : s.capture())
    if (row.find_first_not_of(' ') != std::string::npos) return row;
  return {};
}

struct ProgressFolder {
  ProgressFolder() { test::write_bytes(dir.file("BIG.DAT"), e2e::big_data_file(kRecords)); }
  std::vector<std::string> shell(const std::string& command) const {
    return {"/bin/sh", "-c", "TOLX_THREADS=1 '" + test::tolx_binary() + "' " + command};
  }
  TempDir dir;
};

// The line "tolx: Converting record #N of 6000000 (P%)" on standard error,
// replaced in place, and gone when the conversion ends.
TEST(TmuxProgress, StandardErrorShowsRecordsOfTheTotalWhenTheOutputIsNoScreen) {
  TOLX_REQUIRE_TOOL(test::tmux_available(), "tmux 3.3 or later");
  ProgressFolder f;
  TmuxSession s(f.shell("T=TOLVANE I=BIG.DAT O=DIF F=- > OUT.DIF"), f.dir.path());
  ASSERT_TRUE(s.started()) << s.error();
  ASSERT_TRUE(s.wait_for(" of 6000000 (", std::chrono::seconds(60))) << s.dump();
  const std::string line = shown_line(s);
  EXPECT_EQ(line.rfind("tolx: Converting record #", 0), 0u) << line;
  EXPECT_NE(line.find("%)"), std::string::npos) << line;
  EXPECT_EQ(s.wait_until_exit(std::chrono::seconds(120)), std::optional<int>(0)) << s.dump();
  // The line is taken away: nothing is left on the screen.
  EXPECT_EQ(shown_line(s), "") << s.dump();
}

// On the screen (batch mode with the standard output a terminal) the
// message line carries the total; in quiet mode nothing shows at all.
TEST(TmuxProgress, TheScreenShowsTheTotalAndQuietModeNothing) {
  TOLX_REQUIRE_TOOL(test::tmux_available(), "tmux 3.3 or later");
  ProgressFolder f;
  {
    TmuxSession s(f.shell("T=TOLVANE I=BIG.DAT O=DIF F=OUT.DIF"), f.dir.path());
    ASSERT_TRUE(s.started()) << s.error();
    ASSERT_TRUE(s.wait_for(" of 6000000 (", std::chrono::seconds(60))) << s.dump();
    const std::vector<std::string> rows = s.capture();
    ASSERT_GE(rows.size(), 7u);
    EXPECT_NE(rows[6].find("Converting record #"), std::string::npos) << s.dump();
    EXPECT_EQ(s.wait_until_exit(std::chrono::seconds(120)), std::optional<int>(0)) << s.dump();
  }
  {
    TmuxSession s(f.shell("T=TOLVANE I=BIG.DAT O=DIF F=QUIET.DIF /V > /dev/null"), f.dir.path());
    ASSERT_TRUE(s.started()) << s.error();
    // Watched while it runs: the pane stays empty.
    std::string seen;
    for (int i = 0; i < 40 && !test::exists(f.dir.file("QUIET.DIF")); ++i) {
      seen += shown_line(s);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(s.wait_until_exit(std::chrono::seconds(120)), std::optional<int>(0)) << s.dump();
    seen += shown_line(s);
    EXPECT_EQ(seen, "") << s.dump();
  }
  // Without a terminal: no progress in what standard error gets.
  const test::RunResult r = test::run_tolx({"T=TOLVANE", "I=BIG.DAT", "O=DIF", "F=PLAIN.DIF"},
                                           f.dir.path(), {"TOLX_THREADS=1"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace tolx
