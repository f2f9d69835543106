#include "driver/run.h"

#include <array>

#include "datafile/data_file.h"
#include "datafile/upgrade.h"
#include "driver/cut_notices.h"
#include "driver/field_walk.h"
#include "driver/format_table.h"
#include "formats/converters.h"
#include "platform/break.h"
#include "platform/file_system.h"
#include "platform/standard_output.h"
#include "runtime/file_io.h"
#include "runtime/file_name.h"
#include "runtime/output_file.h"
#include "runtime/output_set.h"
#include "runtime/pool.h"
#include "runtime/stream_spool.h"
#include "runtime/text.h"

namespace tolx {

namespace {

// An action's answer when the run goes on; any other value is an exit code.
constexpr int kGoOn = -1000;

constexpr std::size_t kInputTypeWidth = 7;
constexpr std::size_t kOutputTypeWidth = 8;
constexpr std::size_t kOwnerIdLength = 42;
// The characters of the form's message line.
constexpr std::size_t kMessageWidth = 60;

constexpr std::string_view kTolvaneIn = "Tolvane";
constexpr std::string_view kBasicIn = "BASIC  ";
constexpr std::string_view kDbaseIn = "dBase  ";
constexpr std::string_view kTolvaneOut = "Tolvane ";

constexpr std::string_view kNoMemory = "Insufficient memory";
constexpr std::string_view kInputNotFound = "Input file not found";
constexpr std::string_view kInvalidName = "Invalid file name";
constexpr std::string_view kInvalidDirectory = "Invalid directory";
constexpr std::string_view kNothingToDisplay = "Nothing to display";
constexpr std::string_view kInvalidInput = "Invalid input file";
constexpr std::string_view kWriteFailed = "Unable to write to output file";
constexpr std::string_view kReadFailed = "Unable to read Tolvane file";
constexpr std::string_view kSourceFailed = "Unable to create source file";
constexpr std::string_view kOutputInUse = "Output file in use";
constexpr std::string_view kVersion1 = "Version 1 file format";
constexpr std::string_view kWasLocked = "File was locked - is now unlocked";
constexpr std::string_view kQuietNeedsNames = "Quiet mode (/V) needs T, I and F (see tolx --help)";
constexpr std::string_view kQuietNeedsOutputType = "Quiet mode (/V) needs an output type (O)";
constexpr std::string_view kOwnerIdNeeded = "Owner ID needed - give P or set TOLX_OWNER_ID";
// The output has replaced its target, but the host could not confirm that
// the directory entry is on the disk.
constexpr std::string_view kNotOnDisk = "Output file written but it may not be on the disk yet";
constexpr std::string_view kNameTooLong = "name longer than 78 characters";
constexpr std::string_view kOutputIsScreen = "the standard output is the screen";
constexpr std::string_view kDataFileStream = "a data file cannot be written to a stream";
constexpr std::string_view kSourceHeading = "!          File definition for converted file ";

// One converter call: the format it reads or writes, which way, and the
// status text of the input format while it runs.
struct Converter {
  const FormatEntry* format = nullptr;
  bool importer = false;
  std::string_view status;
  explicit operator bool() const { return format != nullptr; }
};

// TOLVANE to a format that can be written, or a format that can be read to
// TOLVANE; nothing else has one converter.
Converter find_converter(std::string_view input_type, std::string_view output_type) {
  const FormatEntry* in = input_format(input_type);
  const FormatEntry* out = output_format(output_type);
  if (in == nullptr || out == nullptr) return {};
  const FormatEntry* tolvane = &tolvane_format();
  if (in == tolvane && out != tolvane && out->export_to != nullptr) {
    return {out, false, in->converting};
  }
  if (out == tolvane && in != tolvane && in->import != nullptr) return {in, true, in->converting};
  return {};
}

bool is_type_name(std::string_view text) {
  return input_format(text) != nullptr || output_format(text) != nullptr;
}

std::string type_name(std::string_view value, bool input) {
  const std::string text = upper_cased(trimmed(value));
  for (const FormatEntry& f : formats()) {
    const std::string_view name = input ? f.input_name : f.output_name;
    if (!name.empty() && text == f.keyword) return std::string(name);
  }
  const std::size_t width = input ? kInputTypeWidth : kOutputTypeWidth;
  if (text.size() <= width) return text;
  std::string cut = text.substr(0, width);
  if (is_type_name(cut)) cut.back() = '?';
  return cut;
}

std::string_view input_extension(std::string_view input_type) {
  const FormatEntry* f = input_format(input_type);
  return f != nullptr ? f->extension : std::string_view();
}

std::string_view output_extension(std::string_view output_type) {
  const FormatEntry* f = output_format(output_type);
  return f != nullptr ? f->extension : std::string_view();
}

// The accepted keywords, for the message about an unknown type.
std::string keyword_list(bool input) {
  std::vector<std::string_view> words;
  for (const FormatEntry& f : formats())
    if (!(input ? f.input_name : f.output_name).empty()) words.push_back(f.keyword);
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += i + 1 == words.size() ? " or " : ", ";
    out.append(words[i]);
  }
  return out;
}

// The run itself. Every action returns kGoOn or the exit code that ends the
// program; the exit code travels back to run_conversion, which closes what is
// still open.
class ConversionRun {
 public:
  ConversionRun(const ConversionRequest& request, ConversionServices& services,
                MessageLine& messages, FormDriver* form, HostLink* host, const RunOptions& options)
      : request_(request),
        services_(services),
        messages_(messages),
        form_(form),
        host_(host),
        options_(options) {
    state_.delimiter.assign(1, options.delimiter);
    state_.separator.assign(1, options.separator);
  }

  int run() {
    const int code = start();
    const int result = code == kGoOn ? cycles() : code;
    restore_break_handler();
    if (data_open_) {
      services_.close_data_file();
      data_open_ = false;
    }
    return result;
  }

 private:
  FieldStepper& stepper() {
    if (!state_.batch && form_ != nullptr) return *form_;
    return batch_;
  }
  void display(FormEvent event) {
    if (!state_.batch && form_ != nullptr) form_->display(event, state_);
  }
  // Where to go on after a failed step; the field is then not accepted.
  void retry_at(int field) {
    retried_ = true;
    stepper().retry(field);
  }
  // The form passes over the shown fields the conversion does not ask for.
  void update_walk() {
    if (state_.batch || form_ == nullptr) return;
    const WalkShape shape = walk_shape(state_);
    form_->set_enterable(field_output_type, shape.output_type);
    form_->set_enterable(field_source_file, shape.source);
  }

  int start() {
    state_.help_file = (host_ != nullptr ? host_->help_directory : std::string()) + "TOLX.HLP";
    state_.input_type = type_name(request_[slot_input_type], true);
    const bool input_type_given = !state_.input_type.empty();
    state_.input_name = request_[slot_input_file];
    const bool input_given = !state_.input_name.empty();
    if (input_type_given && state_.input_type != kTolvaneIn) state_.output_type = kTolvaneOut;
    if (!request_[slot_output_type].empty()) {
      const std::string output = type_name(request_[slot_output_type], false);
      if (!output.empty()) {
        state_.output_type = output;
        state_.output_type_given = true;
      }
    }
    state_.output_name = request_[slot_output_file];
    const bool output_given = !state_.output_name.empty();
    state_.source_name = request_[slot_source_file];

    // The owner ID: a P value longer than an owner ID can be is refused
    // (never cut), so that only the whole ID opens a file.
    services_.set_owner_id("");
    const std::string_view owner = trimmed(request_[slot_owner_id]);
    if (owner.size() > kOwnerIdLength) {
      owner_refused_ = true;
    } else if (!request_[slot_owner_id].empty()) {
      services_.set_owner_id(owner);
    }

    state_.quiet = !request_[slot_quiet].empty();
    messages_.console().set_quiet(state_.quiet);

    state_.batch = input_type_given && input_given && output_given;
    if (!state_.batch) {
      if (state_.quiet) return quiet_end(exit_needs_user, {}, kQuietNeedsNames);
      if (form_ == nullptr) return form_missing();
    }
    return kGoOn;
  }

