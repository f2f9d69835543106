// The form engine.
//
// Each field is one item of a variable-size pool list:
//
//   OFFSET SIZE FIELD        NOTES
//   0      1    kind         text, scroll or button
//   1      1    state        0x01 shown, 0x02 locked
//   2      2    row          screen row (signed)
//   4      2    column       screen column (signed)
//   6      2    width        columns taken on the screen
//   8      2    length       the buffer's length when the field was added
//   10     2    options      field_option bits
//   12     8    help         help context, NUL padded
//   20     1    help length  0..8
//   21     3    -            zero
//   24     8    buffer       address of the caller's buffer (0 for a button)
//   32     n    caption      a button's caption (the rest of the item)
//
// Choice words are items of a second list: field number (u16), row (u16),
// column (u16), then the word.
#include "ui/form.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/ascii.h"
#include "runtime/bytes.h"
#include "runtime/pool.h"
#include "runtime/text.h"
#include "ui/field_editor.h"
#include "ui/message_line.h"
#include "ui/window.h"

namespace tolx {

namespace {

namespace field_layout {
// field_item writes these offsets and Form::Impl::field reads them; a change to the layout has to
// suit both.
constexpr std::uint32_t kind = 0;
constexpr std::uint32_t state = 1;
constexpr std::uint32_t row = 2;
constexpr std::uint32_t column = 4;
constexpr std::uint32_t width = 6;
constexpr std::uint32_t length = 8;
constexpr std::uint32_t options = 10;
constexpr std::uint32_t help = 12;
constexpr std::uint32_t help_length = 20;
constexpr std::uint32_t buffer = 24;
constexpr std::uint32_t caption = 32;
// Equal to the caption's offset, since the caption begins where the fixed part ends. field_item
// allocates size plus the caption and field() gets the caption's length back by subtracting, so
// the two constants have to move together.
constexpr std::uint32_t size = 32;  // without the caption
}  // namespace field_layout

namespace choice_layout {
constexpr std::uint32_t field = 0;
constexpr std::uint32_t row = 2;
constexpr std::uint32_t column = 4;
// No length is stored for the word: it is the item's size less these 6 bytes.
constexpr std::uint32_t word = 6;
}  // namespace choice_layout

// Must match the room between the help and help_length offsets, 12 to 20.
constexpr std::size_t kHelpLength = 8;
// The mark of a value shown without its start (code page 437 "<<").
constexpr char kCutStart = '\xAE';
// Both bits are clear in a new field, so it cannot be entered until show_fields has set this one.
constexpr std::uint8_t kShown = 0x01;
constexpr std::uint8_t kLocked = 0x02;

enum class FieldKind : std::uint8_t { text = 1, scroll = 2, button = 3 };

// The longest text the message line shows inside the form.
constexpr std::size_t kMessageRoom = 60;

// The tone of a refused key.
constexpr int kRefusalFrequency = 440;
constexpr int kRefusalHundredths = 8;

// A field as decoded from its item.
struct FieldView {
  // Null when no field has the number asked for; the other members then keep their defaults.
  std::uint8_t* item = nullptr;
  int number = 0;
  FieldKind kind = FieldKind::text;
  // shown and locked are copies from the moment of decoding: set_state changes the item, not a
  // view already taken.
  bool shown = false;
  bool locked = false;
  int row = 0;
  int column = 0;
  int width = 0;
  std::size_t length = 0;
  unsigned options = 0;
  // help and caption point into the pool item, so a view must not be used after the form's lists
  // are released.
  std::string_view help;
  std::string* buffer = nullptr;
  std::string_view caption;
};

// word points into the pool item of the choice and ends with it, when the choice is removed or the
// form released.
struct ChoiceView {
  int row = 0;
  int column = 0;
  std::string_view word;
};

std::string_view cut_help(std::string_view help) { return help.substr(0, kHelpLength); }

// Equal in any case ("a".."z" folded), both without trailing blanks.
bool same_word(std::string_view a, std::string_view b) {
  // Trimming lets a blank padded field value equal a shorter word: "RED   " matches "Red".
  a = trimmed(a);
  b = trimmed(b);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

// An empty beginning would fit each word, so callers rule out blank text first.
bool starts_word(std::string_view word, std::string_view beginning) {
  if (beginning.size() > word.size()) return false;
  return same_word(word.substr(0, beginning.size()), beginning);
}

// Lets the loop in run_form(KeySource&) read the console's keyboard through the same interface as
// any other source of keys.
class ConsoleKeys final : public KeySource {
 public:
  explicit ConsoleKeys(Console& console) : console_(console) {}
  KeyCode next_key() override { return console_.read_key(); }

 private:
  Console& console_;
};

}  // namespace

// The state behind a Form: the two pool lists, the field the next run starts on, and the editor
// with its scroll offset for the field being edited. A field's number is its position in the list,
// counted from 1, and choices name their field by that number. Drawing and key handling work on a
// FieldView decoded from the list.
struct Form::Impl {
  explicit Impl(Form& form) : self(form) {
    var_list_init(fields);
    var_list_init(choices);
  }
  ~Impl() { release(); }

