#include "driver/run.h"

#include <array>

#include "datafile/data_file.h"
#include "datafile/upgrade.h"
#include "driver/conversion.h"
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

constexpr std::size_t kOwnerIdLength = 42;
// The characters of the form's message line.
constexpr std::size_t kMessageWidth = 60;

constexpr std::string_view kInputNotFound = "Input file not found";
constexpr std::string_view kInvalidDirectory = "Invalid directory";
constexpr std::string_view kNothingToDisplay = "Nothing to display";
constexpr std::string_view kInvalidInput = "Invalid input file";
constexpr std::string_view kVersion1 = "Version 1 file format";
constexpr std::string_view kWasLocked = "File was locked - is now unlocked";
constexpr std::string_view kQuietNeedsNames = "Quiet mode (/V) needs T, I and F (see tolx --help)";
constexpr std::string_view kQuietNeedsOutputType = "Quiet mode (/V) needs an output type (O)";
constexpr std::string_view kOwnerIdNeeded = "Owner ID needed - give P or set TOLX_OWNER_ID";
constexpr std::string_view kNameTooLong = "name longer than 78 characters";
constexpr std::string_view kOutputIsScreen = "the standard output is the screen";
constexpr std::string_view kDataFileStream = "a data file cannot be written to a stream";

bool is_type_name(std::string_view text) {
  return input_format(text) != nullptr || output_format(text) != nullptr;
}

