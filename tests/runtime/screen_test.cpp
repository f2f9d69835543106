/*
 * Checks the message row of the screen from two sides: the characters and colours that land in
 * video memory at kMessageRow, and the calls that reach the installed Terminal. The fixture
 * installs a RecordingTerminal and fills the row with '#', then a test calls the show functions
 * and compares both records. Quiet mode, sound and the current terminal outlive a single test, so
 * SetUp and TearDown both set them. Record progress may be held back between draws, so those tests
 * call screen_changed(true) before they look for the last number.
 */
#include "runtime/screen.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/video.h"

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
    // The row is copied at the moment of the refresh, so a test can tell what the terminal was
    // handed from what video memory holds later.
    last_row7 = screen.row_text(kMessageRow);
  }
  void message(std::string_view text, MessageKind kind) override {
    messages.push_back({std::string(text), kind});
  }
  void bell() override { ++bells; }
  void shutdown() override {}

  std::vector<Message> messages;
  int refreshes = 0;
  int forced = 0;
  int bells = 0;
  std::string last_row7;
};

class MessageLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = set_terminal(&terminal_);
    set_quiet(false);
    set_sound(true);
    // Something on the whole row, so that clearing shows.
    video().put_text(kMessageRow, 1, std::string(80, '#'), 0x07);
  }
  // Quiet mode goes off first because clear_message_line writes nothing while it is on, and the
  // recorder stays installed until the row is cleared.
  void TearDown() override {
    set_quiet(false);
    set_sound(true);
    clear_message_line();
    set_terminal(previous_);
  }

  // The text of row 7 between the given columns (1-based, inclusive).
  static std::string row(int from, int to) {
    // Column 1 is index 0, so row(71, 80) takes 10 characters from index 70.
    return video()
        .row_text(kMessageRow)
        .substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(to - from + 1));
  }

  RecordingTerminal terminal_;
  Terminal* previous_ = nullptr;
};

TEST_F(MessageLineTest, TextIsCentredOverTheFormWindow) {
  struct Case {
    std::string text;
    int column;  // 9 + (64 - n + 1) / 2
  };
  // The cases grow in length because columns outside 11..70 are not repainted between them: 64
  // characters start at column 9 and would leave an 'm' in column 10, where the 60-character case
  // expects '#'.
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
    show_notice(c.text);
    const std::string line = video().row_text(kMessageRow);
    if (!c.text.empty()) {
      EXPECT_EQ(line.find(c.text), static_cast<std::size_t>(c.column - 1));
      // This is the character just left of the text. It is blank only from column 11 on, where
      // clearing begins; 60 characters start at column 11 and so have '#' before them.
      EXPECT_EQ(line[static_cast<std::size_t>(c.column - 2)], c.column - 1 >= 11 ? ' ' : '#');
    }
    // Beyond the cleared columns 11..70 and the text, row 7 is untouched.
    EXPECT_EQ(row(1, 8), "########");
    EXPECT_EQ(row(80, 80), "#");
  }
}

TEST_F(MessageLineTest, OverlongTextIsClippedAtTheScreenEdge) {
  // By the centring formula 100 characters would start at 9 + (64 - 100 + 1) / 2 = -8, so this
  // also covers a start left of the screen.
  const std::string text(100, 'w');
  show_notice(text);
  EXPECT_EQ(video().row_text(kMessageRow), std::string(80, 'w'));
}

