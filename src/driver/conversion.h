// The conversion of a run, once the field walk (run.cpp) has filled the
// fields: the version 1 upgrade, the direct conversion by one converter, and
// the conversion through a TOLVANE data file between two converters. Every
// output is written under a temporary name and put in place only when whole;
// every failure becomes its message and, in batch mode, its exit code.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/run.h"
#include "driver/services.h"
#include "runtime/output_file.h"
#include "runtime/output_set.h"
#include "ui/message_line.h"

namespace tolx {

// What a step of the run comes to: the run goes on (kGoOn), the conversion
// under way failed and its message has been shown (kShownFailure: on the
// form nothing more of that conversion is done and the user mends a field),
// or the run ends with an exit code.
class [[nodiscard]] Step {
 public:
  // The run ends with code.
  constexpr Step(ExitCode code) : code_(code) {}  // NOLINT: an exit code is a step
  static constexpr Step go_on() { return Step(State::go_on); }
  static constexpr Step shown_failure() { return Step(State::shown_failure); }
  // The run goes on: after a step that went on, or on the form after a
  // failure it has shown.
  constexpr bool goes_on() const { return state_ != State::ends; }
  // The exit code the run ends with (not for a step that goes on).
  constexpr ExitCode exit_code() const { return *code_; }
  friend constexpr bool operator==(const Step&, const Step&) = default;

 private:
  enum class State { go_on, shown_failure, ends };
  constexpr explicit Step(State state) : state_(state) {}
  State state_ = State::ends;
  std::optional<ExitCode> code_;
};

inline constexpr Step kShownFailure = Step::shown_failure();
inline constexpr Step kGoOn = Step::go_on();

inline constexpr std::string_view kTolvaneIn = "Tolvane";
inline constexpr std::string_view kTolvaneOut = "Tolvane ";

inline constexpr std::string_view kNoMemory = "Insufficient memory";
inline constexpr std::string_view kInvalidName = "Invalid file name";
inline constexpr std::string_view kSourceFailed = "Unable to create source file";

// The line a terminal without a screen prints for an error: the program,
// the file concerned and the host's reason where it gave one.
std::string plain_line(std::string_view subject, std::string_view text, std::string_view reason);

// A name by which the file a slot names can be identified: the standard
// streams by their host names.
std::string identity_name(std::string_view name, bool output);

// TOLVANE to TOLVANE without an upgrade: no converter runs, only the
// definition is written.
bool definition_only(const RunState& state);

// A foreign input with a foreign output type: neither converter joins
// them, so the input is imported into a temporary data file beside the
// output and that is exported.
bool through_tolvane(const RunState& state);

// The name the data goes by, for what an export names after it: the input
// as the user named it (not the copy of a stream, nor a data file between
// two converters).
std::string data_name(const RunState& state);

// The converter calls whose failures have messages of their own.
enum class ConverterFamily { import, export_to, upgrade };

// What a failed converter call tells the user: the message, the exit code
// of batch mode, the file it names (empty: none) and the reason (empty:
// none).
struct FailureMessage {
  std::string text;
  ExitCode exit = exit_failed;
  std::string subject;
  std::string reason;
};

// The message of a failed call of family (see the table in conversion.cpp):
// format is the converter's row (null for the upgrade), failure what the
// converter knew of it, input and output the files the call read and wrote
// as the user knows them (input empty: none named), host the host's words
// on the last failed file operation.
FailureMessage failure_message(ConverterFamily family, const FormatEntry* format,
                               ConvertResult result, const ConvertFailure& failure,
                               const std::string& input, const std::string& output,
                               const std::string& host);

// One converter call: the format it reads or writes, which way, and the
// status text of the input format while it runs.
struct ConverterCall {
  const FormatEntry* format = nullptr;
  bool importer = false;
  std::string_view status;
  explicit operator bool() const { return format != nullptr; }
};

// What the conversion asks of the field walk that filled the fields.
class RunFrame {
 public:
  // The file a field names, as the user knows it (see run.cpp).
  virtual std::string field_subject(int field) const = 0;
  // The name a file field's file is used under.
  virtual std::string used_name(int field) const = 0;
  // True when writing name would write the input or one of its files.
  virtual bool writes_over_input(std::string_view name) const = 0;
  // Every error and notice of the run.
  virtual void show_error(std::string_view text, std::string_view plain = {}) = 0;
  virtual void show_notice(std::string_view text, std::string_view plain = {}) = 0;
  // A line of a batch run that the screen shows and takes away with it.
  virtual void keep_for_after_screen(std::string_view line) = 0;
  // A type that matches no converter: refused on its field.
  virtual Step invalid_type(bool input) = 0;