  // Choices refer to fields by number, so both lists go together; a leftover choice would attach
  // itself to a field of the next form.
  void release() {
    var_list_free_all(fields);
    var_list_free_all(choices);
  }

  FieldView field(int number) const;
  std::vector<ChoiceView> choices_of(int number) const;
  // The one rule for where the cursor may go. The item test covers numbers that have no field.
  bool enterable(const FieldView& f) const { return f.item != nullptr && f.shown && !f.locked; }
  int enterable_from(int number) const;  // number itself or the next one, wrapping
  int enterable_after(int number) const;
  int enterable_before(int number) const;
  std::string value_of(const FieldView& f) const;

  void set_state(const FieldView& f, std::uint8_t bit, bool on);
  void draw(const FieldView& f, bool active);
  void blank(const FieldView& f);
  void place_cursor(const FieldView& f);
  void hide_cursor(const FieldView& f);
  void tone() { sound_tone(self.console_, kRefusalFrequency, kRefusalHundredths); }

  void enter(const FieldView& f);
  bool take_choice(const FieldView& f);
  void refuse_choice(const FieldView& f);
  void next_choice(const FieldView& f);
  void follow_cursor(const FieldView& f);

  Form& self;
  VarList fields;
  VarList choices;
  unsigned flag = 0;
  int current = 1;
  // Kept across fields and runs, so Ins stays in force until begin_form sets it again from the
  // console's colour table.
  bool insert = true;
  // The field being edited.
  FieldEditor editor;
  int offset = 0;  // first buffer character shown by a scroll field
};

FieldView Form::Impl::field(int number) const {
  FieldView f;
  // Tested before the cast, which would turn a negative number into a huge unsigned one.
  if (number < 1) return f;
  std::uint8_t* p = var_list_nth(fields, static_cast<std::uint32_t>(number));
  if (p == nullptr) return f;
  namespace l = field_layout;
  f.item = p;
  f.number = number;
  f.kind = static_cast<FieldKind>(p[l::kind]);
  f.shown = (p[l::state] & kShown) != 0;
  f.locked = (p[l::state] & kLocked) != 0;
  f.row = load_le16s(p + l::row);
  f.column = load_le16s(p + l::column);
  f.width = load_le16(p + l::width);
  f.length = load_le16(p + l::length);
  f.options = load_le16(p + l::options);
  // The minimum keeps the view within the 8 help bytes whatever length the item holds.
  f.help = std::string_view(reinterpret_cast<const char*>(p + l::help),
                            std::min<std::size_t>(p[l::help_length], kHelpLength));
  // Only the address is stored, so the caller's string has to stay where it is, and alive, for as
  // long as the form uses the field.
  f.buffer = reinterpret_cast<std::string*>(static_cast<std::uintptr_t>(load_le64(p + l::buffer)));
  const std::uint32_t size = var_item_size(fields, p);
  // A button "OK" has an item of 34 bytes, which leaves 34 - 32 = 2 for the caption; the item of a
  // text or scroll field is exactly 32 long and gives an empty one.
  f.caption = std::string_view(reinterpret_cast<const char*>(p + l::caption), size - l::caption);
  return f;
}

// Reads through the choices of all fields and keeps those with this number. The result is a sorted
// copy of the views, while the words themselves stay in the pool.
std::vector<ChoiceView> Form::Impl::choices_of(int number) const {
  std::vector<ChoiceView> out;
  namespace l = choice_layout;
  for (std::uint8_t* p = var_list_first(choices); p != nullptr; p = var_list_next(choices, p)) {
    if (load_le16(p + l::field) != number) continue;
    const std::uint32_t size = var_item_size(choices, p);
    out.push_back({load_le16s(p + l::row), load_le16s(p + l::column),
                   std::string_view(reinterpret_cast<const char*>(p + l::word), size - l::word)});
  }
  // In screen order, as the user reads them (Space walks them so); a word
  // that is not shown (column 0) stands behind the mark at the row's end.
  const auto place = [](const ChoiceView& c) { return c.column == 0 ? 1000 : c.column; };
  // The stable sort keeps words in the order they were added when they share a place, as several
  // unshown words of one row do.
  std::stable_sort(out.begin(), out.end(), [&](const ChoiceView& a, const ChoiceView& b) {
    return a.row != b.row ? a.row < b.row : place(a) < place(b);
  });
  return out;
}

int Form::Impl::enterable_from(int number) const {
  const int count = static_cast<int>(fields.count);
  if (count == 0) return 0;
  // A number outside the form starts the search at field 1, which is how a goto_field beyond the
  // last field ends up there.
  if (number < 1 || number > count) number = 1;
  for (int i = 0; i < count; ++i) {
    // Counts from 0 inside the remainder and from 1 outside: with 5 fields and number 4 the order
    // is 4, 5, 1, 2, 3. The result is 0 when no field can be entered.
    const int n = (number - 1 + i) % count + 1;
    if (enterable(field(n))) return n;
  }
  return 0;
}

int Form::Impl::enterable_after(int number) const {
  const int count = static_cast<int>(fields.count);
  if (count == 0) return 0;
  // With 5 fields, 3 leads to 4 and 5 to 1. The search comes round to number itself last, so a
  // single enterable field follows itself.
  return enterable_from(number % count + 1);
}

int Form::Impl::enterable_before(int number) const {
  const int count = static_cast<int>(fields.count);
  for (int i = 1; i <= count; ++i) {
    // The remainder of a negative number is negative in C++, hence the added count: from field 1
    // of 5, i = 1 gives -1, then 4, then field 5. At i = count the field itself is tried.
    const int n = ((number - 1 - i) % count + count) % count + 1;
    if (enterable(field(n))) return n;
  }
  return 0;
}

// The value as long as the field was defined: a buffer the caller has
// shortened or lengthened since is shown blank padded or cut.
std::string Form::Impl::value_of(const FieldView& f) const {
  if (f.buffer == nullptr) return std::string();
  std::string v = f.buffer->substr(0, std::min(f.buffer->size(), f.length));
  v.resize(f.length, ' ');
  return v;
}

// Writes straight into the pool item, so f.item must not be null: callers either stay within the
// existing numbers or test it.
void Form::Impl::set_state(const FieldView& f, std::uint8_t bit, bool on) {
  std::uint8_t& state = f.item[field_layout::state];
  state = static_cast<std::uint8_t>(on ? (state | bit) : (state & ~bit));
}

// Paints the field and then its choice words. The words are painted on each call because their
// highlight depends on the value, which may have changed with the last key.
void Form::Impl::draw(const FieldView& f, bool active) {
  const ColourTable& colours = self.console_.colours();
  VideoMemory& screen = self.console_.screen();
  const std::uint8_t attr = active ? colours.active_field : colours.field;
  // A button is drawn as its whole caption, whatever its width; blank allows for that.
  if (f.kind == FieldKind::button) {
    screen.put_text(f.row, f.column, f.caption, attr);
    return;
  }
  const std::string value = value_of(f);
  // Only the field being edited is scrolled; the others are drawn from their first character.
  int first = active ? offset : 0;
  const bool masked = (f.options & field_option::masked) != 0;
  // A scroll field not being edited shows the end of a value longer than
  // its width (the file name of a long path), after a mark that the start
  // is cut.
  const std::size_t value_end = value.find_last_not_of(' ') + 1;
  const bool cut_start = !active && !masked && f.kind == FieldKind::scroll && f.width > 1 &&
                         value_end > static_cast<std::size_t>(f.width);
  // With width 10 and text ending at 25, first is 15 and characters 15 to 24 are in view; the mark
  // then takes the place of character 15.
  if (cut_start) first = static_cast<int>(value_end) - f.width;
  // A masked value shows a "*" for every character up to its last non-blank
  // one, blanks between words included: the screen tells only its length.
  const std::size_t last = value.find_last_not_of(' ');
  const std::size_t masked_end = last == std::string::npos ? 0 : last + 1;
  for (int i = 0; i < f.width; ++i) {
    const auto at = static_cast<std::size_t>(first + i);
    // Columns behind the end of the value are painted as blanks, so a scroll field wider than its
    // buffer still shows its full width.
    char c = at < value.size() ? value[at] : ' ';
    if (masked) c = at < masked_end ? '*' : ' ';
    if (cut_start && i == 0) c = kCutStart;
    screen.put(f.row, f.column + i, static_cast<std::uint8_t>(c), attr);
  }
  for (const ChoiceView& c : choices_of(f.number)) {
    if (c.column < 1) continue;  // a word with no room on the screen
    screen.put_text(c.row, c.column, c.word,
                    same_word(value, c.word) ? colours.highlight : colours.choice);
  }
}

void Form::Impl::blank(const FieldView& f) {
  VideoMemory& screen = self.console_.screen();
  const std::uint8_t attr = self.console_.colours().normal;
  int width = f.width;
  // The caption may be longer than the width, and draw paints all of it, so the wider of the two
  // is cleared.
  if (f.kind == FieldKind::button) width = std::max(width, static_cast<int>(f.caption.size()));
  screen.clear(f.row, f.column, 1, width, attr);
  for (const ChoiceView& c : choices_of(f.number)) {
    if (c.column < 1) continue;
    screen.clear(c.row, c.column, 1, static_cast<int>(c.word.size()), attr);
  }
}

void Form::Impl::place_cursor(const FieldView& f) {
  if (f.kind == FieldKind::button) {
    self.console_.set_cursor(f.row, f.column, CursorShape::hidden);
    return;
  }
  // The underline stands for inserting. A field that can only overwrite keeps the block even while
  // insert is on.
  const CursorShape shape =
      insert && !editor.overwrite_only() ? CursorShape::underline : CursorShape::block;
  // Right only once follow_cursor has set offset, or enter has set it to 0; otherwise the column
  // could lie outside the field.
  self.console_.set_cursor(f.row, f.column + editor.cursor() - offset, shape);
}

void Form::Impl::hide_cursor(const FieldView& f) {
  self.console_.set_cursor(f.row, f.column, CursorShape::hidden);
}

// Scrolls just far enough to keep the cursor in sight: with width 10, moving to character 25 sets
// offset to 16, so characters 16 to 25 show. A text field is as wide as it is long, so it stays at
// 0.
void Form::Impl::follow_cursor(const FieldView& f) {
  const int cursor = editor.cursor();
  if (cursor < offset) offset = cursor;
  if (f.width > 0 && cursor >= offset + f.width) offset = cursor - f.width + 1;
}

void Form::Impl::enter(const FieldView& f) {
  offset = 0;
  // A button has no buffer and leaves the editor attached to the field edited before, so run_form
  // must not pass keys to the editor while on a button. The editor starts before the drawing,
  // because begin may pad or cut the buffer that is drawn.
  if (f.buffer != nullptr) editor.begin(*f.buffer, f.length, f.options);
  draw(f, true);
  place_cursor(f);
}

// A choice field's text names one of its words: an equal one, else the only
// one it begins. The word becomes the value.
bool Form::Impl::take_choice(const FieldView& f) {
  const std::vector<ChoiceView> words = choices_of(f.number);
  const std::string value = value_of(f);
  const std::string_view text = trimmed(value);
  if (text.empty()) return false;
  const ChoiceView* chosen = nullptr;
  for (const ChoiceView& c : words) {
    // Equal words are looked for first, so that a word which also begins another can still be
    // chosen: "no" takes "No" although "None" begins with it too.
    if (same_word(c.word, text)) {
      chosen = &c;
      break;
    }
  }
  if (chosen == nullptr) {
    int matches = 0;
    for (const ChoiceView& c : words) {
      if (starts_word(c.word, text)) {
        chosen = &c;
        ++matches;
      }
    }
    // With the words Red, Green and Grey, "r" becomes Red, while "gr" fits two and "x" none, and
    // both are refused.
    if (matches != 1) return false;
  }
  // Goes through the editor, so f has to be the field being edited.
  editor.set_value(chosen->word);
  return true;
}

// A text that names no word, or begins several: the tone, and on the
// message line the words it could be, or all of them.
void Form::Impl::refuse_choice(const FieldView& f) {
  // The tone sounds even when no message line is set.
  tone();
  if (self.messages_ == nullptr) return;
  const std::vector<ChoiceView> words = choices_of(f.number);
  const std::string value = value_of(f);
  const std::string_view text = trimmed(value);
  std::vector<std::string_view> fitting;
  if (!text.empty()) {
    for (const ChoiceView& c : words)
      if (starts_word(c.word, text)) fitting.push_back(c.word);
  }
  auto listed = [](const std::vector<std::string_view>& list) {
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) {
      // Gives "A, B or C" for three words and "A or B" for two.
      if (i > 0) out += i + 1 == list.size() ? " or " : ", ";
      out.append(list[i]);
    }
    return out;
  };
  std::string message;
  // With no fitting word, or a blank field, all the words are offered instead.
  if (fitting.size() > 1) {
    message.append("\"").append(text).append("\" could be ").append(listed(fitting));
  } else {
    std::vector<std::string_view> all;
    for (const ChoiceView& c : words) all.push_back(c.word);
    message.append("Choose ").append(listed(all));
  }
  // Keeps 57 characters and adds three dots, 60 in all.
  if (message.size() > kMessageRoom) message = message.substr(0, kMessageRoom - 3) + "...";
  self.messages_->show_error(message);
}

// Steps to the word behind the current one and from the last to the first. A value that equals no
// word gives the first. There must be at least one word, which is what is_choice in run_form
// stands for.
void Form::Impl::next_choice(const FieldView& f) {
  const std::vector<ChoiceView> words = choices_of(f.number);
  const std::string value = value_of(f);
  std::size_t next = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (same_word(words[i].word, value)) {
      next = (i + 1) % words.size();
      break;
    }
  }
  editor.set_value(words[next].word);
  // set_value puts the cursor on the first character, so the view goes back to the start with it.
  offset = 0;
}

