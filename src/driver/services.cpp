#include "driver/services.h"

#include <new>
#include <utility>

#include "datafile/data_file.h"
#include "datafile/definition.h"
#include "datafile/upgrade.h"
#include "formats/converters.h"
#include "formats/text_lines.h"
#include "platform/file_system.h"
#include "platform/secrets.h"
#include "runtime/file_name.h"
#include "ui/prompt.h"

namespace tolx {

RealServices::RealServices(FileSystem& files, const FormatSettings& settings, unsigned threads,
                           std::uint16_t owner_key, Progress& progress, const Screen& screen)
    : data_(files),
      files_(files),
      settings_(settings),
      threads_(threads),
      progress_(progress),
      screen_(screen) {
  data_.owner_key = owner_key;
}

void RealServices::close_if_open() {
  if (data_.handle != kNoHandle || data_.lists_ready) tolx::close_data_file(data_, CloseKeys::keep);
}

void RealServices::close_at_end() {
  if (data_.handle != kNoHandle || data_.lists_ready)
    (void)tolx::close_data_file(data_, CloseKeys::close);
  wipe(data_.owner_id);
}

// What a converter is handed: the data file, the file system, the progress
// sink and the settings of these services.
ConversionContext RealServices::context(std::string_view path, std::string_view data_name,
                                        OutputSet* keys) {
  return ConversionContext{.data = data_,
                           .files = files_,
                           .progress = progress_,
                           .settings = settings_,
                           .threads = threads_,
                           .path = path,
                           .data_name = data_name,
                           .keys = keys};
}

int RealServices::enter_file_name(std::string& name, std::string_view default_extension,
                                  bool screen_output) {
  // The selection list only where a user can be reached on the screen.
  return tolx::enter_file_name(files_, name, default_extension,
                               screen_output ? screen_.list : nullptr);
}

void RealServices::set_data_file_name(std::string_view name) { data_.name = name; }

void RealServices::set_owner_id(std::string_view owner_id) { data_.owner_id = owner_id; }

// A failed open leaves the block closed (its handle -1) by itself.
int RealServices::open_data_file() { return tolx::open_data_file(data_, OpenKeys::skip); }

int RealServices::unlock_data_file() { return tolx::unlock_data_file(data_); }

// The owner ID prompt: a window of 5 rows and 56 columns at row 10, column
// 11, titled with the file's name; what is typed shows masked.
int RealServices::ask_owner_id() {
  // What is typed is a secret from the first key on.
  keep_secrets_out_of_dumps();
  if (screen_.console == nullptr) return -1;
  std::string_view name = data_.name;
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  const std::size_t slash = name.find_last_of("\\/:");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const std::string title = "Owner ID required for " + std::string(name);
  PromptLayout layout;
  layout.row = 10;
  layout.column = 11;
  layout.rows = 5;
  layout.columns = 56;
  layout.title = title;
  layout.label = "Owner ID:";
  layout.field_offset = 12;
  layout.width = 42;
  layout.options = field_option::edit | field_option::masked;
  layout.help = "OWNER";
  std::string owner;
  if (ask_text(*screen_.console, screen_.help, layout, owner) != 0) {
    wipe(owner);
    return -1;
  }
  data_.owner_id = owner;
  wipe(owner);
  return 0;
}

namespace {

// Passes everything on and keeps the highest record number reported.
class CountingProgress final : public Progress {
 public:
  explicit CountingProgress(Progress& target) : target_(target) {}
  void status(std::string_view text) override { target_.status(text); }
  void record(std::uint32_t number) override {
    if (number > highest) highest = number;
    target_.record(number);
  }
  void total(std::uint32_t records) override { target_.total(records); }
  void clear() override { target_.clear(); }
  void cut(CutKind kind, std::string_view where) override { target_.cut(kind, where); }
  void cut_many(CutKind kind, std::string_view where, std::uint64_t count) override {
    target_.cut_many(kind, where, count);
  }
  std::uint32_t highest = 0;

 private:
  Progress& target_;
};

}  // namespace

ConvertOutcome RealServices::upgrade_version1(std::string_view input, std::string_view output,
                                              OutputSet* keys) {
  CountingProgress counting(progress_);
  ConvertOutcome outcome;
  outcome.result = ConvertResult::no_memory;
  try {
    outcome.result =
        tolx::upgrade_version1(data_, input, output, keys, counting, threads_, &outcome.failure);
  } catch (const std::bad_alloc&) {
    close_if_open();
  }
  outcome.records = outcome.ok() ? counting.highest : 0;
  return outcome;
}

ConvertOutcome RealServices::export_file(const FormatEntry& format, std::string_view output,
                                         std::string_view data_name) {
  // The records the export writes: the live ones, or all of them where the
  // format keeps deleted records marked; at most its limit.
  const FileHeader& h = data_.header;
  std::uint32_t n = format.exports_deleted             ? h.record_count
                    : h.record_count > h.deleted_count ? h.record_count - h.deleted_count
                                                       : 0;
  if (format.record_limit != 0 && n > format.record_limit) n = format.record_limit;
  // The progress counts the records of the data file read, deleted ones too.
  std::uint32_t read = h.record_count;
  if (format.record_limit != 0 && read > format.record_limit) read = format.record_limit;
  progress_.total(read);
  ConversionContext ctx = context(output, data_name, nullptr);
  ctx.record_limit = format.record_limit;
  ConvertResult result = ConvertResult::no_memory;
  try {
    result = format.export_to(ctx);
  } catch (const std::bad_alloc&) {
    // Memory the converter could not have: the export fails as for want of it.
    result = ConvertResult::no_memory;
  }
  close_if_open();
  ConvertOutcome outcome{.result = result, .failure = std::move(ctx.failure)};
  if (outcome.ok()) {
    outcome.companion = std::move(ctx.companion);
    outcome.records = n;
  }
  return outcome;
}

ConvertOutcome RealServices::import_file(const FormatEntry& format, std::string_view input,
                                         OutputSet* keys) {
  ConversionContext ctx = context(input, input, keys);
  ConvertResult result = ConvertResult::no_memory;
  try {
    result = format.import(ctx);
  } catch (const std::bad_alloc&) {
    close_if_open();
  }
  ConvertOutcome outcome{.result = result, .failure = std::move(ctx.failure)};
  if (outcome.ok()) outcome.records = data_.header.record_count;
  return outcome;
}

int RealServices::write_definition(VarList& lines) {
  return tolx::write_definition(data_, lines, DefinitionName::written);
}

void RealServices::close_data_file() { close_if_open(); }

bool RealServices::data_file_has_owner() const {
  return (data_.header.flags & file_flag::owner) != 0;
}

}  // namespace tolx