  // Every error and notice of the run. The message line shows the text; a
  // terminal without a screen prints plain (or the text) there at once. Where
  // nothing would be printed, the line still reaches standard error: an
  // error of a quiet run at once, and every line of a batch run on the
  // screen once the screen is restored (see RunOptions::after_screen).
  void show_error(std::string_view text, std::string_view plain = {}) {
    messages_.show_error(text, plain);
    const std::string_view line = plain.empty() ? text : plain;
    if (state_.quiet) {
      write_standard_error(std::string(line) + "\n");
    } else {
      keep_for_after_screen(line);
    }
  }
  void show_notice(std::string_view text, std::string_view plain = {}) {
    messages_.show_notice(text, plain);
    if (!state_.quiet) keep_for_after_screen(plain.empty() ? text : plain);
  }
  // A line of a batch run that the screen shows and takes away with it.
  void keep_for_after_screen(std::string_view line) {
    if (state_.batch && options_.after_screen != nullptr && messages_.console().interactive())
      options_.after_screen->emplace_back(line);
  }

  // A quiet run that ends where the run would show nothing, or would need
  // the user, still says why on standard error; otherwise nothing is said.
  int quiet_end(int code, std::string_view subject, std::string_view text) {
    if (state_.quiet) write_standard_error(plain_line(subject, text, {}) + "\n");
    return code;
  }

  int form_missing() {
    show_notice(kFormNotAvailable);
    return exit_needs_user;
  }

  // Batch mode ends: the user takes over on the form.
  int batch_off() {
    if (form_ == nullptr) return form_missing();
    if (state_.batch) {
      // The form of this cycle comes up now, with what batch mode filled in;
      // the caller says where the user goes on. What the batch steps said
      // is on the form's screen, not left for after it.
      state_.batch = false;
      if (options_.after_screen != nullptr) options_.after_screen->clear();
      form_->begin_cycle(state_);
    }
    return kGoOn;
  }

  // The file a field names, as the field holds it now.
  std::string field_subject(int field) const {
    // The directories as the user gave them, and the file's own name as it
    // stands on the disk or will be made there: with its default extension
    // and upper-cased (the entry may have completed the name to a full path).
    if (field > 0 && field < field_begin && !given_[field].empty()) {
      const std::string& given = given_[field];
      const std::string_view now = trimmed(field == field_input_file    ? state_.input_name
                                           : field == field_output_file ? state_.output_name
                                                                        : state_.source_name);
      const std::string own = own_name(now, found_[field]);
      const std::size_t directory = given.find_last_of("\\/:");
      if (directory == std::string::npos) return own;
      if (own.empty()) return given;
      return given.substr(0, directory + 1) + own;
    }
    switch (field) {
      case field_input_file:
        return std::string(trimmed(state_.input_name));
      case field_output_file:
        return std::string(trimmed(state_.output_name));
      case field_source_file:
        return std::string(trimmed(state_.source_name));
      default:
        return {};
    }
  }

  // The last part of name: for a file the entry found, its own name on the
  // disk whatever the case it was given in.
  static std::string own_name(std::string_view name, bool found) {
    std::string host;
    if (found && fs().resolve(name, host) == fs_ok) return host.substr(host.find_last_of('/') + 1);
    const std::size_t cut = name.find_last_of("\\/:");
    return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
  }

  // The line a terminal without a screen prints for an error: the program,
  // the file concerned and the host's reason where it gave one.
  static std::string plain_line(std::string_view subject, std::string_view text,
                                std::string_view reason) {
    std::string line = "tolx: ";
    if (!subject.empty()) line.append(subject).append(": ");
    line.append(text);
    if (!reason.empty()) line.append(": ").append(reason);
    return line;
  }

  // A failed step: the message, then the batch exit or a retry.
  int fail(std::string_view text, int batch_exit, int retry_field, std::string_view reason = {}) {
    show_error(text, plain_line(field_subject(retry_field), text, reason));
    if (state_.batch) return batch_exit;
    retry_at(retry_field);
    return kGoOn;
  }

  void begin_cycle() {
    install_break_handler();
    state_.upgrade = false;
    state_.source_wanted = false;
    state_.same_name = false;
    state_.input_name = padded(state_.input_name, kFileNameLength);
    state_.output_name = padded(state_.output_name, kFileNameLength);
    state_.source_name = padded(state_.source_name, kFileNameLength);
    state_.input_type = padded(state_.input_type, kInputTypeWidth);
    state_.output_type = padded(state_.output_type, kOutputTypeWidth);
    batch_.restart();
    acceptance_.forget_all();
    if (!state_.batch && form_ != nullptr) form_->begin_cycle(state_);
    update_walk();
  }

  int cycles() {
    for (;;) {
      begin_cycle();
      cycle_done_ = false;
      int field = 0;
      bool rebuild = false;
      for (;;) {
        if (!state_.batch && form_ == nullptr) return form_missing();
        field = stepper().next_field(state_);
        messages_.clear_line();
        retried_ = false;
        begin_refused_ = false;
        const int code = act(field);
        if (code != kGoOn) return code;
        // What the field was completed with, for the button's check.
        if (field >= field_input_type && field < field_begin) {
          if (retried_) {
            acceptance_.forget(field);
          } else {
            acceptance_.accept(field, field_text(state_, field));
          }
        }
        update_walk();
        if (begin_refused_) continue;
        if (field == field_no_memory && !state_.batch) {
          // The form ran out of memory building its fields: it is built
          // anew; when that fails at once too, nothing can be done.
          if (++memory_failures_ > 1) return exit_no_memory;
          rebuild = true;
          break;
        }
        memory_failures_ = 0;
        if (field < 0 || field >= field_begin || cycle_done_) break;
      }
      if (rebuild) continue;
      if (field == field_left) return exit_ok;
      if (!state_.batch && form_ != nullptr) form_->end_cycle();
      messages_.clear_line();
      bool converted = false;
      const int code = converting(converted);
      if (code != kGoOn) return code;
      if (state_.batch) return exit_ok;
      if (converted) converted_notice();
      // Interactively the form starts again; after a success with empty fields.
      if (converted) {
        state_.input_name.clear();
        state_.output_name.clear();
        state_.source_name.clear();
        state_.input_type.clear();
        state_.output_type.clear();
        state_.output_type_given = false;
      }
    }
  }

  int act(int field) {
    switch (field) {
      case field_no_memory:
        return fail(kNoMemory, exit_no_memory, field_input_type);
      case field_input_type:
        return input_type_field();
      case field_input_file:
        return input_file_field();
      case field_delimiter:
        return delimiter_field(false);
      case field_separator:
        return delimiter_field(true);
      case field_begin:
        return begin_pressed();
      case field_output_file:
        return output_file_field();
      case field_source_file:
        return source_file_field();
      case field_output_type:
        if (!is_output_type(state_.output_type)) return invalid_type(false);
        return kGoOn;
      default:  // the leave codes
        return kGoOn;
    }
  }

  // The button starts a conversion only when every field its walk asks for
  // was completed with the value it holds; else the user is sent to the
  // first one that was not.
  int begin_pressed() {
    if (state_.batch) return kGoOn;
    const int open = acceptance_.first_open(state_);
    if (open == 0) {
      // A source file completed for an output type chosen before is not
      // part of this conversion.
      if (!walk_shape(state_).source) state_.source_wanted = false;
      return kGoOn;
    }
    show_error("Press Enter on " + std::string(field_label(open)) + " first");
    retry_at(open);
    begin_refused_ = true;
    return kGoOn;
  }

  // The BASIC string delimiter and field separator typed on the form: a
  // blank would split nothing and the same character cannot do both jobs.
  int delimiter_field(bool separator) {
    if (state_.batch) return kGoOn;
    const char delimiter = state_.delimiter.empty() ? ' ' : state_.delimiter[0];
    const char field_separator_char = state_.separator.empty() ? ' ' : state_.separator[0];
    if (!separator && delimiter == ' ') {
      return fail("The string delimiter cannot be a blank", exit_failed, field_delimiter);
    }
    if (separator && field_separator_char == ' ') {
      return fail("The field separator cannot be a blank", exit_failed, field_separator);
    }
    if (separator && field_separator_char == delimiter) {
      return fail("Delimiter and separator must differ", exit_failed, field_separator);
    }
    return kGoOn;
  }

  // A version 1 input fixed the output type and the output name; another
  // input (or input type) starts from a current file's walk again.
  void leave_upgrade() {
    if (!state_.upgrade) return;
    state_.upgrade = false;
    state_.same_name = false;
    if (!state_.output_type_given) state_.output_type = padded("", kOutputTypeWidth);
    acceptance_.forget_from(field_input_file);
    display(FormEvent::tolvane_input);
  }

