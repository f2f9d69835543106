/*
 * Drives a Form against a scripted console and checks what a user would notice: the value
 * run_form() returns, the text left in the caller's strings, and the characters, colours, cursor
 * and bells on the terminal. A test begins a form, adds fields bound to its own strings, shows
 * them and then runs the form, with keys coming either from the console's scripted keyboard or
 * from a KeyQueue passed to run_form(). State seen while a field is active has to be captured in
 * the KeyQueue's callback, because leaving the field redraws it and hides the cursor. Field
 * numbers start at 1 and follow the order in which fields are added. The memory tests also compare
 * the pool's free space before and after, so the lifetime of the Form matters there.
 */
#include "ui/form.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/pool.h"
#include "support/pool_watch.h"
#include "support/scripted_console.h"

namespace tolx {
namespace {

using test::ScriptedConsole;
namespace keys = test::keys;

// Hands the form a prepared list of keys; when they run out it calls at_end
// once (to look at the screen and the cursor mid-edit) and then gives Esc.
class KeyQueue final : public KeySource {
 public:
  explicit KeyQueue(std::vector<KeyCode> keys, std::function<void()> at_end = {})
      : keys_(std::move(keys)), at_end_(std::move(at_end)) {}
  KeyCode next_key() override {
    // Counts the requests answered with Esc as well as those served from the list, so a count of 0
    // proves that the form did not ask for a key.
    ++asked;
    if (next_ < keys_.size()) return keys_[next_++];
    if (at_end_) {
      // Runs before Esc is returned, while the form is still waiting for a key and the field is
      // still drawn as active.
      at_end_();
      // Dropping the callback keeps a later run with the same queue from overwriting what the test
      // captured.
      at_end_ = nullptr;
    }
    return key::esc;
  }
  int asked = 0;