// ---- Form -----------------------------------------------------------------

Form::Form(Console& console, HelpProvider* help)
    : console_(console), help_(help), impl_(new Impl(*this)) {
  impl_->insert = console.colours().insert_mode;
}

Form::~Form() { delete impl_; }

int Form::field_count() const { return static_cast<int>(impl_->fields.count); }

// Drops the fields and choices of the previous form but leaves the callers' buffers as they are.
// Numbering starts again at 1, and the out of memory state, which makes the other calls do
// nothing, is lifted.
void Form::begin_form(unsigned flag, std::string_view help_context) {
  impl_->release();
  impl_->flag = flag;
  impl_->current = 1;
  impl_->insert = console_.colours().insert_mode;
  no_memory_ = false;
  help_area_ = HelpArea{};
  help_area_.context = std::string(cut_help(help_context));
}

namespace {

std::vector<std::uint8_t> field_item(FieldKind kind, int row, int column, int width,
                                     std::size_t length, unsigned options, std::string_view help,
                                     std::string* buffer, std::string_view caption) {
  namespace l = field_layout;
  // Filled with zeros, which pads a short help context with NULs and leaves the spare bytes zero.
  std::vector<std::uint8_t> item(l::size + caption.size(), 0);
  std::uint8_t* p = item.data();
  p[l::kind] = static_cast<std::uint8_t>(kind);
  p[l::state] = 0;
  // Stored as 16 bits and read back as signed, so a row of -1 becomes 0xFFFF and is -1 again when
  // decoded.
  store_le16(p + l::row, static_cast<std::uint16_t>(row));
  store_le16(p + l::column, static_cast<std::uint16_t>(column));
  store_le16(p + l::width, static_cast<std::uint16_t>(std::clamp(width, 0, 0xFFFF)));
  // Limited to what 16 bits hold: a buffer of 70000 characters gets a field of 65535 instead of a
  // wrapped length.
  store_le16(p + l::length, static_cast<std::uint16_t>(std::min<std::size_t>(length, 0xFFFF)));
  store_le16(p + l::options, static_cast<std::uint16_t>(options));
  help = cut_help(help);
  std::memcpy(p + l::help, help.data(), help.size());
  p[l::help_length] = static_cast<std::uint8_t>(help.size());
  store_le64(p + l::buffer, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(buffer)));
  if (!caption.empty()) std::memcpy(p + l::caption, caption.data(), caption.size());
  return item;
}