  // A type that is no keyword matches no converter: it is refused where it
  // is given, rather than converting nothing.
  static bool is_input_type(std::string_view type) { return input_format(type) != nullptr; }
  static bool is_output_type(std::string_view type) { return output_format(type) != nullptr; }
  int invalid_type(bool input) {
    const std::string given(trimmed(input ? state_.input_type : state_.output_type));
    const std::string plain =
        std::string(input ? "tolx: Invalid input type \"" : "tolx: Invalid output type \"") +
        given + "\" - use " + keyword_list(input);
    show_error(input ? "Invalid input type" : "Invalid output type", plain);
    if (state_.batch) return exit_failed;
    retry_at(input ? field_input_type : field_output_type);
    return kGoOn;
  }

  int input_type_field() {
    leave_upgrade();
    if (!is_input_type(state_.input_type)) return invalid_type(true);
    if (data_open_ && state_.input_type != kTolvaneIn) {
      // The TOLVANE file opened for the former input type is not the input now.
      services_.close_data_file();
      data_open_ = false;
    }
    const bool same_type = state_.input_type == completed_input_type_;
    completed_input_type_ = state_.input_type;
    if (state_.input_type == kTolvaneIn) {
      // A TOLVANE input completed again, as after a failed conversion,
      // keeps the output type it has.
      if (!state_.output_type_given &&
          !(same_type && is_output_type(state_.output_type) && state_.output_type != kTolvaneOut)) {
        state_.output_type = padded("", kOutputTypeWidth);
        display(FormEvent::tolvane_input);
      }
      return kGoOn;
    }
    if (state_.output_type_given && state_.output_type != kTolvaneOut) {
      // A foreign output for a foreign input: converted through a
      // temporary data file (see convert()).
      if (!is_output_type(state_.output_type)) return invalid_type(false);
    } else {
      state_.output_type = kTolvaneOut;
    }
    display(FormEvent::foreign_input);
    display(state_.input_type == kBasicIn ? FormEvent::basic_input
                                          : FormEvent::other_foreign_input);
    return kGoOn;
  }

  // A file name that the command line had to cut names another file than
  // the one asked for (a longer host path): it is refused, never used.
  bool cut_name(Slot slot, const std::string& name) const {
    return request_.cut[slot] && trimmed(name) == trimmed(request_[slot]);
  }

  // The file name entry of a file field, with the help context "FILSEL"
  // while it runs (its list opens beside the field).
  int enter_name(int field, std::string& name, std::string_view extension) {
    const bool on_form = !state_.batch && form_ != nullptr;
    given_[field] = trimmed(name);
    if (on_form) form_->set_help_area(field, "FILSEL");
    const int result = services_.enter_file_name(name, extension, !state_.quiet);
    found_[field] = result == name_exists || result == name_picked_no_enter;
    if (on_form) form_->set_help_area(field, "BASE");
    // On the form a new file shows under the name it is written as: the
    // directory as the user typed it and the file name the entry formed
    // (upper case, default extension), not the entry's full path, which is
    // what the conversion uses.
    shown_[field].clear();
    resolved_[field].clear();
    if (on_form && result == name_not_found && field != field_input_file) {
      const std::string full(trimmed(name));
      const std::string& typed = given_[field];
      const std::size_t full_cut = full.find_last_of("\\/:");
      const std::size_t typed_cut = typed.find_last_of("\\/:");
      std::string shown =
          typed_cut == std::string::npos ? std::string() : typed.substr(0, typed_cut + 1);
      shown += full_cut == std::string::npos ? full : full.substr(full_cut + 1);
      if (shown != full && shown.size() <= kFileNameLength) {
        shown_[field] = shown;
        resolved_[field] = full;
        name = padded(shown, kFileNameLength);
      }
    }
    return result;
  }

  // The name a file field's file is used under: the entry's full name while
  // the field shows the shorter one made from it.
  std::string used_name(int field) const {
    const std::string now(trimmed(field == field_output_file   ? state_.output_name
                                  : field == field_source_file ? state_.source_name
                                                               : state_.input_name));
    if (!shown_[field].empty() && now == shown_[field]) return resolved_[field];
    return now;
  }

  int input_file_field() {
    leave_upgrade();
    input_spool_.release();
    if (cut_name(slot_input_file, state_.input_name)) {
      return fail(kInvalidName, exit_bad_name, field_input_file, kNameTooLong);
    }
    if (std::string stream; names_stream(state_.input_name, stream, false))
      return stream_input(stream);
    const int result =
        enter_name(field_input_file, state_.input_name, input_extension(state_.input_type));
    switch (result) {
      case name_picked_no_enter:
        if (state_.quiet) return exit_bad_name;
        [[fallthrough]];
      case name_exists:
        display(FormEvent::input_accepted);
        if (state_.input_type == kTolvaneIn) return open_input();
        stepper().continue_at(state_.input_type == kBasicIn ? field_delimiter : field_output_type);
        return kGoOn;
      case name_list_left:
        return retry_on_form(field_input_file);
      case name_no_memory:
        return fail(kNoMemory, exit_no_memory, field_input_file);
      case name_not_found:
        return fail(kInputNotFound, exit_not_found, field_input_file);
      case name_bad_directory:
        return fail(kInvalidDirectory, exit_bad_name, field_input_file);
      case name_nothing_to_show:
        return nothing_to_display(field_input_file);
      default:  // name_invalid, and any code the entry does not define
        return invalid_name(field_input_file, input_extension(state_.input_type));
    }
  }

  // An input read from a stream ("-" for the standard input, a FIFO, a
  // device): copied whole into a private temporary that the import reads
  // (twice, as it analyses first) and that goes at the end.
  int stream_input(const std::string& source) {
    given_[field_input_file] = trimmed(state_.input_name);
    if (state_.input_type == kTolvaneIn) {
      return fail(kInvalidName, exit_bad_name, field_input_file,
                  "a data file cannot be read from a stream");
    }
    if (source.empty() && options_.input_is_terminal) {
      return fail(kInvalidName, exit_bad_name, field_input_file,
                  "the standard input is a terminal");
    }
    fs().clear_last_error();
    clear_break_request();
    const int copied = input_spool_.take(source, options_.temporary_directory);
    // Ctrl-C while the input was being copied stops the run as it stops a
    // conversion, and the copy goes.
    if (break_requested()) {
      input_spool_.release();
      show_error("Conversion interrupted");
      return exit_interrupted;
    }
    if (copied != fs_ok)
      return fail(kInvalidInput, exit_failed, field_input_file, fs().last_error_text());
    display(FormEvent::input_accepted);
    stepper().continue_at(state_.input_type == kBasicIn ? field_delimiter : field_output_file);
    return kGoOn;
  }

  // The name the data goes by, for what an export names after it: the
  // input as the user named it (not the copy of a stream, nor a data file
  // between two converters).
  std::string data_name() const { return std::string(trimmed(state_.input_name)); }

  // The file that is read: the copy of a stream input, else the input itself.
  std::string input_path() const {
    if (!input_spool_.path().empty()) return input_spool_.path();
    return std::string(trimmed(state_.input_name));
  }

  // A name by which the file a slot names can be identified: the standard
  // streams by their host names.
  static std::string identity_name(std::string_view name, bool output) {
    name = trimmed(name);
    if (name == kStandardStreamName) return output ? "/dev/stdout" : "/dev/stdin";
    return std::string(name);
  }

  // A name the entry refused: the plain line says why, where it can.
  int invalid_name(int field, std::string_view extension) {
    return fail(kInvalidName, exit_bad_name, field, invalid_name_reason(given_[field], extension));
  }

  int nothing_to_display(int field) {
    show_error(kNothingToDisplay);
    return retry_on_form(field);
  }

  // The field is not done and only the user can do it: a quiet run ends,
  // batch mode hands over to the form, and the field is asked again.
  int retry_on_form(int field) {
    if (state_.quiet) return exit_bad_name;
    const int code = batch_off();
    if (code != kGoOn) return code;
    retry_at(field);
    return kGoOn;
  }