 private:
  std::vector<KeyCode> keys_;
  std::size_t next_ = 0;
  std::function<void()> at_end_;
};

// Turns each character into one key. The cast to unsigned char keeps characters from 0x80 upwards
// from becoming negative key codes where char is signed.
std::vector<KeyCode> typed(std::string_view text) {
  std::vector<KeyCode> out;
  for (char c : text) out.push_back(static_cast<unsigned char>(c));
  return out;
}

// Joins key lists so that a case can mix typed text with special keys. The left operand is taken
// by value, so a shared list such as right3 stays unchanged.
std::vector<KeyCode> operator+(std::vector<KeyCode> a, const std::vector<KeyCode>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class RecordingHelp final : public HelpProvider {
 public:
  // Stores a copy of the context, because a string_view does not keep its text alive after the
  // call.
  void show_help(std::string_view context) override { contexts.emplace_back(context); }
  std::vector<std::string> contexts;
};

// Colours that differ from each other, so that every attribute tells which
// colour drew it.
void distinct_colours(ColourTable& c) {
  // None of these values is 0x07, the attribute the display tests expect in cells the form has not
  // drawn, so untouched cells can be told apart too.
  c.normal = 0x11;
  c.field = 0x22;
  c.active_field = 0x33;
  c.highlight = 0x44;
  c.choice = 0x55;
}

// The buffers and fields of the program's conversion form.
struct ConversionForm {
  // The length of a string is the width of its value: 7 holds "Tolvane", the longest input word,
  // and 8 holds "dBaseIII", the longest output word. The form edits these strings in place, so the
  // struct is declared before the Form in each test and outlives it.
  std::string input_type = "Tolvane";
  std::string input_name = std::string(78, ' ');
  std::string delimiter = "\"";
  std::string separator = ",";
  std::string output_type = "        ";
  std::string output_name = std::string(78, ' ');
  std::string source_name = std::string(78, ' ');

  // Choice words belong to the text field added just before them and take no number of their own.
  // The numbers are therefore 1 input type, 2 input name, 3 delimiter, 4 separator, 5 output type,
  // 6 output name, 7 source name and 8 the button. Fields 3 and 4 are left out of the two
  // show_fields() calls, so they start hidden and cannot be entered.
  void define(Form& form) {
    form.begin_form(0, "CINTYP");
    form.add_text_field(8, 28, input_type, 3, "BASE");
    form.add_choice(8, 39, "Tolvane");
    form.add_choice(8, 48, "dBase");
    form.add_choice(8, 55, "DIF");
    form.add_choice(8, 60, "BASIC");
    // A 78-character buffer seen through a window of 42 columns, 28 to 69.
    form.add_scroll_field(9, 28, 42, input_name, 3, "BASE");
    form.add_text_field(10, 28, delimiter, 8, "DELIMS");
    form.add_text_field(11, 28, separator, 8, "DELIMS");
    form.add_text_field(12, 28, output_type, 3, "BASE");
    form.add_choice(12, 39, "dBaseII");
    form.add_choice(12, 47, "dBaseIII");
    form.add_choice(12, 56, "DIF");
    form.add_choice(12, 61, "BASIC");
    form.add_scroll_field(13, 28, 42, output_name, 3, "BASE");
    form.add_scroll_field(15, 28, 42, source_name, 3, "BASE");
    form.add_button(17, 31, "Press Enter to Begin", 4, 8, "BASE");
    form.show_fields(1, 2);
    form.show_fields(5, 8);
  }
};

// ---- Field order ------------------------------------------------------------

// Five plain fields on rows 1..5; field 2 blank, field 4 locked.
struct OrderForm {
  std::string values[4] = {"one", "two", "three", "four"};
  void define(Form& form) {
    form.begin_form(0, "ORDER");
    for (int i = 0; i < 4; ++i) form.add_text_field(i + 1, 10, values[i], 1, "");
    form.add_button(5, 10, "Go", 2, 8, "");
    form.show_fields(1, 5);
    // Must follow show_fields(1, 5), since showing a field again makes it enterable again. After
    // this, fields 1, 3 and 5 can be entered.
    form.blank_fields(2, 2);
    form.lock_field(4, true);
  }
};

TEST(FormOrder, CompletingKeysReturnTheFieldAndContinueAtTheNextEnterableOne) {
  for (std::string_view completing : {keys::enter, keys::tab, keys::down}) {
    SCOPED_TRACE(testing::PrintToString(std::string(completing)));
    ScriptedConsole sc;
    OrderForm f;
    Form form(sc.console);
    f.define(form);
    // 1, then 3 (2 is blank), then the button 5 (4 is locked), then round
    // to 1. Only Enter presses the button: Tab and Down move on from it to
    // field 1, and the fourth key completes that.
    for (int i = 0; i < 4; ++i) sc.keyboard.type(completing);
    EXPECT_EQ(form.run_form(), 1);
    EXPECT_EQ(form.run_form(), 3);
    if (completing == keys::enter) {
      EXPECT_EQ(form.run_form(), 5);
    }
    EXPECT_EQ(form.run_form(), 1);
  }
}

TEST(FormOrder, BackKeysGoToThePreviousEnterableFieldWithoutReturning) {
  for (KeyCode back : {key::up, key::shift_tab}) {
    SCOPED_TRACE(back);
    ScriptedConsole sc;
    OrderForm f;
    Form form(sc.console);
    f.define(form);
    form.goto_field(5);
    KeyQueue from_button({back, key::enter});  // 5 -> 3 (over locked 4)
    EXPECT_EQ(form.run_form(from_button), 3);
    KeyQueue round({back, back, key::enter});  // on from 5 again: 5 -> 3 -> 1
    EXPECT_EQ(form.run_form(round), 1);
    KeyQueue wrap({back, key::enter});  // from 3 back to 1, then from 1 round to 5
    // Sets the starting point for wrap, so its one back key goes from field 1 round to the button
    // at 5, and Enter there returns 5.
    form.goto_field(1);
    EXPECT_EQ(form.run_form(wrap), 5);
  }
}

TEST(FormOrder, GotoFieldChoosesWhereEditingContinues) {
  struct Case {
    int number;
    int completed;
  };
  const Case cases[] = {
      {0, 1},           // 0 counts as 1
      {-3, 1},          // so does anything below
      {1, 1},  {2, 3},  // blank: on to the next
      {3, 3},  {4, 5},  // locked: on to the next
      {9, 1},           // beyond the last field: the first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    ScriptedConsole sc;
    OrderForm f;
    Form form(sc.console);
    f.define(form);
    form.goto_field(c.number);
    KeyQueue enter({key::enter});
    EXPECT_EQ(form.run_form(enter), c.completed);
  }
}

TEST(FormOrder, UnlockedAndShownAgainFieldsCanBeEnteredAgain) {
  ScriptedConsole sc;
  OrderForm f;
  Form form(sc.console);
  f.define(form);
  form.lock_field(4, false);
  form.show_fields(2, 2);
  form.goto_field(2);
  // One queue serves all three runs. It keeps its position between them, so each run takes one
  // Enter and completes one field.
  KeyQueue keys({key::enter, key::enter, key::enter});
  EXPECT_EQ(form.run_form(keys), 2);
  EXPECT_EQ(form.run_form(keys), 3);
  EXPECT_EQ(form.run_form(keys), 4);
}

TEST(FormOrder, EscLeavesWithMinusOneAndEditingResumesThere) {
  ScriptedConsole sc;
  OrderForm f;
  Form form(sc.console);
  f.define(form);
  form.goto_field(3);
  sc.keyboard.type(keys::esc);
  // Separates Esc from the Enter that follows. Terminals also send the Esc byte as the first byte
  // of longer key sequences, so the two keys should not arrive as one burst.
  sc.keyboard.pause();
  sc.keyboard.type(keys::enter);
  EXPECT_EQ(form.run_form(), -1);
  EXPECT_EQ(form.run_form(), 3);
}

TEST(FormOrder, WithoutAUserOrAnEnterableFieldNoKeyIsRead) {
  {
    ScriptedConsole sc;
    sc.console.set_interactive(false);
    OrderForm f;
    Form form(sc.console);
    f.define(form);
    // A key is waiting, so the 0 reads below show that the form declined to read and not that
    // there was no input.
    sc.keyboard.type(keys::enter);
    EXPECT_EQ(form.run_form(), -1);
    EXPECT_EQ(sc.keyboard.reads, 0);
  }
  {
    ScriptedConsole sc;
    sc.console.set_quiet(true);
    OrderForm f;
    Form form(sc.console);
    f.define(form);
    sc.keyboard.type(keys::enter);
    EXPECT_EQ(form.run_form(), -1);
    EXPECT_EQ(sc.keyboard.reads, 0);
  }
  {
    ScriptedConsole sc;
    OrderForm f;
    Form form(sc.console);
    f.define(form);
    // Blanks all five fields, the button included, so there is nowhere to put the cursor and
    // run_form() returns -1 without asking for a key.
    form.blank_fields(1, 5);
    KeyQueue keys({key::enter});
    EXPECT_EQ(form.run_form(keys), -1);
    EXPECT_EQ(keys.asked, 0);
  }
}

TEST(FormOrder, ButtonCompletesOnlyAndIgnoresTyping) {
  ScriptedConsole sc;
  ConversionForm c;
  Form form(sc.console);
  c.define(form);
  form.goto_field(8);
  // The first four keys must neither complete the button nor alter its caption. Only the closing
  // Enter makes run_form() return 8.
  KeyQueue keys(typed("x ") + std::vector<KeyCode>{key::del, key::backspace, key::enter});
  EXPECT_EQ(form.run_form(keys), 8);
  EXPECT_EQ(sc.text(17, 31, 50), "Press Enter to Begin");
}

// ---- Editing keys ---------------------------------------------------------

TEST(FormEditing, KeysChangeTheBufferAndMoveTheCursor) {
  struct Case {
    const char* name;
    std::string start;  // padded to 10
    // Seen from the cases: 1 allows inserting, 3 also lets the first typed character replace the
    // value, and 8 and 0 only overwrite.
    unsigned options;
    std::vector<KeyCode> keys;
    std::string expected;  // padded to 10
    // Position 0 is screen column 20, so position 4 is expected at column 24.
    int cursor;            // 0-based position in the field
    int bells = 0;
  };
  using K = std::vector<KeyCode>;
  // Spelled out as a vector because operator+ needs a vector on both sides and a bare brace list
  // cannot be an operand.
  const K right3 = {key::right, key::right, key::right};
  // Cases without Ins rely on a new form starting in insert state. "insert at last column drops a
  // blank" goes as follows: End puts the cursor at 9, after "abcdefghi"; X takes the trailing
  // blank there, and the cursor stays at 9 because the field has no position 10. With all ten
  // positions filled, an insert would lose a real character, so it is refused with a bell. In
  // "ctrl-left from inside a word", End gives 7, Left gives 6, and Ctrl-Left goes back to 4, where
  // "two" starts.
  const Case cases[] = {
      {"insert at start", "abc", 1, typed("X"), "Xabc", 1},
      {"insert inside", "abc", 1, K{key::right, key::right} + typed("XY"), "abXYc", 4},
      {"insert at last column drops a blank", "abcdefghi", 1, K{key::end} + typed("X"),
       "abcdefghiX", 9},
      {"insert into full buffer refused", "abcdefghij", 1, typed("X"), "abcdefghij", 0, 1},
      {"overwrite after Ins", "abc", 1, K{key::ins} + typed("XY"), "XYc", 2},
      {"overwrite on full buffer", "abcdefghij", 1, K{key::ins, key::end} + typed("XY"),
       "abcdefghiY", 9},
      {"left stops at 0", "abc", 1, K{key::left, key::left}, "abc", 0},
      {"right stops at the last column", "abc", 1, K(12, key::right), "abc", 9},
      {"home", "abc", 1, right3 + K{key::home}, "abc", 0},
      {"end after the text", "abc", 1, K{key::end}, "abc", 3},
      {"end of a full buffer", "abcdefghij", 1, K{key::end}, "abcdefghij", 9},
      {"end of a blank buffer", "", 1, K{key::end}, "", 0},
      {"del shifts left", "abc", 1, K{key::del}, "bc", 0},
      {"del on full buffer pulls in a blank", "abcdefghij", 1, K{key::end, key::del}, "abcdefghi",
       9},
      {"backspace", "abc", 1, K{key::right, key::right, key::backspace}, "ac", 1},
      {"backspace at 0 does nothing", "abc", 1, K{key::backspace}, "abc", 0},
      {"ctrl-right to the next word", "one two", 1, K{key::ctrl_right}, "one two", 4},
      {"ctrl-right past the last word", "one two", 1, K{key::ctrl_right, key::ctrl_right},
       "one two", 7},
      {"ctrl-left to the word start", "one two", 1, K{key::end, key::ctrl_left}, "one two", 4},
      {"ctrl-left twice", "one two", 1, K{key::end, key::ctrl_left, key::ctrl_left}, "one two", 0},
      {"ctrl-left from inside a word", "one two", 1, K{key::end, key::left, key::ctrl_left},
       "one two", 4},
      {"ctrl-home deletes to the cursor", "one two", 1, K(4, key::right) + K{key::ctrl_home}, "two",
       0},
      {"ctrl-end deletes from the cursor", "one two", 1, right3 + K{key::ctrl_end}, "one", 3},
      {"ctrl-q restores the entry value", "abc", 1,
       typed("XYZ") + K{key::del, key::ctrl_end, key::ctrl_q}, "abc", 0},
      {"other ctrl keys are ignored", "abc", 1,
       K{key::ctrl_c, key::ctrl('A'), key::page_up, key::ctrl_enter}, "abc", 0},
      // Replace: the first character typed clears the value.
      {"replace clears on the first key", "abc", 3, typed("XY"), "XY", 2},
      {"replace after a move edits instead", "abc", 3, K{key::right} + typed("X"), "aXbc", 2},
      {"replace again after ctrl-q", "abc", 3, typed("XY") + K{key::ctrl_q} + typed("Z"), "Z", 1},
      // Fixed: overwrite only, nothing shifts, whatever the insert state.
      {"fixed overwrites", "abc", 8, typed("X"), "Xbc", 1},
      {"fixed ignores Ins", "abc", 8, K{key::ins} + typed("XY"), "XYc", 2},
      {"fixed del blanks in place", "abc", 8, K{key::right, key::del}, "a c", 1},
      {"fixed backspace blanks in place", "abc", 8, K{key::right, key::right, key::backspace},
       "a c", 1},
      {"fixed ctrl-home blanks", "abc", 8, K{key::right, key::right, key::ctrl_home}, "  c", 0},
      {"no edit bit is overwrite only", "abc", 0, typed("X"), "Xbc", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedConsole sc;
    std::string buffer = c.start;
    // The field is as wide as its buffer, so padding to 10 gives a field over columns 20 to 29.
    buffer.resize(10, ' ');
    Form form(sc.console);
    form.begin_form(0, "");
    form.add_text_field(5, 20, buffer, c.options, "");
    form.show_fields(1, 1);
    int column = 0;
    std::string shown;
    // Column and text are taken when the keys run out, with the field still active. After
    // run_form() returns, the cursor is no longer shown in the field.
    KeyQueue keys(c.keys, [&] {
      column = sc.terminal.cursor_column;
      shown = sc.text(5, 20, 29);
    });
    // No case contains a key that completes the field, so each run ends with the queue's Esc. The
    // edits stay in the buffer even so.
    EXPECT_EQ(form.run_form(keys), -1);
    std::string expected = c.expected;
    expected.resize(10, ' ');
    EXPECT_EQ(buffer, expected);
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(column, 20 + c.cursor);
    EXPECT_EQ(sc.terminal.bells, c.bells);
  }
}

TEST(FormEditing, TypingThroughTheConsoleEditsTheBuffer) {
  ScriptedConsole sc;
  std::string name = "OLD.DAT" + std::string(71, ' ');
  Form form(sc.console);
  form.begin_form(0, "");
  form.add_scroll_field(9, 28, 42, name, 3, "");
  form.show_fields(1, 1);
  // With option 3 the first character clears "OLD.DAT". Backspace then leaves "new.da", Left puts
  // the cursor on the "a" at position 5, and inserting "t" there gives "new.dta".
  sc.keyboard.type("new.dax");
  sc.keyboard.type(keys::backspace);
  sc.keyboard.type(keys::left);
  sc.keyboard.type("t");
  sc.keyboard.type(keys::enter);
  EXPECT_EQ(form.run_form(), 1);
  EXPECT_EQ(name, "new.dta" + std::string(71, ' '));
  EXPECT_EQ(name.size(), 78u);
}

TEST(FormEditing, CursorShapeFollowsTheInsertState) {
  ScriptedConsole sc;
  std::string a(5, ' '), b(5, ' '), fixed = ",";
  Form form(sc.console);
  // Returns the cursor shape as it is just before Esc ends the run. Esc leaves editing at the same
  // field, so consecutive calls act on one field until goto_field() or define() moves on.
  auto shape_after = [&](std::vector<KeyCode> ks) {
    CursorShape shape = CursorShape::hidden;
    KeyQueue q(std::move(ks), [&] { shape = sc.terminal.cursor_shape; });
    form.run_form(q);
    return shape;
  };
  auto define = [&] {
    form.begin_form(0, "");
    form.add_text_field(1, 1, a, 1, "");
    form.add_text_field(2, 1, b, 1, "");
    form.add_text_field(3, 1, fixed, 8, "");
    form.add_button(4, 1, "OK", 2, 8, "");
    form.show_fields(1, 4);
  };

  // Set before define(), because a new form takes its starting insert state from here.
  sc.console.colours().insert_mode = true;
  define();
  EXPECT_EQ(shape_after({}), CursorShape::underline);
  EXPECT_EQ(sc.terminal.cursor_shape, CursorShape::hidden);  // the form is not running
  // Ins toggles: this call goes from inserting to overwriting, and the Ins sent in field 2 below
  // goes back again.
  EXPECT_EQ(shape_after({key::ins}), CursorShape::block);
  // The insert state stays with the form from field to field.
  form.goto_field(2);
  EXPECT_EQ(shape_after({}), CursorShape::block);
  EXPECT_EQ(shape_after({key::ins}), CursorShape::underline);
  // An overwrite-only field shows the block whatever the state; a button none.
  form.goto_field(3);
  EXPECT_EQ(shape_after({}), CursorShape::block);
  form.goto_field(4);
  EXPECT_EQ(shape_after({}), CursorShape::hidden);

  // A new form starts from the colour table's setting.
  sc.console.colours().insert_mode = false;
  define();
  EXPECT_EQ(shape_after({}), CursorShape::block);
  // The block alone would not tell field 1 from the fixed field 3. The check of a below does: the
  // new form went back to field 1, although the old one stood on the button, and the text landed
  // there.
  EXPECT_EQ(shape_after(typed("xy")), CursorShape::block);
  EXPECT_EQ(a, "xy   ");
}

// ---- Scroll fields ----------------------------------------------------------

TEST(FormScroll, WindowFollowsTheCursorOverTheWholeBuffer) {
  std::string digits;
  // The character at position i is the digit i % 10, so a window that is off by one column shows a
  // different text.
  for (int i = 0; i < 60; ++i) digits += static_cast<char>('0' + i % 10);
  struct Case {
    const char* name;
    std::vector<KeyCode> keys;
    int first;   // first buffer character shown
    int cursor;  // buffer position of the cursor
  };
  // The window is 42 wide and moves only as far as needed to keep the cursor inside. End puts the
  // cursor at 60, after the text, so the window starts at 60 - 41 = 19. Two steps left reach 58,
  // still inside 19 to 60, and nothing scrolls; 42 steps reach 18, which pulls the start to 18. To
  // the right, position 41 still fits and 42 moves the start to 1. The cursor stops at 77, the
  // last of 78 positions, which gives 77 - 41 = 36.
  const Case cases[] = {
      {"entered", {}, 0, 0},
      {"end of a 60-character text", {key::end}, 19, 60},
      {"back home", {key::end, key::home}, 0, 0},
      {"left from the end keeps the window", {key::end, key::left, key::left}, 19, 58},
      {"left past the window's start",
       std::vector<KeyCode>{key::end} + std::vector<KeyCode>(42, key::left), 18, 18},
      {"right to the last column", std::vector<KeyCode>(41, key::right), 0, 41},
      {"right one more scrolls", std::vector<KeyCode>(42, key::right), 1, 42},
      {"right to the buffer's end", std::vector<KeyCode>(100, key::right), 36, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedConsole sc;
    std::string name = digits + std::string(18, ' ');
    Form form(sc.console);
    form.begin_form(0, "");
    form.add_scroll_field(9, 28, 42, name, 1, "");
    // A marker in the column just right of the window. It is read back below to show that neither
    // scrolling nor redrawing writes past column 69.
    sc.console.screen().put_text(9, 70, "|", 0x07);
    form.show_fields(1, 1);
    // Not being edited, a value longer than the window shows its end after
    // the mark.
    const std::string resting = "\xAE" + digits.substr(60 - 41);
    EXPECT_EQ(sc.text(9, 28, 69), resting);
    std::string shown;
    int column = 0;
    KeyQueue keys(c.keys, [&] {
      shown = sc.text(9, 28, 70);
      column = sc.terminal.cursor_column;
    });
    form.run_form(keys);
    EXPECT_EQ(shown, name.substr(static_cast<std::size_t>(c.first), 42) + "|");
    // The column follows from the cursor's distance to the window's start: for End that is 28 + 60
    // - 19 = 69, the last column.
    EXPECT_EQ(column, 28 + c.cursor - c.first);
    // Once left, the field shows its end again.
    EXPECT_EQ(sc.text(9, 28, 70), resting + "|");
  }
}

TEST(FormScroll, TypingALongNameScrollsAndTheBufferKeepsItsLength) {
  ScriptedConsole sc;
  std::string name(78, ' ');
  Form form(sc.console);
  form.begin_form(0, "");
  form.add_scroll_field(13, 28, 42, name, 3, "");
  form.show_fields(1, 1);
  const std::string text = "C:\\DATA\\CUSTOMERS\\ARCHIVE\\1989\\NORTH\\REGION\\C.DBF";
  // The text must be longer than the window, or the checks below would not exercise scrolling and
  // text.size() - 41 could wrap around.
  ASSERT_GT(text.size(), 42u);
  std::string shown;
  int column = 0;
  KeyQueue keys(typed(text), [&] {
    shown = sc.text(13, 28, 69);
    column = sc.terminal.cursor_column;
  });
  form.run_form(keys);
  EXPECT_EQ(name, text + std::string(78 - text.size(), ' '));
  // The cursor stands after the text, in the window's last column.
  EXPECT_EQ(shown, (text + " ").substr(text.size() - 41, 42));
  // The 49 characters put the cursor at position 49 and the window's start at 49 - 41 = 8. The
  // window then shows the last 41 characters and the blank under the cursor, which is at 28 + 41 =
  // 69.
  EXPECT_EQ(column, 69);

  // A full buffer refuses one more insert, and keeps every character.
  std::string full(78, 'x');
  form.begin_form(0, "");
  form.add_scroll_field(13, 28, 42, full, 1, "");
  form.show_fields(1, 1);
  // With all 78 positions filled, End stops on the last character, at 77. Inserting "y" there
  // would push an "x" out, so the form sounds the bell and changes nothing.
  KeyQueue more(std::vector<KeyCode>{key::end} + typed("y"));
  form.run_form(more);
  EXPECT_EQ(full, std::string(78, 'x'));
  EXPECT_EQ(sc.terminal.bells, 1);
}

// ---- Choice fields ----------------------------------------------------------

TEST(FormChoice, TypedWordOrUniqueBeginningSelectsTheWord) {
  struct Case {
    const char* typed;
    int field;             // 1 input type, 5 output type
    const char* expected;  // nullptr: refused
  };
  // Matching ignores case, and a match is stored in the word's own spelling, padded to the
  // buffer's length. A full match wins over a beginning: "dbaseii" takes dBaseII although dBaseIII
  // starts the same way. A beginning must fit one word only, so "d" (dBase, DIF) and "dbasei"
  // (dBaseII, dBaseIII) are refused, as is "dbasex", which runs past dBase.
  const Case cases[] = {
      {"dbase", 1, "dBase  "},     {"DBASE", 1, "dBase  "}, {"tolvane", 1, "Tolvane"},
      {"ba", 1, "BASIC  "},        {"t", 1, "Tolvane"},     {"dif", 1, "DIF    "},
      {"d", 1, nullptr},           {"xyz", 1, nullptr},     {"dbasex", 1, nullptr},
      {"dbaseii", 5, "dBaseII "},  // equal to one word, a beginning of another
      {"DBASEIII", 5, "dBaseIII"}, {"dbasei", 5, nullptr},  {"basi", 5, "BASIC   "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ScriptedConsole sc;
    ConversionForm conv;
    Form form(sc.console);
    conv.define(form);
    form.goto_field(c.field);
    sc.keyboard.type(c.typed);
    sc.keyboard.type(keys::enter);
    // A reference, so that the checks after run_form() see the edited buffer.
    const std::string& value = c.field == 1 ? conv.input_type : conv.output_type;
    const int result = form.run_form();
    if (c.expected != nullptr) {
      EXPECT_EQ(result, c.field);
      EXPECT_EQ(value, c.expected);
      EXPECT_EQ(sc.terminal.bells, 0);
    } else {
      // The tone, the text stays as typed, and the form waits on (the
      // script's end gives Esc).
      EXPECT_EQ(result, -1);
      EXPECT_EQ(sc.terminal.bells, 1);
      std::string as_typed = c.typed;
      as_typed.resize(value.size(), ' ');
      EXPECT_EQ(value, as_typed);
    }
  }
}

TEST(FormChoice, BlankOrChangedInvalidTextCannotLeaveTheField) {
  ScriptedConsole sc;
  ConversionForm conv;
  Form form(sc.console);
  conv.define(form);
  // The output type starts blank: Enter and Tab refuse it, Up leaves it as
  // it was.
  form.goto_field(5);
  // Enter and Tab each sound the bell and stay. Up leaves the unchanged blank value and goes to
  // field 2, since 3 and 4 are hidden, and the last Enter completes that field.
  KeyQueue blank({key::enter, key::tab, key::up, key::enter});
  EXPECT_EQ(form.run_form(blank), 2);
  EXPECT_EQ(sc.terminal.bells, 2);
  EXPECT_EQ(conv.output_type, "        ");
  // A changed text must be a word to go back as well; a word typed is taken.
  form.goto_field(5);
  // Up refuses "zz" with the third bell, counted from the start of the test. Ctrl-Q restores the
  // blank entry value, after which "dif" is typed afresh; Shift-Tab accepts it, stores DIF and
  // goes back to field 2, where Enter returns.
  KeyQueue changed(typed("zz") + std::vector<KeyCode>{key::up, key::ctrl_q} + typed("dif") +
                   std::vector<KeyCode>{key::shift_tab, key::enter});
  EXPECT_EQ(form.run_form(changed), 2);
  EXPECT_EQ(sc.terminal.bells, 3);
  EXPECT_EQ(conv.output_type, "DIF     ");
}

TEST(FormChoice, SpaceCyclesThroughTheWords) {
  ScriptedConsole sc;
  ConversionForm conv;
  Form form(sc.console);
  conv.define(form);
  // The value starts as "Tolvane", the first word, so the first Space gives the second. After
  // BASIC the cycle wraps round to Tolvane.
  const char* expected[] = {"dBase  ", "DIF    ", "BASIC  ", "Tolvane", "dBase  "};
  for (const char* word : expected) {
    SCOPED_TRACE(word);
    KeyQueue keys({' ', key::enter});
    // Needed in each round, because the Enter of the round before moved editing on to field 2.
    form.goto_field(1);
    EXPECT_EQ(form.run_form(keys), 1);
    EXPECT_EQ(conv.input_type, word);
  }
  // A value that is no word starts at the first word.
  conv.output_type = "xx      ";
  form.goto_field(5);
  KeyQueue keys({' ', key::enter});
  EXPECT_EQ(form.run_form(keys), 5);
  EXPECT_EQ(conv.output_type, "dBaseII ");
  // After Space typing replaces the word again.
  form.goto_field(1);
  // The value is "dBase" here, so Space first gives DIF. The "b" then clears that word, and "ba"
  // is enough to select BASIC on Enter.
  KeyQueue typing({' ', 'b', 'a', key::enter});
  EXPECT_EQ(form.run_form(typing), 1);
  EXPECT_EQ(conv.input_type, "BASIC  ");
}

// ---- Display ----------------------------------------------------------------

TEST(FormDisplay, FieldsChoicesAndButtonInTheirColours) {
  ScriptedConsole sc;
  ColourTable& colours = sc.console.colours();
  distinct_colours(colours);
  ConversionForm conv;
  conv.input_type = "dBase  ";
  // Replaces 8 characters with 8, so the buffer keeps its 78 characters. The values are set before
  // define() so that its show_fields() draws them.
  conv.input_name.replace(0, 8, "CUST.DBF");
  Form form(sc.console);
  conv.define(form);

  EXPECT_EQ(sc.text(8, 28, 34), "dBase  ");
  EXPECT_EQ(sc.text(8, 39, 64), "Tolvane  dBase  DIF  BASIC");
  for (int col = 28; col <= 34; ++col) EXPECT_EQ(sc.attr(8, col), colours.field);
  for (int col = 39; col <= 45; ++col) EXPECT_EQ(sc.attr(8, col), colours.choice);
  for (int col = 48; col <= 52; ++col) EXPECT_EQ(sc.attr(8, col), colours.highlight);
  for (int col = 55; col <= 57; ++col) EXPECT_EQ(sc.attr(8, col), colours.choice);
  EXPECT_EQ(sc.text(9, 28, 69), conv.input_name.substr(0, 42));
  for (int col = 28; col <= 69; ++col) EXPECT_EQ(sc.attr(9, col), colours.field);
  EXPECT_EQ(sc.attr(9, 70), 0x07);  // the width of the field, no more
  EXPECT_EQ(sc.text(17, 31, 50), "Press Enter to Begin");
  EXPECT_EQ(sc.attr(17, 31), colours.field);
  // Hidden fields 3 and 4 are not drawn.
  EXPECT_EQ(sc.text(10, 28, 28), " ");
  EXPECT_EQ(sc.attr(10, 28), 0x07);
  // Choice words beside the blank output type: none highlighted.
  for (int col = 39; col <= 66; ++col) {
    // Only cells holding a letter are checked, as the gaps between the words are not drawn by the
    // form. Screen columns count from 1 and the string's index from 0, hence col - 1.
    if (sc.row(12)[static_cast<std::size_t>(col - 1)] != ' ') {
      EXPECT_EQ(sc.attr(12, col), colours.choice);
    }
  }

  // While being edited: the active colour, and the highlight follows the text.
  std::vector<std::uint8_t> editing;
  // Samples both ends of the active field and the first letters of dBase and DIF. The highlight
  // has to move from dBase to DIF while the text is still "dif", before any key has completed the
  // field.
  KeyQueue keys(typed("dif"), [&] {
    editing = {sc.attr(8, 28), sc.attr(8, 34), sc.attr(8, 48), sc.attr(8, 55)};
  });
  form.run_form(keys);
  EXPECT_EQ(editing, (std::vector<std::uint8_t>{colours.active_field, colours.active_field,
                                                colours.choice, colours.highlight}));
  EXPECT_EQ(sc.attr(8, 28), colours.field);  // left again

  form.goto_field(8);
  std::uint8_t button = 0;
  KeyQueue on_button({}, [&] { button = sc.attr(17, 40); });
  form.run_form(on_button);
  EXPECT_EQ(button, colours.active_field);
  EXPECT_EQ(sc.attr(17, 40), colours.field);
}

TEST(FormDisplay, BlankFieldsClearsValueChoicesAndCaptionInTheNormalColour) {
  ScriptedConsole sc;
  ColourTable& colours = sc.console.colours();
  distinct_colours(colours);
  ConversionForm conv;
  // A value that is one of the words, so blanking has a highlighted word to clear as well as the
  // plain ones.
  conv.output_type = "DIF     ";
  Form form(sc.console);
  conv.define(form);
  // define() leaves these two hidden. They are drawn here first, so that blanking them has
  // something to erase.
  form.show_fields(3, 4);
  EXPECT_EQ(sc.text(10, 28, 28), "\"");
  EXPECT_EQ(sc.text(11, 28, 28), ",");

  form.blank_fields(3, 5);
  form.blank_fields(8, 8);
  for (int row : {10, 11}) {
    EXPECT_EQ(sc.text(row, 28, 28), " ");
    EXPECT_EQ(sc.attr(row, 28), colours.normal);
  }
  EXPECT_EQ(sc.text(12, 28, 68), std::string(41, ' '));
  // The value's 8 columns and the four words' cells; the gaps between them
  // were never the form's.
  for (auto [from, to] : {std::pair{28, 35}, {39, 45}, {47, 54}, {56, 58}, {61, 65}}) {
    for (int col = from; col <= to; ++col) EXPECT_EQ(sc.attr(12, col), colours.normal) << col;
  }
  EXPECT_EQ(sc.attr(12, 46), 0x07);
  EXPECT_EQ(sc.text(17, 31, 50), std::string(20, ' '));
  EXPECT_EQ(sc.attr(17, 50), colours.normal);
  // Fields 1 and 2 were not touched.
  EXPECT_EQ(sc.text(8, 28, 34), "Tolvane");
  EXPECT_EQ(sc.attr(8, 28), colours.field);
}

TEST(FormDisplay, MaskedFieldNeverShowsItsText) {
  ScriptedConsole sc;
  std::string owner = "old id" + std::string(36, ' ');
  Form form(sc.console);
  form.begin_form(0, "");
  // The owner buffer is 6 + 36 = 42 characters long, so the field covers columns 23 to 64.
  form.add_text_field(14, 23, owner, field_option::edit | field_option::masked, "OWNER");
  form.show_fields(1, 1);
  // The blank inside "old id" is masked too, which gives six marks, while the blanks after the
  // text stay blank.
  EXPECT_EQ(sc.text(14, 23, 64), "******" + std::string(36, ' '));

  std::vector<std::string> screens;
  // Adds every row of the screen to screens. It serves as the mid-edit callback and is called
  // again after the run, so the search below covers both states.
  auto look = [&] {
    for (int r = 1; r <= kScreenRows; ++r) screens.push_back(sc.row(r));
  };
  // Ctrl-End at position 0 empties the field. "Se cret" leaves the cursor at 7, two steps left put
  // it on the second "e" at 5, and Del removes that, leaving the six characters "Se crt".
  KeyQueue keys(std::vector<KeyCode>{key::ctrl_end} + typed("Se cret") +
                    std::vector<KeyCode>{key::left, key::left, key::del},
                look);
  form.run_form(keys);
  EXPECT_EQ(owner, "Se crt" + std::string(36, ' '));
  EXPECT_EQ(sc.text(14, 23, 30), "******  ");
  look();
  for (const std::string& row : screens) {
    // Single letters can be searched for because this form puts no other text on the screen.
    for (const char* secret : {"old", "id", "Se", "cr", "e", "S", "t"})
      EXPECT_EQ(row.find(secret), std::string::npos) << row;
  }

  // Through the console as well.
  std::string id(42, ' ');
  form.begin_form(0, "");
  form.add_text_field(14, 23, id, field_option::edit | field_option::masked, "OWNER");
  form.show_fields(1, 1);
  sc.keyboard.type("topsecret\r");
  EXPECT_EQ(form.run_form(), 1);
  EXPECT_EQ(id.substr(0, 9), "topsecret");
  EXPECT_EQ(sc.text(14, 23, 32), "********* ");
}

// ---- Memory -----------------------------------------------------------------

TEST(FormMemory, FailedAllocationLeavesTheFormInertAndReturnsEveryBlock) {
  test::PoolWatch watch;
  bool reached_end = false;
  // Each round moves the injected failure further into define(), until a round gets through
  // without one. The limit of 100 only stops a loop that would not end, and the check after the
  // loop reports that case.
  for (int countdown = 1; countdown < 100 && !reached_end; ++countdown) {
    SCOPED_TRACE(countdown);
    ScriptedConsole sc;
    ConversionForm conv;
    {
      Form form(sc.console);
      const int failures = pool().injected_failures();
      pool().fail_allocation_after(countdown);
      conv.define(form);
      // Disarms the injection, so that a countdown not yet used up cannot hit an allocation later
      // in the test.
      pool().fail_allocation_after(0);
      // An unchanged count means define() finished before the countdown ran out, so every earlier
      // allocation has had its turn to fail and the form must be complete.
      if (pool().injected_failures() == failures) {
        reached_end = true;
        EXPECT_FALSE(form.out_of_memory());
        EXPECT_EQ(form.field_count(), 8);
        continue;
      }
      EXPECT_TRUE(form.out_of_memory());
      EXPECT_LT(form.field_count(), 8);
      const int count = form.field_count();
      // Compared again after the calls below to show that a form out of memory does not change the
      // screen.
      const std::uint64_t generation = sc.console.screen().generation();
      std::string more(5, ' ');
      form.add_text_field(20, 1, more, 1, "");
      form.add_choice(20, 10, "word");
      form.show_fields(1, 8);
      form.blank_fields(1, 8);
      form.goto_field(2);
      form.lock_field(1, true);
      form.set_help_area(9, 28, 42, "FILSEL");
      EXPECT_EQ(form.field_count(), count);
      EXPECT_EQ(sc.console.screen().generation(), generation);
      // Still the context given to begin_form(): set_help_area() has no effect on a form that ran
      // out of memory.
      EXPECT_EQ(form.help_area().context, "CINTYP");
      KeyQueue keys({key::enter});
      // 0 tells lack of memory apart from the -1 of Esc or of a form that cannot be edited, and it
      // comes back before any key is requested.
      EXPECT_EQ(form.run_form(keys), 0);
      EXPECT_EQ(keys.asked, 0);
      sc.keyboard.type(keys::enter);
      EXPECT_EQ(form.run_form(), 0);
      EXPECT_EQ(sc.keyboard.reads, 0);

      // A new form starts afresh.
      conv.define(form);
      EXPECT_FALSE(form.out_of_memory());
      EXPECT_EQ(form.field_count(), 8);
      KeyQueue enter({key::enter});
      EXPECT_EQ(form.run_form(enter), 1);
    }
    // Stands outside the inner block because the Form has to be destroyed before its blocks can be
    // counted as returned.
    watch.expect_all_returned();
  }
  EXPECT_TRUE(reached_end);
}

TEST(FormMemory, BeginFormReturnsTheBlocksOfThePreviousForm) {
  test::PoolWatch watch;
  ScriptedConsole sc;
  ConversionForm conv;
  Form form(sc.console);
  conv.define(form);
  // The drop in free pool space since the watch was set up, taken as the cost of one defined form.
  const std::uint64_t one_form = watch.free_before() - pool_total_free();
  EXPECT_GT(one_form, 0u);
  for (int i = 0; i < 3; ++i) conv.define(form);
  // If begin_form() kept the earlier blocks, three more definitions would raise the use to about
  // four times one_form.
  EXPECT_EQ(watch.free_before() - pool_total_free(), one_form);
  form.begin_form(0, "");
  EXPECT_EQ(form.field_count(), 0);
  // The Form is still alive here, so begin_form() itself must have returned the blocks, not the
  // destructor.
  watch.expect_all_returned();
}

// ---- Help ---------------------------------------------------------------------

TEST(FormHelp, ContextsAreCutToEightAndF1AsksForTheFieldsOrTheFormsContext) {
  ScriptedConsole sc;
  RecordingHelp help;
  std::string a(4, ' '), b(4, ' ');
  Form form(sc.console, &help);
  form.begin_form(0, "CINTYPLONGER");
  EXPECT_EQ(form.help_area().context, "CINTYPLO");
  form.add_text_field(1, 1, a, 1, "FILESELECT");
  form.add_text_field(2, 1, b, 1, "");
  form.show_fields(1, 2);

  // F1 is passed to the provider and editing goes on in the same field: "x" still lands in a, and
  // Enter still completes field 1.
  KeyQueue keys(std::vector<KeyCode>{key::f1, 'x', key::enter});
  EXPECT_EQ(form.run_form(keys), 1);  // help leaves the field being edited
  EXPECT_EQ(a, "x   ");
  // Editing has moved on to field 2, whose own context is empty, so F1 falls back to the form's
  // "CINTYPLO".
  KeyQueue on_b({key::f1});
  form.run_form(on_b);
  EXPECT_EQ(help.contexts, (std::vector<std::string>{"FILESELE", "CINTYPLO"}));

  // The help area also replaces the form's context. Field 2 is still current after Esc, so the
  // next F1 reports the new text, cut to "FILSELEC".
  form.set_help_area(9, 28, 42, "FILSELECTOR");
  EXPECT_EQ(form.help_area().context, "FILSELEC");
  EXPECT_EQ(form.help_area().row, 9);
  EXPECT_EQ(form.help_area().column, 28);
  EXPECT_EQ(form.help_area().width, 42);
  KeyQueue again({key::f1});
  form.run_form(again);
  EXPECT_EQ(help.contexts.back(), "FILSELEC");

  // A new form has the new context again, and no help area.
  form.begin_form(0, "BASE");
  EXPECT_EQ(form.help_area().context, "BASE");
  EXPECT_EQ(form.help_area().width, 0);
}

TEST(FormHelp, F1WithoutAHelpProviderDoesNothing) {
  ScriptedConsole sc;
  std::string a(4, ' ');
  Form form(sc.console);
  form.begin_form(0, "CINTYP");
  form.add_text_field(1, 1, a, 1, "BASE");
  form.show_fields(1, 1);
  // Without a provider F1 must be swallowed: it neither enters a character nor ends the edit, so
  // "x" becomes the whole value.
  KeyQueue keys({key::f1, 'x', key::enter});
  EXPECT_EQ(form.run_form(keys), 1);
  EXPECT_EQ(a, "x   ");
}

}  // namespace
}  // namespace tolx