bool append_item(VarList& list, const std::vector<std::uint8_t>& item) {
  return var_list_insert(list, nullptr, item.data(), static_cast<std::uint32_t>(item.size())) !=
         nullptr;
}

}  // namespace

// Width and length are both the buffer's size at this moment, so the caller has to size the buffer
// before adding the field.
void Form::add_text_field(int row, int column, std::string& buffer, unsigned options,
                          std::string_view help) {
  // After one failed add the later ones are skipped as well. Otherwise a smaller field that still
  // fitted would take the number of the one that failed, and the caller's numbers would be off.
  if (no_memory_) return;
  const auto item = field_item(FieldKind::text, row, column, static_cast<int>(buffer.size()),
                               buffer.size(), options, help, &buffer, {});
  if (!append_item(impl_->fields, item)) no_memory_ = true;
}

// Here width is only the part in view; the length still comes from the buffer, and the field
// scrolls when it is the longer of the two.
void Form::add_scroll_field(int row, int column, int width, std::string& buffer, unsigned options,
                            std::string_view help) {
  if (no_memory_) return;
  const auto item =
      field_item(FieldKind::scroll, row, column, width, buffer.size(), options, help, &buffer, {});
  if (!append_item(impl_->fields, item)) no_memory_ = true;
}

void Form::add_button(int row, int column, std::string_view caption, int width, unsigned options,
                      std::string_view help) {
  if (no_memory_) return;
  const auto item =
      field_item(FieldKind::button, row, column, width, 0, options, help, nullptr, caption);
  if (!append_item(impl_->fields, item)) no_memory_ = true;
}

