// The terminal harness itself, proved on small shell programs: typed text
// and named keys reach the program as a terminal sends them, the screen reads
// back with its colours, the exit status and the terminal settings survive
// the program, a resize reaches it, and nothing outlives the session.
#include "support/tmux_session.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace tolx {
namespace {

using test::TempDir;
using test::TmuxOptions;
using test::TmuxSession;
namespace ansi = test::ansi;

#define REQUIRE_TMUX() TOLX_REQUIRE_TOOL(test::tmux_available(), "tmux 3.3 or later")

std::vector<std::string> shell(const std::string& script) { return {"/bin/sh", "-c", script}; }

TEST(TmuxSession, EchoesTypedLinesAndEndsWithTheProgramsStatus) {
  REQUIRE_TMUX();
  TempDir dir;
  TmuxOptions options;
  const char* path = std::getenv("PATH");
  options.env = {"EXTRA=x y", "PATH=" + dir.path() + ":" + (path != nullptr ? path : "/bin")};
  options.term = "screen";
  TmuxSession s(shell("echo \"ready in $(pwd) as $TERM $LC_ALL $EXTRA\"; "
                      "while IFS= read -r line; do "
                      "[ \"$line\" = quit ] && { echo \"${PATH%%:*}\"; exit 7; }; "
                      "echo \"got:$line\"; done"),
                dir.path(), options);
  ASSERT_TRUE(s.started()) << s.error();
  ASSERT_TRUE(s.wait_for("ready in " + dir.path() + " as screen C.UTF-8 x y")) << s.dump();
  EXPECT_EQ(s.exit_status(), std::nullopt);

  // The terminal's own line editing sees the keys: BSpace rubs out the c.
  ASSERT_TRUE(s.type("-dash wörld ╔═╗ abc"));
  ASSERT_TRUE(s.keys({"BSpace", "Enter"}));
  ASSERT_TRUE(s.wait_for("got:-dash wörld ╔═╗ ab")) << s.dump();
  const std::vector<std::string> rows = s.capture();
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows[1], "-dash wörld ╔═╗ ab");
  EXPECT_EQ(rows[2], "got:-dash wörld ╔═╗ ab");
  EXPECT_EQ(rows[3], "");
  const std::optional<test::CursorPosition> cursor = s.cursor();
  ASSERT_TRUE(cursor.has_value());
  EXPECT_EQ(cursor->row, 4);
  EXPECT_EQ(cursor->column, 1);
  EXPECT_TRUE(cursor->visible);
  EXPECT_TRUE(
      s.wait_for([](const std::vector<std::string>& r) { return r[2].rfind("got:", 0) == 0; }));

  // A closing semicolon is text, not the end of a tmux command.
  ASSERT_TRUE(s.type("a\\;"));
  ASSERT_TRUE(s.type(";"));
  ASSERT_TRUE(s.key("Enter"));
  ASSERT_TRUE(s.wait_for("got:a\\;;")) << s.dump();

  ASSERT_TRUE(s.type("quit"));
  ASSERT_TRUE(s.key("Enter"));
  EXPECT_EQ(s.wait_until_exit(), 7) << s.dump();
  EXPECT_EQ(s.exit_status(), 7);
  // The last screen stays as the program left it.
  EXPECT_EQ(s.capture()[5], "quit");
  // PATH as given: the directory put in front comes first.
  EXPECT_EQ(s.capture()[6], dir.path());
  EXPECT_FALSE(s.wait_for("never shown"));
}

TEST(TmuxSession, NamedKeysArriveAsTheBytesOfATerminal) {
  REQUIRE_TMUX();
  TempDir dir;
  // Raw mode: no signals, no flow control, no line editing; every byte the
  // terminal sends is written to keys.txt in hex until a q.
  TmuxSession s(shell("stty raw -echo; echo ready; "
                      "while b=$(dd bs=1 count=1 2>/dev/null | od -An -tx1 | tr -d ' \\n'); "
                      "[ \"$b\" != 71 ]; do printf '%s ' \"$b\" >> keys.txt; done"),
                dir.path());
  ASSERT_TRUE(s.started()) << s.error();
  ASSERT_TRUE(s.wait_for("ready")) << s.dump();
  struct Case {
    const char* key;
    const char* bytes;
  };
  const std::vector<Case> cases = {
      {"Enter", "0d"},
      {"Escape", "1b"},
      {"Tab", "09"},
      {"BTab", "1b 5b 5a"},
      {"BSpace", "7f"},
      {"Up", "1b 5b 41"},
      {"Down", "1b 5b 42"},
      {"Right", "1b 5b 43"},
      {"Left", "1b 5b 44"},
      {"Home", "1b 5b 31 7e"},
      {"End", "1b 5b 34 7e"},
      {"PPage", "1b 5b 35 7e"},
      {"NPage", "1b 5b 36 7e"},
      {"IC", "1b 5b 32 7e"},
      {"DC", "1b 5b 33 7e"},
      {"F1", "1b 4f 50"},
      {"C-c", "03"},
      {"C-j", "0a"},
      {"C-q", "11"},
      {"C-Left", "1b 5b 31 3b 35 44"},
      {"M-;", "1b 3b"},
  };
  std::string expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_TRUE(s.key(c.key));
    expected += std::string(c.bytes) + " ";
  }
  ASSERT_TRUE(s.type("éq"));
  ASSERT_EQ(s.wait_until_exit(), 0) << s.dump();
  EXPECT_EQ(test::read_text(dir.file("keys.txt")), expected + "c3 a9 ");

  // A misspelt name is not typed as text.
  EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(s.key("Entr")), "unknown key name \"Entr\"");
}