  // Opens a TOLVANE input file as soon as its name is accepted.
  int open_input() {
    if (data_open_) {
      services_.close_data_file();
      data_open_ = false;
    }
    services_.set_data_file_name(trimmed(state_.input_name));
    for (;;) {
      const int status = services_.open_data_file();
      if (status == status_ok) {
        data_open_ = true;
        if (state_.batch && !state_.output_type_given) {
          if (state_.quiet) {
            return quiet_end(exit_needs_user, field_subject(field_input_file),
                             kQuietNeedsOutputType);
          }
          const int code = batch_off();
          if (code != kGoOn) return code;
        }
        if (host_ != nullptr) host_->data_file_name = trimmed(state_.input_name);
        stepper().continue_at(field_output_type);
        return kGoOn;
      }
      switch (status) {
        case status_no_memory:
          return fail(kNoMemory, exit_no_memory, field_input_file);
        case status_not_found:
          return fail(kInputNotFound, exit_not_found, field_input_file);
        case status_key_not_found:
          return fail("Input key file not found", exit_not_found, field_input_file);
        case status_version1: {
          show_notice(kVersion1, plain_line(field_subject(field_input_file), kVersion1, {}));
          // A foreign output type given is kept: the upgraded file is then
          // exported to it.
          const bool foreign = state_.output_type_given && state_.output_type != kTolvaneOut &&
                               is_output_type(state_.output_type);
          if (!foreign) state_.output_type = kTolvaneOut;
          if (!state_.batch && !foreign) state_.output_name = state_.input_name;
          state_.upgrade = true;
          display(FormEvent::version1_input);
          stepper().continue_at(field_output_file);
          return kGoOn;
        }
        case status_locked:
          // A failed unlock leaves the file locked: say so rather than claim it.
          if (services_.unlock_data_file() != status_ok) {
            return fail(kInvalidInput, exit_failed, field_input_file);
          }
          // A batch run ends here, but says why like any other failure.
          if (state_.batch) {
            show_error(kWasLocked, plain_line(field_subject(field_input_file), kWasLocked, {}));
            return exit_failed;
          }
          show_error(kWasLocked);
          retry_at(field_input_file);
          return kGoOn;
        case status_owner_required: {
          if (owner_refused_) return fail(kInvalidInput, exit_failed, field_input_file);
          services_.set_owner_id("");
          if (state_.quiet) {
            return quiet_end(exit_failed, field_subject(field_input_file), kOwnerIdNeeded);
          }
          // Nobody can type it: say what is missing rather than ask for a
          // terminal.
          if (form_ == nullptr) return fail(kOwnerIdNeeded, exit_needs_user, field_input_file);
          if (services_.ask_owner_id() == -1) {
            retry_at(field_input_file);
            return kGoOn;
          }
          messages_.clear_line();
          continue;  // open again with the typed owner ID
        }
        case status_wrong_owner:
          // The owner ID does not fit the file: it is forgotten, so that the
          // next attempt on the form asks for it again instead of failing
          // with the same wrong ID. The screen says which; the plain line
          // and the exit code stay those of an invalid input file.
          services_.set_owner_id("");
          show_error("Wrong owner ID",
                     plain_line(field_subject(field_input_file), kInvalidInput, {}));
          if (state_.batch) return exit_failed;
          retry_at(field_input_file);
          return kGoOn;
        case status_log_found:
          return fail("Log file found - Rollback needed", exit_not_found, field_input_file);
        default:
          return fail(kInvalidInput, exit_failed, field_input_file);
      }
    }
  }

  int output_file_field() {
    if (cut_name(slot_output_file, state_.output_name)) {
      return fail(kInvalidName, exit_bad_name, field_output_file, kNameTooLong);
    }
    if (std::string stream; names_stream(state_.output_name, stream, true)) {
      given_[field_output_file] = trimmed(state_.output_name);
      // A data file has its key and memo files beside it and is written
      // out of order: only the foreign formats go to a stream.
      if (state_.upgrade || state_.output_type == kTolvaneOut)
        return fail(kInvalidName, exit_bad_name, field_output_file, kDataFileStream);
      // A database is written in place, in its own transaction, not in order.
      if (const FormatEntry* format = output_format(state_.output_type);
          format != nullptr && format->in_place)
        return fail(kInvalidName, exit_bad_name, field_output_file,
                    "a database cannot be written to a stream");
      if (stream.empty() && messages_.console().interactive())
        return fail(kInvalidName, exit_bad_name, field_output_file, kOutputIsScreen);
      if (writes_over_input(identity_name(state_.output_name, true)))
        return fail(kInvalidName, exit_bad_name, field_output_file);
      return accept_output(true);
    }
    const int result =
        enter_name(field_output_file, state_.output_name, output_extension(state_.output_type));
    switch (result) {
      case name_list_left:
        // The list was left without a name: the field is not done, so batch
        // mode cannot go on with it.
        return retry_on_form(field_output_file);
      case name_no_memory:
        return fail(kNoMemory, exit_no_memory, field_output_file);
      case name_bad_directory:
        return fail(kInvalidDirectory, exit_bad_name, field_output_file);
      case name_nothing_to_show:
        return nothing_to_display(field_output_file);
      case name_exists: {
        // A run that only writes a definition replaces no data file.
        if (!definition_only()) existing_output_notice();
        return accept_output();
      }
      case name_not_found:
      case name_picked_no_enter:
        return accept_output();
      default:
        return invalid_name(field_output_file, output_extension(state_.output_type));
    }
  }

  // What the run will replace of an output that exists: the data file, or
  // of a database written in place (which keeps its other tables) the table
  // it writes, when it is there; a table the database does not hold yet is
  // added. The screen's line cuts a long table name to fit.
  void existing_output_notice() {
    const FormatEntry* format = output_format(state_.output_type);
    if (format == nullptr || format->existing_part == nullptr) {
      show_notice("Existing data file will be replaced");
      return;
    }
    std::string table;
    const int there = format->existing_part(used_name(field_output_file), data_name(), table);
    const std::string_view head = "Existing database: table ";
    const std::string_view tail = there == 0 ? " will be added" : " will be replaced";
    const std::string text = std::string(head) + table + std::string(tail);
    if (text.size() <= kMessageWidth) {
      show_notice(text);
      return;
    }
    std::size_t keep = kMessageWidth - head.size() - tail.size() - 3;
    while (keep > 0 && (static_cast<unsigned char>(table[keep]) & 0xC0) == 0x80) --keep;
    show_notice(std::string(head) + table.substr(0, keep) + "..." + std::string(tail), text);
  }

  // TOLVANE to TOLVANE without an upgrade: no converter runs, only the
  // definition is written.
  bool definition_only() const {
    return state_.input_type == kTolvaneIn && state_.output_type == kTolvaneOut && !state_.upgrade;
  }

  int accept_output(bool stream = false) {
    const std::string output = used_name(field_output_file);
    const std::string input(trimmed(state_.input_name));
    if (stream) {
      // Checked by the caller: a stream is never the input's name.
    } else if (definition_only() && same_file_name(output, input)) {
      // Nothing is written under the output's name: it stays the input's.
    } else if (same_file_name(output, input)) {
      // A new file: its name takes the upper case new outputs are made in.
      std::string renamed = replace_extension(output, ".T00");
      const std::size_t file_part = renamed.find_last_of("\\/:");
      const std::size_t from = file_part == std::string::npos ? 0 : file_part + 1;
      renamed = renamed.substr(0, from) + upper_cased(renamed.substr(from));
      if (renamed.size() > kFileNameLength) {
        return fail(kInvalidName, exit_bad_name, field_output_file);
      }
      state_.same_name = true;
      state_.saved_name = input;
      state_.output_name = padded(renamed, kFileNameLength);
    } else if (writes_over_input(output)) {
      return fail(kInvalidName, exit_bad_name, field_output_file);
    }
    if (through_tolvane()) {
      // The temporary data file's definition is kept only where S asks.
      const bool source_given = !trimmed(state_.source_name).empty();
      display(FormEvent::output_accepted);
      stepper().continue_at(source_given ? field_source_file : field_begin);
      if (state_.batch && !source_given) cycle_done_ = true;
      return kGoOn;
    }
    if (!state_.upgrade && state_.output_type == kTolvaneOut) {
      const std::string_view name = trimmed(state_.output_name);
      services_.set_data_file_name(used_name(field_output_file));
      // The proposal follows the output name for as long as the user has
      // not put a name of their own in its place.
      const std::string_view source_now = trimmed(state_.source_name);
      if (source_now.empty() || source_now == proposed_source_) {
        const std::string source = replace_extension(name, ".TMP");
        if (source.size() <= kFileNameLength) {
          state_.source_name = padded(source, kFileNameLength);
          proposed_source_ = source;
        }
      }
      display(FormEvent::output_accepted);
      stepper().continue_at(field_source_file);
      return kGoOn;
    }
    display(FormEvent::output_accepted);
    stepper().continue_at(field_begin);
    if (state_.batch) cycle_done_ = true;
    return kGoOn;
  }