std::string type_name(std::string_view value, bool input) {
  const std::string text = upper_cased(trimmed(value));
  for (const FormatEntry& f : formats()) {
    const std::string_view name = input ? f.input_name : f.output_name;
    if (!name.empty() && text == f.keyword) return std::string(name);
  }
  const std::size_t width = input ? kInputNameWidth : kOutputNameWidth;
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

// The input type's row asks for a string delimiter and a field separator.
bool has_delimiters(std::string_view input_type) {
  const FormatEntry* f = input_format(input_type);
  return f != nullptr && f->delimiters;
}

// The run itself. Every action returns a Step: kGoOn, or the exit code that ends the
// program; the exit code travels back to run_conversion, which closes what is
// still open.
class ConversionRun final : public RunFrame {
 public:
  ConversionRun(const ConversionRequest& request, ConversionServices& services,
                MessageLine& messages, FormDriver* form, HostLink* host, const RunOptions& options)
      : request_(request),
        services_(services),
        messages_(messages),
        form_(form),
        host_(host),
        options_(options),
        files_(services.files()),
        input_spool_(files_),
        conversion_(services, messages, *this, state_, options_, host, form != nullptr,
                    data_open_) {
    state_.delimiter.assign(1, options.delimiter);
    state_.separator.assign(1, options.separator);
  }

  int run() {
    const Step code = start();
    const ExitCode result = code.goes_on() ? cycles() : code.exit_code();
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

  Step start() {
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
  void show_error(std::string_view text, std::string_view plain = {}) override {
    messages_.show_error(text, plain);
    const std::string_view line = plain.empty() ? text : plain;
    if (state_.quiet) {
      write_standard_error(std::string(line) + "\n");
    } else {
      keep_for_after_screen(line);
    }
  }
  void show_notice(std::string_view text, std::string_view plain = {}) override {
    messages_.show_notice(text, plain);
    if (!state_.quiet) keep_for_after_screen(plain.empty() ? text : plain);
  }
  // A line of a batch run that the screen shows and takes away with it.
  void keep_for_after_screen(std::string_view line) override {
    if (state_.batch && options_.after_screen != nullptr && messages_.console().interactive())
      options_.after_screen->emplace_back(line);
  }

  // A quiet run that ends where the run would show nothing, or would need
  // the user, still says why on standard error; otherwise nothing is said.
  Step quiet_end(ExitCode code, std::string_view subject, std::string_view text) {
    if (state_.quiet) write_standard_error(plain_line(subject, text, {}) + "\n");
    return code;
  }

  Step form_missing() {
    show_notice(kFormNotAvailable);
    return exit_needs_user;
  }

  // Batch mode ends: the user takes over on the form.
  Step batch_off() {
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
  std::string field_subject(int field) const override {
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
  std::string own_name(std::string_view name, bool found) const {
    std::string host;
    if (found && files_.resolve(name, host) == fs_ok)
      return host.substr(host.find_last_of('/') + 1);
    const std::size_t cut = name.find_last_of("\\/:");
    return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
  }

  // A failed step: the message, then the batch exit or a retry.
  Step fail(std::string_view text, ExitCode batch_exit, int retry_field,
            std::string_view reason = {}) {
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
    state_.input_type = padded(state_.input_type, kInputNameWidth);
    state_.output_type = padded(state_.output_type, kOutputNameWidth);
    batch_.restart();
    acceptance_.forget_all();
    if (!state_.batch && form_ != nullptr) form_->begin_cycle(state_);
    update_walk();
  }

  // The form cycles until one ends the run: its exit code.
  ExitCode cycles() {
    for (;;) {
      begin_cycle();
      cycle_done_ = false;
      int field = 0;
      bool rebuild = false;
      for (;;) {
        if (!state_.batch && form_ == nullptr) return form_missing().exit_code();
        field = stepper().next_field(state_);
        messages_.clear_line();
        retried_ = false;
        begin_refused_ = false;
        const Step code = act(field);
        if (!code.goes_on()) return code.exit_code();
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
      const Step code = conversion_.run(input_path(), converted);
      if (!code.goes_on()) return code.exit_code();
      if (state_.batch) return exit_ok;
      if (converted) conversion_.converted_notice();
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

  Step act(int field) {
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
  Step begin_pressed() {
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
  Step delimiter_field(bool separator) {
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
    if (!state_.output_type_given) state_.output_type = padded("", kOutputNameWidth);
    acceptance_.forget_from(field_input_file);
    display(FormEvent::tolvane_input);
  }

  // A type that is no keyword matches no converter: it is refused where it
  // is given, rather than converting nothing.
  static bool is_input_type(std::string_view type) { return input_format(type) != nullptr; }
  static bool is_output_type(std::string_view type) { return output_format(type) != nullptr; }
  Step invalid_type(bool input) override {
    const std::string given(trimmed(input ? state_.input_type : state_.output_type));
    const std::string plain =
        std::string(input ? "tolx: Invalid input type \"" : "tolx: Invalid output type \"") +
        given + "\" - use " + type_keywords(input);
    show_error(input ? "Invalid input type" : "Invalid output type", plain);
    if (state_.batch) return exit_failed;
    retry_at(input ? field_input_type : field_output_type);
    return kGoOn;
  }

  Step input_type_field() {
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
        state_.output_type = padded("", kOutputNameWidth);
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
    display(has_delimiters(state_.input_type) ? FormEvent::basic_input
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
  std::string used_name(int field) const override {
    const std::string now(trimmed(field == field_output_file   ? state_.output_name
                                  : field == field_source_file ? state_.source_name
                                                               : state_.input_name));
    if (!shown_[field].empty() && now == shown_[field]) return resolved_[field];
    return now;
  }

  Step input_file_field() {
    leave_upgrade();
    input_spool_.release();
    if (cut_name(slot_input_file, state_.input_name)) {
      return fail(kInvalidName, exit_bad_name, field_input_file, kNameTooLong);
    }
    if (std::string stream; names_stream(files_, state_.input_name, stream, StreamDirection::input))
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
        stepper().continue_at(has_delimiters(state_.input_type) ? field_delimiter
                                                                : field_output_type);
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
  Step stream_input(const std::string& source) {
    given_[field_input_file] = trimmed(state_.input_name);
    if (state_.input_type == kTolvaneIn) {
      return fail(kInvalidName, exit_bad_name, field_input_file,
                  "a data file cannot be read from a stream");
    }
    if (source.empty() && options_.input_is_terminal) {
      return fail(kInvalidName, exit_bad_name, field_input_file,
                  "the standard input is a terminal");
    }
    files_.clear_last_error();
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
      return fail(kInvalidInput, exit_failed, field_input_file, files_.last_error_text());
    display(FormEvent::input_accepted);
    stepper().continue_at(has_delimiters(state_.input_type) ? field_delimiter : field_output_file);
    return kGoOn;
  }

  // The file that is read: the copy of a stream input, else the input itself.
  std::string input_path() const {
    if (!input_spool_.path().empty()) return input_spool_.path();
    return std::string(trimmed(state_.input_name));
  }

  // A name the entry refused: the plain line says why, where it can.
  Step invalid_name(int field, std::string_view extension) {
    return fail(kInvalidName, exit_bad_name, field, invalid_name_reason(given_[field], extension));
  }

  Step nothing_to_display(int field) {
    show_error(kNothingToDisplay);
    return retry_on_form(field);
  }

  // The field is not done and only the user can do it: a quiet run ends,
  // batch mode hands over to the form, and the field is asked again.
  Step retry_on_form(int field) {
    if (state_.quiet) return exit_bad_name;
    const Step code = batch_off();
    if (code != kGoOn) return code;
    retry_at(field);
    return kGoOn;
  }

  // Opens a TOLVANE input file as soon as its name is accepted.
  Step open_input() {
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
          const Step code = batch_off();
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

  Step output_file_field() {
    if (cut_name(slot_output_file, state_.output_name)) {
      return fail(kInvalidName, exit_bad_name, field_output_file, kNameTooLong);
    }
    if (std::string stream;
        names_stream(files_, state_.output_name, stream, StreamDirection::output)) {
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
        if (!definition_only(state_)) existing_output_notice();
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
    const int there = format->existing_part(files_, services_.format_settings(),
                                            used_name(field_output_file), data_name(state_), table);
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

  Step accept_output(bool stream = false) {
    const std::string output = used_name(field_output_file);
    const std::string input(trimmed(state_.input_name));
    if (stream) {
      // Checked by the caller: a stream is never the input's name.
    } else if (definition_only(state_) && same_file_name(files_, output, input)) {
      // Nothing is written under the output's name: it stays the input's.
    } else if (same_file_name(files_, output, input)) {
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
    if (through_tolvane(state_)) {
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

  Step source_file_field() {
    if (cut_name(slot_source_file, state_.source_name)) {
      return fail(kInvalidName, exit_bad_name, field_source_file, kNameTooLong);
    }
    if (std::string stream;
        names_stream(files_, state_.source_name, stream, StreamDirection::output)) {
      given_[field_source_file] = trimmed(state_.source_name);
      if (stream.empty() && messages_.console().interactive())
        return fail(kInvalidName, exit_bad_name, field_source_file, kOutputIsScreen);
      return accept_source();
    }
    const int result = enter_name(field_source_file, state_.source_name, ".TMP");
    switch (result) {
      case name_picked_no_enter: {
        if (state_.quiet) return exit_bad_name;
        const Step code = batch_off();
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

  Step accept_source() {
    const std::string source = identity_name(used_name(field_source_file), true);
    // The definition never replaces the data file it describes or the file
    // the data came from, by whatever name.
    if (writes_over_input(source) ||
        same_file(files_, source, identity_name(used_name(field_output_file), true))) {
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
  bool writes_over_input(std::string_view name) const override {
    const std::string input = identity_name(state_.input_name, false);
    if (same_file(files_, name, input)) return true;
    if (const FormatEntry* f = input_format(state_.input_type); f != nullptr) {
      for (const std::string_view ext : f->input_companions)
        if (same_file(files_, name, replace_extension(input, ext))) return true;
    }
    if (state_.input_type != kTolvaneIn) return false;
    for (const std::string& companion : companion_files(files_, input))
      if (same_file(files_, name, companion)) return true;
    // The input's memo, log or a key file it may have, made or not: a file
    // under such a name would belong to the input from then on.
    const std::string_view ext = extension_of(name);
    if (is_companion_extension(ext) && same_file(files_, name, replace_extension(input, ext)))
      return true;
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

  const ConversionRequest& request_;
  ConversionServices& services_;
  MessageLine& messages_;
  FormDriver* form_;
  HostLink* host_;
  RunOptions options_;
  FileSystem& files_;  // every file of the run is reached through it
  RunState state_;
  BatchStepper batch_;
  bool data_open_ = false;
  bool owner_refused_ = false;
  bool cycle_done_ = false;
  // The file names as the user gave them to the name entry, by field.
  std::array<std::string, field_begin> given_;
  // By field: the entry found the file the name names.
  std::array<bool, field_begin> found_{};
  // By field: the name a new file shows under on the form, and the entry's
  // full name it stands for (both empty when the field shows that).
  std::array<std::string, field_begin> shown_;
  std::array<std::string, field_begin> resolved_;
  int memory_failures_ = 0;           // form cycles in a row that ran out of memory at once
  FieldAcceptance acceptance_;        // what each field was last completed with
  std::string completed_input_type_;  // the input type as last completed
  bool retried_ = false;              // the field step under way failed
  bool begin_refused_ = false;        // the button found a field not completed
  InputSpool input_spool_;            // the copy of an input read from a stream
  std::string proposed_source_;       // the source name the run proposed last
  Conversion conversion_;             // the conversion of the completed fields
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