// Goes to the field added last. Before the first field the number is 0, and the choice is dropped.
void Form::add_choice(int row, int column, std::string_view word) {
  add_choice_to(static_cast<int>(impl_->fields.count), row, column, word);
}

// Changes the list and not the screen. blank_fields finds the words to erase through this list, so
// it has to run before the removal.
void Form::remove_choices(int number) {
  if (no_memory_) return;
  std::uint8_t* p = var_list_first(impl_->choices);
  while (p != nullptr) {
    // Fetched first, because the item is gone after the removal.
    std::uint8_t* next = var_list_next(impl_->choices, p);
    if (load_le16(p + choice_layout::field) == number) var_list_remove(impl_->choices, p);
    p = next;
  }
}

// A number without a field is passed over silently and does not count as running out of memory.
void Form::add_choice_to(int number, int row, int column, std::string_view word) {
  if (no_memory_ || number < 1 || number > static_cast<int>(impl_->fields.count)) return;
  namespace l = choice_layout;
  std::vector<std::uint8_t> item(l::word + word.size(), 0);
  store_le16(item.data() + l::field, static_cast<std::uint16_t>(number));
  store_le16(item.data() + l::row, static_cast<std::uint16_t>(row));
  store_le16(item.data() + l::column, static_cast<std::uint16_t>(column));
  if (!word.empty()) std::memcpy(item.data() + l::word, word.data(), word.size());
  if (!append_item(impl_->choices, item)) no_memory_ = true;
}

