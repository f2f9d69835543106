#include "driver/conversion_form.h"

#include "driver/format_table.h"
#include "ui/window.h"

namespace tolx {

namespace {

constexpr int kTop = 5;
constexpr int kLeft = 9;
constexpr int kRows = 14;
constexpr int kColumns = 64;
constexpr int kLabelColumn = 11;
constexpr int kFieldColumn = 28;
constexpr int kScrollWidth = 42;
// Options the form passes: type and file fields, and the delimiter fields
// and the button (see ui/form.h for their meaning).
constexpr unsigned kTypeOrFile = field_option::edit | field_option::replace;  // 3
constexpr unsigned kFixed = field_option::fixed;                              // 8

struct Label {
  int row;
  std::string_view text;
};
constexpr Label kLabels[] = {
    {8, "Input Type      :"},  {9, "Input File      :"},  {12, "Output Type     :"},
    {13, "Output File     :"}, {15, "Source File     :"},
};

int field_row(int field) {
  switch (field) {
    case field_input_file:
      return 9;
    case field_output_file:
      return 13;
    case field_source_file:
      return 15;
    default:
      return 8;
  }
}

// The width to clear on the output type row from column from: at least
// width, and far enough to take every output choice word away.
int choices_end(int width, int from) {
  int end = from + width;
  for (const FormatEntry& f : formats()) {
    const int past = f.output_choice.column + static_cast<int>(f.output_choice.word.size());
    if (f.output_choice.column != 0 && past > end) end = past;
  }
  return end - from;
}

}  // namespace

void ConversionForm::draw_window() {
  const ColourTable& c = console_.colours();
  open_window(console_, kTop, kLeft, kRows, kColumns, nullptr, c.normal, c.frame,
              "The TOLVANE Converter", window_style::double_line | window_style::no_save);
  for (const Label& label : kLabels) {
    write_text(console_, text_mode::attribute, c.label, 0, kLabelColumn, label.row, label.text);
  }
}

void ConversionForm::show_delimiter_labels() {
  const ColourTable& c = console_.colours();
  write_text(console_, text_mode::attribute, c.label, 0, kLabelColumn, 10, "String Delimiter:");
  write_text(console_, text_mode::attribute, c.label, 0, kLabelColumn, 11, "Field Separator :");
}

void ConversionForm::hide_delimiter_labels() {
  clear_area(console_, 10, kLabelColumn, 2, 22, console_.colours().normal);
}

// The output type of a foreign input is "Tolvane " and cannot be chosen: its
// choice words give way to the fixed word in the highlight colour.
void ConversionForm::fix_output_type() {
  form_.show_fields(field_output_type, field_output_type);
  clear_area(console_, 12, 39, 1, choices_end(28, 39), console_.colours().normal);
  write_text(console_, text_mode::attribute, console_.colours().highlight, 0, 39, 12, "Tolvane");
  form_.lock_field(field_output_type, true);
}

void ConversionForm::begin_cycle(RunState& state) {
  // The message of the conversion just done (row 7, and row 16 for what it
  // cut) stays readable on the new form.
  SavedArea message;
  SavedArea detail;
  if (drawn_) {
    save_area(console_, 7, kLeft + 1, 1, kColumns - 2, message);
    save_area(console_, 16, kLeft + 1, 1, kColumns - 2, detail);
  }
  draw_window();
  if (drawn_) {
    restore_area(console_, message);
    restore_area(console_, detail);
  }
  drawn_ = true;
  form_.begin_form(0, "CINTYP");
  form_.add_text_field(8, kFieldColumn, state.input_type, kTypeOrFile, "BASE");
  for (const FormatEntry& f : formats())
    if (f.input_choice.column != 0) form_.add_choice(8, f.input_choice.column, f.input_choice.word);
  form_.add_scroll_field(9, kFieldColumn, kScrollWidth, state.input_name, kTypeOrFile, "BASE");
  form_.add_text_field(10, kFieldColumn, state.delimiter, kFixed, "DELIMS");
  form_.add_text_field(11, kFieldColumn, state.separator, kFixed, "DELIMS");
  form_.add_text_field(12, kFieldColumn, state.output_type, kTypeOrFile, "BASE");
  for (const FormatEntry& f : formats()) {
    if (f.output_choice.column != 0)
      form_.add_choice(12, f.output_choice.column, f.output_choice.word);
  }
  form_.add_scroll_field(13, kFieldColumn, kScrollWidth, state.output_name, kTypeOrFile, "BASE");
  form_.add_scroll_field(15, kFieldColumn, kScrollWidth, state.source_name, kTypeOrFile, "BASE");
  form_.add_button(17, 31, "Press Enter to Begin", 4, kFixed, "BASE");
  form_.show_fields(field_input_type, field_input_file);
  form_.blank_fields(field_delimiter, field_separator);
  form_.show_fields(field_output_type, field_begin);
  // A type given on the command line keeps its display on the new form.
  const std::string_view input(state.input_type);
  if (!input.empty() && input != "Tolvane" && input.find_first_not_of(' ') != std::string::npos) {
    fix_output_type();
    if (input == "BASIC  ") {
      show_delimiter_labels();
      form_.show_fields(field_delimiter, field_separator);
    }
  }
  form_.goto_field(field_input_type);
}

void ConversionForm::display(FormEvent event, RunState& state) {
  (void)state;
  switch (event) {
    case FormEvent::tolvane_input:
      hide_delimiter_labels();
      form_.blank_fields(field_delimiter, field_separator);
      form_.lock_field(field_output_type, false);
      form_.show_fields(field_output_type, field_output_type);
      break;
    case FormEvent::foreign_input:
      fix_output_type();
      break;
    case FormEvent::basic_input:
      show_delimiter_labels();
      form_.show_fields(field_delimiter, field_separator);
      break;
    case FormEvent::other_foreign_input:
      hide_delimiter_labels();
      form_.blank_fields(field_delimiter, field_separator);
      break;
    case FormEvent::input_accepted:
      form_.show_fields(field_input_type, field_input_file);
      break;
    case FormEvent::version1_input:
      form_.show_fields(field_input_type, field_input_file);
      form_.show_fields(field_output_type, field_output_type);
      clear_area(console_, 12, 36, 1, choices_end(30, 36), console_.colours().normal);
      form_.lock_field(field_output_type, true);
      form_.show_fields(field_output_file, field_output_file);
      break;
    case FormEvent::output_accepted:
      form_.show_fields(field_output_file, field_source_file);
      break;
    case FormEvent::source_accepted:
      form_.show_fields(field_source_file, field_source_file);
      break;
  }
}

void ConversionForm::end_cycle() {
  console_.set_cursor(0, 0, CursorShape::hidden);
  console_.show(true);
}

int ConversionForm::next_field(RunState&) { return form_.run_form(); }

void ConversionForm::set_help_area(int field, std::string_view context) {
  form_.set_help_area(field_row(field), kFieldColumn, kScrollWidth, context);
}

}  // namespace tolx
