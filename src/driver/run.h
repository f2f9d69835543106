// The conversion run: from the seven command-line parameters to one
// converter, through the eight fields of the conversion form, with every
// failure turned into a message and, in batch mode, an exit code.
//
// Batch mode walks the fields by itself. Where the run would need the user
// on the form it hands over to a FormDriver; without one (no terminal to
// show the form on) it shows kFormNotAvailable and ends with exit code 4.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "driver/command_line.h"
#include "driver/services.h"
#include "ui/message_line.h"

namespace tolx {

inline constexpr std::string_view kBannerLine =
    "The TOLVANE Converter - Version 2.1 Release 2107\r\n";
inline constexpr std::string_view kFormNotAvailable =
    "The form needs a terminal - give T, I and F (see tolx --help)";

// Exit codes of the program.
enum ExitCode : int {
  exit_ok = 0,
  exit_no_memory = 1,
  exit_not_found = 2,
  exit_bad_name = 3,
  exit_needs_user = 4,
  exit_failed = 5,
  exit_interrupted = 130,     // Ctrl-C (or Ctrl-Break) stopped a conversion
  exit_startup_failed = 255,  // "Not enough memory to run" and the other start-up failures
};

// Field numbers of the conversion form, and what a field step gives besides
// a completed field.
enum FormField : int {
  field_left = -1,      // the user left the form (Esc)
  field_no_memory = 0,  // the form ran out of memory building its fields
  field_input_type = 1,
  field_input_file = 2,
  field_delimiter = 3,
  field_separator = 4,
  field_output_type = 5,
  field_output_file = 6,
  field_source_file = 7,
  field_begin = 8,  // "Press Enter to Begin", the last field
};

// The link block of a host program that started TOLX: where the help file
// lies, and where the run leaves the name of the data file it opened or made.
struct HostLink {
  std::string help_directory;
  std::string data_file_name;
};

// What the run keeps between fields. Names are blank-padded to 78 and the
// types to 7 and 8 characters while the form cycle runs.
struct RunState {
  std::string input_type;   // an input type name ("Tolvane", "dBase  ", ...) or other text
  std::string output_type;  // an output type name ("Tolvane ", "dBaseIII", ...) or other text
  std::string input_name;
  std::string output_name;
  std::string source_name;
  std::string saved_name;        // the input name, kept for the rename after an upgrade
  std::string delimiter = "\"";  // the string delimiter of BASIC input (one character)
  std::string separator = ",";   // the field separator of BASIC input (one character)
  std::string help_file;
  bool batch = false;
  bool quiet = false;
  bool output_type_given = false;
  bool upgrade = false;
  bool same_name = false;
  bool source_wanted = false;
};

// Chooses the field the run acts on next.
class FieldStepper {
 public:
  virtual ~FieldStepper() = default;
  // The completed field (1..8), field_left or field_no_memory.
  virtual int next_field(RunState& state) = 0;
  // Where to go on after a field succeeded.
  virtual void continue_at(int field) = 0;
  // Where to go on after a field failed.
  virtual void retry(int field) = 0;
};

// The walk of batch mode: 1, 2, ... 8; continue_at jumps forward only, and
// a retry changes nothing (a failure in batch mode has ended the run).
class BatchStepper final : public FieldStepper {
 public:
  int next_field(RunState& state) override;
  void continue_at(int field) override;
  void retry(int field) override;
  void restart() { next_ = field_input_type; }

 private:
  int next_ = field_input_type;
};

// Display changes the run asks of the form after a completed field.
enum class FormEvent {
  tolvane_input,        // no output type given: delimiters hidden, output type emptied
  foreign_input,        // output type "Tolvane ", the other output types offered
  basic_input,          // delimiter labels and fields shown
  other_foreign_input,  // delimiter labels hidden
  input_accepted,
  version1_input,  // output type choices hidden, output name = input name
  output_accepted,
  source_accepted,
};

// The full-screen form, walked by the user.
class FormDriver : public FieldStepper {
 public:
  // Defines and shows the fields at the start of a form cycle.
  virtual void begin_cycle(RunState& state) = 0;
  virtual void display(FormEvent event, RunState& state) = 0;
  // Removes the form before a conversion.
  virtual void end_cycle() = 0;
  // The help context of the file name entry of a file field ("FILSEL"
  // around it, "BASE" afterwards), and the place beside which its list opens.
  virtual void set_help_area(int /*field*/, std::string_view /*context*/) {}
  // Whether a shown field belongs to the walk of the conversion the form
  // holds now: one that does not keeps its value on the screen but is
  // passed over by every key that moves through the form.
  virtual void set_enterable(int /*field*/, bool /*on*/) {}
};

// The run. form may be null (no user can be reached); host may be null (no
// host program). Returns the exit code; never ends the process itself, and
// closes the data file on every path. For T exactly "!" it writes
// kBannerLine to standard output and returns 0 without touching the screen.
// Settings of the run that come from the environment.
struct RunOptions {
  // TOLX_STRICT=1: a conversion that would cut anything fails (exit 5) and
  // leaves no output.
  bool strict = false;
  // TOLX_DELIMITER and TOLX_SEPARATOR: the BASIC string delimiter and field
  // separator the form starts with (and batch mode uses).
  char delimiter = '"';
  char separator = ',';
  // A batch run on the full screen puts here, in order, every line a
  // terminal without a screen would have printed on standard error (its
  // errors, notices and cut notices), for the caller to write once the
  // screen is restored; the lines go when batch mode hands over to the form.
  // Null: they are not kept.
  std::vector<std::string>* after_screen = nullptr;
  // TMPDIR: where the private copies of stream inputs and outputs go ("/tmp"
  // when empty).
  std::string temporary_directory;
  // The standard input is a terminal (the keyboard): "-" cannot be an input.
  bool input_is_terminal = false;
};

// Messages go to messages (and its console, which a V slot makes quiet).
int run_conversion(const ConversionRequest& request, ConversionServices& services,
                   MessageLine& messages, FormDriver* form = nullptr, HostLink* host = nullptr,
                   const RunOptions& options = {});

// True when the request only asks for the banner.
bool is_banner_request(const ConversionRequest& request);

// The input / output type name for a T / O value: a keyword (any case,
// trailing blanks ignored) gives its type name; any other text is kept
// upper-cased, cut to 7 / 8 characters. A cut text that would read as a type
// name has its last character replaced by "?", so that it matches nothing.
std::string input_type_name(std::string_view value);
std::string output_type_name(std::string_view value);

}  // namespace tolx
