// The editor inside one field: the keys that move the cursor over a value
// and change it.
//
// The value keeps its length: it is blank padded, deleting pulls blanks in
// at the end, and inserting drops the last character only when it is a
// blank (otherwise the insert is refused, so that typed text is never lost
// without a sign). The cursor stands on one of the value's characters, 0 to
// length - 1.
//
// A field whose options have field_option::edit (and not fixed) gets the
// shifting editor; any other is overwrite only: a typed character replaces
// the one under the cursor and deleting blanks characters in place.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ui/keys.h"

namespace tolx {

enum class EditResult {
  handled,  // the key moved the cursor or changed the value (or changed nothing)
  refused,  // the key cannot be done here; the form sounds its tone
  ignored,  // not an editing key
};

class FieldEditor {
 public:
  // Starts editing buffer, made length characters long (blank padded or cut):
  // the cursor on the first character, the value kept for restore, a replace
  // pending when options ask for it.
  void begin(std::string& buffer, std::size_t length, unsigned options);
  // Applies one key. insert_mode is the form's insert state, toggled by Ins.
  EditResult apply(KeyCode key, bool& insert_mode);
  // Sets the value (blank padded or cut to the length), the cursor on the
  // first character; typing replaces it again when the options say so.
  void set_value(std::string_view text);

  int cursor() const { return cursor_; }
  bool overwrite_only() const { return overwrite_only_; }
  // True when the value differs from the one the field was entered with.
  bool changed() const { return buffer_ != nullptr && *buffer_ != original_; }

 private:
  EditResult type_character(char c, bool insert_mode);
  void delete_range(int from, int to);  // [from, to)
  int end_position() const;
  int word_left() const;
  int word_right() const;
  int last() const { return static_cast<int>(length_) - 1; }

  std::string* buffer_ = nullptr;
  std::string original_;
  std::size_t length_ = 0;
  unsigned options_ = 0;
  int cursor_ = 0;
  bool overwrite_only_ = false;
  bool replace_pending_ = false;
};

}  // namespace tolx