// The range is cut to the existing fields, and a reversed one does nothing. Showing draws the
// field and also makes it enterable unless it is locked.
void Form::show_fields(int first, int last) {
  if (no_memory_) return;
  for (int n = std::max(first, 1); n <= std::min(last, field_count()); ++n) {
    const FieldView f = impl_->field(n);
    impl_->set_state(f, kShown, true);
    impl_->draw(f, false);
  }
}

void Form::blank_fields(int first, int last) {
  if (no_memory_) return;
  for (int n = std::max(first, 1); n <= std::min(last, field_count()); ++n) {
    const FieldView f = impl_->field(n);
    // Takes the field out of the cursor's path as well as off the screen.
    impl_->set_state(f, kShown, false);
    impl_->blank(f);
  }
}

// Affects where the cursor can go and draws nothing.
void Form::lock_field(int number, bool locked) {
  if (no_memory_) return;
  const FieldView f = impl_->field(number);
  if (f.item != nullptr) impl_->set_state(f, kLocked, locked);
}

// Only records the wish: run_form moves on from a field that is hidden, locked or absent to the
// next one that can be entered.
void Form::goto_field(int number) {
  if (no_memory_) return;
  impl_->current = number < 1 ? 1 : number;
}

// The members are changed in place, so code holding a reference to the help area sees the new
// values.
void Form::set_help_area(int row, int column, int width, std::string_view context) {
  if (no_memory_) return;
  help_area_.row = row;
  help_area_.column = column;
  help_area_.width = width;
  help_area_.context = std::string(cut_help(context));
}