TEST_F(MessageLineTest, EachKindHasItsColourAndReachesTheTerminal) {
  struct Case {
    void (*show)(std::string_view);
    std::uint8_t attr;
    MessageKind kind;
    int bells;
  };
  const Case cases[] = {
      {show_error, colours().error, MessageKind::error, 1},
      {show_notice, colours().normal, MessageKind::notice, 0},
      {show_status, static_cast<std::uint8_t>(colours().normal | 0x80), MessageKind::status, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    RecordingTerminal t;
    set_terminal(&t);
    c.show("Invalid file name");  // 17 characters: columns 33..49
    for (int col = 33; col <= 49; ++col) EXPECT_EQ(video().cell(kMessageRow, col).attr, c.attr);
    // The rest of the cleared part is blank in the normal colour.
    EXPECT_EQ(video().cell(kMessageRow, 32).attr, colours().normal);
    EXPECT_EQ(video().cell(kMessageRow, 50).attr, colours().normal);
    EXPECT_EQ(video().cell(kMessageRow, 32).ch, ' ');
    ASSERT_EQ(t.messages.size(), 1u);
    EXPECT_EQ(t.messages[0].text, "Invalid file name");
    EXPECT_EQ(t.messages[0].kind, c.kind);
    EXPECT_EQ(t.bells, c.bells);
    EXPECT_GE(t.refreshes, 1);
    EXPECT_EQ(t.forced, 0);
    // The recorder t ends with this iteration, so the fixture's terminal takes its place first.
    set_terminal(&terminal_);
  }
}

TEST_F(MessageLineTest, ErrorWithSoundOffRingsNoBell) {
  set_sound(false);
  show_error("Invalid directory");
  EXPECT_EQ(terminal_.bells, 0);
  ASSERT_EQ(terminal_.messages.size(), 1u);
  EXPECT_EQ(terminal_.messages[0].kind, MessageKind::error);
}

TEST_F(MessageLineTest, ClearBlanksColumnsElevenToSeventyInTheNormalColour) {
  // 64 characters fill columns 9..72, two more than the cleared range on either side, so "EE" must
  // survive at both ends in the error colour.
  show_error(std::string(64, 'E'));
  clear_message_line();
  EXPECT_EQ(row(1, 10), "########EE");
  EXPECT_EQ(row(11, 70), std::string(60, ' '));
  EXPECT_EQ(row(71, 80), "EE########");
  for (int col = 11; col <= 70; ++col) {
    EXPECT_EQ(video().cell(kMessageRow, col).attr, colours().normal);
  }
  EXPECT_EQ(video().cell(kMessageRow, 10).attr, colours().error);
  EXPECT_EQ(video().cell(kMessageRow, 71).attr, colours().error);
}

TEST_F(MessageLineTest, QuietModeWritesNothingAndTellsTheTerminalNothing) {
  set_quiet(true);
  const std::uint64_t generation = video().generation();
  show_error("Input file not found");
  show_notice("Existing data file will be replaced");
  show_status("Converting dBase file");
  clear_message_line();
  // Record 1 alone would normally be drawn at once, so silence here cannot come from progress
  // being held back.
  for (std::uint32_t n = 1; n <= 100; ++n) show_record_progress(n);
  screen_changed(true);
  EXPECT_EQ(video().generation(), generation);
  EXPECT_TRUE(terminal_.messages.empty());
  EXPECT_EQ(terminal_.bells, 0);
  EXPECT_EQ(terminal_.refreshes, 0);
}

TEST_F(MessageLineTest, PlainTerminalPrintsErrorsAndNoticesButNoStatusOrProgress) {
  std::unique_ptr<Terminal> plain = make_plain_terminal();
  set_terminal(plain.get());
  testing::internal::CaptureStderr();
  show_error("Input file not found");
  show_status("Converting dBase file");
  show_record_progress(1);
  show_notice("Existing source file will be replaced");
  screen_changed(true);
  const std::string err = testing::internal::GetCapturedStderr();
  // The plain terminal is destroyed when this body ends, before TearDown clears the row, so it
  // must be unhooked here.
  set_terminal(&terminal_);
  EXPECT_EQ(err, "Input file not found\nExisting source file will be replaced\n");
}

TEST_F(MessageLineTest, ScreenChangedHandsTheScreenToTheTerminal) {
  screen_changed(false);
  screen_changed(true);
  EXPECT_EQ(terminal_.refreshes, 2);
  EXPECT_EQ(terminal_.forced, 1);
}

TEST_F(MessageLineTest, RecordProgressShowsTheFirstRecordAndTheLastOnTheFinalRefresh) {
  show_record_progress(1);
  const std::string first = "Converting record #1";  // 20 characters: column 31
  EXPECT_EQ(video().row_text(kMessageRow).find(first), 30u);
  EXPECT_EQ(video().cell(kMessageRow, 31).attr, colours().normal | 0x80);
  ASSERT_FALSE(terminal_.messages.empty());
  EXPECT_EQ(terminal_.messages[0].text, first);
  EXPECT_EQ(terminal_.messages[0].kind, MessageKind::status);

  for (std::uint32_t n = 2; n <= 250000; ++n) show_record_progress(n);
  // However many were drawn on the way, every one was a status text of a
  // record number in order.
  std::uint32_t previous = 0;
  for (const auto& m : terminal_.messages) {
    EXPECT_EQ(m.kind, MessageKind::status);
    // The prefix is asserted before the number is parsed: it is 19 characters long, and std::stoul
    // would throw on a text without digits after it.
    ASSERT_EQ(m.text.rfind("Converting record #", 0), 0u);
    const auto n = static_cast<std::uint32_t>(std::stoul(m.text.substr(19)));
    EXPECT_GT(n, previous);
    previous = n;
  }
  screen_changed(true);
  // The recorder's copy is checked, not video memory, which proves that the last number was drawn
  // before the terminal got the screen.
  EXPECT_NE(terminal_.last_row7.find("Converting record #250000"), std::string::npos);
  EXPECT_EQ(terminal_.messages.back().text, "Converting record #250000");

  // A new run starts at record 1 again and is shown at once.
  show_record_progress(1);
  EXPECT_EQ(terminal_.messages.back().text, first);
}

TEST_F(MessageLineTest, MessageAfterProgressIsNotOverwrittenByTheFinalRefresh) {
  show_record_progress(1);
  show_record_progress(2);
  // Record 2 may still be waiting to be drawn here. The error has to discard it, or the forced
  // refresh would put it over the message.
  show_error("Unable to write to output file");
  screen_changed(true);
  EXPECT_NE(video().row_text(kMessageRow).find("Unable to write to output file"),
            std::string::npos);
  EXPECT_EQ(terminal_.messages.back().text, "Unable to write to output file");
}

TEST_F(MessageLineTest, LargestRecordNumberFitsTheText) {
  show_record_progress(1);
  // The largest std::uint32_t makes a text of 19 + 10 = 29 characters. Record 1 goes first so that
  // this number takes the path of a later record.
  show_record_progress(4294967295u);
  screen_changed(true);
  EXPECT_NE(video().row_text(kMessageRow).find("Converting record #4294967295"), std::string::npos);
}

}  // namespace
}  // namespace tolx
