/*
 * Decides which form fields the current run state calls for and finds the first one still to be
 * completed. walk_shape derives the optional fields from the type names through the format table,
 * and FieldAcceptance remembers the trimmed value each field was completed with. first_open joins
 * the two, comparing the remembered values with what the state holds now.
 */
#include "driver/field_walk.h"

#include "driver/format_table.h"
#include "runtime/text.h"

namespace tolx {

// The default case takes in the button as well as the fields that are in every walk; numbers
// outside the form give false.
bool WalkShape::has(int field) const {
  switch (field) {
    case field_delimiter:
    case field_separator:
      return delimiters;
    case field_output_type:
      return output_type;
    case field_source_file:
      return source;
    default:
      return field >= field_input_type && field <= field_begin;
  }
}

// The shape is computed afresh from the state, so it follows a type change at once. A type name
// the table does not know gives a null row, which simply leaves out the delimiters or the source
// file.
WalkShape walk_shape(const RunState& state) {
  WalkShape shape;
  const FormatEntry* in = input_format(state.input_type);
  const FormatEntry* out = output_format(state.output_type);
  shape.delimiters = in != nullptr && in->delimiters;
  shape.output_type = !state.upgrade;
  shape.source = !state.upgrade && out == &tolvane_format();
  return shape;
}

std::string_view field_label(int field) {
  switch (field) {
    case field_input_type:
      return "Input Type";
    case field_input_file:
      return "Input File";
    case field_delimiter:
      return "String Delimiter";
    case field_separator:
      return "Field Separator";
    case field_output_type:
      return "Output Type";
    case field_output_file:
      return "Output File";
    case field_source_file:
      return "Source File";
    default:
      return {};
  }
}

std::string field_text(const RunState& state, int field) {
  switch (field) {
    case field_input_type:
      return state.input_type;
    case field_input_file:
      return state.input_name;
    case field_delimiter:
      return state.delimiter;
    case field_separator:
      return state.separator;
    case field_output_type:
      return state.output_type;
    case field_output_file:
      return state.output_name;
    case field_source_file:
      return state.source_name;
    default:
      return {};
  }
}

// Values are compared after trimming, so a difference in padding alone does not undo later fields.
// Accepting input type BASIC again keeps them all, while changing it to DIF forgets every field
// after it. A first acceptance also clears the later ones.
void FieldAcceptance::accept(int field, std::string_view value) {
  if (field < field_input_type || field >= field_begin) return;
  const std::string now(trimmed(value));
  const auto slot = static_cast<std::size_t>(field);
  if (!values_[slot] || *values_[slot] != now) forget_from(field + 1);
  values_[slot] = now;
}

void FieldAcceptance::forget(int field) {
  if (field >= field_input_type && field < field_begin)
    values_[static_cast<std::size_t>(field)].reset();
}

// A start at the button or beyond does nothing, which accept relies on when it passes field + 1
// for the last field.
void FieldAcceptance::forget_from(int field) {
  for (int f = field; f < field_begin; ++f) forget(f);
}

bool FieldAcceptance::accepted(int field, std::string_view value) const {
  if (field < field_input_type || field >= field_begin) return false;
  const auto& kept = values_[static_cast<std::size_t>(field)];
  return kept && *kept == trimmed(value);
}

// Fields outside the walk are skipped even if they were never accepted, so delimiters do not hold
// up a DIF input. The loop ends before the button, which accepted() always refuses.
int FieldAcceptance::first_open(const RunState& state) const {
  const WalkShape shape = walk_shape(state);
  for (int f = field_input_type; f < field_begin; ++f) {
    if (shape.has(f) && !accepted(f, field_text(state, f))) return f;
  }
  return 0;
}

}  // namespace tolx