// Gives 0 when the form ran out of memory and -1 when no user can answer on the console; otherwise
// the result is that of the key loop below.
int Form::run_form() {
  if (no_memory_) return 0;
  if (!console_.interactive()) return -1;
  ConsoleKeys keys(console_);
  return run_form(keys);
}

// Edits fields until a key ends the run. The result is the number of the field completed, or -1
// after Esc or when no field can be entered. Moving back, and moving on from a button, stay inside
// the loop; completing a field returns, so the caller can act on its value and call again to go
// on.
int Form::run_form(KeySource& keys) {
  if (no_memory_) return 0;
  Impl& m = *impl_;
  int number = m.enterable_from(m.current);
  if (number == 0) return -1;
  FieldView f = m.field(number);
  m.enter(f);
  // Worked out again at each change of field, since it decides whether the value must name a word
  // and what Space does.
  bool is_choice = f.kind != FieldKind::button && !m.choices_of(number).empty();
  for (;;) {
    const KeyCode key = keys.next_key();
    switch (key) {
      case key::esc:
        m.draw(f, false);
        m.hide_cursor(f);
        // The next run starts on the same field. What was typed stays in the buffer, as nothing is
        // restored here.
        m.current = number;
        return -1;
      case key::tab:
      case key::down:
        if (f.kind == FieldKind::button) {
          // Only Enter presses the button: these keys move on, from the
          // last field to the first.
          m.draw(f, false);
          number = m.enterable_after(number);
          f = m.field(number);
          is_choice = f.kind != FieldKind::button && !m.choices_of(number).empty();
          m.enter(f);
          // enter has already drawn the field and set the cursor, so the steps below the switch
          // are passed over.
          continue;
        }
        [[fallthrough]];
      case key::enter:
        // A choice field is left forwards only with one of its words; a blank value is refused
        // too. An accepted beginning has been replaced by the full word by the time the field is
        // drawn and the caller reads it.
        if (is_choice && !m.take_choice(f)) {
          m.refuse_choice(f);
          break;
        }
        m.offset = 0;
        m.draw(f, false);
        m.hide_cursor(f);
        // Recorded before returning, so that calling again continues with the next field; a
        // goto_field in between overrides it.
        m.current = m.enterable_after(number);
        return number;
      case key::up:
      case key::shift_tab: {
        // Going back is less strict: an untouched value may be left as it is, and only a changed
        // one has to name a word.
        if (is_choice && m.editor.changed() && !m.take_choice(f)) {
          m.refuse_choice(f);
          break;
        }
        m.offset = 0;
        m.draw(f, false);
        number = m.enterable_before(number);
        f = m.field(number);
        is_choice = f.kind != FieldKind::button && !m.choices_of(number).empty();
        m.enter(f);
        continue;
      }
      case key::f1:
        if (help_ != nullptr) {
          // A field without a help context of its own uses the one of the form's help area.
          const std::string_view context = f.help.empty() ? help_area_.context : f.help;
          help_->show_field_help(context, number);
        }
        break;
      default:
        if (f.kind == FieldKind::button) break;
        // Space steps through the words and so cannot be typed here. A word with a blank in it is
        // still reached by its beginning, as "new" for "New York".
        if (is_choice && key == ' ') {
          m.next_choice(f);
          break;
        }
        // Only a refused key sounds; one that is not an editing key passes in silence. Ins changes
        // m.insert through the reference.
        if (m.editor.apply(key, m.insert) == EditResult::refused) m.tone();
        break;
    }
    // The order matters: the offset has to follow the cursor first, since both the drawing and the
    // cursor's column are worked out from it.
    m.follow_cursor(f);
    m.draw(f, true);
    m.place_cursor(f);
  }
}

}  // namespace tolx
