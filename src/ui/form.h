// The form engine: a list of fields that the user edits one at a time; the
// caller learns which field was completed and chooses where editing goes on.
//
// Field kinds: a text field (its width is its buffer's length), a scroll
// field (a display window narrower than its buffer, scrolled with the
// cursor; while it is not being edited a value longer than the window shows
// its end, after the mark 0xAE in the first column), and a button. A text
// field with choice words (add_choice) is a choice field: its value is one
// of its words.
//
// Option bits (what the conversion form passes: 3 for type and file fields,
// 8 for the delimiter fields and the button):
//   0x01 field_option::edit     the value can be edited: insert and delete
//                               shift the text, the cursor moves freely.
//   0x02 field_option::replace  the first printable key typed after the field
//                               is entered replaces the whole value (unless
//                               the cursor was moved or the value edited
//                               first: then the user edits what is there).
//   0x08 field_option::fixed    overwrite only: a typed character replaces
//                               the one under the cursor, nothing shifts
//                               (a one-character field simply takes the key).
//   0x40 field_option::masked   each character of the value shows as "*" (an
//                               owner ID never appears on the screen).
// A field without edit is overwrite only, as with fixed.
//
// Keys (KeyCode, ui/keys.h):
//   Enter, Tab, Down   complete the field: run_form returns its number. On a
//                      button only Enter does: Tab and Down move on to the
//                      next field (from the last one to the first).
//   Up, Shift-Tab      back to the previous shown field (nothing completed;
//                      from the first field on to the last).
//   Esc                leaves the form: run_form returns -1.
//   F1                 help for the current field's help context (the form's
//                      own context when the field has none), through the
//                      HelpProvider given to the form, with the field's
//                      number (show_field_help).
//   In a field: Left, Right, Home, End; Ctrl-Left / Ctrl-Right by word;
//   Ins toggles insert and overwrite (the cursor is an underline while
//   inserting, a block while overwriting); Del, Backspace; Ctrl-Home deletes
//   from the start to the cursor, Ctrl-End from the cursor to the end;
//   Ctrl-Q restores the value the field had when it was entered.
//   In a choice field: typing edits the text; on Enter (Tab, Down) it must
//   name one of the words (any case; a unique beginning is enough), which
//   then becomes the value, else the form sounds the tone and stays, and
//   the message line (set_message_line) names the words a beginning could be
//   or, for other text, every word; Up and Shift-Tab ask the same when the
//   text was changed. Space chooses the next word in screen order.
//   Ctrl-C and the other Ctrl keys that mean nothing here are ignored.
//
// Fields and their choice words live in the memory pool, as the program's
// other lists do; when an allocation fails the form's memory flag is set,
// every later operation does nothing and run_form returns 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/console.h"

namespace tolx {

class MessageLine;

namespace field_option {
inline constexpr unsigned edit = 0x01;
inline constexpr unsigned replace = 0x02;
inline constexpr unsigned fixed = 0x08;
inline constexpr unsigned masked = 0x40;
}  // namespace field_option

// Shows help for a context; the form calls it on F1.
class HelpProvider {
 public:
  virtual ~HelpProvider() = default;
  virtual void show_help(std::string_view context) = 0;
  // Help for a context asked from field number field of a form: a viewer
  // may open the topic at that field's part of it.
  virtual void show_field_help(std::string_view context, int field) {
    (void)field;
    show_help(context);
  }
};

// Where run_form takes its keys from: the console's keyboard, or keys a
// caller hands over directly (a replayed or prepared sequence).
class KeySource {
 public:
  virtual ~KeySource() = default;
  virtual KeyCode next_key() = 0;
};

// Where help is shown for and beside which the file selection list opens.
struct HelpArea {
  int row = 0;
  int column = 0;
  int width = 0;
  std::string context;  // at most 8 characters
};

class Form {
 public:
  explicit Form(Console& console, HelpProvider* help = nullptr);
  ~Form();
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  // Empties the field list (a new form: the memory flag is cleared, editing
  // starts at field 1) and sets the form's help context (cut to 8), which is
  // also the help area's context until set_help_area changes it.
  void begin_form(unsigned flag, std::string_view help_context);
  // A text field at (row, column) over buffer; its width is buffer's length
  // at this call. The buffer must outlive the form's use of it; the form
  // edits it in place and keeps its length.
  void add_text_field(int row, int column, std::string& buffer, unsigned options,
                      std::string_view help);
  // A scroll field: width columns on the screen over the whole buffer.
  void add_scroll_field(int row, int column, int width, std::string& buffer, unsigned options,
                        std::string_view help);
  // A choice word shown at (row, column), added to the last defined field;
  // column 0: a word that is chosen by typing or Space but not shown.
  void add_choice(int row, int column, std::string_view word);
  // The same for field number; remove_choices takes every word of that field
  // away (the caller redraws what stood on the screen).
  void add_choice_to(int number, int row, int column, std::string_view word);
  void remove_choices(int number);
  // A button: caption shown at (row, column); width is the length the field
  // takes on the form (the caption may be longer).
  void add_button(int row, int column, std::string_view caption, int width, unsigned options,
                  std::string_view help);

  // Redisplays fields first..last with their values (a shown field can be
  // entered), or blanks them (a blank field is skipped and cannot be
  // entered). Choice words are shown and blanked with their field.
  void show_fields(int first, int last);
  void blank_fields(int first, int last);
  // A shown field that cannot be entered (its value is fixed), or can again.
  void lock_field(int number, bool locked);

  // Editing continues at that field (0 counts as 1).
  void goto_field(int number);
  // Edits from the current field on; returns the number of the completed
  // field (editing then continues at the next shown field unless goto_field
  // says otherwise), -1 on Esc, 0 when the memory flag is set. Keys come
  // from the console; without a user (console.interactive() false) no key is
  // read and the result is -1 at once. -1 also when no field can be entered.
  int run_form();
  // As run_form, with the keys taken from keys (the console still shows the
  // screen and the cursor).
  int run_form(KeySource& keys);

  // The context shown by the help key from now on, and the place beside
  // which lists open.
  void set_help_area(int row, int column, int width, std::string_view context);
  const HelpArea& help_area() const { return help_area_; }

  // Where a refused choice says which words the text could be (none: only
  // the tone).
  void set_message_line(MessageLine* messages) { messages_ = messages; }

  bool out_of_memory() const { return no_memory_; }
  int field_count() const;

 private:
  struct Impl;
  Console& console_;
  HelpProvider* help_;
  HelpArea help_area_;
  MessageLine* messages_ = nullptr;
  bool no_memory_ = false;
  Impl* impl_;
};

}  // namespace tolx
