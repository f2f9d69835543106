/*
 * Runs a one-field form in a temporary window and hands back the entry without its trailing
 * blanks, wiping the working buffer on both ways out.
 */
#include "ui/prompt.h"

#include "ui/window.h"

namespace tolx {

int ask_text(Console& console, HelpProvider* help, const PromptLayout& layout, std::string& text) {
  // Cleared before the first return, so a caller that gets -1 finds no old text.
  text.clear();
  if (!console.interactive()) return -1;
  const ColourTable& colours = console.colours();
  SavedArea saved;
  open_window(console, layout.row, layout.column, layout.rows, layout.columns, &saved,
              colours.normal, colours.frame, layout.title, window_style::double_line);
  const int label_row = layout.row + 3;
  write_text(console, text_mode::attribute, colours.label, 0, layout.column + 2, label_row,
             layout.label);

  std::string buffer(static_cast<std::size_t>(layout.width), ' ');
  int result = -1;
  {
    // The inner block ends the form's life before the area under the window is restored.
    Form form(console, help);
    form.begin_form(0, layout.help);
    form.add_text_field(label_row, layout.column + layout.field_offset, buffer, layout.options,
                        layout.help);
    form.show_fields(1, 1);
    form.goto_field(1);
    result = form.run_form();
  }
  restore_area(console, saved);
  console.set_cursor(0, 0, CursorShape::hidden);
  console.show(false);
  if (result <= 0) {
    // Nothing typed stays in memory longer than needed.
    buffer.assign(buffer.size(), ' ');
    return -1;
  }
  // With width 6, "AB" and four blanks leave end at 2; an all-blank field gives empty text and
  // still returns 0.
  std::size_t end = buffer.size();
  while (end > 0 && buffer[end - 1] == ' ') --end;
  text.assign(buffer, 0, end);
  buffer.assign(buffer.size(), ' ');
  return 0;
}

}  // namespace tolx
