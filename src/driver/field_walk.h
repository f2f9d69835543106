// The walk through the conversion form: which fields a conversion asks
// for, and which of them the user has completed since they last changed.
//
// A conversion starts from the form only when every field of its walk was
// completed (Enter, Tab or Down, with the checks and actions of that field)
// and still holds the value it was completed with. Up and Shift-Tab move
// back without completing anything, so a field changed and then left that
// way is not accepted: the button sends the user to it instead.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "driver/run.h"

namespace tolx {

// The fields a conversion of this state walks, in field order: 1, 2, the
// delimiters for BASIC input, the output type unless the input is a
// version 1 file (whose output type is fixed), 6, and the source file when
// the output is a TOLVANE data file other than an upgrade.
struct WalkShape {
  bool delimiters = false;
  bool output_type = true;
  bool source = false;
  bool has(int field) const;
};
WalkShape walk_shape(const RunState& state);

// The label of a field as the form shows it, without its colon.
std::string_view field_label(int field);

// The value a field holds in the run's state.
std::string field_text(const RunState& state, int field);

// The value each field of the form was last completed with.
class FieldAcceptance {
 public:
  // The field was completed and holds value now. When that is not the value
  // it was accepted with before, the fields after it are forgotten: what
  // they were checked against has changed.
  void accept(int field, std::string_view value);
  // The field's completion failed, or what it was checked against changed.
  void forget(int field);
  void forget_from(int field);
  void forget_all() { forget_from(field_input_type); }
  bool accepted(int field, std::string_view value) const;
  // The first field of the walk not accepted with its value now; 0 when
  // every one is.
  int first_open(const RunState& state) const;

 private:
  std::array<std::optional<std::string>, field_begin> values_{};
};

}  // namespace tolx