  int source_file_field() {
    if (cut_name(slot_source_file, state_.source_name)) {
      return fail(kInvalidName, exit_bad_name, field_source_file, kNameTooLong);
    }
    if (std::string stream; names_stream(state_.source_name, stream, true)) {
      given_[field_source_file] = trimmed(state_.source_name);
      if (stream.empty() && messages_.console().interactive())
        return fail(kInvalidName, exit_bad_name, field_source_file, kOutputIsScreen);
      return accept_source();
    }
    const int result = enter_name(field_source_file, state_.source_name, ".TMP");
    switch (result) {
      case name_picked_no_enter: {
        if (state_.quiet) return exit_bad_name;
        const int code = batch_off();
        if (code != kGoOn) return code;
        return accept_source();
      }
      case name_list_left: {
        retry_at(field_source_file);
        if (state_.quiet) return exit_bad_name;
        return batch_off();
      }
      case name_no_memory:
        return fail(kNoMemory, exit_no_memory, field_source_file);
      case name_exists:
        show_notice("Existing source file will be replaced");
        return accept_source();
      case name_not_found:
        return accept_source();
      case name_bad_directory:
        return fail(kInvalidDirectory, exit_bad_name, field_source_file);
      case name_nothing_to_show:
        return nothing_to_display(field_source_file);
      default:
        return invalid_name(field_source_file, ".TMP");
    }
  }

  int accept_source() {
    const std::string source = identity_name(used_name(field_source_file), true);
    // The definition never replaces the data file it describes or the file
    // the data came from, by whatever name.
    if (writes_over_input(source) ||
        same_file(source, identity_name(used_name(field_output_file), true))) {
      return fail(kSourceFailed, exit_bad_name, field_source_file);
    }
    display(FormEvent::source_accepted);
    state_.source_wanted = true;
    return kGoOn;
  }

  // True when writing name would write the input or a file that belongs to
  // it (a TOLVANE input's memo, log and key files, a dBase table's memo and
  // .CPG files), under whatever name: links, hard links, linked directories
  // and case are seen through.
  bool writes_over_input(std::string_view name) const {
    const std::string input = identity_name(state_.input_name, false);
    if (same_file(name, input)) return true;
    if (state_.input_type == kDbaseIn) {
      for (const std::string_view ext : {".DBT", ".FPT", ".CPG"})
        if (same_file(name, replace_extension(input, ext))) return true;
    }
    if (state_.input_type != kTolvaneIn) return false;
    for (const std::string& companion : companion_files(input))
      if (same_file(name, companion)) return true;
    // The input's memo, log or a key file it may have, made or not: a file
    // under such a name would belong to the input from then on.
    const std::string_view ext = extension_of(name);
    if (is_companion_extension(ext) && same_file(name, replace_extension(input, ext))) return true;
    return false;
  }

  // The extension of the last component of a DOS name (with its dot), or
  // nothing.
  static std::string_view extension_of(std::string_view name) {
    const std::size_t cut = name.find_last_of("\\/:");
    const std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
    const std::size_t dot = last.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : last.substr(dot);
  }

