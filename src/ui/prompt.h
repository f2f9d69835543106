// A small window that asks for one text: a title, a label and an entry field.
#pragma once

#include <string>
#include <string_view>

#include "ui/console.h"
#include "ui/form.h"

namespace tolx {

struct PromptLayout {
  int row = 0;  // the window's top row and left column
  int column = 0;
  int rows = 0;
  int columns = 0;
  std::string_view title;
  std::string_view label;  // shown on the window's fourth row at column + 2
  int field_offset = 0;    // the field starts at column + field_offset, on the label's row
  int width = 0;           // the field's width and the longest text
  unsigned options = 0;    // field options (field_option::masked for a secret)
  std::string_view help;   // the field's help context
};

// Opens the window, lets the user edit the field and closes the window
// again, restoring what was under it. Returns 0 with text set to what was
// typed (trailing blanks removed), or -1 when the user gave up (Esc) or
// nobody can answer.
int ask_text(Console& console, HelpProvider* help, const PromptLayout& layout, std::string& text);

}  // namespace tolx
