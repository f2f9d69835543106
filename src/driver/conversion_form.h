// The conversion form: the one screen of TOLX, walked by the user.
//
// Window at row 5, column 9, 14 rows by 64 columns, titled "The TOLVANE
// Converter"; the labels at column 11; the eight fields at column 28 (input
// type, input file, string delimiter, field separator, output type, output
// file, source file, and the "Press Enter to Begin" button at row 17,
// column 31); the choice words beside the two type fields. The run decides
// after every completed field what the form shows next (display()).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "driver/format_table.h"
#include "driver/run.h"
#include "ui/console.h"
#include "ui/form.h"

namespace tolx {

// Columns for choice words laid out on one row: from column from with two
// blanks between them where they fit by column last, else with one, else
// from column nearest; a word that still does not fit gets column 0.
std::vector<int> place_choice_words(const std::vector<std::string_view>& words, int from,
                                    int nearest, int last);

// A choice word of a type field at its column (0: it found no room).
struct PlacedWord {
  std::string_view word;
  int column = 0;
};

// The words of the input type field: the display name of every format with
// an input type, laid out with place_choice_words in the table's order of
// choice words.
std::vector<PlacedWord> input_type_choices();
// The words of the output type field for an input of that format (null:
// none known): every output type of another extension than the input's.
std::vector<PlacedWord> output_type_choices(const FormatEntry* input);

class ConversionForm final : public FormDriver {
 public:
  ConversionForm(Console& console, Form& form) : console_(console), form_(form) {}

  void begin_cycle(RunState& state) override;
  void display(FormEvent event, RunState& state) override;
  void end_cycle() override;
  int next_field(RunState& state) override;
  void continue_at(int field) override { form_.goto_field(field); }
  void retry(int field) override { form_.goto_field(field); }
  void set_help_area(int field, std::string_view context) override;
  void set_enterable(int field, bool on) override { form_.lock_field(field, !on); }

 private:
  void draw_window();
  void show_delimiter_labels();
  void hide_delimiter_labels();
  void offer_foreign_outputs(const RunState& state);
  void offer_output_words(const FormatEntry* input);
  void add_type_words(int field, int row, const std::vector<PlacedWord>& words);

  Console& console_;
  Form& form_;
  bool drawn_ = false;  // the window stands on the screen
};

}  // namespace tolx
