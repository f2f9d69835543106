/*
 * Checks how MessageLine draws on the message row of a Console and what it passes on to the
 * Terminal behind it. Calls on the line write cells into the console's video memory and, unless
 * the console is quiet, reach the terminal as messages, bells, refreshes or progress lines. The
 * tests look at both ends: they read the row back from the screen and compare the calls a
 * recording terminal has collected. Record progress also depends on time, so one test drives it
 * with a clock it moves by hand.
 */
#include "ui/message_line.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "ui/console.h"

namespace tolx {
namespace {

// Records what reaches the terminal.
class RecordingTerminal final : public Terminal {
 public:
  struct Message {
    std::string text;
    MessageKind kind;
  };
  void refresh(const VideoMemory& screen, bool force) override {
    ++refreshes;
    if (force) ++forced;
    // A snapshot taken at refresh time: text drawn on the row after the refresh does not show up
    // here, so a check on it also proves that drawing came first.
    last_row7 = screen.row_text(kMessageRow);
  }
  void message(std::string_view text, MessageKind kind) override {
    // The view is copied into a string because it may point to a buffer that is gone once the call
    // returns.
    messages.push_back({std::string(text), kind});
  }
  void bell() override { ++bells; }
  void shutdown() override {}
  void progress(std::string_view text) override { progress_lines.emplace_back(text); }
  void end_progress() override { ++progress_ends; }

  std::vector<Message> messages;
  std::vector<std::string> progress_lines;
  int progress_ends = 0;
  int refreshes = 0;
  int forced = 0;
  int bells = 0;
  std::string last_row7;
};

// Each test gets a new fixture from GoogleTest, so recorded calls and the contents of the row
// never carry over from one test to another.
class MessageLineTest : public ::testing::Test {
 protected:
  MessageLineTest() {
    // Something on the whole row, so that clearing shows.
    console_.screen().put_text(kMessageRow, 1, std::string(80, '#'), 0x07);
  }

  // The text of row 7 between the given columns (1-based, inclusive).
  std::string row(int from, int to) {
    // Columns count from 1 but string offsets from 0: row(11, 70) takes 60 characters from offset
    // 10.
    return console_.screen()
        .row_text(kMessageRow)
        .substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(to - from + 1));
  }

  // Members are initialised in the order of declaration. The console is built from the keyboard
  // and the terminal, and the line from the console, so this order must stay.
  std::unique_ptr<Keyboard> keyboard_ = make_closed_keyboard();
  RecordingTerminal terminal_;
  Console console_{terminal_, *keyboard_, system_clock(), false};
  MessageLine line_{console_};
};

TEST_F(MessageLineTest, TextIsCentredOverTheFormWindow) {
  struct Case {
    std::string text;
    int column;  // 9 + (64 - n + 1) / 2
  };
  // The order matters, because the cases share one screen and only columns 11 to 70 are cleared
  // between them. A 64-character text leaves letters in columns 9, 10, 71 and 72, so running it
  // before the 60-character case would break that case's check for '#' in column 10.
  const Case cases[] = {
      {"", 41},
      {"X", 41},
      {"XY", 40},
      {"Input file not found", 31},           // n = 20
      {"Unable to create dBaseII file", 27},  // n = 29
      {std::string(60, 'm'), 11},
      {std::string(63, 'm'), 10},
      {std::string(64, 'm'), 9},
      {std::string(65, 'm'), 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.text.size()));
    line_.show_notice(c.text);
    const std::string line = console_.screen().row_text(kMessageRow);
    // An empty text has no position to check, as find would report offset 0 for it.
    if (!c.text.empty()) {
      EXPECT_EQ(line.find(c.text), static_cast<std::size_t>(c.column - 1));
      // Looks at the column just left of the text. For n = 20 the text starts at 31, and column 30
      // was cleared to a space; for n = 60 it starts at 11, and column 10 still holds '#'.
      EXPECT_EQ(line[static_cast<std::size_t>(c.column - 2)], c.column - 1 >= 11 ? ' ' : '#');
    }
    // Beyond the cleared columns 11..70 and the text, row 7 is untouched.
    EXPECT_EQ(row(1, 8), "########");
    EXPECT_EQ(row(80, 80), "#");
  }
}

TEST_F(MessageLineTest, OverlongTextIsClippedAtTheScreenEdge) {
  const std::string text(100, 'w');
  line_.show_notice(text);
  EXPECT_EQ(console_.screen().row_text(kMessageRow), std::string(80, 'w'));
}

