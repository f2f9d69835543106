// The video memory model, the character mapping, the plain terminal and the
// break hook.
#include "platform/video.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/break.h"
#include "platform/cp437.h"

namespace tolx {
namespace {

// Drives the screen model with writes on and off its 25 rows of 80 cells, then reads back text,
// attributes and the generation number, which moves only when a cell really changed. The terminals
// are given such a model together with messages, and what they print is captured from the standard
// streams or read from the master side of a pseudo-terminal whose child runs the terminal. The
// break test raises SIGINT in the test process itself, so the handler has to be in place before
// each raise.
std::string blanks(std::size_t n) { return std::string(n, ' '); }

TEST(VideoMemoryTest, PutTextClipsAtTheScreenEdges) {
  struct Case {
    const char* name;
    int row;
    int column;
    const char* text;
    std::string row_text;  // of the row written (or row 1 when outside)
    bool changes;
  };
  // Columns count from 1, so ABCDE at column -1 covers columns -1 to 3: A and B fall off the left
  // and CDE starts the row. At column 78 the text would reach column 82, so only ABC fits.
  const Case cases[] = {
      {"plain", 3, 1, "HELLO", "HELLO" + blanks(75), true},
      {"at the right edge", 3, 78, "ABCDE", blanks(77) + "ABC", true},
      {"past the right edge", 3, 81, "X", blanks(80), false},
      {"left of column 1", 3, -1, "ABCDE", "CDE" + blanks(77), true},
      {"row 0", 0, 1, "X", blanks(80), false},
      {"row 26", 26, 1, "X", blanks(80), false},
      {"row 25", 25, 80, "XY", blanks(79) + "X", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoMemory v;
    const std::uint64_t before = v.generation();
    v.put_text(c.row, c.column, c.text, 0x1F);
    const int row = (c.row >= 1 && c.row <= kScreenRows) ? c.row : 1;
    EXPECT_EQ(v.row_text(row), c.row_text);
    // A write that is clipped away entirely must leave the generation as it was.
    EXPECT_EQ(v.generation() != before, c.changes);
  }
}

TEST(VideoMemoryTest, CellsClearAndGeneration) {
  VideoMemory v;
  EXPECT_EQ(v.cell(1, 1).ch, ' ');
  EXPECT_EQ(v.cell(1, 1).attr, 0x07);
  v.put(2, 5, 0xC9, 0x4F);
  EXPECT_EQ(v.cell(2, 5).ch, 0xC9);
  EXPECT_EQ(v.cell(2, 5).attr, 0x4F);
  // Reading off the screen is allowed and gives a blank, here for row 0 and for column 81.
  EXPECT_EQ(v.cell(0, 5).ch, ' ');
  EXPECT_EQ(v.cell(2, 81).ch, ' ');

  const std::uint64_t g = v.generation();
  v.put(2, 5, 0xC9, 0x4F);  // the same again is no change
  v.put(26, 1, 'X', 0x07);
  EXPECT_EQ(v.generation(), g);

  v.fill('#', 0x17);
  // A rectangle that runs past row 25 and column 80 is clipped.
  v.clear(24, 79, 5, 5, 0x70);
  // The clear named rows 24 to 28 and columns 79 to 83; only rows 24 and 25 and columns 79 and 80
  // exist, so two cells in each of two rows turn blank and row 23 keeps all its marks.
  EXPECT_EQ(v.row_text(23), std::string(80, '#'));
  EXPECT_EQ(v.row_text(24), std::string(78, '#') + "  ");
  EXPECT_EQ(v.row_text(25), std::string(78, '#') + "  ");
  EXPECT_EQ(v.cell(25, 80).attr, 0x70);
  EXPECT_EQ(v.cell(25, 78).attr, 0x17);
  v.clear(1, 0, 1, 2, 0x70);  // column 0 counts, but only column 1 is on screen
  EXPECT_EQ(v.row_text(1), std::string(1, ' ').append(79, '#'));
  const std::uint64_t h = v.generation();
  // A height of 0 or a negative width is an empty rectangle: no cell changes, so the generation
  // stands still.
  v.clear(1, 1, 0, 10, 0x70);
  v.clear(1, 1, 10, -1, 0x70);
  EXPECT_EQ(v.generation(), h);
  EXPECT_EQ(v.row_text(0), blanks(80));
}

TEST(Cp437Test, MapsToUnicode) {
  struct Case {
    std::uint8_t c;
    char32_t u;
  };
  // Codes in the control range have glyphs of their own here: 0x01 is a face and 0x7F a house,
  // while 0x00 shows as a plain space and 0xFF as a no-break space.
  const Case cases[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x41, U'A'},      {0x7F, U'\u2302'}, {0x80, U'\u00C7'},
      {0x9B, U'\u00A2'}, {0xB3, U'\u2502'}, {0xC4, U'\u2500'}, {0xC9, U'\u2554'}, {0xBB, U'\u2557'},
      {0xC8, U'\u255A'}, {0xBC, U'\u255D'}, {0xCD, U'\u2550'}, {0xBA, U'\u2551'}, {0xDB, U'\u2588'},
      {0xE1, U'\u00DF'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.c));
    EXPECT_EQ(cp437_to_unicode(c.c), c.u);
  }
  std::string s;
  append_utf8(s, cp437_to_unicode(0xC9));
  append_utf8(s, U'A');
  append_utf8(s, cp437_to_unicode(0x82));
  // A hex escape swallows every hex digit after it, so \x94 directly followed by A would be read
  // as one escape; the literal is split to end it. The three characters take three, one and two
  // bytes.
  EXPECT_EQ(s,
            "\xE2\x95\x94"
            "A"
            "\xC3\xA9");
}

TEST(TerminalTest, PlainTerminalPrintsErrorsAndNoticesOnly) {
  auto plain = make_plain_terminal();
  VideoMemory v;
  v.put_text(7, 10, "Input file not found", 0x4F);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  plain->refresh(v, true);
  plain->message("Input file not found", MessageKind::error);
  plain->message("Converting record #12", MessageKind::status);
  plain->message("Conversion complete", MessageKind::notice);
  plain->bell();
  plain->shutdown();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Input file not found\nConversion complete\n");
}

// The full-screen terminal on a real pseudo-terminal: box drawing arrives as
// UTF-8 inside escape sequences, and after the end the last message stands
// as a plain line.
TEST(TerminalTest, FullScreenTerminalOnAPseudoTerminal) {
  int master = -1;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  // The child gets the slave side as its standard streams, with a size of 25 by 80, so the
  // terminal made there talks to a real tty while the parent reads the master.
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    TerminalWishes wishes;
    wishes.term = "xterm";
    std::unique_ptr<Terminal> t = make_terminal(false, wishes);
    VideoMemory v;
    v.put(1, 1, 0xC9, 0x1B);
    v.put(1, 2, 0xCD, 0x1B);
    v.put_text(7, 31, "Input file not found", 0x4F);
    t->message("Input file not found", MessageKind::error);
    t->refresh(v, true);
    // The child leaves through _exit, which runs no destructors, so the terminal has to be shut
    // down by hand for its closing output to appear.
    t->shutdown();
    ::_exit(0);
  }
  std::string out;
  char buf[4096];
  // The output is drained before waitpid: a child blocked on a full pseudo-terminal buffer could
  // not exit, and the wait would not return.
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has gone
    }
  }
  ::close(master);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(out.find("\x1b["), std::string::npos);
  EXPECT_NE(out.find("\xE2\x95\x94\xE2\x95\x90"), std::string::npos);  // the corner and a line
  // The terminal driver turns the newline into CR LF on its way to the master.
  const std::string tail = "Input file not found\r\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

