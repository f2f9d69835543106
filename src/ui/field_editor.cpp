/*
 * Edits a blank-padded text of fixed length directly in the caller's string. begin attaches the
 * string, which must outlive the editing; with none attached, apply ignores keys and set_value
 * does nothing. apply sends characters to type_character, and for the other keys it moves the
 * cursor or deletes a range. Edits keep the length, because what is inserted or deleted is
 * balanced by blanks at the end.
 */
#include "ui/field_editor.h"

#include <algorithm>

#include "ui/form.h"

namespace tolx {

namespace {

bool is_blank(char c) { return c == ' '; }

}  // namespace

void FieldEditor::begin(std::string& buffer, std::size_t length, unsigned options) {
  buffer_ = &buffer;
  length_ = length;
  options_ = options;
  buffer.resize(length, ' ');
  // Taken after the resize, so that Ctrl-Q puts back a text of the right length.
  original_ = buffer;
  cursor_ = 0;
  overwrite_only_ = (options & field_option::fixed) != 0 || (options & field_option::edit) == 0;
  replace_pending_ = (options & field_option::replace) != 0;
}

// original_ stays as begin took it, so Ctrl-Q after this goes back to the older text.
void FieldEditor::set_value(std::string_view text) {
  if (buffer_ == nullptr) return;
  buffer_->assign(text.substr(0, std::min(text.size(), length_)));
  buffer_->resize(length_, ' ');
  cursor_ = 0;
  replace_pending_ = (options_ & field_option::replace) != 0;
}

int FieldEditor::end_position() const {
  const std::string& b = *buffer_;
  int end = static_cast<int>(length_);
  while (end > 0 && is_blank(b[static_cast<std::size_t>(end - 1)])) --end;
  return std::min(end, last());
}

// Skips blanks to the left, then the word before them: in "one two" the cursor goes from 6 to 4,
// and from 4 to 0.
int FieldEditor::word_left() const {
  const std::string& b = *buffer_;
  int p = cursor_;
  while (p > 0 && is_blank(b[static_cast<std::size_t>(p - 1)])) --p;
  while (p > 0 && !is_blank(b[static_cast<std::size_t>(p - 1)])) --p;
  return p;
}

// Skips the rest of the word, then the blanks after it: in "one two" the cursor goes from 0 to 4.
int FieldEditor::word_right() const {
  const std::string& b = *buffer_;
  const int n = static_cast<int>(length_);
  int p = cursor_;
  while (p < n && !is_blank(b[static_cast<std::size_t>(p)])) ++p;
  while (p < n && is_blank(b[static_cast<std::size_t>(p)])) ++p;
  if (p < n) return p;
  // No word follows: the end of the text, never back over the cursor.
  return std::max(cursor_, end_position());
}

void FieldEditor::delete_range(int from, int to) {
  if (from >= to) return;
  std::string& b = *buffer_;
  const auto f = static_cast<std::size_t>(from);
  const auto count = static_cast<std::size_t>(to - from);
  // Deleting position 1 of "ABCD" gives "A CD" here, where the other characters keep their
  // columns, and "ACD" with a blank at the end otherwise.
  if (overwrite_only_) {
    b.replace(f, count, count, ' ');
  } else {
    b.erase(f, count);
    b.append(count, ' ');
  }
}

EditResult FieldEditor::type_character(char c, bool insert_mode) {
  std::string& b = *buffer_;
  if (replace_pending_) {
    replace_pending_ = false;
    b.assign(length_, ' ');
    cursor_ = 0;
  }
  const auto at = static_cast<std::size_t>(cursor_);
  if (insert_mode && !overwrite_only_) {
    // Inserting shifts the text right by one, so a non-blank last character would be lost; the key
    // is refused with the text unchanged. apply has already ruled out length 0, which length_ - 1
    // relies on.
    if (!is_blank(b[length_ - 1])) return EditResult::refused;
    b.pop_back();
    b.insert(at, 1, c);
  } else {
    b[at] = c;
  }
  cursor_ = std::min(cursor_ + 1, last());
  return EditResult::handled;
}

EditResult FieldEditor::apply(KeyCode key, bool& insert_mode) {
  if (buffer_ == nullptr) return EditResult::ignored;
  if (length_ == 0) {
    // Nothing to stand on: characters cannot go in, the rest does nothing.
    if (key::is_character(key)) return EditResult::refused;
    return EditResult::ignored;
  }
  if (key::is_character(key)) return type_character(static_cast<char>(key), insert_mode);
  // The mode belongs to the caller. A pending replacement survives this key, since it returns
  // before the flag is cleared.
  if (key == key::ins) {
    if (!overwrite_only_) insert_mode = !insert_mode;
    return EditResult::handled;
  }

  int cursor = cursor_;
  switch (key) {
    case key::left:
      cursor = std::max(cursor_ - 1, 0);
      break;
    case key::right:
      cursor = std::min(cursor_ + 1, last());
      break;
    case key::home:
      cursor = 0;
      break;
    case key::end:
      cursor = end_position();
      break;
    case key::ctrl_left:
      cursor = word_left();
      break;
    case key::ctrl_right:
      cursor = word_right();
      break;
    case key::del:
      delete_range(cursor_, cursor_ + 1);
      break;
    case key::backspace:
      // At the start nothing is deleted, yet the key still cancels a pending replacement below.
      if (cursor_ == 0) break;
      cursor = cursor_ - 1;
      delete_range(cursor, cursor_);
      break;
    case key::ctrl_home:
      delete_range(0, cursor_);
      cursor = 0;
      break;
    case key::ctrl_end:
      delete_range(cursor_, static_cast<int>(length_));
      break;
    case key::ctrl_q:
      *buffer_ = original_;
      cursor_ = 0;
      replace_pending_ = (options_ & field_option::replace) != 0;
      return EditResult::handled;
    default:
      return EditResult::ignored;
  }
  // Moving or changing the value means the user edits what is there: typing
  // no longer replaces it.
  replace_pending_ = false;
  cursor_ = cursor;
  return EditResult::handled;
}

}  // namespace tolx