  // ".MEM", ".LOG" or ".K" and two base-36 digits, any case.
  static bool is_companion_extension(std::string_view ext) {
    const std::string upper = upper_cased(ext);
    if (upper == ".MEM" || upper == ".LOG") return true;
    auto digit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); };
    return upper.size() == 4 && upper[1] == 'K' && digit(upper[2]) && digit(upper[3]) &&
           upper != ".K00";
  }

  // The name a converter writes when it writes file's temporary: relative
  // to the current directory when it lies under it, as a data file's name
  // has a length limit, else the host path.
  static std::string temporary_name(const OutputFile& file) {
    return relative_name(file.temporary());
  }
  static std::string relative_name(const std::string& host) {
    std::string current;
    if (fs().resolve(".", current) == fs_ok) {
      if (current.empty() || current.back() != '/') current += '/';
      if (host.size() > current.size() && host.compare(0, current.size(), current) == 0)
        return host.substr(current.size());
    }
    return host;
  }

  // Starts an output that replaces target only once it is whole (see
  // OutputFile). false when it cannot begin, with code the run's answer:
  // "Output file in use" when another run writes the same file, else
  // failed_text.
  bool begin_output(OutputFile& file, const std::string& target, unsigned mode,
                    std::string_view failed_text, int failed_exit, int field, int& code) {
    fs().clear_last_error();
    std::string stream;
    const int rc = names_stream(target, stream, true)
                       ? file.begin_stream(stream, options_.temporary_directory)
                       : file.begin(target, mode);
    report_left_alone(file.left_alone());
    if (rc == fs_ok) return true;
    if (rc == fs_locked) {
      code = conversion_failed(kOutputInUse, exit_failed, field_subject(field), {});
    } else {
      code = conversion_failed(failed_text, failed_exit, field_subject(field));
    }
    return false;
  }

  // Puts a whole output in place of its target. false when that failed,
  // with code the run's answer.
  bool commit_output(OutputFile& file, std::string_view failed_text, int failed_exit, int field,
                     int& code) {
    fs().clear_last_error();
    if (file.commit() == fs_ok) return true;
    if (file.replaced()) {
      code = conversion_failed(kNotOnDisk, exit_failed, field_subject(field));
      return false;
    }
    code = conversion_failed(failed_text, failed_exit, field_subject(field));
    return false;
  }

  // The file an export writes beside its output (a dBase III table's .CPG
  // file), written as every output is, under a temporary name, and put in
  // place just before the output itself. Never the input or one of its
  // files. false when it failed, with code the run's answer.
  bool put_companion(const FormatEntry& format, const std::string& output, int& code) {
    // A stream carries the output alone: nothing is made beside a device.
    if (std::string stream; names_stream(output, stream, true)) return true;
    const std::string text = services_.companion_text();
    if (text.empty() || format.companion_extension.empty()) return true;
    const std::string target = replace_extension(output, format.companion_extension);
    if (writes_over_input(target)) {
      code = conversion_failed(kInvalidName, exit_bad_name, field_subject(field_output_file));
      return false;
    }
    OutputFile companion;
    if (!begin_output(companion, target, kDefaultFileMode, format.create_failed, exit_failed,
                      field_output_file, code))
      return false;
    FileHandle handle = kNoHandle;
    fs().clear_last_error();
    bool written = fs().create(temporary_name(companion), handle) == fs_ok;
    written = written && write_exact(handle, text.data(), text.size());
    if (handle != kNoHandle && fs().close(handle) != fs_ok) written = false;
    if (!written) {
      code = conversion_failed(format.create_failed, exit_failed, field_subject(field_output_file));
      companion.abort();
      return false;
    }
    return commit_output(companion, format.create_failed, exit_failed, field_output_file, code);
  }

  // The conversion with Ctrl-C live: the break handler stays installed and
  // the keyboard hands Ctrl-C over as the interrupt signal, so that a break
  // makes the file operations fail (the converter's failure path closes what
  // it opened) and the run ends with exit_interrupted.
  int converting(bool& converted) {
    services_.set_basic_settings(state_.delimiter.empty() ? '"' : state_.delimiter[0],
                                 state_.separator.empty() ? ',' : state_.separator[0]);
    clear_break_request();
    Keyboard& keyboard = messages_.console().keyboard();
    keyboard.set_signal_keys(true);
    const int code = convert(converted);
    keyboard.set_signal_keys(false);
    if (break_requested()) {
      show_error("Conversion interrupted");
      if (state_.batch || form_ == nullptr) return exit_interrupted;
      // On the form the user goes on with the names kept; what the
      // conversion wrote is gone and its target as it was.
      clear_break_request();
      cut_text_.clear();
      converted = false;
      return kGoOn;
    }
    return code;
  }

  // What the user sees after a conversion on the form: the records written
  // and where they went.
  void converted_notice() {
    const std::uint32_t records = services_.records_converted();
    std::string text =
        std::to_string(records) + (records == 1 ? " record" : " records") + " converted to ";
    std::string name(
        trimmed(state_.same_name && state_.upgrade ? state_.saved_name : state_.output_name));
    if (state_.output_type == kTolvaneOut && !state_.upgrade && !data_written_) {
      name = trimmed(state_.source_name);
      text = "File definition written to ";
    }
    // The name's end is what tells files apart; a long one loses its start.
    const std::size_t room = 60 - text.size();
    if (name.size() > room) name = "..." + name.substr(name.size() - (room - 3));
    show_notice(text + name);
    show_cut_text();
  }

  void show_cut_text() {
    if (!cut_text_.empty()) messages_.show_detail(cut_text_);
    cut_text_.clear();
  }

  // Dispatch after the cycle. converted tells whether the conversion
  // succeeded (for the interactive restart).
  int convert(bool& converted) {
    data_written_ = false;
    in_place_ = false;
    converted = false;
    failed_ = false;
    definition_name_.clear();
    const std::string input = input_path();
    const std::string output = used_name(field_output_file);
    // Whatever led here, nothing is written over the input or its files (a
    // run that writes only the definition writes nothing under the output).
    if (!definition_only() && writes_over_input(identity_name(output, true))) {
      return conversion_failed(kInvalidName, exit_bad_name, field_subject(field_output_file), {});
    }
    if (state_.upgrade) {
      if (state_.output_type != kTolvaneOut) {
        if (find_converter(kTolvaneIn, state_.output_type))
          return upgrade_then_export(input, output, converted);
        converted = true;  // an unknown output type: no converter, as ever
        return state_.batch ? exit_ok : kGoOn;
      }
      return upgrade_in_place(input, output, converted);
    }

    if (through_tolvane()) return convert_through_tolvane(input, output, converted);

    const Converter row = find_converter(state_.input_type, state_.output_type);
    if (row) {
      messages_.show_status(row.status);
      // The output is written under a temporary name and takes the
      // target's place only when whole.
      // An import's data file begins a set of outputs that its key files and
      // its definition join, put in place together (see commit_outputs).
      int code = kGoOn;
      in_place_ = !row.importer && row.format->in_place;
      if (row.importer) {
        if (!begin_import_set(output, code)) {
          close_and_abort();
          return code;
        }
      } else if (!in_place_ &&
                 !begin_output(output_file_, output, kDefaultFileMode, row.format->create_failed,
                               exit_failed, field_output_file, code)) {
        close_and_abort();
        return code;
      }
      const std::string written = row.importer ? relative_name(import_set_.temporary(0))
                                  : in_place_  ? output
                                               : temporary_name(output_file_);
      if (row.importer) {
        services_.set_data_file_name(written);
        definition_name_ = output;
      }
      fs().clear_last_error();
      int result = row.importer ? services_.import_file(*row.format, input, &import_set_)
                                : services_.export_file(*row.format, written, std::string());
      if (row.importer) {
        // What the key files' begins left alone.
        const std::vector<std::string> names = import_set_.left_alone();
        if (names.size() > import_left_alone_)
          report_left_alone(
              {names.begin() + static_cast<std::ptrdiff_t>(import_left_alone_), names.end()});
      }
      // Exporters close the input file; an import leaves its data file open
      // when it succeeded.
      data_open_ = row.importer && result >= 0;
      if (result < 0) {
        output_file_.abort();
        import_set_.abort();
        return conversion_failed(failure_text(row, result), failure_exit(row, result),
                                 failure_subject(row, result, field_subject(field_input_file),
                                                 field_subject(field_output_file)),
                                 failure_reason(row, result));
      }
      if (const int cut = report_cuts(output); cut != kGoOn) return cut;
      if (int code = kGoOn; !row.importer && !put_companion(*row.format, output, code)) {
        output_file_.abort();
        return code;
      }
      data_written_ = true;
      if (row.importer && host_ != nullptr) host_->data_file_name = output;
    }
    // No converter (an unknown type, or TOLVANE to TOLVANE) counts as success.
    if (state_.source_wanted && data_open_) {
      const int code = write_source();
      if (code != kGoOn || failed_) {
        close_and_abort();
        return code;
      }
    }
    if (data_open_) {
      services_.close_data_file();
      data_open_ = false;
    }
    if (const int code = commit_outputs(); code != kGoOn) return code;
    converted = true;
    return state_.batch ? exit_ok : kGoOn;
  }

  // Begins the set of an import's outputs with its data file. false when it
  // cannot begin, with code the run's answer.
  bool begin_import_set(const std::string& output, int& code) {
    fs().clear_last_error();
    const int rc = import_set_.begin(output, kDefaultFileMode);
    report_left_alone(import_set_.left_alone());
    import_left_alone_ = import_set_.left_alone().size();
    if (rc == fs_ok) return true;
    code = rc == fs_locked
               ? conversion_failed(kOutputInUse, exit_failed, field_subject(field_output_file), {})
               : conversion_failed(kWriteFailed, exit_failed, field_subject(field_output_file));
    return false;
  }

  // Puts the output and its definition in place together, the data file
  // first (an import's key files before it): a failure leaves all of them
  // as they were (see commit_together).
  int commit_outputs() {
    if (import_set_.active()) {
      fs().clear_last_error();
      bool replaced = false;
      if (import_set_.commit(&replaced) != fs_ok) {
        source_file_.abort();
        return conversion_failed(replaced ? kNotOnDisk : kWriteFailed, exit_failed,
                                 field_subject(field_output_file));
      }
      // A definition that goes to a stream is no file of the set: it follows.
    }
    std::vector<OutputFile*> files;
    if (output_file_.active()) files.push_back(&output_file_);
    if (source_file_.active()) files.push_back(&source_file_);
    if (files.empty()) return kGoOn;
    const bool data = output_file_.active();
    fs().clear_last_error();
    bool replaced = false;
    if (commit_together(files, &replaced) == fs_ok) return kGoOn;
    if (replaced)
      return conversion_failed(kNotOnDisk, exit_failed,
                               field_subject(data ? field_output_file : field_source_file));
    return data ? conversion_failed(kWriteFailed, exit_failed, field_subject(field_output_file))
                : conversion_failed(kSourceFailed, exit_bad_name, field_subject(field_source_file));
  }

  // The version 1 upgrade. The data file and each of its key files are
  // written under temporaries of one set beside their targets (the output,
  // or the input's own name for a same-name upgrade) and take the targets'
  // places together once all are whole (see OutputSet): a failure, a signal
  // or a second run leaves the old files (or none) as they were.
  int upgrade_in_place(const std::string& input, const std::string& output, bool& converted) {
    const std::string target = state_.same_name ? state_.saved_name : output;
    const int named = state_.same_name ? field_input_file : field_output_file;
    int code = kGoOn;
    fs().clear_last_error();
    if (const int rc = upgrade_set_.begin(target); rc != fs_ok) {
      report_left_alone(upgrade_set_.left_alone());
      return conversion_failed(rc == fs_locked ? kOutputInUse : kWriteFailed, exit_failed,
                               field_subject(named),
                               rc == fs_locked ? std::string() : fs().last_error_text());
    }
    const std::string written = relative_name(upgrade_set_.temporary(0));
    fs().clear_last_error();
    subject_ = input;
    const int result = services_.upgrade_version1(input, written, &upgrade_set_);
    report_left_alone(upgrade_set_.left_alone());
    if (result < 0) {
      upgrade_set_.abort();
      return upgrade_failed(result);
    }
    code = report_cuts(written);
    if (code != kGoOn) {
      upgrade_set_.abort();
      return code;
    }
    messages_.clear_line();
    fs().clear_last_error();
    bool replaced = false;
    if (upgrade_set_.commit(&replaced) != fs_ok)
      return conversion_failed(replaced ? kNotOnDisk : kWriteFailed, exit_failed,
                               field_subject(named));
    converted = true;
    data_written_ = true;
    return state_.batch ? exit_ok : kGoOn;
  }

  // A version 1 input with another output type: upgraded into a temporary
  // data file beside the output (no key files), which is exported and
  // removed. The input stays as it was.
  int upgrade_then_export(const std::string& input, const std::string& output, bool& converted) {
    const Converter export_row = find_converter(kTolvaneIn, state_.output_type);
    OutputFile between;
    int code = kGoOn;
    if (!begin_output(between, intermediate_name(output), kPrivateFileMode, kWriteFailed,
                      exit_failed, field_output_file, code))
      return code;
    const std::string temporary = temporary_name(between);
    fs().clear_last_error();
    subject_ = input;
    const int result = services_.upgrade_version1(input, temporary, nullptr);
    if (result < 0) return upgrade_failed(result);
    if (const int cut = report_cuts(temporary); cut != kGoOn) return cut;
    messages_.clear_line();
    if (const int exported = export_between(export_row, temporary, output); exported != kGoOn)
      return exported;
    if (!in_place_ &&
        !commit_output(output_file_, kWriteFailed, exit_failed, field_output_file, code))
      return code;
    data_written_ = true;
    converted = true;
    return state_.batch ? exit_ok : kGoOn;
  }

  // Exports the data file between two converters (temporary) to output in
  // export_row's format, as far as the output's commit: kGoOn, or the code
  // the run ends with.
  int export_between(const Converter& export_row, const std::string& temporary,
                     const std::string& output) {
    services_.set_data_file_name(temporary);
    if (services_.open_data_file() != status_ok) {
      return conversion_failed(export_row.format->create_failed, exit_failed,
                               field_subject(field_output_file));
    }
    messages_.show_status(export_row.status);
    // A database is written in place, as from any other input: its other
    // tables stay.
    in_place_ = export_row.format->in_place;
    int code = kGoOn;
    if (!in_place_ &&
        !begin_output(output_file_, output, kDefaultFileMode, export_row.format->create_failed,
                      exit_failed, field_output_file, code)) {
      close_and_abort();
      return code;
    }
    const std::string written = in_place_ ? output : temporary_name(output_file_);
    fs().clear_last_error();
    int result = services_.export_file(*export_row.format, written, data_name());
    data_open_ = false;  // exporters close the input file
    if (result < 0) {
      output_file_.abort();
      return conversion_failed(
          failure_text(export_row, result), failure_exit(export_row, result),
          failure_subject(export_row, result, {}, field_subject(field_output_file)),
          failure_reason(export_row, result));
    }
    if (const int cut = report_cuts(output); cut != kGoOn) {
      source_file_.abort();
      return cut;
    }
    if (!put_companion(*export_row.format, output, code)) {
      output_file_.abort();
      source_file_.abort();
      return code;
    }
    return kGoOn;
  }

  // The full DOS path of a file name ("C:\\DATA\\CUST.DAT"); the name as it
  // is when that cannot be formed or would pass the length of a name.
  static std::string full_name(const std::string& name) {
    const std::size_t cut = name.find_last_of("\\/:");
    const std::string directory =
        cut == std::string::npos ? std::string() : name.substr(0, cut + 1);
    std::string path;
    if (full_directory_path(fs(), directory, path) != fs_ok) return name;
    path += cut == std::string::npos ? name : name.substr(cut + 1);
    return path.size() <= kFileNameLength ? path : name;
  }

  // The data file between two converters: its own for each output, so that
  // two runs into outputs of one base name do not share it.
  // Beside a stream there is no place for it: a stream target makes a
  // private temporary in TMPDIR (see begin_output).
  static std::string intermediate_name(const std::string& output) {
    if (std::string stream; names_stream(output, stream, true)) return output;
    return output + ".$$$";
  }

  // Files beside an output that look like TOLX's temporaries but are not:
  // left as they are, and said so.
  void report_left_alone(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      const std::string text = "not a temporary of TOLX - left alone";
      if (messages_.console().interactive()) {
        messages_.show_notice(text);
      } else {
        write_standard_error(plain_line(name, text, {}) + "\n");
      }
    }
  }

  // A foreign input with a foreign output type: neither converter joins
  // them, so the input is imported into a temporary data file beside the
  // output and that is exported.
  bool through_tolvane() const {
    return state_.input_type != kTolvaneIn && state_.output_type != kTolvaneOut &&
           is_input_type(state_.input_type) && is_output_type(state_.output_type);
  }

  int convert_through_tolvane(const std::string& input, const std::string& output,
                              bool& converted) {
    const Converter import = find_converter(state_.input_type, kTolvaneOut);
    const Converter export_row = find_converter(kTolvaneIn, state_.output_type);
    if (!import || !export_row) return invalid_type(false);
    // The data file between the two steps lives under a temporary name that
    // is never put in place: it goes at the end, or with a signal.
    OutputFile between;
    int code = kGoOn;
    if (!begin_output(between, intermediate_name(output), kPrivateFileMode, kWriteFailed,
                      exit_failed, field_output_file, code))
      return code;
    const std::string temporary = temporary_name(between);
    services_.set_data_file_name(temporary);
    // No data file stays: the definition names the one an import of the
    // input to a data file would make beside the output.
    definition_name_ = replace_extension(output, ".DAT");
    messages_.show_status(import.status);
    fs().clear_last_error();
    int result = services_.import_file(*import.format, input, nullptr);
    if (result < 0) {
      return conversion_failed(failure_text(import, result), failure_exit(import, result),
                               failure_subject(import, result, field_subject(field_input_file),
                                               field_subject(field_output_file)),
                               failure_reason(import, result));
    }
    data_open_ = true;
    if (const int cut = report_cuts(temporary); cut != kGoOn) {
      close_and_abort();
      return cut;
    }
    if (state_.source_wanted) {
      code = write_source();
      if (code != kGoOn || failed_) {
        close_and_abort();
        return code;
      }
    }
    if (data_open_) services_.close_data_file();
    data_open_ = false;

    if (const int exported = export_between(export_row, temporary, output); exported != kGoOn)
      return exported;
    if (const int committed = commit_outputs(); committed != kGoOn) return committed;
    data_written_ = true;
    converted = true;
    return state_.batch ? exit_ok : kGoOn;
  }

  // Tells what the conversion cut: one line per kind on standard error when
  // no screen shows it (quiet mode included), else on the form's second
  // message line, under the result, and for a batch run the same lines on
  // standard error once the screen is restored. In strict mode a cut fails
  // the conversion and the output goes.
  int report_cuts(const std::string& output) {
    const std::vector<MessageLine::CutCount> cuts = messages_.take_cuts();
    if (cuts.empty()) return kGoOn;
    const bool on_screen = messages_.console().interactive();
    for (const MessageLine::CutCount& c : cuts) {
      const std::string text = cut_notice(c.kind, c.count, c.first);
      // A same-name conversion writes under a ".T00" name the user never gave.
      const int named = state_.same_name ? field_input_file : field_output_file;
      const std::string line = plain_line(field_subject(named), text, {});
      if (on_screen) {
        keep_for_after_screen(line);
      } else {
        write_standard_error(line + "\n");
      }
    }
    if (on_screen) {
      std::string text = cut_notice(cuts[0].kind, cuts[0].count, cuts[0].first);
      if (cuts.size() > 1) text += " and more";
      if (text.size() > 60) text = text.substr(0, 57) + "...";
      cut_text_ = text;
    }
    if (!options_.strict) return kGoOn;
    if (data_open_) {
      services_.close_data_file();
      data_open_ = false;
    }
    if (output_file_.active()) {
      output_file_.abort();
    } else if (import_set_.active()) {
      import_set_.abort();
    } else if (!in_place_) {
      // An output written in place kept its old contents when it would cut.
      (void)fs().remove(output);
    }
    const int code =
        conversion_failed("Conversion refused: it would cut data", exit_failed,
                          field_subject(state_.same_name ? field_input_file : field_output_file));
    show_cut_text();
    return code;
  }

  // result: the converter's, failure what it knew of it.
  std::string_view failure_text(const Converter& row, int result) const {
    const ConvertFailure& failure = services_.last_failure();
    if (!failure.text.empty()) return failure.text;
    if (result == import_in_use) return kOutputInUse;
    if (!row.importer) {
      if (result == import_no_memory) return kNoMemory;
      // The data file could not be read to its end: the input is at fault.
      if (result == import_read_error) return kReadFailed;
      return row.format->create_failed;
    }
    switch (result) {
      case import_write_error:
        return kWriteFailed;
      case import_no_memory:
        return kNoMemory;
      case import_bad_format:
        // A kind of file the format knows and does not read is named.
        if (!failure.kind.empty()) return failure.kind;
        return row.format->bad_format;
      default:
        return row.format->read_failed;
    }
  }

  // The host's words, or the line of the input where an import found its
  // illegal format when the format can tell.
  std::string failure_reason(const Converter& row, int result) const {
    const ConvertFailure& failure = services_.last_failure();
    if (row.importer && result == import_bad_format) {
      // A CSV file also tells which limit it passed.
      const std::string& limit = failure.limit;
      if (failure.line != 0)
        return "line " + std::to_string(failure.line) + (limit.empty() ? "" : ": " + limit);
      if (!limit.empty()) return limit;
    }
    if (result == import_in_use) return {};
    if (!failure.reason.empty()) return failure.reason;
    std::string host = fs().last_error_text();
    // Without the host's words, an export that could not read its input
    // found it shorter than its header says.
    if (!row.importer && result == import_read_error && host.empty())
      return "file shorter than its header says";
    return host;
  }

  // An importer fails on its input, unless writing the data file failed.
  static std::string failure_subject(const Converter& row, int result, const std::string& input,
                                     const std::string& output) {
    if (result == import_no_memory) return {};
    if (!row.importer) return result == import_read_error && !input.empty() ? input : output;
    return result == import_write_error ? output : input;
  }

  static int failure_exit(const Converter&, int result) {
    return result == import_no_memory ? exit_no_memory : exit_failed;
  }

  // A failure after the data file was opened: it is closed and the output
  // begun goes.
  void close_and_abort() {
    if (data_open_) services_.close_data_file();
    data_open_ = false;
    output_file_.abort();
    source_file_.abort();
    upgrade_set_.abort();
    import_set_.abort();
  }

  int upgrade_failed(int result) {
    // A same-name upgrade writes under a ".T00" name the user never gave.
    subject_ = field_subject(result == upgrade_read_error || state_.same_name ? field_input_file
                                                                              : field_output_file);
    if (result == upgrade_no_memory) subject_.clear();
    switch (result) {
      case upgrade_no_memory:
        return conversion_failed(kNoMemory, exit_no_memory);
      case upgrade_write_error:
        return conversion_failed(kWriteFailed, exit_failed);
      case upgrade_key_error: {
        // The host's reason (too few file descriptors, no space), else what
        // the build saw (a key too long, too little working memory).
        std::string reason = fs().last_error_text();
        if (reason.empty()) reason = services_.upgrade_problem();
        return conversion_failed("Unable build key file", exit_failed, subject_, reason);
      }
      default:
        return conversion_failed("Unable to read Tolvane file", exit_failed);
    }
  }

  int conversion_failed(std::string_view text, int batch_exit) {
    return conversion_failed(text, batch_exit, subject_);
  }
  int conversion_failed(std::string_view text, int batch_exit, std::string_view subject) {
    return conversion_failed(text, batch_exit, subject, fs().last_error_text());
  }
  int conversion_failed(std::string_view text, int batch_exit, std::string_view subject,
                        std::string_view reason) {
    failed_ = true;
    messages_.clear_line();
    show_error(text, plain_line(subject, text, reason));
    // On the screen the host's reason stands under the message.
    if (!reason.empty() && messages_.console().interactive()) messages_.show_detail(reason);
    return state_.batch ? batch_exit : kGoOn;
  }

  // The definition of the data file the conversion left open, with its
  // heading line, every line ending in CR LF.
  int write_source() {
    const std::string name = used_name(field_source_file);
    subject_ = field_subject(field_source_file);
    fs().clear_last_error();
    // The definition never replaces the data file it describes or the file
    // the data came from.
    if (writes_over_input(identity_name(name, true)) ||
        same_file(identity_name(name, true), identity_name(used_name(field_output_file), true))) {
      return conversion_failed(kSourceFailed, exit_bad_name);
    }
    // A definition that holds an owner ID is for its owner's eyes only. It
    // is put in place after the data file it describes (commit_outputs): as
    // the last file of an import's set, else (or to a stream) on its own.
    const unsigned mode = services_.data_file_has_owner() ? kPrivateFileMode : kDefaultFileMode;
    std::string temporary;
    if (std::string stream; import_set_.active() && !names_stream(name, stream, true)) {
      // Never one of the set's own files (a key file).
      for (std::size_t i = 0; i < import_set_.size(); ++i)
        if (same_file(name, import_set_.target(i)))
          return conversion_failed(kSourceFailed, exit_bad_name);
      std::size_t index = 0;
      fs().clear_last_error();
      const int rc = import_set_.add(name, mode, OutputSet::Order::last, index);
      if (rc == fs_locked)
        return conversion_failed(kOutputInUse, exit_failed, field_subject(field_source_file), {});
      if (rc != fs_ok) return conversion_failed(kSourceFailed, exit_bad_name);
      temporary = relative_name(import_set_.temporary(index));
    } else {
      int code = kGoOn;
      if (!begin_output(source_file_, name, mode, kSourceFailed, exit_bad_name, field_source_file,
                        code))
        return code;
      temporary = temporary_name(source_file_);
    }
    FileHandle handle = kNoHandle;
    if (fs().create(temporary, handle) != fs_ok)
      return conversion_failed(kSourceFailed, exit_bad_name);

    // The definition names the data file as it is known once in place,
    // not the temporary it is being written under, by its full path whether
    // it existed before or not.
    services_.set_data_file_name(full_name(
        definition_name_.empty() ? std::string(trimmed(state_.output_name)) : definition_name_));
    VarList lines;
    var_list_init(lines);
    if (services_.write_definition(lines) != 0) {
      var_list_free_all(lines);
      (void)fs().close(handle);
      return conversion_failed(kNoMemory, exit_no_memory);
    }
    bool ok = true;
    auto put = [&](std::string_view text) {
      if (ok && !write_exact(handle, text.data(), text.size())) ok = false;
    };
    put(kSourceHeading);
    put(upper_cased_dos_name(used_name(field_output_file)));
    put("\r\n\r\n");
    for (const std::uint8_t* item = var_list_first(lines); item != nullptr && ok;
         item = var_list_next(lines, item)) {
      const std::uint32_t size = var_item_size(lines, item);
      const char* text = reinterpret_cast<const char*>(item);
      std::size_t length = 0;
      while (length < size && text[length] != '\0') ++length;
      put(std::string_view(text, length));
      put("\r\n");
    }
    var_list_free_all(lines);
    if (fs().close(handle) != fs_ok) ok = false;
    if (!ok) {
      // The set goes with the conversion's failure (close_and_abort).
      source_file_.abort();
      return conversion_failed(kSourceFailed, exit_bad_name);
    }
    messages_.clear_line();
    services_.close_data_file();
    data_open_ = false;
    return kGoOn;
  }

  const ConversionRequest& request_;
  ConversionServices& services_;
  MessageLine& messages_;
  FormDriver* form_;
  HostLink* host_;
  RunOptions options_;
  RunState state_;
  BatchStepper batch_;
  bool data_open_ = false;
  bool owner_refused_ = false;
  bool cycle_done_ = false;
  bool data_written_ = false;  // the last conversion ran a converter
  std::string cut_text_;       // what the form's second message line tells was cut
  std::string subject_;        // the file a conversion failure concerns
  // The file names as the user gave them to the name entry, by field.
  std::array<std::string, field_begin> given_;
  // By field: the entry found the file the name names.
  std::array<bool, field_begin> found_{};
  // By field: the name a new file shows under on the form, and the entry's
  // full name it stands for (both empty when the field shows that).
  std::array<std::string, field_begin> shown_;
  std::array<std::string, field_begin> resolved_;
  int memory_failures_ = 0;            // form cycles in a row that ran out of memory at once
  FieldAcceptance acceptance_;         // what each field was last completed with
  std::string completed_input_type_;   // the input type as last completed
  bool retried_ = false;               // the field step under way failed
  bool begin_refused_ = false;         // the button found a field not completed
  OutputFile output_file_;             // the conversion's output while it is written
  OutputSet upgrade_set_;              // an upgrade's data and key files while they are written
  OutputSet import_set_;               // an import's data, key and definition files, the same
  std::size_t import_left_alone_ = 0;  // of the names the set left alone, those reported
  OutputFile source_file_;             // the definition, written, until it is put in place
  InputSpool input_spool_;             // the copy of an input read from a stream
  bool failed_ = false;                // the conversion under way has shown its failure
  std::string definition_name_;        // the data file's name in its definition, when not its own
  std::string proposed_source_;        // the source name the run proposed last
  bool in_place_ = false;              // the output is written in place (see FormatEntry::in_place)
};

}  // namespace

int BatchStepper::next_field(RunState&) {
  const int field = next_;
  if (next_ < field_begin) ++next_;
  return field;
}

void BatchStepper::continue_at(int field) {
  if (field > next_) next_ = field;
}

void BatchStepper::retry(int) {}

bool is_banner_request(const ConversionRequest& request) { return request[slot_input_type] == "!"; }

std::string input_type_name(std::string_view value) { return type_name(value, true); }
std::string output_type_name(std::string_view value) { return type_name(value, false); }

int run_conversion(const ConversionRequest& request, ConversionServices& services,
                   MessageLine& messages, FormDriver* form, HostLink* host,
                   const RunOptions& options) {
  if (is_banner_request(request)) {
    write_standard_output(kBannerLine);
    return exit_ok;
  }
  ConversionRun run(request, services, messages, form, host, options);
  return run.run();
}

}  // namespace tolx
