// The help file parser, the window's keys, and the viewer on a scripted
// console over real help files in a temporary directory.
#include "ui/help.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "support/faulty_file_system.h"
#include "support/scripted_console.h"
#include "support/test_support.h"
#include "ui/help_file.h"
#include "ui/message_line.h"

namespace tolx {
namespace {

// ---- The parser ----

TEST(HelpFileTest, TopicsNamesTitlesAndText) {
  // A line is a comment only when ';' stands in its first column, so the indented one stays as
  // text. Anything before the first '@' line is dropped, and so are blank lines at the start and
  // end of a topic, while those between text lines stay.
  const HelpFile file = parse_help_file(
      "; a comment before everything\n"
      "text before the first topic\n"
      "@base @CinTyp   The conversion form  \n"
      "\n"
      "First line.\n"
      "; a comment inside a topic\n"
      "\n"
      "  ;shown, it starts with a blank\n"
      "\tTabbed\tout\n"
      "\n"
      "\n"
      "@FILSEL\n"
      "List keys.\n");
  // The topics are indexed below, so a wrong count has to end the test here instead of reading
  // past the vector.
  ASSERT_EQ(file.topics.size(), 2u);
  const HelpTopic& base = file.topics[0];
  // Several names may stand on one '@' line; they are stored without the '@' and in upper case, in
  // the order given. What follows them is the title, with the blanks around it cut.
  EXPECT_EQ(base.names, (std::vector<std::string>{"BASE", "CINTYP"}));
  EXPECT_EQ(base.title, "The conversion form");
  // Tabs are expanded to stops of eight columns: the first gives eight blanks, "Tabbed" then ends
  // at column 14, and the second tab fills up to 16, hence two blanks before "out".
  EXPECT_EQ(base.lines,
            (std::vector<std::string>{"First line.", "", "  ;shown, it starts with a blank",
                                      "        Tabbed  out"}));
  EXPECT_EQ(file.topics[1].names, (std::vector<std::string>{"FILSEL"}));
  EXPECT_EQ(file.topics[1].title, "");
  EXPECT_EQ(file.topics[1].lines, (std::vector<std::string>{"List keys."}));
}

// A mark is '#' with a number in the first column, followed by a blank or the end of the line. It
// takes up no line of the topic, and a note after the number is dropped. Lines that miss this
// form, such as "#x", "#7z" or the indented " #8", stay as text.
TEST(HelpFileTest, SectionMarksNameWhereAFieldsHelpOpens) {
  const HelpFile file = parse_help_file(
      "@BASE The form\n"
      "\n"
      "#2 the input file, a note\n"
      "Input File\n"
      "  what it is\n"
      "#6\n"
      "Output File\n"
      "#x not a mark: shown\n"
      "#7z not a mark either\n"
      " #8 shown, it starts with a blank\n"
      "#9\n"
      "\n");
  ASSERT_EQ(file.topics.size(), 1u);
  const HelpTopic& t = file.topics[0];
  EXPECT_EQ(t.lines, (std::vector<std::string>{"Input File", "  what it is", "Output File",
                                               "#x not a mark: shown", "#7z not a mark either",
                                               " #8 shown, it starts with a blank"}));
  // Line numbers count from 0 in the topic's kept lines. "#6" comes after "Input File" and "  what
  // it is", so field 6 opens at index 2. "#9" has only a blank line after it, which is dropped, so
  // it falls back to index 5, the last one.
  struct Case {
    int field;
    int line;
  };
  // The leading blank line is dropped, the marks follow; a mark at the very
  // end stands on the last line; a field without a mark opens at the start.
  for (const Case& c : {Case{2, 0}, Case{6, 2}, Case{9, 5}, Case{1, 0}, Case{8, 0}}) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(help_section_line(t, c.field), c.line);
  }
}

// The same text is parsed with both kinds of line end. The blank line matters most: a CR left on
// it would make it non-empty. The last line has no end at all and must still be kept.
TEST(HelpFileTest, CrLfLineEndsReadAsLf) {
  const std::string lf = "@ONE Title\nline 1\n\nline 3\n@TWO\nlast line without end";
  std::string crlf;
  for (char c : lf) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const HelpFile a = parse_help_file(lf);
  const HelpFile b = parse_help_file(crlf);
  ASSERT_EQ(b.topics.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(b.topics[i].names, a.topics[i].names);
    EXPECT_EQ(b.topics[i].title, a.topics[i].title);
    EXPECT_EQ(b.topics[i].lines, a.topics[i].lines);
  }
  // Comparing the two results would not notice a mistake common to both, so the expected lines are
  // also spelled out.
  EXPECT_EQ(b.topics[0].lines, (std::vector<std::string>{"line 1", "", "line 3"}));
  EXPECT_EQ(b.topics[1].lines, (std::vector<std::string>{"last line without end"}));
}

// Without an '@' line there is no topic to hold the text, and a lookup in the empty list gives a
// null pointer.
TEST(HelpFileTest, EmptyAndCommentOnlyFilesHaveNoTopics) {
  for (const char* text : {"", "\n\n", "; only\r\n; comments\n", "no topic line at all\n"}) {
    SCOPED_TRACE(text);
    const HelpFile file = parse_help_file(text);
    EXPECT_TRUE(file.topics.empty());
    EXPECT_EQ(find_help_topic(file, "BASE"), nullptr);
  }
}

// Names are cut to eight characters both when stored and when looked up. "LONGERNAME" and
// "LONGERNAMEXYZ" both become "LONGERNA" and match, while the seven letters of "LONGERN" do not,
// as a shorter name is no prefix search. Where two topics claim a name, the first one in the file
// wins.
TEST(HelpFileTest, LookupByNameAnyCaseCutToEight) {
  const HelpFile file = parse_help_file(
      "@BASE @CINTYP\nform\n"
      "@LONGERNAME\nlong\n"
      "@base\nsecond claim of BASE\n"
      "@\nnameless\n");
  struct Case {
    const char* name;
    // The first text line tells the topics apart, because two of them carry the name BASE.
    const char* first_line;  // nullptr: no topic
  };
  const Case cases[] = {
      {"BASE", "form"},          {"base", "form"},       {"CinTyp", "form"},
      {"  BASE  ", "form"},      {"LONGERNAME", "long"}, {"longerna", "long"},
      {"LONGERNAMEXYZ", "long"}, {"LONGERN", nullptr},   {"BAS", nullptr},
      {"DELIMS", nullptr},       {"", nullptr},          {"   ", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HelpTopic* topic = find_help_topic(file, c.name);
    if (c.first_line == nullptr) {
      EXPECT_EQ(topic, nullptr);
    } else {
      // The pointer and the line are checked with ASSERT because the next lines use them; a
      // failure ends the test with its remaining cases.
      ASSERT_NE(topic, nullptr);
      ASSERT_FALSE(topic->lines.empty());
      EXPECT_EQ(topic->lines[0], c.first_line);
    }
  }
  EXPECT_EQ(file.topics[1].names, (std::vector<std::string>{"LONGERNA"}));
  // A lone '@' still opens a topic, but one without names, so the empty and blank lookups above
  // must not find it.
  EXPECT_TRUE(file.topics[3].names.empty());
}

// ---- The window's keys ----

TEST(HelpKeysTest, ScrollingStaysWithinTheText) {
  // Each row gives the index of the top line, a key and the number of lines in the topic. The
  // highest top is the line count less the 19 text rows, and never below 0: 50 - 19 = 31, but 0
  // for 5 lines. Page down from 19 would reach 38 and is held at 31; page up from 6 would reach
  // -13 and is held at 0.
  struct Case {
    const char* name;
    int top;
    KeyCode key;
    int lines;
    // The new top line, or -1 when the key closes the window.
    int expected;
  };
  // 50 lines: the last page starts at line index 31.
  const Case cases[] = {
      {"down", 0, key::down, 50, 1},
      {"up", 5, key::up, 50, 4},
      {"up at the start", 0, key::up, 50, 0},
      {"down at the end", 31, key::down, 50, 31},
      {"page down", 0, key::page_down, 50, 19},
      {"page down to the last page", 19, key::page_down, 50, 31},
      {"page up", 25, key::page_up, 50, 6},
      {"page up to the start", 6, key::page_up, 50, 0},
      {"home", 20, key::home, 50, 0},
      {"ctrl home", 20, key::ctrl_home, 50, 0},
      {"end", 0, key::end, 50, 31},
      {"ctrl end", 0, key::ctrl_end, 50, 31},
      {"other key", 7, static_cast<KeyCode>('x'), 50, 7},
      {"short text: down", 0, key::down, 5, 0},
      {"short text: end", 0, key::end, 5, 0},
      {"exactly one page: down", 0, key::down, kHelpTextRows, 0},
      {"one line more than a page: end", 0, key::end, kHelpTextRows + 1, 1},
      {"no text: page down", 0, key::page_down, 0, 0},
      {"esc closes", 10, key::esc, 50, -1},
      {"f1 closes", 10, key::f1, 50, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(help_next_top(c.top, c.key, c.lines), c.expected);
  }
}

// ---- The viewer ----

// Keeps a copy of the screen at every forced refresh: the console forces one
// before it waits for each key, so copy i is what the user saw before key i.
class SnapshotTerminal final : public Terminal {
 public:
  // Refreshes that are not forced are left out; counting them would break the match between frame
  // number and key number. The whole screen is copied, since the console goes on changing its own.
  void refresh(const VideoMemory& screen, bool force) override {
    if (force) frames.push_back(screen);
  }
  // The text comes as a view, so it is copied into a string that lasts until the test looks at it.
  void message(std::string_view text, MessageKind kind) override {
    messages.push_back({std::string(text), kind});
  }
  void bell() override { ++bells; }
  void shutdown() override {}

  std::vector<VideoMemory> frames;
  std::vector<test::RecordingTerminal::Message> messages;
  int bells = 0;
};

std::string text_of(const VideoMemory& screen, int row, int from, int to) {
  return screen.row_text(row).substr(static_cast<std::size_t>(from - 1),
                                     static_cast<std::size_t>(to - from + 1));
}

// Compares character and attribute, so a restore that brings back the text in the wrong colour
// also fails.
bool same_screen(const VideoMemory& a, const VideoMemory& b) {
  for (int r = 1; r <= kScreenRows; ++r) {
    for (int c = 1; c <= kScreenColumns; ++c) {
      if (a.cell(r, c).ch != b.cell(r, c).ch || a.cell(r, c).attr != b.cell(r, c).attr)
        return false;
    }
  }
  return true;
}

// Thirty numbered lines, and one line wider than the window.
std::string numbered_topic() {
  // One topic under two names, with CINTYP first, lets a test ask for BASE and see which name the
  // window's heading takes.
  std::string text = "; test help\n@CINTYP @BASE The conversion form\n";
  for (int i = 1; i <= 30; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "line %02d\n", i);
    text += line;
  }
  // 76 characters fill the window's text width; the XYZ after them would land on the margin and
  // the frame if the line were not cut.
  text += "@WIDE\n" + std::string(76, 'w') + "XYZ\n";
  text += "@SHORT Three lines\none\ntwo\nthree\n";
  return text;
}

// Sets up a console with a patterned screen and a help file for each test. Keys must be scripted
// before show is called, because show_help does not return until the window is closed or a message
// has been given.
class HelpViewerTest : public ::testing::Test {
 protected:
  HelpViewerTest() {
    // Without a user the viewer neither draws nor reports, as ShowsNothingWithoutAUser checks, so
    // the other tests need this.
    console_.set_interactive(true);
    // A recognisable background, so that a restore can be checked cell by cell.
    for (int r = 1; r <= kScreenRows; ++r) {
      for (int c = 1; c <= kScreenColumns; ++c) {
        // The character follows row plus column and the attribute follows the column, so text put
        // back one cell off is noticed. Cells (1,2) and (2,1) both hold 'd', but their attributes
        // are 0x12 and 0x11.
        console_.screen().put(r, c, static_cast<std::uint8_t>('a' + (r + c) % 26),
                              static_cast<std::uint8_t>(0x10 + c % 7));
      }
    }
    help_ = dir_.file("TOLX.HLP");
    test::write_text(help_, numbered_topic());
  }

  void show(std::string_view context, std::vector<std::string> files) {
    show(host_file_system(), context, std::move(files));
  }
  // Takes the file system as a parameter so that a test can put faults under the viewer. The
  // viewer and its message line are built anew for each call, so nothing they hold carries over to
  // the next one.
  void show(FileSystem& through, std::string_view context, std::vector<std::string> files) {
    // Must be taken before the viewer draws, as the tests compare the restored screen with it.
    before_ = console_.screen();
    MessageLine messages(console_);
    HelpViewer viewer(through, console_, messages, std::move(files));
    viewer.show_help(context);
  }
  void press(std::string_view bytes) { keyboard_.type(bytes); }
  // The pause lets the decoder's timeout pass. Without it an Esc followed by more bytes could be
  // read as the start of a sequence or as an Alt key.
  void press_esc() {
    keyboard_.type(test::keys::esc);
    keyboard_.pause();
  }

  test::TempDir dir_;
  std::string help_;
  test::ScriptedKeyboard keyboard_;
  test::SteppingClock clock_;
  SnapshotTerminal terminal_;
  // Takes the terminal, keyboard and clock declared above. Members are built in the order of
  // declaration, so it has to stay below them.
  Console console_{terminal_, keyboard_, clock_, false};
  VideoMemory before_;
};

// An empty or blank context is reported before files come into it. After that a file that cannot
// be used and a topic that is not in the file give different messages.
TEST_F(HelpViewerTest, MessagesWhenNoHelpCanBeShown) {
  std::filesystem::create_directory(dir_.file("ADIR"));
  const std::string big = dir_.file("BIG.HLP");
  // The file has a BASE topic and 1,048,583 bytes, seven more than 1 MiB, so its size alone is the
  // reason it is turned down.
  test::write_text(big, "@BASE\n" + std::string(1024 * 1024, 'x') + "\n");
  const std::string empty = dir_.file("EMPTY.HLP");
  test::write_text(empty, "");
  struct Case {
    const char* name;
    const char* context;
    std::vector<std::string> files;
    const char* message;
  };
  // The empty file can be read, so it counts as found and the message is about the topic; the
  // directory and the oversized file count as not found.
  const Case cases[] = {
      {"no context", "", {help_}, "No help is available"},
      {"blank context", "   ", {help_}, "No help is available"},
      {"no file named", "BASE", {}, "Help file cannot be found"},
      {"no file there",
       "BASE",
       {dir_.file("NONE.HLP"), dir_.file("NOT/THERE.HLP")},
       "Help file cannot be found"},
      {"a directory", "BASE", {dir_.file("ADIR")}, "Help file cannot be found"},
      {"larger than 1 MiB", "BASE", {big}, "Help file cannot be found"},
      {"no such topic", "DELIMS", {help_}, "No help for this topic can be found"},
      {"empty file", "BASE", {empty}, "No help for this topic can be found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the message of the case before has to go.
    terminal_.messages.clear();
    show(c.context, c.files);
    ASSERT_EQ(terminal_.messages.size(), 1u);
    EXPECT_EQ(terminal_.messages[0].text, c.message);
    EXPECT_EQ(terminal_.messages[0].kind, MessageKind::error);
    EXPECT_NE(console_.screen().row_text(kMessageRow).find(c.message), std::string::npos);
    // The message does not wait for a key. The count runs on over the cases, so a single read in
    // one of them would show from there on.
    EXPECT_EQ(keyboard_.reads, 0);
  }
}

TEST_F(HelpViewerTest, UnreadableFileCountsAsMissingAndNoHandleStaysOpen) {
  FaultyFileSystem faulty(host_file_system());
  const std::string bad = dir_.file("BAD.HLP");
  test::write_text(bad, "@BASE\nunreadable\n");
  // The fault is tied to BAD.HLP by name; the good file goes through the same file system below
  // and must still load.
  faulty.arm(FsOp::read, 1, fs_read_fault, true, "BAD.HLP");

  show(faulty, "BASE", {bad});
  ASSERT_EQ(terminal_.messages.size(), 1u);
  EXPECT_EQ(terminal_.messages[0].text, "Help file cannot be found");
  // The read fails after the file has been opened, so the handle has to be closed on the failing
  // path too.
  EXPECT_EQ(faulty.open_handles(), 0);

  // The next file on the list serves instead.
  terminal_.messages.clear();
  // The first call ended with a message and needed no key; this one opens a window, which needs an
  // Esc to close.
  press_esc();
  show(faulty, "BASE", {bad, help_});
  // A file that fails is passed over without a message when a later one on the list serves.
  EXPECT_TRUE(terminal_.messages.empty());
  ASSERT_EQ(terminal_.frames.size(), 1u);
  EXPECT_EQ(text_of(terminal_.frames[0], 4, 3, 9), "line 01");
  EXPECT_EQ(faulty.open_handles(), 0);
  EXPECT_GE(faulty.plan(FsOp::read).hits, 2);
}

// The three contexts would otherwise give "No help is available", a window and a missing topic;
// without a user all of them leave the screen, the messages and the keyboard alone.
TEST_F(HelpViewerTest, ShowsNothingWithoutAUser) {
  console_.set_interactive(false);
  for (const char* context : {"", "BASE", "DELIMS"}) {
    show(context, {help_});
    EXPECT_TRUE(same_screen(console_.screen(), before_));
  }
  EXPECT_TRUE(terminal_.messages.empty());
  EXPECT_EQ(keyboard_.reads, 0);
}

TEST_F(HelpViewerTest, WindowShowsTheTopicAndScrollsLineByLine) {
  // Five keys in all, so five frames: frame 0 shows the window as it opened, and frame 4 what
  // stood there before Esc.
  press(test::keys::up);  // already at the start: nothing moves
  press(test::keys::down);
  press(test::keys::down);
  press(test::keys::up);
  press_esc();
  // The missing file is skipped, and the lower-case name finds the topic.
  show("base", {dir_.file("MISSING.HLP"), help_});

  ASSERT_EQ(terminal_.frames.size(), 5u);
  const VideoMemory& first = terminal_.frames[0];
  // The heading shows the name that was asked for, in upper case, and not CINTYP, the first name
  // of the topic.
  EXPECT_NE(first.row_text(3).find(" Help BASE: The conversion form "), std::string::npos);
  EXPECT_EQ(text_of(first, 4, 3, 10), "line 01 ");
  // Text rows run from 4 to 22, which makes 19; rows 3 and 23 belong to the frame, and the lower
  // one carries the key hint and the position.
  EXPECT_EQ(text_of(first, 22, 3, 10), "line 19 ");
  EXPECT_NE(first.row_text(23).find("Esc closes"), std::string::npos);
  EXPECT_NE(first.row_text(23).find(" Lines 1-19 of 30 "), std::string::npos);
  EXPECT_EQ(first.cell(10, 40).attr, console_.colours().help);
  // The window covers rows 3 to 23; what lies outside stays.
  EXPECT_EQ(text_of(first, 2, 1, 80), text_of(before_, 2, 1, 80));
  EXPECT_EQ(text_of(first, 24, 1, 80), text_of(before_, 24, 1, 80));

  const struct {
    int frame;
    const char* top_line;
    const char* position;
  } steps[] = {
      {1, "line 01", " Lines 1-19 of 30 "},
      {2, "line 02", " Lines 2-20 of 30 "},
      {3, "line 03", " Lines 3-21 of 30 "},
      {4, "line 02", " Lines 2-20 of 30 "},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.frame);
    const VideoMemory& f = terminal_.frames[static_cast<std::size_t>(s.frame)];
    EXPECT_EQ(text_of(f, 4, 3, 9), s.top_line);
    EXPECT_NE(f.row_text(23).find(s.position), std::string::npos);
  }
  EXPECT_TRUE(same_screen(console_.screen(), before_));
  EXPECT_TRUE(terminal_.messages.empty());
}

TEST_F(HelpViewerTest, ShortAndWideTopics) {
  press(test::keys::down);
  press_esc();
  show("short", {help_});
  // Three lines fit on the page, so Down moves nothing and both frames must look alike.
  ASSERT_EQ(terminal_.frames.size(), 2u);
  for (const VideoMemory& f : terminal_.frames) {
    EXPECT_EQ(text_of(f, 4, 3, 7), "one  ");
    EXPECT_EQ(text_of(f, 6, 3, 8), "three ");
    // Rows below the text are blanked between the frame columns 1 and 80, or the patterned
    // background would show through.
    EXPECT_EQ(text_of(f, 7, 2, 79), std::string(78, ' '));
    EXPECT_NE(f.row_text(23).find(" Lines 1-3 of 3 "), std::string::npos);
  }
  EXPECT_TRUE(same_screen(console_.screen(), before_));

  // The frames of the first show are still there and would spoil the count.
  terminal_.frames.clear();
  press_esc();
  show("WIDE", {help_});
  ASSERT_EQ(terminal_.frames.size(), 1u);
  // 76 columns from column 3, then the blank margin and the frame.
  EXPECT_EQ(text_of(terminal_.frames[0], 4, 3, 78), std::string(76, 'w'));
  EXPECT_EQ(text_of(terminal_.frames[0], 4, 79, 79), " ");
  // Row 5 has no text, so its column 80 holds the plain frame; row 4 must show the same character
  // and not the 'Y' of the line that was cut.
  EXPECT_EQ(terminal_.frames[0].cell(4, 80).ch, terminal_.frames[0].cell(5, 80).ch);
  EXPECT_TRUE(same_screen(console_.screen(), before_));
}

// When input ends, read_key gives Esc, which closes the window by the usual path. The second frame
// was drawn before the read that found the end.
TEST_F(HelpViewerTest, InputThatEndsClosesTheWindowAndRestoresTheScreen) {
  press(test::keys::down);  // then the script runs out
  show("CINTYP", {help_});
  EXPECT_EQ(terminal_.frames.size(), 2u);
  EXPECT_TRUE(same_screen(console_.screen(), before_));
}

// ---- The shipped help file ----

TEST(ShippedHelpFileTest, HasTheFormsContextsAndFitsTheWindow) {
  const std::string text = test::read_text(test::source_dir() + "/help/TOLX.HLP");
  const HelpFile file = parse_help_file(text);
  for (const char* name : {"CINTYP", "BASE", "FILSEL", "DELIMS"}) {
    SCOPED_TRACE(name);
    const HelpTopic* topic = find_help_topic(file, name);
    ASSERT_NE(topic, nullptr);
    // A topic with a name but hardly any text would otherwise pass.
    EXPECT_GT(topic->lines.size(), 5u);
    EXPECT_FALSE(topic->title.empty());
  }
  // The pointers are compared: both names must lead to one topic and not to two copies of its
  // text.
  EXPECT_EQ(find_help_topic(file, "CINTYP"), find_help_topic(file, "BASE"));
  for (const HelpTopic& topic : file.topics) {
    for (const std::string& line : topic.lines) {
      SCOPED_TRACE(line);
      // The window cuts what is wider, so a longer line in the file would lose its end on the
      // screen.
      EXPECT_LE(line.size(), kHelpLineWidth);
      // Printable ASCII alone is allowed. Bytes from 128 up fail whether char is signed, and so
      // negative, or not.
      for (char c : line) EXPECT_TRUE(c >= 32 && c < 127);
    }
  }
  // F1 on the form also explains the command line.
  std::string base;
  // The loop above has already made sure that BASE exists. The line breaks stay in the joined
  // text, so a fact must stand within one line to be found.
  for (const std::string& line : find_help_topic(file, "BASE")->lines) base += line + "\n";
  for (const char* fact :
       {"tolx TOLVANE,A.DAT,DBASEIII,A.DBF", "tolx T=DBASE I=CUST.DBF F=CUST.DAT", "TOLX_OWNER_ID",
        "/V", ".DBF", ".DIF", ".BAS", ".TMP", "Ctrl-Q", "255"}) {
    EXPECT_NE(base.find(fact), std::string::npos) << fact;
  }
}

TEST(ShippedHelpFileTest, EveryFieldAndBoxHasItsPartAndTheMessagesAreThoseShown) {
  const HelpFile file = parse_help_file(test::read_text(test::source_dir() + "/help/TOLX.HLP"));
  // The owner ID prompt and the device-error box have topics of their own.
  for (const char* name : {"OWNER", "DEVERR"}) {
    SCOPED_TRACE(name);
    const HelpTopic* topic = find_help_topic(file, name);
    ASSERT_NE(topic, nullptr);
    EXPECT_GT(topic->lines.size(), 5u);
  }
  // F1 in a field opens its topic at the field's part, headed by its label.
  struct Part {
    const char* topic;
    int field;
    const char* first_line;
  };
  const Part parts[] = {
      {"BASE", 2, "Input File"},
      {"BASE", 5, "Output Type"},
      {"BASE", 6, "Output File"},
      {"BASE", 7, "Source File  (conversions to TOLVANE only)"},
      {"BASE", 8, "Press Enter to Begin"},
      {"DELIMS", 3, "  String Delimiter   the character that encloses a text, such as a name;"},
      {"DELIMS", 4, "  Field Separator    the character between two fields on a line; the"},
  };
  for (const Part& p : parts) {
    SCOPED_TRACE(std::string(p.topic) + " " + std::to_string(p.field));
    const HelpTopic* topic = find_help_topic(file, p.topic);
    ASSERT_NE(topic, nullptr);
    const int line = help_section_line(*topic, p.field);
    // A field without a mark gives 0, so this catches a missing mark, which would otherwise just
    // open the topic at its start.
    ASSERT_GT(line, 0);
    EXPECT_EQ(topic->lines[static_cast<std::size_t>(line)], p.first_line);
  }
  std::string base;
  for (const std::string& line : find_help_topic(file, "BASE")->lines) base += line + "\n";
  // The messages the form shows, and the exit codes.
  for (const char* fact : {"Input file not found",
                           "Invalid file name",
                           "Invalid directory",
                           "Nothing to display",
                           "Invalid input type",
                           "Invalid output type",
                           "Invalid input file",
                           "Wrong owner ID",
                           "Version 1 file format",
                           "Log file found - Rollback needed",
                           "File was locked - is now unlocked",
                           "Existing data file will be replaced",
                           "Existing source file will be replaced",
                           "Existing database: table CUST will be replaced",
                           "Output file in use",
                           "Converting Tolvane file",
                           "records converted to",
                           "File definition written to",
                           "Conversion interrupted",
                           "Conversion refused: it would cut data",
                           "Unable to create dBaseII file",
                           "Unable to write to output file",
                           "Unable to create source file",
                           "Unable to read dBase file",
                           "dBase file has illegal format",
                           "Unable build key file",
                           "Insufficient memory",
                           "No help is available",
                           "Help file cannot be found",
                           "No help for this topic can be found",
                           "130  Ctrl-C",
                           "Abort in the box",
                           "Ctrl-J"}) {
    EXPECT_NE(base.find(fact), std::string::npos) << fact;
  }
  // Key files are not opened for a conversion, so their message never shows.
  EXPECT_EQ(base.find("Input key file not found"), std::string::npos);
  // The two sequences are forms the key decoder takes for Ctrl-Enter, as its CtrlForms test shows;
  // Ctrl-J is the line feed byte, which gives the same key.
  std::string list;
  for (const std::string& line : find_help_topic(file, "FILSEL")->lines) list += line + "\n";
  for (const char* fact : {"Ctrl-J", "ESC [ 27 ; 5 ; 13 ~", "ESC [ 13 ; 5 u"})
    EXPECT_NE(list.find(fact), std::string::npos) << fact;
}

TEST(ShippedHelpFileTest, TheBuildPutsACopyBesideTheProgram) {
  const std::filesystem::path binary(test::tolx_binary());
  const std::string copy = (binary.parent_path() / "TOLX.HLP").string();
  ASSERT_TRUE(test::exists(copy));
  // The whole text is compared, so a copy left over from an earlier state of the source file
  // fails.
  EXPECT_EQ(test::read_text(copy), test::read_text(test::source_dir() + "/help/TOLX.HLP"));
}

}  // namespace
}  // namespace tolx
