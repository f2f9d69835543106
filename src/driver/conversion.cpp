#include "driver/conversion.h"

#include <optional>

#include "datafile/data_file.h"
#include "datafile/upgrade.h"
#include "driver/cut_notices.h"
#include "driver/format_table.h"
#include "formats/converters.h"
#include "platform/break.h"
#include "platform/file_system.h"
#include "platform/standard_output.h"
#include "runtime/file_io.h"
#include "runtime/file_name.h"
#include "runtime/pool.h"
#include "runtime/stream_spool.h"
#include "runtime/text.h"

namespace tolx {

namespace {

constexpr std::string_view kWriteFailed = "Unable to write to output file";
constexpr std::string_view kReadFailed = "Unable to read Tolvane file";
constexpr std::string_view kOutputInUse = "Output file in use";
// The output has replaced its target, but the host could not confirm that
// the directory entry is on the disk.
constexpr std::string_view kNotOnDisk = "Output file written but it may not be on the disk yet";
constexpr std::string_view kSourceHeading = "!          File definition for converted file ";

// The failures of the converter calls, by family and code. The message is
// the row's own text, else one of the texts of the converter's format; the
// file named is the one at fault; the reason is the converter's words or
// the host's, whichever the family trusts first.
enum class FormatText { none, read_failed, bad_format, create_failed };
enum class Named { nothing, input, output, input_when_named };
enum class ReasonFrom { nothing, converter_first, host_first };

struct FailureRow {
  ConverterFamily family;
  std::optional<ConvertResult> result;  // none: any other code of the family
  std::string_view text;                // the message, when not the format's
  FormatText format_text;
  ExitCode exit;
  Named subject;
  ReasonFrom reason;
  std::string_view no_reason = {};  // the reason when neither gave one
};

constexpr std::string_view kKeyBuildFailed = "Unable build key file";
constexpr std::string_view kFileShort = "file shorter than its header says";

using enum ConverterFamily;
using CR = ConvertResult;
constexpr ExitCode kFail = exit_failed;
constexpr ExitCode kMemory = exit_no_memory;
constexpr FormatText kOwn = FormatText::none;
constexpr ReasonFrom kConverter = ReasonFrom::converter_first;
constexpr ReasonFrom kHost = ReasonFrom::host_first;

constexpr FailureRow kFailures[] = {
    // An import fails on its input, unless writing the data file failed;
    // another run that holds the output has no reason to give.
    {import, CR::read_error, {}, FormatText::read_failed, kFail, Named::input, kConverter},
    {import, CR::write_error, kWriteFailed, kOwn, kFail, Named::output, kConverter},
    {import, CR::no_memory, kNoMemory, kOwn, kMemory, Named::nothing, kConverter},
    {import, CR::bad_format, {}, FormatText::bad_format, kFail, Named::input, kConverter},
    {import, CR::in_use, kOutputInUse, kOwn, kFail, Named::input, ReasonFrom::nothing},
    {import, {}, {}, FormatText::read_failed, kFail, Named::input, kConverter},
    // An export fails on its output, unless the data file could not be read
    // to its end: then the input is at fault, and without the host's words
    // it was shorter than its header says.
    {export_to, CR::read_error, kReadFailed, kOwn, kFail, Named::input_when_named, kConverter,
     kFileShort},
    {export_to, CR::no_memory, kNoMemory, kOwn, kMemory, Named::nothing, kConverter},
    {export_to, CR::in_use, kOutputInUse, kOwn, kFail, Named::output, ReasonFrom::nothing},
    {export_to, {}, {}, FormatText::create_failed, kFail, Named::output, kConverter},
    // The upgrade: the host's reason (too few file descriptors, no space),
    // else what the key build saw (a key too long, too little working
    // memory).
    {upgrade, CR::read_error, kReadFailed, kOwn, kFail, Named::input, kHost},
    {upgrade, CR::write_error, kWriteFailed, kOwn, kFail, Named::output, kHost},
    {upgrade, CR::no_memory, kNoMemory, kOwn, kMemory, Named::nothing, kHost},
    {upgrade, CR::key_error, kKeyBuildFailed, kOwn, kFail, Named::output, kHost},
    {upgrade, {}, kReadFailed, kOwn, kFail, Named::output, kHost},
};

const FailureRow& failure_row(ConverterFamily family, ConvertResult result) {
  const FailureRow* other = nullptr;
  for (const FailureRow& row : kFailures) {
    if (row.family != family) continue;
    if (row.result == result) return row;
    if (!row.result) other = &row;
  }
  return *other;  // every family has its row for any other code
}

std::string_view format_text(const FormatEntry* format, FormatText which) {
  if (format == nullptr) return {};
  switch (which) {
    case FormatText::read_failed:
      return format->read_failed;
    case FormatText::bad_format:
      return format->bad_format;
    case FormatText::create_failed:
      return format->create_failed;
    default:
      return {};
  }
}

// TOLVANE to a format that can be written, or a format that can be read to
// TOLVANE; nothing else has one converter.
ConverterCall find_converter(std::string_view input_type, std::string_view output_type) {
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

// The name a converter writes when it writes file's temporary: relative
// to the current directory when it lies under it, as a data file's name
// has a length limit, else the host path.
std::string relative_name(FileSystem& files, const std::string& host) {
  std::string current;
  if (files.resolve(".", current) == fs_ok) {
    if (current.empty() || current.back() != '/') current += '/';
    if (host.size() > current.size() && host.compare(0, current.size(), current) == 0)
      return host.substr(current.size());
  }
  return host;
}
std::string temporary_name(FileSystem& files, const OutputFile& file) {
  return relative_name(files, file.temporary());
}

// The full DOS path of a file name ("C:\\DATA\\CUST.DAT"); the name as it
// is when that cannot be formed or would pass the length of a name.
std::string full_name(FileSystem& files, const std::string& name) {
  const std::size_t cut = name.find_last_of("\\/:");
  const std::string directory = cut == std::string::npos ? std::string() : name.substr(0, cut + 1);
  std::string path;
  if (full_directory_path(files, directory, path) != fs_ok) return name;
  path += cut == std::string::npos ? name : name.substr(cut + 1);
  return path.size() <= kFileNameLength ? path : name;
}

// The data file between two converters: its own for each output, so that
// two runs into outputs of one base name do not share it.
// Beside a stream there is no place for it: a stream target makes a
// private temporary in TMPDIR (see begin_output).
std::string intermediate_name(FileSystem& files, const std::string& output) {
  if (std::string stream; names_stream(files, output, stream, StreamDirection::output))
    return output;
  return output + ".$$$";
}

}  // namespace

std::string plain_line(std::string_view subject, std::string_view text, std::string_view reason) {
  std::string line = "tolx: ";
  if (!subject.empty()) line.append(subject).append(": ");
  line.append(text);
  if (!reason.empty()) line.append(": ").append(reason);
  return line;
}

std::string identity_name(std::string_view name, bool output) {
  name = trimmed(name);
  if (name == kStandardStreamName) return output ? "/dev/stdout" : "/dev/stdin";
  return std::string(name);
}

bool definition_only(const RunState& state) {
  return state.input_type == kTolvaneIn && state.output_type == kTolvaneOut && !state.upgrade;
}

bool through_tolvane(const RunState& state) {
  return state.input_type != kTolvaneIn && state.output_type != kTolvaneOut &&
         input_format(state.input_type) != nullptr && output_format(state.output_type) != nullptr;
}

std::string data_name(const RunState& state) { return std::string(trimmed(state.input_name)); }

FailureMessage failure_message(ConverterFamily family, const FormatEntry* format,
                               ConvertResult result, const ConvertFailure& failure,
                               const std::string& input, const std::string& output,
                               const std::string& host) {
  const FailureRow& row = failure_row(family, result);
  FailureMessage message;
  message.exit = row.exit;
  // A text the converter has for its own failure stands for the message,
  // and a kind of file the format knows and does not read is named.
  if (!failure.text.empty()) {
    message.text = failure.text;
  } else if (result == ConvertResult::bad_format && !failure.kind.empty()) {
    message.text = failure.kind;
  } else {
    message.text =
        row.format_text == FormatText::none ? row.text : format_text(format, row.format_text);
  }
  switch (row.subject) {
    case Named::input:
      message.subject = input;
      break;
    case Named::output:
      message.subject = output;
      break;
    case Named::input_when_named:
      message.subject = input.empty() ? output : input;
      break;
    case Named::nothing:
      break;
  }
  // Where an input has an illegal format, the line it was found on and the
  // limit it passed when the format can tell (a CSV file).
  if (result == ConvertResult::bad_format && failure.line != 0) {
    message.reason = "line " + std::to_string(failure.line) +
                     (failure.limit.empty() ? "" : ": " + failure.limit);
    return message;
  }
  if (result == ConvertResult::bad_format && !failure.limit.empty()) {
    message.reason = failure.limit;
    return message;
  }
  switch (row.reason) {
    case ReasonFrom::converter_first:
      message.reason = failure.reason.empty() ? host : failure.reason;
      break;
    case ReasonFrom::host_first:
      message.reason = host.empty() ? failure.reason : host;
      break;
    case ReasonFrom::nothing:
      break;
  }
  if (message.reason.empty()) message.reason = row.no_reason;
  return message;
}

// The conversion with Ctrl-C live: the break handler stays installed and
// the keyboard hands Ctrl-C over as the interrupt signal, so that a break
// makes the file operations fail (the converter's failure path closes what
// it opened) and the run ends with exit_interrupted.
Step Conversion::run(const std::string& input, bool& converted) {
  input_ = input;
  BasicSettings& basic = services_.format_settings().basic;
  basic.delimiter = state_.delimiter.empty() ? '"' : state_.delimiter[0];
  basic.separator = state_.separator.empty() ? ',' : state_.separator[0];
  clear_break_request();
  Keyboard& keyboard = messages_.console().keyboard();
  keyboard.set_signal_keys(true);
  const Step code = convert(converted);
  keyboard.set_signal_keys(false);
  if (break_requested()) {
    frame_.show_error("Conversion interrupted");
    if (state_.batch || !has_form_) return exit_interrupted;
    // On the form the user goes on with the names kept; what the
    // conversion wrote is gone and its target as it was.
    clear_break_request();
    cut_text_.clear();
    converted = false;
    return kGoOn;
  }
  return code;
}

// Dispatch after the cycle. converted tells whether the conversion
// succeeded (for the interactive restart).
Step Conversion::convert(bool& converted) {
  data_written_ = false;
  in_place_ = false;
  converted = false;
  definition_name_.clear();
  const std::string input = input_;
  const std::string output = frame_.used_name(field_output_file);
  // Whatever led here, nothing is written over the input or its files (a
  // run that writes only the definition writes nothing under the output).
  if (!definition_only(state_) && frame_.writes_over_input(identity_name(output, true))) {
    return conversion_failed(kInvalidName, exit_bad_name, frame_.field_subject(field_output_file),
                             {});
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

  if (through_tolvane(state_)) return convert_through_tolvane(input, output, converted);

  // No converter (an unknown type, or TOLVANE to TOLVANE) counts as success.
  if (const ConverterCall row = find_converter(state_.input_type, state_.output_type); row) {
    if (Step code = kGoOn; !direct(row, input, output, code)) return code;
  }
  if (state_.source_wanted && data_open_) {
    const Step code = write_source();
    if (code != kGoOn) {
      close_and_abort();
      return code;
    }
  }
  if (data_open_) {
    services_.close_data_file();
    data_open_ = false;
  }
  if (const Step code = commit_outputs(); code != kGoOn) return code;
  converted = true;
  return state_.batch ? exit_ok : kGoOn;
}

// The direct conversion: one converter between the input and the output,
// an import into a data file or an export from one. true once the output
// is written (not yet in place); false when the conversion ends here, with
// code the run's answer.
bool Conversion::direct(const ConverterCall& row, const std::string& input,
                        const std::string& output, Step& code) {
  messages_.show_status(row.status);
  // The output is written under a temporary name and takes the
  // target's place only when whole.
  // An import's data file begins a set of outputs that its key files and
  // its definition join, put in place together (see commit_outputs).
  in_place_ = !row.importer && row.format->in_place;
  if (row.importer) {
    if (!begin_import_set(output, code)) {
      close_and_abort();
      return false;
    }
  } else if (!in_place_ &&
             !begin_output(output_file_, output, kDefaultFileMode, row.format->create_failed,
                           exit_failed, field_output_file, code)) {
    close_and_abort();
    return false;
  }
  const std::string written = row.importer ? relative_name(files_, import_set_.temporary(0))
                              : in_place_  ? output
                                           : temporary_name(files_, output_file_);
  if (row.importer) {
    services_.set_data_file_name(written);
    definition_name_ = output;
  }
  files_.clear_last_error();
  const ConvertOutcome outcome = row.importer
                                     ? services_.import_file(*row.format, input, &import_set_)
                                     : services_.export_file(*row.format, written, std::string());
  records_ = outcome.records;
  if (row.importer) {
    // What the key files' begins left alone.
    const std::vector<std::string> names = import_set_.left_alone();
    if (names.size() > import_left_alone_)
      report_left_alone(
          {names.begin() + static_cast<std::ptrdiff_t>(import_left_alone_), names.end()});
  }
  // Exporters close the input file; an import leaves its data file open
  // when it succeeded.
  data_open_ = row.importer && outcome.ok();
  if (!outcome.ok()) {
    output_file_.abort();
    import_set_.abort();
    code = converter_failed(row.importer ? ConverterFamily::import : ConverterFamily::export_to,
                            row.format, outcome, frame_.field_subject(field_input_file),
                            frame_.field_subject(field_output_file));
    return false;
  }
  if (const Step cut = report_cuts(output); cut != kGoOn) {
    code = cut;
    return false;
  }
  if (!row.importer && !put_companion(*row.format, outcome.companion, output, code)) {
    output_file_.abort();
    return false;
  }
  data_written_ = true;
  if (row.importer && host_ != nullptr) host_->data_file_name = output;
  return true;
}

// The version 1 upgrade. The data file and each of its key files are
// written under temporaries of one set beside their targets (the output,
// or the input's own name for a same-name upgrade) and take the targets'
// places together once all are whole (see OutputSet): a failure, a signal
// or a second run leaves the old files (or none) as they were.
Step Conversion::upgrade_in_place(const std::string& input, const std::string& output,
                                  bool& converted) {
  const std::string target = state_.same_name ? state_.saved_name : output;
  const int named = state_.same_name ? field_input_file : field_output_file;
  Step code = kGoOn;
  files_.clear_last_error();
  if (const int rc = upgrade_set_.begin(target); rc != fs_ok) {
    report_left_alone(upgrade_set_.left_alone());
    return conversion_failed(rc == fs_locked ? kOutputInUse : kWriteFailed, exit_failed,
                             frame_.field_subject(named),
                             rc == fs_locked ? std::string() : files_.last_error_text());
  }
  const std::string written = relative_name(files_, upgrade_set_.temporary(0));
  files_.clear_last_error();
  const ConvertOutcome upgraded = services_.upgrade_version1(input, written, &upgrade_set_);
  records_ = upgraded.records;
  report_left_alone(upgrade_set_.left_alone());
  if (!upgraded.ok()) {
    upgrade_set_.abort();
    return upgrade_failed(upgraded);
  }
  code = report_cuts(written);
  if (code != kGoOn) {
    upgrade_set_.abort();
    return code;
  }
  messages_.clear_line();
  files_.clear_last_error();
  bool replaced = false;
  if (upgrade_set_.commit(&replaced) != fs_ok)
    return conversion_failed(replaced ? kNotOnDisk : kWriteFailed, exit_failed,
                             frame_.field_subject(named));
  converted = true;
  data_written_ = true;
  return state_.batch ? exit_ok : kGoOn;
}

// A version 1 input with another output type: upgraded into a temporary
// data file beside the output (no key files), which is exported and
// removed. The input stays as it was.
Step Conversion::upgrade_then_export(const std::string& input, const std::string& output,
                                     bool& converted) {
  const ConverterCall export_row = find_converter(kTolvaneIn, state_.output_type);
  OutputFile between(files_);
  Step code = kGoOn;
  if (!begin_output(between, intermediate_name(files_, output), kPrivateFileMode, kWriteFailed,
                    exit_failed, field_output_file, code))
    return code;
  const std::string temporary = temporary_name(files_, between);
  files_.clear_last_error();
  const ConvertOutcome upgraded = services_.upgrade_version1(input, temporary, nullptr);
  records_ = upgraded.records;
  if (!upgraded.ok()) return upgrade_failed(upgraded);
  if (const Step cut = report_cuts(temporary); cut != kGoOn) return cut;
  messages_.clear_line();
  if (const Step exported = export_between(export_row, temporary, output); exported != kGoOn)
    return exported;
  if (!in_place_ &&
      !commit_output(output_file_, kWriteFailed, exit_failed, field_output_file, code))
    return code;
  data_written_ = true;
  converted = true;
  return state_.batch ? exit_ok : kGoOn;
}

// A failed upgrade. One under the input's own name writes under a ".T00"
// name the user never gave: the input is named for the output.
Step Conversion::upgrade_failed(const ConvertOutcome& outcome) {
  return converter_failed(
      ConverterFamily::upgrade, nullptr, outcome, frame_.field_subject(field_input_file),
      frame_.field_subject(state_.same_name ? field_input_file : field_output_file));
}

// The conversion through a data file between two converters: the foreign
// input is imported into a temporary data file beside the output (its
// definition written where S asks), which is exported to the output type
// and removed.
Step Conversion::convert_through_tolvane(const std::string& input, const std::string& output,
                                         bool& converted) {
  const ConverterCall import = find_converter(state_.input_type, kTolvaneOut);
  const ConverterCall export_row = find_converter(kTolvaneIn, state_.output_type);
  if (!import || !export_row) return frame_.invalid_type(false);
  // The data file between the two steps lives under a temporary name that
  // is never put in place: it goes at the end, or with a signal.
  OutputFile between(files_);
  Step code = kGoOn;
  if (!begin_output(between, intermediate_name(files_, output), kPrivateFileMode, kWriteFailed,
                    exit_failed, field_output_file, code))
    return code;
  const std::string temporary = temporary_name(files_, between);
  services_.set_data_file_name(temporary);
  // No data file stays: the definition names the one an import of the
  // input to a data file would make beside the output.
  definition_name_ = replace_extension(output, ".DAT");
  messages_.show_status(import.status);
  files_.clear_last_error();
  const ConvertOutcome imported = services_.import_file(*import.format, input, nullptr);
  records_ = imported.records;
  if (!imported.ok()) {
    close_and_abort();
    return converter_failed(ConverterFamily::import, import.format, imported,
                            frame_.field_subject(field_input_file),
                            frame_.field_subject(field_output_file));
  }
  data_open_ = true;
  if (const Step cut = report_cuts(temporary); cut != kGoOn) {
    close_and_abort();
    return cut;
  }
  if (state_.source_wanted) {
    code = write_source();
    if (code != kGoOn) {
      close_and_abort();
      return code;
    }
  }
  if (data_open_) services_.close_data_file();
  data_open_ = false;

  if (const Step exported = export_between(export_row, temporary, output); exported != kGoOn)
    return exported;
  if (const Step committed = commit_outputs(); committed != kGoOn) return committed;
  data_written_ = true;
  converted = true;
  return state_.batch ? exit_ok : kGoOn;
}

// Exports the data file between two converters (temporary) to output in
// export_row's format, as far as the output's commit: kGoOn, or (every
// output begun given up) kShownFailure or the code the run ends with.
Step Conversion::export_between(const ConverterCall& export_row, const std::string& temporary,
                                const std::string& output) {
  services_.set_data_file_name(temporary);
  if (services_.open_data_file() != status_ok) {
    close_and_abort();
    return conversion_failed(export_row.format->create_failed, exit_failed,
                             frame_.field_subject(field_output_file));
  }
  messages_.show_status(export_row.status);
  // A database is written in place, as from any other input: its other
  // tables stay.
  in_place_ = export_row.format->in_place;
  Step code = kGoOn;
  if (!in_place_ &&
      !begin_output(output_file_, output, kDefaultFileMode, export_row.format->create_failed,
                    exit_failed, field_output_file, code)) {
    close_and_abort();
    return code;
  }
  const std::string written = in_place_ ? output : temporary_name(files_, output_file_);
  files_.clear_last_error();
  const ConvertOutcome exported =
      services_.export_file(*export_row.format, written, data_name(state_));
  records_ = exported.records;
  data_open_ = false;  // exporters close the input file
  if (!exported.ok()) {
    close_and_abort();
    return converter_failed(ConverterFamily::export_to, export_row.format, exported, {},
                            frame_.field_subject(field_output_file));
  }
  if (const Step cut = report_cuts(output); cut != kGoOn) {
    close_and_abort();
    return cut;
  }
  if (!put_companion(*export_row.format, exported.companion, output, code)) {
    close_and_abort();
    return code;
  }
  return kGoOn;
}

// Starts an output that replaces target only once it is whole (see
// OutputFile). false when it cannot begin, with code the run's answer:
// "Output file in use" when another run writes the same file, else
// failed_text.
bool Conversion::begin_output(OutputFile& file, const std::string& target, unsigned mode,
                              std::string_view failed_text, ExitCode failed_exit, int field,
                              Step& code) {
  files_.clear_last_error();
  std::string stream;
  const int rc = names_stream(files_, target, stream, StreamDirection::output)
                     ? file.begin_stream(stream, options_.temporary_directory)
                     : file.begin(target, mode);
  report_left_alone(file.left_alone());
  if (rc == fs_ok) return true;
  if (rc == fs_locked) {
    code = conversion_failed(kOutputInUse, exit_failed, frame_.field_subject(field), {});
  } else {
    code = conversion_failed(failed_text, failed_exit, frame_.field_subject(field));
  }
  return false;
}

// Puts a whole output in place of its target. false when that failed,
// with code the run's answer.
bool Conversion::commit_output(OutputFile& file, std::string_view failed_text, ExitCode failed_exit,
                               int field, Step& code) {
  files_.clear_last_error();
  if (file.commit() == fs_ok) return true;
  if (file.replaced()) {
    code = conversion_failed(kNotOnDisk, exit_failed, frame_.field_subject(field));
    return false;
  }
  code = conversion_failed(failed_text, failed_exit, frame_.field_subject(field));
  return false;
}

// The file an export writes beside its output (a dBase III table's .CPG
// file), written as every output is, under a temporary name, and put in
// place just before the output itself. Never the input or one of its
// files. false when it failed, with code the run's answer.
bool Conversion::put_companion(const FormatEntry& format, const std::string& text,
                               const std::string& output, Step& code) {
  // A stream carries the output alone: nothing is made beside a device.
  if (std::string stream; names_stream(files_, output, stream, StreamDirection::output))
    return true;
  if (text.empty() || format.companion_extension.empty()) return true;
  const std::string target = replace_extension(output, format.companion_extension);
  if (frame_.writes_over_input(target)) {
    code = conversion_failed(kInvalidName, exit_bad_name, frame_.field_subject(field_output_file));
    return false;
  }
  OutputFile companion(files_);
  if (!begin_output(companion, target, kDefaultFileMode, format.create_failed, exit_failed,
                    field_output_file, code))
    return false;
  FileHandle handle = kNoHandle;
  files_.clear_last_error();
  bool written = files_.create(temporary_name(files_, companion), handle) == fs_ok;
  written = written && write_exact(files_, handle, text.data(), text.size());
  if (handle != kNoHandle && files_.close(handle) != fs_ok) written = false;
  if (!written) {
    code = conversion_failed(format.create_failed, exit_failed,
                             frame_.field_subject(field_output_file));
    companion.abort();
    return false;
  }
  return commit_output(companion, format.create_failed, exit_failed, field_output_file, code);
}

// Begins the set of an import's outputs with its data file. false when it
// cannot begin, with code the run's answer.
bool Conversion::begin_import_set(const std::string& output, Step& code) {
  files_.clear_last_error();
  const int rc = import_set_.begin(output, kDefaultFileMode);
  report_left_alone(import_set_.left_alone());
  import_left_alone_ = import_set_.left_alone().size();
  if (rc == fs_ok) return true;
  code = rc == fs_locked ? conversion_failed(kOutputInUse, exit_failed,
                                             frame_.field_subject(field_output_file), {})
                         : conversion_failed(kWriteFailed, exit_failed,
                                             frame_.field_subject(field_output_file));
  return false;
}

// Puts the output and its definition in place together, the data file
// first (an import's key files before it): a failure leaves all of them
// as they were (see commit_together).
Step Conversion::commit_outputs() {
  if (import_set_.active()) {
    files_.clear_last_error();
    bool replaced = false;
    if (import_set_.commit(&replaced) != fs_ok) {
      source_file_.abort();
      return conversion_failed(replaced ? kNotOnDisk : kWriteFailed, exit_failed,
                               frame_.field_subject(field_output_file));
    }
    // A definition that goes to a stream is no file of the set: it follows.
  }
  std::vector<OutputFile*> files;
  if (output_file_.active()) files.push_back(&output_file_);
  if (source_file_.active()) files.push_back(&source_file_);
  if (files.empty()) return kGoOn;
  const bool data = output_file_.active();
  files_.clear_last_error();
  bool replaced = false;
  if (commit_together(files, &replaced) == fs_ok) return kGoOn;
  if (replaced)
    return conversion_failed(kNotOnDisk, exit_failed,
                             frame_.field_subject(data ? field_output_file : field_source_file));
  return data
             ? conversion_failed(kWriteFailed, exit_failed, frame_.field_subject(field_output_file))
             : conversion_failed(kSourceFailed, exit_bad_name,
                                 frame_.field_subject(field_source_file));
}

// Tells what the conversion cut: one line per kind on standard error when
// no screen shows it (quiet mode included), else on the form's second
// message line, under the result, and for a batch run the same lines on
// standard error once the screen is restored. In strict mode a cut fails
// the conversion and the output goes.
Step Conversion::report_cuts(const std::string& output) {
  const std::vector<MessageLine::CutCount> cuts = messages_.take_cuts();
  if (cuts.empty()) return kGoOn;
  const bool on_screen = messages_.console().interactive();
  for (const MessageLine::CutCount& c : cuts) {
    const std::string text = cut_notice(c.kind, c.count, c.first);
    // A same-name conversion writes under a ".T00" name the user never gave.
    const int named = state_.same_name ? field_input_file : field_output_file;
    const std::string line = plain_line(frame_.field_subject(named), text, {});
    if (on_screen) {
      frame_.keep_for_after_screen(line);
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
    (void)files_.remove(output);
  }
  const Step code = conversion_failed(
      "Conversion refused: it would cut data", exit_failed,
      frame_.field_subject(state_.same_name ? field_input_file : field_output_file));
  show_cut_text();
  return code;
}

void Conversion::show_cut_text() {
  if (!cut_text_.empty()) messages_.show_detail(cut_text_);
  cut_text_.clear();
}

// What the user sees after a conversion on the form: the records written
// and where they went.
void Conversion::converted_notice() {
  const std::uint32_t records = records_;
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
  frame_.show_notice(text + name);
  show_cut_text();
}

// Files beside an output that look like TOLX's temporaries but are not:
// left as they are, and said so.
void Conversion::report_left_alone(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const std::string text = "not a temporary of TOLX - left alone";
    if (messages_.console().interactive()) {
      messages_.show_notice(text);
    } else {
      write_standard_error(plain_line(name, text, {}) + "\n");
    }
  }
}

// The definition of the data file the conversion left open, with its
// heading line, every line ending in CR LF.
Step Conversion::write_source() {
  const std::string name = frame_.used_name(field_source_file);
  subject_ = frame_.field_subject(field_source_file);
  files_.clear_last_error();
  // The definition never replaces the data file it describes or the file
  // the data came from.
  if (frame_.writes_over_input(identity_name(name, true)) ||
      same_file(files_, identity_name(name, true),
                identity_name(frame_.used_name(field_output_file), true))) {
    return conversion_failed(kSourceFailed, exit_bad_name);
  }
  // A definition that holds an owner ID is for its owner's eyes only. It
  // is put in place after the data file it describes (commit_outputs): as
  // the last file of an import's set, else (or to a stream) on its own.
  const unsigned mode = services_.data_file_has_owner() ? kPrivateFileMode : kDefaultFileMode;
  std::string temporary;
  if (std::string stream;
      import_set_.active() && !names_stream(files_, name, stream, StreamDirection::output)) {
    // Never one of the set's own files (a key file).
    for (std::size_t i = 0; i < import_set_.size(); ++i)
      if (same_file(files_, name, import_set_.target(i)))
        return conversion_failed(kSourceFailed, exit_bad_name);
    std::size_t index = 0;
    files_.clear_last_error();
    const int rc = import_set_.add(name, mode, OutputSet::Order::last, index);
    if (rc == fs_locked)
      return conversion_failed(kOutputInUse, exit_failed, frame_.field_subject(field_source_file),
                               {});
    if (rc != fs_ok) return conversion_failed(kSourceFailed, exit_bad_name);
    temporary = relative_name(files_, import_set_.temporary(index));
  } else {
    Step code = kGoOn;
    if (!begin_output(source_file_, name, mode, kSourceFailed, exit_bad_name, field_source_file,
                      code))
      return code;
    temporary = temporary_name(files_, source_file_);
  }
  FileHandle handle = kNoHandle;
  if (files_.create(temporary, handle) != fs_ok)
    return conversion_failed(kSourceFailed, exit_bad_name);

  // The definition names the data file as it is known once in place,
  // not the temporary it is being written under, by its full path whether
  // it existed before or not.
  services_.set_data_file_name(full_name(files_, definition_name_.empty()
                                                     ? std::string(trimmed(state_.output_name))
                                                     : definition_name_));
  VarList lines;
  var_list_init(lines);
  if (services_.write_definition(lines) != 0) {
    var_list_free_all(lines);
    (void)files_.close(handle);
    return conversion_failed(kNoMemory, exit_no_memory);
  }
  bool ok = true;
  auto put = [&](std::string_view text) {
    if (ok && !write_exact(files_, handle, text.data(), text.size())) ok = false;
  };
  put(kSourceHeading);
  put(upper_cased_dos_name(frame_.used_name(field_output_file)));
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
  if (files_.close(handle) != fs_ok) ok = false;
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

// A failure after the data file was opened: it is closed and the output
// begun goes.
void Conversion::close_and_abort() {
  if (data_open_) services_.close_data_file();
  data_open_ = false;
  output_file_.abort();
  source_file_.abort();
  upgrade_set_.abort();
  import_set_.abort();
}

// A converter call that failed: its message, and in batch mode its exit
// code, from the table of failures. input and output are the files the
// call read and wrote as the user knows them (input empty: none named).
Step Conversion::converter_failed(ConverterFamily family, const FormatEntry* format,
                                  const ConvertOutcome& outcome, const std::string& input,
                                  const std::string& output) {
  const FailureMessage message = failure_message(family, format, outcome.result, outcome.failure,
                                                 input, output, files_.last_error_text());
  return conversion_failed(message.text, message.exit, message.subject, message.reason);
}

Step Conversion::conversion_failed(std::string_view text, ExitCode batch_exit) {
  return conversion_failed(text, batch_exit, subject_);
}
Step Conversion::conversion_failed(std::string_view text, ExitCode batch_exit,
                                   std::string_view subject) {
  return conversion_failed(text, batch_exit, subject, files_.last_error_text());
}
Step Conversion::conversion_failed(std::string_view text, ExitCode batch_exit,
                                   std::string_view subject, std::string_view reason) {
  messages_.clear_line();
  frame_.show_error(text, plain_line(subject, text, reason));
  // On the screen the host's reason stands under the message.
  if (!reason.empty() && messages_.console().interactive()) messages_.show_detail(reason);
  return state_.batch ? batch_exit : kShownFailure;
}
}  // namespace tolx