TEST_F(MessageLineTest, EachKindHasItsColourAndReachesTheTerminal) {
  struct Case {
    // A pointer to member function, so that one loop body can drive all three show methods.
    void (MessageLine::*show)(std::string_view);
    std::uint8_t attr;
    MessageKind kind;
    int bells;
  };
  // Status is the normal colour with the top bit set. The cast is needed because | yields an int,
  // which braces would refuse to narrow to the 8-bit field.
  const Case cases[] = {
      {&MessageLine::show_error, console_.colours().error, MessageKind::error, 1},
      {&MessageLine::show_notice, console_.colours().normal, MessageKind::notice, 0},
      {&MessageLine::show_status, static_cast<std::uint8_t>(console_.colours().normal | 0x80),
       MessageKind::status, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    // A new terminal for each case, so that the message and bell counts below belong to a single
    // call.
    RecordingTerminal t;
    Console console(t, *keyboard_, system_clock(), false);
    MessageLine line(console);
    (line.*c.show)("Invalid file name");  // 17 characters: columns 33..49
    for (int col = 33; col <= 49; ++col)
      EXPECT_EQ(console.screen().cell(kMessageRow, col).attr, c.attr);
    // The rest of the cleared part is blank in the normal colour.
    EXPECT_EQ(console.screen().cell(kMessageRow, 32).attr, console.colours().normal);
    EXPECT_EQ(console.screen().cell(kMessageRow, 50).attr, console.colours().normal);
    EXPECT_EQ(console.screen().cell(kMessageRow, 32).ch, ' ');
    ASSERT_EQ(t.messages.size(), 1u);
    EXPECT_EQ(t.messages[0].text, "Invalid file name");
    EXPECT_EQ(t.messages[0].kind, c.kind);
    EXPECT_EQ(t.bells, c.bells);
    EXPECT_GE(t.refreshes, 1);
    EXPECT_EQ(t.forced, 0);
  }
}

TEST_F(MessageLineTest, ErrorWithSoundOffRingsNoBell) {
  // Set after line_ was built, so the flag has to be looked up when the error is shown, not when
  // the line is constructed.
  console_.colours().sound = false;
  line_.show_error("Invalid directory");
  EXPECT_EQ(terminal_.bells, 0);
  ASSERT_EQ(terminal_.messages.size(), 1u);
  EXPECT_EQ(terminal_.messages[0].kind, MessageKind::error);
}

TEST_F(MessageLineTest, ClearBlanksColumnsElevenToSeventyInTheNormalColour) {
  // 64 characters fill columns 9 to 72, two more on each side than clear_line blanks. Those
  // leftovers keep both their letter and the error colour.
  line_.show_error(std::string(64, 'E'));
  line_.clear_line();
  EXPECT_EQ(row(1, 10), "########EE");
  EXPECT_EQ(row(11, 70), std::string(60, ' '));
  EXPECT_EQ(row(71, 80), "EE########");
  for (int col = 11; col <= 70; ++col) {
    EXPECT_EQ(console_.screen().cell(kMessageRow, col).attr, console_.colours().normal);
  }
  EXPECT_EQ(console_.screen().cell(kMessageRow, 10).attr, console_.colours().error);
  EXPECT_EQ(console_.screen().cell(kMessageRow, 71).attr, console_.colours().error);
}

TEST_F(MessageLineTest, QuietModeWritesNothingAndTellsTheTerminalNothing) {
  console_.set_quiet(true);
  // Comparing the generation before and after detects writes to the screen without comparing its
  // cells.
  const std::uint64_t generation = console_.screen().generation();
  line_.show_error("Input file not found");
  line_.show_notice("Existing data file will be replaced");
  line_.show_status("Converting dBase file");
  line_.clear_line();
  for (std::uint32_t n = 1; n <= 100; ++n) line_.record(n);
  line_.refresh(true);
  EXPECT_EQ(console_.screen().generation(), generation);
  EXPECT_TRUE(terminal_.messages.empty());
  EXPECT_EQ(terminal_.bells, 0);
  EXPECT_EQ(terminal_.refreshes, 0);
}

TEST_F(MessageLineTest, PlainTerminalPrintsErrorsAndNoticesButNoStatusOrProgress) {
  std::unique_ptr<Terminal> plain = make_plain_terminal();
  Console console(*plain, *keyboard_, system_clock(), false);
  MessageLine line(console);
  // Capturing has to start before the first message and ends with GetCapturedStderr, so everything
  // the plain terminal prints in between is compared as one string.
  testing::internal::CaptureStderr();
  line.show_error("Input file not found");
  line.show_status("Converting dBase file");
  line.record(1);
  line.show_notice("Existing source file will be replaced");
  line.refresh(true);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Input file not found\nExisting source file will be replaced\n");
}

TEST_F(MessageLineTest, ScreenChangedHandsTheScreenToTheTerminal) {
  line_.refresh(false);
  line_.refresh(true);
  EXPECT_EQ(terminal_.refreshes, 2);
  EXPECT_EQ(terminal_.forced, 1);
}

TEST_F(MessageLineTest, RecordProgressShowsTheFirstRecordAndTheLastOnTheFinalRefresh) {
  line_.record(1);
  const std::string first = "Converting record #1";  // 20 characters: column 31
  EXPECT_EQ(console_.screen().row_text(kMessageRow).find(first), 30u);
  EXPECT_EQ(console_.screen().cell(kMessageRow, 31).attr, console_.colours().normal | 0x80);
  ASSERT_FALSE(terminal_.messages.empty());
  EXPECT_EQ(terminal_.messages[0].text, first);
  EXPECT_EQ(terminal_.messages[0].kind, MessageKind::status);

  // This runs on the system clock, so the number of draws may differ between runs; the loop below
  // therefore checks only their form and order.
  for (std::uint32_t n = 2; n <= 250000; ++n) line_.record(n);
  // However many were drawn on the way, every one was a status text of a
  // record number in order.
  std::uint32_t previous = 0;
  for (const auto& m : terminal_.messages) {
    EXPECT_EQ(m.kind, MessageKind::status);
    // rfind with position 0 is a prefix test. The prefix is 19 characters long, so the number
    // starts at offset 19.
    ASSERT_EQ(m.text.rfind("Converting record #", 0), 0u);
    const auto n = static_cast<std::uint32_t>(std::stoul(m.text.substr(19)));
    EXPECT_GT(n, previous);
    previous = n;
  }
  // The last number may not have been drawn yet; a forced refresh has to put it on the row before
  // the terminal gets the screen.
  line_.refresh(true);
  EXPECT_NE(terminal_.last_row7.find("Converting record #250000"), std::string::npos);
  EXPECT_EQ(terminal_.messages.back().text, "Converting record #250000");

  // A new run starts at record 1 again and is shown at once.
  line_.record(1);
  EXPECT_EQ(terminal_.messages.back().text, first);
}

TEST_F(MessageLineTest, MessageAfterProgressIsNotOverwrittenByTheFinalRefresh) {
  line_.record(1);
  line_.record(2);
  // The error replaces the progress display, so the forced refresh must no longer bring record 2
  // back onto the row.
  line_.show_error("Unable to write to output file");
  line_.refresh(true);
  EXPECT_NE(console_.screen().row_text(kMessageRow).find("Unable to write to output file"),
            std::string::npos);
  EXPECT_EQ(terminal_.messages.back().text, "Unable to write to output file");
}

// A clock the test moves.
class ManualClock final : public Clock {
 public:
  std::uint64_t monotonic_ms() override { return now; }
  LocalDateTime local_now() override { return {}; }
  std::uint64_t now = 5000;
};

TEST_F(MessageLineTest, AfterASecondTheProgressTellsTheTotalAndThePercentage) {
  ManualClock clock;
  Console console(terminal_, *keyboard_, clock, false);
  MessageLine line(console);
  line.total(2000);
  line.record(1);
  // 399 steps of 2 ms make 798 ms since record 1, still under a second.
  for (std::uint32_t n = 2; n <= 400; ++n) {
    clock.now += 2;  // 0.8 s for these
    line.record(n);
  }
  // Within the first second: the record number alone, and no progress line.
  EXPECT_EQ(terminal_.messages.back().text.find(" of "), std::string::npos);
  EXPECT_TRUE(terminal_.progress_lines.empty());
  // At 5 ms a step, 1000 ms is passed at record 441 (798 + 41 * 5 = 1003). Which record is drawn
  // after that is left open, so only the start of the text and the total are checked.
  for (std::uint32_t n = 401; n <= 500; ++n) {
    clock.now += 5;
    line.record(n);
  }
  ASSERT_FALSE(terminal_.progress_lines.empty());
  // This reference points into the vector and may dangle once another progress line is added, so
  // it is not used after the refresh below, which reads back() again.
  const std::string& shown = terminal_.progress_lines.back();
  EXPECT_EQ(shown.rfind("Converting record #", 0), 0u) << shown;
  EXPECT_NE(shown.find(" of 2000 ("), std::string::npos) << shown;
  EXPECT_EQ(console.screen().row_text(kMessageRow).find(shown) != std::string::npos, true);
  line.refresh(true);
  EXPECT_EQ(terminal_.progress_lines.back(), "Converting record #500 of 2000 (25%)");
  EXPECT_EQ(terminal_.progress_ends, 1);

  // The phase is over: the next one starts without a total until it gets one,
  // and a count past the total stays at 100%.
  line.clear();
  terminal_.progress_lines.clear();
  line.record(1);
  // More than a second passes here too, so the missing total alone has to keep progress lines
  // away.
  clock.now += 2000;
  for (std::uint32_t n = 2; n <= 64; ++n) line.record(n);
  line.refresh(true);
  EXPECT_TRUE(terminal_.progress_lines.empty());
  line.clear();
  line.total(10);
  line.record(1);
  clock.now += 2000;
  // 11 of 10 would be 110%, which has to be held at 100%.
  line.record(11);
  line.refresh(true);
  ASSERT_FALSE(terminal_.progress_lines.empty());
  EXPECT_EQ(terminal_.progress_lines.back(), "Converting record #11 of 10 (100%)");
}

TEST_F(MessageLineTest, LargestRecordNumberFitsTheText) {
  line_.record(1);
  // The largest 32-bit value gives the longest text, 19 + 10 = 29 characters. It also jumps
  // straight from record 1, so numbers need not be consecutive.
  line_.record(4294967295u);
  line_.refresh(true);
  EXPECT_NE(console_.screen().row_text(kMessageRow).find("Converting record #4294967295"),
            std::string::npos);
}

}  // namespace
}  // namespace tolx