TEST(TmuxSession, ReadsColoursAndAttributesOfEveryCell) {
  REQUIRE_TMUX();
  TempDir dir;
  TmuxSession s(
      shell("printf '\\033[1;37;41m ERROR \\033[0m plain "
            "\\033[5;7mBR\\033[25mr\\033[0m \\033[92;104mB\\033[38;5;202;48;5;17mX\\033[0m\\n"
            "\\342\\225\\224\\033[36m\\342\\225\\220\\033[22;39mz\\n'"),
      dir.path());
  ASSERT_TRUE(s.started()) << s.error();
  ASSERT_EQ(s.wait_until_exit(), 0);
  const test::StyledScreen screen = s.capture_with_attributes();
  ASSERT_EQ(screen.rows.size(), 25u);
  ASSERT_EQ(screen.rows[0].size(), 80u);
  EXPECT_EQ(screen.text(1), " ERROR  plain BRr BX" + std::string(60, ' '));
  EXPECT_EQ(screen.text(2), "╔═z" + std::string(77, ' '));

  struct Case {
    int row, column;
    const char* text;
    int fg, bg;
    bool bold, blink, reverse;
  };
  const std::vector<Case> cases = {
      {1, 1, " ", ansi::kWhite, ansi::kRed, true, false, false},
      {1, 2, "E", ansi::kWhite, ansi::kRed, true, false, false},
      {1, 7, " ", ansi::kWhite, ansi::kRed, true, false, false},
      {1, 8, " ", ansi::kDefault, ansi::kDefault, false, false, false},
      {1, 15, "B", ansi::kDefault, ansi::kDefault, false, true, true},
      {1, 17, "r", ansi::kDefault, ansi::kDefault, false, false, true},
      {1, 18, " ", ansi::kDefault, ansi::kDefault, false, false, false},
      {1, 19, "B", ansi::kGreen + ansi::kBright, ansi::kBlue + ansi::kBright, false, false, false},
      {1, 20, "X", 202, 17, false, false, false},
      {1, 80, " ", ansi::kDefault, ansi::kDefault, false, false, false},
      {2, 1, "╔", ansi::kDefault, ansi::kDefault, false, false, false},
      {2, 2, "═", ansi::kCyan, ansi::kDefault, false, false, false},
      {2, 3, "z", ansi::kDefault, ansi::kDefault, false, false, false},
      {25, 1, " ", ansi::kDefault, ansi::kDefault, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.column));
    const test::StyledCell& cell = screen.at(c.row, c.column);
    EXPECT_EQ(cell.text, c.text);
    EXPECT_EQ(cell.fg, c.fg);
    EXPECT_EQ(cell.bg, c.bg);
    EXPECT_EQ(cell.bold, c.bold);
    EXPECT_EQ(cell.blink, c.blink);
    EXPECT_EQ(cell.reverse, c.reverse);
  }
}

TEST(TmuxSession, ExitStatusAndTerminalSettingsAfterTheProgram) {
  REQUIRE_TMUX();
  struct Case {
    const char* name;
    const char* script;
    bool interrupt;  // sent Ctrl-C once it shows "ready"
    int status;
    bool restored;
  };
  const std::vector<Case> cases = {
      {"plain exit", "exit 3", false, 3, true},
      {"left raw", "stty raw -echo; exit 0", false, 0, false},
      {"left without echo", "stty -echo", false, 0, false},
      {"raw and restored", "s=$(stty -g); stty raw -echo; stty \"$s\"; exit 5", false, 5, true},
      {"killed", "kill -TERM $$", false, 128 + SIGTERM, true},
      {"interrupted", "echo ready; sleep 60", true, 128 + SIGINT, true},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmuxSession s(shell(c.script), dir.path());
    ASSERT_TRUE(s.started()) << s.error();
    if (c.interrupt) {
      ASSERT_TRUE(s.wait_for("ready")) << s.dump();
      EXPECT_FALSE(s.terminal_restored());
      ASSERT_TRUE(s.key("C-c"));
    }
    EXPECT_EQ(s.wait_until_exit(), c.status) << s.dump();
    EXPECT_EQ(s.terminal_restored(), c.restored) << s.terminal_change();
  }
}

// True once the process is gone (or only its exit status is left).
bool process_gone(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field, name, state;
  if (!(stat >> pid_field >> name >> state)) return true;
  return state == "Z" || state == "X";
}

TEST(TmuxSession, ResizeReachesTheProgramAndNothingOutlivesTheSession) {
  REQUIRE_TMUX();
  TempDir dir;
  int pid = 0;
  {
    // It ignores the hangup that closing its terminal sends.
    TmuxSession s(shell("echo $$ > pid; trap '' HUP; trap 'echo \"size $(stty size)\"' WINCH; "
                        "echo \"size $(stty size)\"; while :; do sleep 0.2; done"),
                  dir.path());
    ASSERT_TRUE(s.started()) << s.error();
    ASSERT_TRUE(s.wait_for("size 25 80")) << s.dump();
    pid = std::stoi(test::read_text(dir.file("pid")));
    ASSERT_TRUE(s.resize(60, 20));
    ASSERT_TRUE(s.wait_for("size 20 60")) << s.dump();
    EXPECT_EQ(s.capture().size(), 20u);
    const test::StyledScreen screen = s.capture_with_attributes();
    ASSERT_EQ(screen.rows.size(), 20u);
    EXPECT_EQ(screen.rows[0].size(), 60u);
    EXPECT_EQ(s.exit_status(), std::nullopt);
  }
  // The kill is sent before the destructor returns; only its delivery may
  // lag behind.
  for (int i = 0; i < 200 && !process_gone(pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(process_gone(pid));
}

}  // namespace
}  // namespace tolx