TEST(TerminalTest, QuietHasNoTerminal) {
  EXPECT_EQ(make_terminal(true, TerminalWishes{}), nullptr);
  EXPECT_FALSE(is_full_screen(*make_null_terminal()));
  EXPECT_FALSE(is_full_screen(*make_plain_terminal()));
}

TEST(TerminalTest, MonotonicClockDoesNotGoBack) {
  const std::uint64_t a = monotonic_ms();
  const std::uint64_t b = monotonic_ms();
  EXPECT_LE(a, b);
}

TEST(BreakTest, BreakSetsTheFlagWhileInstalled) {
  struct sigaction before {};
  ::sigaction(SIGINT, nullptr, &before);
  install_break_handler();
  EXPECT_FALSE(break_requested());
  // A signal raised by a thread for itself is handled before raise returns, so the flag can be
  // checked on the next line.
  ASSERT_EQ(::raise(SIGINT), 0);
  EXPECT_TRUE(break_requested());
  clear_break_request();
  EXPECT_FALSE(break_requested());
  ::raise(SIGINT);
  restore_break_handler();
  EXPECT_TRUE(break_requested());  // the flag outlives the handler
  install_break_handler();         // and installing clears it
  EXPECT_FALSE(break_requested());
  restore_break_handler();
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, before.sa_handler);
}

}  // namespace
}  // namespace tolx
