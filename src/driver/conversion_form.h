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

#include "driver/run.h"
#include "ui/console.h"
#include "ui/form.h"

namespace tolx {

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

 private:
  void draw_window();
  void show_delimiter_labels();
  void hide_delimiter_labels();
  void fix_output_type();

  Console& console_;
  Form& form_;
  bool drawn_ = false;  // the window stands on the screen
};

}  // namespace tolx
