// The form on the terminals people use, through the real binary in a real
// terminal: 80 x 24, locales without UTF-8, terminals without colours or
// without an alternate screen, the cursor's shape, empty and long fields,
// the request for a larger terminal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "e2e/form_screen.h"
#include "support/test_support.h"
#include "support/tmpfs_mount.h"
#include "support/tmux_session.h"

namespace tolx {
namespace {

using e2e::columns;
using e2e::field_value;
using e2e::has_text;
using e2e::message_line;
using e2e::row_of;
using e2e::Rows;
using e2e::type_value;
using test::StyledCell;
using test::StyledScreen;
using test::TempDir;
using test::TmuxOptions;
using test::TmuxSession;
namespace ansi = test::ansi;

// Looks at row 17 alone, where the form has its button, so the same words elsewhere on the screen
// do not count. Rows are counted from 1, as the cursor's are.
bool form_shown(const Rows& r) {
  return row_of(r, 17).find("Press Enter to Begin") != std::string::npos;
}

// An empty term overwrites whatever type TmuxOptions starts with, just as a named one does.
TmuxOptions sized(int columns, int rows, const std::string& term = {}) {
  TmuxOptions o;
  o.columns = columns;
  o.rows = rows;
  o.term = term;
  return o;
}

// Checks 80 x 24, the smallest size the program accepts. The screen of the untouched form is kept,
// so that closing the help can be checked against it cell text for cell text, and then the file
// list is opened at its full height.
TEST(TmuxTerminal, EightyByTwentyFourHoldsTheFormTheListAndTheHelp) {
  REQUIRE_TMUX();
  TempDir dir;
  e2e::copy_sample("CUST.DBF", dir.file("CUST.DBF"));
  // Enough files that the list fills every row it may have.
  for (int i = 0; i < 30; ++i)
    e2e::copy_sample("CUST.DBF", dir.file("T" + std::to_string(i) + ".DBF"));
  TmuxSession s({test::tolx_binary()}, dir.path(), sized(80, 24));
  ASSERT_TRUE(s.started()) << s.error();
  ASSERT_TRUE(s.wait_for(form_shown)) << s.dump();
  // Taken before any key is sent: this is the reference for the comparison after the help closes.
  const Rows form = s.capture();
  EXPECT_FALSE(has_text(form, "enlarge")) << s.dump();
  // The frame's corner is picked by screen column, not by byte, because a box character takes
  // three bytes in UTF-8 but one column.
  EXPECT_EQ(columns(row_of(form, 5), 9, 1), "╔");
  EXPECT_EQ(columns(row_of(form, 18), 9, 1), "╚");

  // The help of the form: its frame and its key line fit.
  s.key("F1");
  ASSERT_TRUE(s.wait_for([](const Rows& r) {
    return has_text(r, "The conversion form") &&
           row_of(r, 23).find("Esc closes") != std::string::npos;
  })) << s.dump();
  s.key("Escape");
  // The whole screen has to match, so any remnant of the help window fails here and not only a
  // missing form.
  ASSERT_TRUE(s.wait_for([&](const Rows& r) { return r == form; })) << s.dump();

  // The list below the input file field ends on row 24 at the latest.
  s.type("dbase");
  s.key("Enter");
  s.type("*");
  s.key("Enter");
  // The frame is measured only once an entry is on the screen; a capture taken right after Enter
  // could come before the list is drawn.
  ASSERT_TRUE(s.wait_for([](const Rows& r) { return e2e::has_entry(r, "CUST.DBF"); })) << s.dump();
  const e2e::ListFrame frame = e2e::list_frame(s.capture());
  EXPECT_EQ(frame.top, e2e::kInputFileRow + 1);
  EXPECT_EQ(frame.bottom, 24) << s.dump();
  // Its last entry can be reached and picked.
  s.key("End");
  s.key("Enter");
  // T9.DBF is the last entry because names sort as text: T29.DBF comes before T9.DBF, the 2 being
  // less than the 9. The empty list title shows that the list has closed as well.
  ASSERT_TRUE(s.wait_for([](const Rows& r) {
    return e2e::list_title(r).empty() && field_value(r, e2e::kInputFileRow) == "T9.DBF";
  })) << s.dump();
  s.key("Escape");
  EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();
  EXPECT_TRUE(s.terminal_restored()) << s.terminal_change();
}

TEST(TmuxTerminal, TheDeviceBoxFitsEightyByTwentyFourAndHasItsHelp) {
  REQUIRE_TMUX();
  if (geteuid() != 0) GTEST_SKIP() << "mounting a read-only file system needs root";
  TempDir dir;
  e2e::copy_sample("SAMPLE.DAT", dir.file("SAMPLE.DAT"));
  // Declared before the session and therefore destroyed after it, also when an ASSERT leaves the
  // test early: the session ends first, then the mount object goes.
  test::TmpfsMount disk("ro,size=1m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  TmuxSession s(
      {test::tolx_binary(), "T=TOLVANE", "I=SAMPLE.DAT", "O=DIF", "F=" + disk.file("OUT.DIF")},
      dir.path(), sized(80, 24));
  ASSERT_TRUE(s.started()) << s.error();
  // Asks for both the reason and the Abort line, so that a box drawn only in part is not taken for
  // the reference screen below.
  auto box_shown = [](const Rows& r) {
    return has_text(r, "Write to write protected disk") &&
           has_text(r, "(A)bort  - End this program!");
  };
  ASSERT_TRUE(s.wait_for(box_shown)) << s.dump();
  const Rows box = s.capture();
  s.key("F1");
  // The help text names exit code 2, and the test ends by checking that Abort really gives that
  // status.
  ASSERT_TRUE(s.wait_for([](const Rows& r) {
    return has_text(r, "A device error") && has_text(r, "exit code is 2.");
  })) << s.dump();
  EXPECT_FALSE(has_text(s.capture(), "No help for this topic")) << s.dump();
  s.key("Escape");
  ASSERT_TRUE(s.wait_for([&](const Rows& r) { return r == box; })) << s.dump();
  s.type("A");
  EXPECT_EQ(s.wait_until_exit(), 2) << s.dump();
  EXPECT_TRUE(s.terminal_restored()) << s.terminal_change();
}

// Opens the file list in each locale and looks at the frames of both the form and the list.
// Outside UTF-8 no byte of the whole screen may be above 0x7f; the last case runs in the session's
// own C.UTF-8 and proves that the box characters do appear there.
TEST(TmuxTerminal, FramesAreAsciiOutsideAUtf8Locale) {
  REQUIRE_TMUX();
  TempDir dir;
  e2e::copy_sample("CUST.DBF", dir.file("CUST.DBF"));
  const std::string term = test::default_terminal_type();
  struct Case {
    const char* name;
    std::vector<std::string> command_before;  // run before tolx (env -i)
    std::vector<std::string> env;
    bool utf8;
  };
  // The third case goes through env -i, which drops everything the session set, its LC_ALL
  // included. TERM is handed over again because the program could not look up its terminal without
  // it; the command becomes env -i TERM=... followed by the binary.
  const std::vector<Case> cases = {
      {"LANG=C, LC_ALL=C", {}, {"LANG=C", "LC_ALL=C"}, false},
      {"LC_ALL=C over a UTF-8 LANG", {}, {"LC_ALL=C"}, false},
      {"an empty environment", {"/usr/bin/env", "-i", "TERM=" + term}, {}, false},
      {"C.UTF-8", {}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> command = c.command_before;
    command.push_back(test::tolx_binary());
    TmuxOptions options;
    options.env = c.env;
    TmuxSession s(command, dir.path(), options);
    ASSERT_TRUE(s.started()) << s.error();
    ASSERT_TRUE(s.wait_for(form_shown)) << s.dump();
    s.type("dbase");
    s.key("Enter");
    s.type("*");
    s.key("Enter");
    ASSERT_TRUE(s.wait_for("CUST.DBF")) << s.dump();
    // The character that closes the list's title differs with the locale, so this waits for the
    // list's frame and checks its style at once.
    ASSERT_TRUE(s.wait_for(c.utf8 ? "*.DBF╞" : "*.DBF]")) << s.dump();
    const Rows r = s.capture();
    if (c.utf8) {
      EXPECT_EQ(columns(row_of(r, 5), 9, 1), "╔");
    } else {
      // Plain byte positions serve here: in an ASCII row byte 8 is column 9, the column the UTF-8
      // case checks.
      EXPECT_EQ(row_of(r, 5).substr(8, 3), "+--") << s.dump();
      EXPECT_EQ(row_of(r, 6).substr(8, 1), "|") << s.dump();
      // The cast matters where char is signed: a byte such as 0xe2 would be negative there, and so
      // would pass as less than 0x80.
      for (const std::string& row : r)
        for (char ch : row) ASSERT_LT(static_cast<unsigned char>(ch), 0x80) << s.dump();
    }
    // The first Escape closes the list and the second leaves the form. The wait between them makes
    // sure the first has taken effect before the second is sent.
    s.key("Escape");
    ASSERT_TRUE(s.wait_for([](const Rows& rows) { return !has_text(rows, "*.DBF"); })) << s.dump();
    s.key("Escape");
    EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();
    EXPECT_TRUE(s.terminal_restored()) << s.terminal_change();
  }
}

// The cursor styles the program asked for, in the order it wrote them.
std::vector<int> cursor_styles(const std::string& output) {
  std::vector<int> styles;
  // Finds each escape sequence that starts with ESC [ and keeps those of the form digits, space,
  // q. In ESC [ 2 space q the digits end before the space and 2 is stored; a colour sequence such
  // as ESC [ 1;31m stops at the semicolon and is passed over.
  for (std::size_t at = output.find("\x1b["); at != std::string::npos;
       at = output.find("\x1b[", at + 2)) {
    std::size_t end = at + 2;
    while (end < output.size() && output[end] >= '0' && output[end] <= '9') ++end;
    // At least one digit is required, so std::stoi never gets an empty string. The compare is
    // valid even when the digits run to the end of the output, since a position equal to the size
    // is allowed.
    if (end > at + 2 && output.compare(end, 2, " q") == 0)
      styles.push_back(std::stoi(output.substr(at + 2, end - at - 2)));
  }
  return styles;
}

// A screen capture does not tell the cursor's shape, so the raw output is recorded and searched
// for style sequences. Each step waits for its text to appear before the next key, which ties the
// order of the styles to the order of the keys.
TEST(TmuxTerminal, TheCursorIsABarWhileInsertingAndABlockWhileOverwriting) {
  REQUIRE_TMUX();
  TempDir dir;
  // xterm's entry has the cursor-style capability; tmux takes the sequence.
  TmuxSession s({test::tolx_binary()}, dir.path(), sized(80, 25, "xterm-256color"));
  ASSERT_TRUE(s.started()) << s.error();
  ASSERT_TRUE(s.wait_for(form_shown)) << s.dump();
  const std::string log = dir.file("output.log");
  // Recording begins with the form already up, so a style sent before this point is not in the
  // log. That is one reason why only the last three changes are compared.
  ASSERT_TRUE(s.record_output(log));
  s.type("tolvane");
  s.key("Enter");
  ASSERT_TRUE(
      s.wait_for([](const Rows& r) { return type_value(r, e2e::kInputTypeRow) == "Tolvane"; }));
  s.type("A");  // inserting: a bar
  ASSERT_TRUE(s.wait_for([](const Rows& r) { return field_value(r, e2e::kInputFileRow) == "A"; }));
  s.key("IC");  // overwriting: a block
  s.type("B");
  ASSERT_TRUE(s.wait_for([](const Rows& r) { return field_value(r, e2e::kInputFileRow) == "AB"; }));
  s.key("IC");  // a bar again
  s.key("Home");
  // The text proves the mode as well as the shape: C typed at the start of AB gives CAB when
  // inserting, but would give CB when overwriting.
  s.type("C");
  ASSERT_TRUE(
      s.wait_for([](const Rows& r) { return field_value(r, e2e::kInputFileRow) == "CAB"; }));
  s.key("Escape");
  EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();
  // Read after the program has ended, because the last style is the one written on the way out.
  const std::vector<int> styles = cursor_styles(test::read_text(log));
  // Ins gives the steady block 2, Ins again the steady bar 6; at the end
  // the terminal's own cursor comes back (the entry's reset, 2 for xterm).
  std::vector<int> changes;
  // Drops repeats, as the program may ask for the same style again on a redraw: 6, 6, 2, 6, 6, 2
  // becomes 6, 2, 6, 2, whose last three are the expected 2, 6, 2.
  for (int st : styles)
    if (changes.empty() || changes.back() != st) changes.push_back(st);
  // Has to stop the test when it fails: with fewer than three changes, end() - 3 would point
  // before the start of the vector.
  ASSERT_GE(changes.size(), 3u) << testing::PrintToString(styles);
  EXPECT_EQ(std::vector<int>(changes.end() - 3, changes.end()), (std::vector<int>{2, 6, 2}))
      << testing::PrintToString(styles);
  EXPECT_TRUE(s.terminal_restored()) << s.terminal_change();
}

// Words for a failure message; an unknown position is told apart from a hidden cursor.
std::string cursor_text(const std::optional<test::CursorPosition>& c) {
  if (!c) return "cursor unknown";
  return "cursor at " + std::to_string(c->row) + "," + std::to_string(c->column) +
         (c->visible ? " shown" : " hidden");
}

TEST(TmuxTerminal, TheCursorShowsInTheDelimiterFieldsReachedFromTheInputFile) {
  REQUIRE_TMUX();
  TempDir dir;
  test::write_text(dir.file("SEMI.BAS"), "\"A\",1\r\n");
  for (const char* term : {"screen-256color", "xterm-256color", "linux", "vt100"}) {
    SCOPED_TRACE(term);
    TmuxSession s({test::tolx_binary()}, dir.path(), sized(80, 25, term));
    ASSERT_TRUE(s.started()) << s.error();
    ASSERT_TRUE(s.wait_for(form_shown)) << s.dump();
    s.type("basic");
    s.key("Enter");
    s.type("SEMI.BAS");
    s.key("Enter");
    ASSERT_TRUE(s.wait_for("String Delimiter:")) << s.dump();
    for (int row : {e2e::kDelimiterRow, e2e::kSeparatorRow}) {
      SCOPED_TRACE(row);
      // The rows handed in are ignored: wait_for serves only to repeat the question, since the
      // cursor may reach the field after its text has been drawn.
      ASSERT_TRUE(s.wait_for([&](const Rows&) {
        const std::optional<test::CursorPosition> c = s.cursor();
        return c && c->row == row && c->column == e2e::kFieldColumn && c->visible;
      })) << s.dump()
          << cursor_text(s.cursor());
      // Accepts the value as it stands and moves on, from the delimiter to the separator in the
      // first round.
      s.key("Enter");
    }
    s.key("Escape");
    EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();
  }
}

// The look of a cell, for telling attributes apart.
std::string look(const StyledCell& c) {
  // Colours 202 on 17 without attributes give "202/17", and a bold cell adds " bold". The text and
  // blinking are left out, so two cells with different letters can still look the same.
  return std::to_string(c.fg) + "/" + std::to_string(c.bg) + (c.bold ? " bold" : "") +
         (c.reverse ? " reverse" : "") + (c.underline ? " underline" : "");
}

// Compares one cell from each kind of area by its look, not by fixed colours, so the palette may
// change as long as the areas differ. Without colours the attributes are fixed: reverse for the
// active field, underline for an empty one, bold for the fixed value.
TEST(TmuxTerminal, EmptyFieldsActiveFieldAndFixedValueStandApartWithOrWithoutColours) {
  REQUIRE_TMUX();
  TempDir dir;
  e2e::copy_sample("CUST.DBF", dir.file("CUST.DBF"));
  struct Case {
    const char* name;
    std::string term;
    std::vector<std::string> env;
    bool colours;
  };
  // The cases set the order of precedence: NO_COLOR turns colours off, TOLVID=COLOR overrules it,
  // but neither can give colours to a vt100, which has none.
  const std::vector<Case> cases = {
      {"built-in colours", "", {}, true},
      {"NO_COLOR", "", {"NO_COLOR=1"}, false},
      {"TOLVID=COLOR over NO_COLOR", "", {"NO_COLOR=1", "TOLVID=COLOR"}, true},
      {"vt100, no colours at all", "vt100", {}, false},
      {"vt100 with TOLVID=COLOR", "vt100", {"TOLVID=COLOR"}, false},
      {"TOLVID=MONO on a colour terminal", "", {"TOLVID=MONO"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmuxOptions options;
    options.term = c.term;
    options.env = c.env;
    TmuxSession s({test::tolx_binary()}, dir.path(), options);
    ASSERT_TRUE(s.started()) << s.error();
    ASSERT_TRUE(s.wait_for(form_shown)) << s.dump();
    s.type("dbase");
    s.key("Enter");
    ASSERT_TRUE(s.wait_for([](const Rows& r) {
      return type_value(r, e2e::kOutputTypeRow) == "Tolvane";
    })) << s.dump();
    const StyledScreen screen = s.capture_with_attributes();
    ASSERT_EQ(screen.rows.size(), 25u);
    const StyledCell& window = screen.at(e2e::kDelimiterRow, 50);  // window fill
    const StyledCell& active = screen.at(e2e::kInputFileRow, 40);  // input file, edited
    const StyledCell& empty = screen.at(e2e::kOutputFileRow, 40);  // output file, empty
    // Column 40 lies inside the word, so the cell shows the value's own look and not the space
    // around it.
    const StyledCell& fixed = screen.at(e2e::kOutputTypeRow, 40);  // "Tolvane" fixed at 39
    EXPECT_NE(look(empty), look(window)) << "an empty field shows its width";
    EXPECT_NE(look(active), look(empty));
    EXPECT_NE(look(active), look(fixed));
    EXPECT_NE(look(fixed), look(window));
    // Every cell of the empty field looks the same, over its whole width.
    for (int column = e2e::kFieldColumn; column < e2e::kFieldColumn + 42; ++column)
      EXPECT_EQ(look(screen.at(e2e::kOutputFileRow, column)), look(empty)) << column;
    // Only backgrounds count here; a coloured foreground alone would not make the screen count as
    // coloured.
    const bool coloured = active.bg != ansi::kDefault || window.bg != ansi::kDefault;
    EXPECT_EQ(coloured, c.colours) << look(active) << " " << look(window);
    if (!c.colours) {
      EXPECT_TRUE(active.reverse);
      EXPECT_TRUE(empty.underline);
      EXPECT_TRUE(fixed.bold);
    }
    s.key("Escape");
    EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();
  }
}

// The request has 61 characters: it fits on one line at width 70 and has to be broken at 40 and
// 12. Each terminal is then enlarged to exactly 80 x 24, where the form must appear untouched.
TEST(TmuxTerminal, TheEnlargeRequestFitsAnyWidthAndKeysTypedMeanwhileDoNothing) {
  REQUIRE_TMUX();
  TempDir dir;
  const std::string request = "TOLX needs a terminal of at least 80 x 24 - please enlarge it";
  for (int width : {70, 40, 12}) {
    SCOPED_TRACE(width);
    TmuxSession s({test::tolx_binary()}, dir.path(), sized(width, 12));
    ASSERT_TRUE(s.started()) << s.error();
    // The request in lines no wider than the terminal, read together it is
    // the whole request.
    auto asking = [&](const Rows& r) {
      std::string joined;
      for (const std::string& row : r) {
        if (row.empty()) continue;
        if (static_cast<int>(row.size()) > width) return false;
        // One space is put back for each line break, so the text matches only if lines break
        // between words and begin at the left edge.
        joined += (joined.empty() ? "" : " ") + row;
      }
      return joined == request;
    };
    ASSERT_TRUE(s.wait_for(asking)) << s.dump();
    // Typed while nothing of the form is seen: nothing happens to it.
    s.type("dbase");
    s.key("Enter");
    s.type("x");
    ASSERT_TRUE(s.wait_for(asking)) << s.dump();
    ASSERT_TRUE(s.resize(80, 24));
    ASSERT_TRUE(s.wait_for(form_shown)) << s.dump();
    const Rows form = s.capture();
    // The real check on the keys typed earlier: had they been kept for the form, the input type
    // would now read dBase and the output type would be filled in.
    EXPECT_EQ(type_value(form, e2e::kInputTypeRow), "");
    EXPECT_EQ(type_value(form, e2e::kOutputTypeRow), "");
    EXPECT_EQ(field_value(form, e2e::kInputFileRow), "");
    const std::optional<test::CursorPosition> cursor = s.cursor();
    ASSERT_TRUE(cursor.has_value());
    EXPECT_EQ(cursor->row, e2e::kInputTypeRow);
    s.key("Escape");
    EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();
  }
}

// The field is 42 columns wide and the name has 53 characters, so it cannot be shown whole.
TEST(TmuxTerminal, ALongNameShowsItsEndUnlessItIsBeingEdited) {
  REQUIRE_TMUX();
  TempDir dir;
  const std::string path = "A_DIRECTORY_WITH_A_LONG_NAME/AND_ANOTHER_ONE";
  std::filesystem::create_directories(dir.file(path));
  e2e::copy_sample("CUST.DBF", dir.file(path + "/CUST.DBF"));
  const std::string typed = path + "/CUST.DBF";  // 53 characters
  TmuxSession s({test::tolx_binary()}, dir.path());
  ASSERT_TRUE(s.started()) << s.error();
  ASSERT_TRUE(s.wait_for(form_shown)) << s.dump();
  s.type("dbase");
  s.key("Enter");
  s.type(typed);
  s.key("Enter");
  // Accepted and left: the end of the name, after the mark.
  ASSERT_TRUE(s.wait_for([&](const Rows& r) {
    // The mark takes one column and leaves 41 for the name: the first 12 characters,
    // "A_DIRECTORY_", are cut and the rest begins at "WITH_A".
    return field_value(r, e2e::kInputFileRow) == "«" + typed.substr(typed.size() - 41);
  })) << s.dump();
  // Back in the field the start shows again, to edit from.
  s.key("Up");
  ASSERT_TRUE(s.wait_for([&](const Rows& r) {
    return field_value(r, e2e::kInputFileRow) == typed.substr(0, 42);
  })) << s.dump();
  s.key("Escape");
  EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();
}

// Terminals that cannot switch back to an earlier screen need the form erased. The title, a label
// and the frame character are looked for separately, so a screen cleared only in part fails too.
TEST(TmuxTerminal, WithoutAnAlternateScreenTheFormIsGoneAfterEsc) {
  REQUIRE_TMUX();
  TempDir dir;
  for (const char* term : {"linux", "vt100", "xterm-256color"}) {
    SCOPED_TRACE(term);
    TmuxSession s({test::tolx_binary()}, dir.path(), sized(80, 25, term));
    ASSERT_TRUE(s.started()) << s.error();
    ASSERT_TRUE(s.wait_for(form_shown)) << s.dump();
    s.key("Escape");
    EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();
    const Rows after = s.capture();
    EXPECT_FALSE(has_text(after, "The TOLVANE Converter")) << s.dump();
    EXPECT_FALSE(has_text(after, "Input Type")) << s.dump();
    EXPECT_FALSE(has_text(after, "═")) << s.dump();
    EXPECT_TRUE(s.terminal_restored()) << s.terminal_change();
  }
}

// The name a file field shows ends with name.
bool field_ends_with(const Rows& r, int row, const std::string& name) {
  // The length is compared first: with a shorter field value the unsigned subtraction would wrap
  // round to a huge position.
  const std::string v = field_value(r, row);
  return v.size() >= name.size() && v.compare(v.size() - name.size(), name.size(), name) == 0;
}

// Three output names are entered in turn. The source name follows the first two, then the user
// gives one, and the third output name must leave it alone. The conversion at the end shows that
// the files on disk agree with the form.
TEST(TmuxTerminal, TheSourceProposalFollowsTheOutputNameUntilTheUserTypesOne) {
  REQUIRE_TMUX();
  TempDir dir;
  e2e::copy_sample("CUST.DBF", dir.file("CUST.DBF"));
  TmuxSession s({test::tolx_binary()}, dir.path());
  ASSERT_TRUE(s.started()) << s.error();
  ASSERT_TRUE(s.wait_for(form_shown)) << s.dump();
  s.type("dbase");
  s.key("Enter");
  s.type("CUST.DBF");
  s.key("Enter");
  s.key("Enter");  // the output type as proposed
  s.type("FIRST.DAT");
  s.key("Enter");
  s.key("Enter");  // the proposed source, as it is
  // Waits for the cursor to arrive on row 17, the button's row. By then the keys sent before have
  // been handled, and neither file field is being edited.
  auto on_button = [&s] {
    return s.wait_for([&](const Rows&) {
      const std::optional<test::CursorPosition> c = s.cursor();
      return c && c->row == 17;
    });
  };
  // A field not being edited shows the end of its name.
  ASSERT_TRUE(on_button()) << s.dump();
  EXPECT_TRUE(field_ends_with(s.capture(), e2e::kSourceFileRow, "FIRST.TMP")) << s.dump();
  // Back to the output file: a new name takes the proposal with it.
  s.keys({"Up", "Up"});
  // Typing in a field just entered replaces the old name; the later check on the end of the field
  // relies on this.
  s.type("SECOND.DAT");
  s.key("Enter");
  s.key("Enter");
  ASSERT_TRUE(on_button()) << s.dump();
  EXPECT_TRUE(field_ends_with(s.capture(), e2e::kOutputFileRow, "SECOND.DAT")) << s.dump();
  EXPECT_TRUE(field_ends_with(s.capture(), e2e::kSourceFileRow, "SECOND.TMP")) << s.dump();
  // A name of the user's own stays.
  s.key("Up");
  s.type("MINE.TMP");
  s.key("Enter");
  ASSERT_TRUE(s.wait_for([](const Rows& r) {
    return field_ends_with(r, e2e::kSourceFileRow, "MINE.TMP");
  })) << s.dump();
  // From the button again, past the source to the output file. The source is then left with Enter
  // alone, without retyping it.
  s.keys({"Up", "Up"});
  s.type("THIRD.DAT");
  s.key("Enter");
  s.key("Enter");  // the source
  ASSERT_TRUE(on_button()) << s.dump();
  EXPECT_TRUE(field_ends_with(s.capture(), e2e::kOutputFileRow, "THIRD.DAT")) << s.dump();
  EXPECT_TRUE(field_ends_with(s.capture(), e2e::kSourceFileRow, "MINE.TMP")) << s.dump();
  s.key("Enter");  // the button
  ASSERT_TRUE(s.wait_for([](const Rows& r) {
    return message_line(r).find(" converted to ") != std::string::npos;
  })) << s.dump();
  s.key("Escape");
  EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();
  EXPECT_TRUE(test::exists(dir.file("THIRD.DAT")));
  EXPECT_TRUE(test::exists(dir.file("MINE.TMP")));
  // The proposals were only text in the field: no file may exist under a name that was proposed
  // and then given up, nor under the one the third output name would have led to.
  EXPECT_FALSE(test::exists(dir.file("THIRD.TMP")));
  EXPECT_FALSE(test::exists(dir.file("SECOND.TMP")));
}

}  // namespace
}  // namespace tolx