 protected:
  ~RunFrame() = default;
};

// The conversion of the fields the walk completed.
class Conversion {
 public:
  // data_open is the walk's: true while the data file is open (a TOLVANE
  // input opened on its field); the conversion closes it. has_form: the run
  // can hand over to a form.
  Conversion(ConversionServices& services, MessageLine& messages, RunFrame& frame,
             const RunState& state, const RunOptions& options, HostLink* host, bool has_form,
             bool& data_open)
      : services_(services),
        messages_(messages),
        frame_(frame),
        state_(state),
        options_(options),
        host_(host),
        has_form_(has_form),
        data_open_(data_open),
        files_(services.files()),
        output_file_(files_),
        upgrade_set_(files_),
        import_set_(files_),
        source_file_(files_) {}

  // The conversion with Ctrl-C live, reading input (the file the walk
  // accepted, or the copy of a stream): kGoOn, kShownFailure, or the exit code the run ends
  // with. converted tells whether it succeeded (for the form's restart).
  Step run(const std::string& input, bool& converted);

  // What the user sees after a conversion on the form: the records written
  // and where they went.
  void converted_notice();

 private:
  Step convert(bool& converted);
  bool direct(const ConverterCall& row, const std::string& input, const std::string& output,
              Step& code);
  Step upgrade_in_place(const std::string& input, const std::string& output, bool& converted);
  Step upgrade_then_export(const std::string& input, const std::string& output, bool& converted);
  Step convert_through_tolvane(const std::string& input, const std::string& output,
                               bool& converted);
  Step export_between(const ConverterCall& export_row, const std::string& temporary,
                      const std::string& output);

  bool begin_output(OutputFile& file, const std::string& target, unsigned mode,
                    std::string_view failed_text, ExitCode failed_exit, int field, Step& code);
  bool commit_output(OutputFile& file, std::string_view failed_text, ExitCode failed_exit,
                     int field, Step& code);
  bool put_companion(const FormatEntry& format, const std::string& text, const std::string& output,
                     Step& code);
  bool begin_import_set(const std::string& output, Step& code);
  Step commit_outputs();
  Step report_cuts(const std::string& output);
  void show_cut_text();
  void report_left_alone(const std::vector<std::string>& names);
  Step write_source();
  void close_and_abort();

  Step converter_failed(ConverterFamily family, const FormatEntry* format,
                        const ConvertOutcome& outcome, const std::string& input,
                        const std::string& output);
  Step upgrade_failed(const ConvertOutcome& outcome);
  Step conversion_failed(std::string_view text, ExitCode batch_exit);
  Step conversion_failed(std::string_view text, ExitCode batch_exit, std::string_view subject);
  Step conversion_failed(std::string_view text, ExitCode batch_exit, std::string_view subject,
                         std::string_view reason);

  ConversionServices& services_;
  MessageLine& messages_;
  RunFrame& frame_;
  const RunState& state_;
  const RunOptions& options_;
  HostLink* host_;
  bool has_form_;
  bool& data_open_;
  FileSystem& files_;                  // every file of the conversion is reached through it
  std::string input_;                  // the file read
  bool data_written_ = false;          // the last conversion ran a converter
  std::uint32_t records_ = 0;          // what the last converter wrote (0 when it failed)
  std::string cut_text_;               // what the form's second message line tells was cut
  std::string subject_;                // the file a conversion failure concerns
  OutputFile output_file_;             // the conversion's output while it is written
  OutputSet upgrade_set_;              // an upgrade's data and key files while they are written
  OutputSet import_set_;               // an import's data, key and definition files, the same
  std::size_t import_left_alone_ = 0;  // of the names the set left alone, those reported
  OutputFile source_file_;             // the definition, written, until it is put in place
  std::string definition_name_;        // the data file's name in its definition, when not its own
  bool in_place_ = false;              // the output is written in place (see FormatEntry::in_place)
};

}  // namespace tolx
