#include "driver/conversion_form.h"

#include <algorithm>
#include <vector>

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

// The type rows beside their fields: their words begin at column 39 and
// end at the frame's inside (column 71).
constexpr int kInputTypeRow = 8;
constexpr int kOutputTypeRow = 12;
constexpr int kChoicesFrom = 39;
constexpr int kChoicesNearest = 37;       // one blank after the output type field
constexpr int kInputChoicesNearest = 36;  // one blank after the input type field
constexpr int kChoicesLast = 71;
// What stands at the row's end when words did not fit: they are chosen by
// typing or with Space all the same.
constexpr std::string_view kMoreWords = ">";

}  // namespace

// Columns for words on one row between first and last: two blanks between
// words where that fits, else one, starting at from or, if need be, at
// nearest; words that still do not fit get column 0 (not shown).
std::vector<int> place_choice_words(const std::vector<std::string_view>& words, int from,
                                    int nearest, int last) {
  std::size_t letters = 0;
  for (std::string_view w : words) letters += w.size();
  const int count = static_cast<int>(words.size());
  auto width = [&](int gap) { return static_cast<int>(letters) + gap * std::max(count - 1, 0); };
  int start = from;
  int gap = 2;
  if (start + width(gap) - 1 > last) gap = 1;
  if (start + width(gap) - 1 > last) start = nearest;
  std::vector<int> columns;
  int at = start;
  for (std::string_view w : words) {
    const int end = at + static_cast<int>(w.size()) - 1;
    // The last column stays free for the mark when words are left out.
    const bool fits = end <= last && (columns.size() + 1 == words.size() || end < last - 1);
    if (!fits || (!columns.empty() && columns.back() == 0)) {
      columns.push_back(0);
      continue;
    }
    columns.push_back(at);
    at = end + 1 + gap;
  }
  return columns;
}

namespace {

// The rows that have a choice word on the input (output) type field, in
// the order the words stand.
std::vector<const FormatEntry*> rows_with_words(bool input) {
  std::vector<const FormatEntry*> rows;
  for (const FormatEntry& f : formats())
    if (input ? f.is_input() : f.is_output()) rows.push_back(&f);
  std::stable_sort(rows.begin(), rows.end(), [](const FormatEntry* a, const FormatEntry* b) {
    return a->choice_order < b->choice_order;
  });
  return rows;
}

std::vector<PlacedWord> placed(const std::vector<const FormatEntry*>& rows, int nearest) {
  std::vector<std::string_view> texts;
  for (const FormatEntry* f : rows) texts.push_back(f->display_name);
  const std::vector<int> columns = place_choice_words(texts, kChoicesFrom, nearest, kChoicesLast);
  std::vector<PlacedWord> words;
  for (std::size_t i = 0; i < texts.size(); ++i) words.push_back({texts[i], columns[i]});
  return words;
}

}  // namespace

std::vector<PlacedWord> input_type_choices() {
  return placed(rows_with_words(true), kInputChoicesNearest);
}

std::vector<PlacedWord> output_type_choices(const FormatEntry* input) {
  std::vector<const FormatEntry*> rows = rows_with_words(false);
  if (input != nullptr)
    std::erase_if(rows, [&](const FormatEntry* f) { return f->extension == input->extension; });
  return placed(rows, kChoicesNearest);
}

// A foreign input's output words, the output type field open again.
void ConversionForm::offer_foreign_outputs(const RunState& state) {
  offer_output_words(input_format(state.input_type));
  form_.lock_field(field_output_type, false);
  form_.show_fields(field_output_type, field_output_type);
}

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

// The words on the output type row for an input of that format: every
// output type of another kind of file than the input's (so a TOLVANE input
// is not offered "Tolvane", a dBase input no dBase table), in the table's
// order of choice words. "Tolvane" comes first for a foreign input and is
// the value until another is chosen.
void ConversionForm::offer_output_words(const FormatEntry* input) {
  form_.remove_choices(field_output_type);
  clear_area(console_, kOutputTypeRow, kChoicesNearest - 1, 1, kChoicesLast - kChoicesNearest + 2,
             console_.colours().normal);
  add_type_words(field_output_type, kOutputTypeRow, output_type_choices(input));
}

// The words of a type field at their columns. A word that finds no room is
// still a choice (typed, or reached with Space), and a mark at the row's
// end says so.
void ConversionForm::add_type_words(int field, int row, const std::vector<PlacedWord>& words) {
  bool left_out = false;
  for (const PlacedWord& w : words) {
    form_.add_choice_to(field, row, w.column, w.word);
    left_out = left_out || w.column == 0;
  }
  if (left_out) {
    write_text(console_, text_mode::attribute, console_.colours().choice, 0, kChoicesLast, row,
               kMoreWords);
  }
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
  add_type_words(field_input_type, kInputTypeRow, input_type_choices());
  form_.add_scroll_field(9, kFieldColumn, kScrollWidth, state.input_name, kTypeOrFile, "BASE");
  form_.add_text_field(10, kFieldColumn, state.delimiter, kFixed, "DELIMS");
  form_.add_text_field(11, kFieldColumn, state.separator, kFixed, "DELIMS");
  form_.add_text_field(12, kFieldColumn, state.output_type, kTypeOrFile, "BASE");
  offer_output_words(&tolvane_format());
  form_.add_scroll_field(13, kFieldColumn, kScrollWidth, state.output_name, kTypeOrFile, "BASE");
  form_.add_scroll_field(15, kFieldColumn, kScrollWidth, state.source_name, kTypeOrFile, "BASE");
  form_.add_button(17, 31, "Press Enter to Begin", 4, kFixed, "BASE");
  form_.show_fields(field_input_type, field_input_file);
  form_.blank_fields(field_delimiter, field_separator);
  form_.show_fields(field_output_type, field_begin);
  // A type given on the command line keeps its display on the new form.
  const std::string_view input(state.input_type);
  if (!input.empty() && input != "Tolvane" && input.find_first_not_of(' ') != std::string::npos) {
    offer_foreign_outputs(state);
    if (input_format(input) != nullptr && input_format(input)->delimiters) {
      show_delimiter_labels();
      form_.show_fields(field_delimiter, field_separator);
    }
  }
  form_.goto_field(field_input_type);
}

void ConversionForm::display(FormEvent event, RunState& state) {
  switch (event) {
    case FormEvent::tolvane_input:
      hide_delimiter_labels();
      form_.blank_fields(field_delimiter, field_separator);
      offer_output_words(&tolvane_format());
      form_.lock_field(field_output_type, false);
      form_.show_fields(field_output_type, field_output_type);
      break;
    case FormEvent::foreign_input:
      offer_foreign_outputs(state);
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
      form_.remove_choices(field_output_type);
      form_.show_fields(field_output_type, field_output_type);
      clear_area(console_, kOutputTypeRow, 36, 1, kChoicesLast - 36 + 1, console_.colours().normal);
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
