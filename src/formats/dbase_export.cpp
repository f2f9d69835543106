// dBase II and dBase III export of the open data file.
//
// The dBase field list is derived once from the data file's descriptors into
// a plan (source offset, width, type per exported field); the record loop
// then only reads a record, formats each planned field into the dBase record
// buffer and writes that buffer. Reads and writes go through the file
// system of the conversion, which buffers them, so the loop makes no system
// call per record or field.
// What the table cannot hold (fields past its limits, types it has no letter
// for, further array elements, text past 254 bytes, digits past the width)
// is reported to the Progress as a cut; the per-record checks are a flag
// test per field, and the notice names the field by its stored label.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/data_file.h"
#include "formats/converters.h"
#include "formats/cut_notes.h"
#include "formats/dbase_codepages.h"
#include "formats/record_blocks.h"
#include "formats/text_lines.h"
#include "runtime/bytes.h"
#include "runtime/convert.h"
#include "runtime/file_io.h"
#include "runtime/pool.h"

namespace tolx {
namespace {

constexpr std::size_t kDbase2FieldLimit = 32;
constexpr std::size_t kDbase3FieldLimit = 128;
constexpr std::uint32_t kDbase2RecordLimit = 1000;
constexpr std::size_t kDbase2SlotSize = 16;
constexpr std::size_t kDbase2HeaderSize = 8 + kDbase2FieldLimit * kDbase2SlotSize + 1;  // 521
constexpr std::size_t kDbase3DescSize = 32;
constexpr std::uint8_t kTerminator = 0x0D;
constexpr std::uint8_t kEndOfFile = 0x1A;
constexpr std::uint16_t kMaxCharWidth = 254;
constexpr std::size_t kLanguageDriver = 29;

// One exported field: where its value lies in the record data and how it is
// written into the dBase record.
struct FieldPlan {
  char name[11] = {};  // NUL-padded
  char letter = 0;     // 'C' or 'N'
  std::uint8_t width = 0;
  std::uint8_t decimals = 0;
  int type = 0;
  std::uint16_t source = 0;  // offset in the record data
  std::uint8_t digits_before = 0;
  std::uint8_t digits_after = 0;
  // Bytes of a STRING beyond the dBase width (0 when it fits): a record
  // that holds text there loses it.
  std::uint16_t beyond = 0;
  bool number_text = false;  // REAL or DECIMAL, whose text may not fit the width
  bool date = false;         // a LONG named as a date: a D field of YYYYMMDD
  std::array<char, 16> label{};

  std::string_view where() const { return label_name(label.data(), label.size()); }
};

// A data-file field type that a dBase table can carry (GROUP members are
// written, the GROUP itself is not a field).
bool carried_type(int type) { return type >= type_long && type <= type_decimal; }

// The dBase field of a data-file field by the mapping of the two formats.
void map_field(const FieldDesc& field, bool dbase3, FieldPlan& plan) {
  // The first ten characters of the label, trailing blanks (and NUL bytes,
  // which a cleared label holds) removed.
  std::size_t length = 10;
  while (length > 0 && (field.label[length - 1] == ' ' || field.label[length - 1] == '\0'))
    --length;
  std::memcpy(plan.name, field.label.data(), length);
  if (dbase3) {
    for (std::size_t i = 0; i < length; ++i) {
      if (plan.name[i] == ':') {
        plan.name[i] = '_';
        break;
      }
    }
  }
  plan.type = field.kind();
  plan.source = field.offset;
  plan.digits_before = field.digits_before;
  plan.digits_after = field.digits_after;
  plan.label = field.label;
  switch (plan.type) {
    case type_long:
      plan.letter = 'N';
      plan.width = 11;
      break;
    case type_real:
    case type_decimal:
      plan.letter = 'N';
      plan.width = 19;
      plan.decimals = 10;
      plan.number_text = true;
      break;
    case type_string:
    case type_picture:
      plan.letter = 'C';
      plan.width =
          static_cast<std::uint8_t>(field.length < kMaxCharWidth ? field.length : kMaxCharWidth);
      plan.beyond = static_cast<std::uint16_t>(field.length - plan.width);
      break;
    case type_byte:
      plan.letter = 'N';
      plan.width = 3;
      break;
    default:  // type_short; other types are never planned
      plan.letter = 'N';
      plan.width = 6;
      break;
  }
}

bool same_name(const char* a, const char* b) {
  for (std::size_t i = 0; i < 11; ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
    if (x == '\0') return true;
  }
  return true;
}

// dBase readers find fields by name, so two fields may not share one. A
// name that an earlier field has already is given a number at its end,
// within the 10 characters (CUSTOMERNA, CUSTOMERN1, CUSTOMERN2), one that no
// other field has or will keep.
void make_names_unique(std::vector<FieldPlan>& plans, Progress& progress) {
  for (std::size_t i = 1; i < plans.size(); ++i) {
    bool taken = false;
    for (std::size_t j = 0; j < i && !taken; ++j) taken = same_name(plans[i].name, plans[j].name);
    if (!taken) continue;
    const std::size_t length = std::strlen(plans[i].name);
    for (std::uint32_t k = 1; taken; ++k) {
      char suffix[24];
      const std::size_t digits = static_cast<std::size_t>(format_long(k, suffix));
      char candidate[11] = {};
      const std::size_t keep = std::min(length, 10 - digits);
      std::memcpy(candidate, plans[i].name, keep);
      std::memcpy(candidate + keep, suffix, digits);
      taken = false;
      for (std::size_t j = 0; j < plans.size() && !taken; ++j)
        taken = j != i && same_name(candidate, plans[j].name);
      if (!taken) std::memcpy(plans[i].name, candidate, sizeof candidate);
    }
    progress.cut(CutKind::names_made_unique, plans[i].where());
  }
}

// The exported fields in descriptor order: GROUP entries skipped, fields of a
// type dBase cannot carry left out, at most limit fields. What is left out
// is reported. False when a descriptor cannot be read or a value would lie
// outside the record (an inconsistent data file).
bool plan_fields(const DataFile& file, bool dbase3, const FieldForms& forms,
                 std::vector<FieldPlan>& plans, Progress& progress) {
  const std::size_t limit = dbase3 ? kDbase3FieldLimit : kDbase2FieldLimit;
  const std::uint32_t data_length = file.header.record_length - kRecordPrefixSize;
  std::uint32_t record_length = 1;
  bool full = false;  // no later field is exported
  // One walk over the list: descriptors are decoded once, however many
  // GROUP entries come before the exported fields.
  std::uint32_t seen = 0;
  for (const std::uint8_t* item = list_first(file.fields);
       item != nullptr && seen < file.header.field_count;
       item = list_next(file.fields, item), ++seen) {
    FieldDesc field;
    decode_field(item, field);
    if (field.kind() == type_group) continue;
    if (!carried_type(field.kind())) {
      progress.cut(CutKind::type_not_carried, label_name(field.label.data(), field.label.size()));
      continue;
    }
    FieldPlan plan;
    map_field(field, dbase3, plan);
    if (plan.type == type_long && field_form(forms, plan.where()) == FieldForm::date) {
      // dBase II has no D fields: the same eight characters in a C field.
      plan.letter = dbase3 ? 'D' : 'C';
      plan.width = 8;
      plan.date = true;
    }
    // dBase II: a field that would take the record past 1000 bytes ends
    // the field list there.
    if (!full &&
        (plans.size() == limit || (!dbase3 && record_length + plan.width > kDbase2RecordLimit)))
      full = true;
    if (full) {
      progress.cut(CutKind::fields_beyond_limit, plan.where());
      continue;
    }
    const std::uint32_t needed =
        plan.letter == 'C' && !plan.date ? plan.width : stored_value_size(field);
    if (field.length < needed || std::uint32_t{field.offset} + field.length > data_length)
      return false;
    report_dropped_elements(progress, plan.where(), field_array_elements(file, field));
    record_length += plan.width;
    plans.push_back(plan);
  }
  make_names_unique(plans, progress);
  return true;
}

// Header, descriptors and terminator of either version into one buffer. A
// dBase III header names the code page of its texts in its language-driver
// byte (0 when none stands for it). Dated by the clock of files.
std::vector<std::uint8_t> build_header(FileSystem& files, const std::vector<FieldPlan>& plans,
                                       bool dbase3, std::uint32_t record_count,
                                       std::uint16_t record_length, std::uint8_t language_driver) {
  const LocalDateTime now = files.local_now();
  const auto year = static_cast<std::uint8_t>((now.year - 1900) & 0xFF);
  const auto month = static_cast<std::uint8_t>(now.month);
  const auto day = static_cast<std::uint8_t>(now.day);
  std::vector<std::uint8_t> bytes;
  if (!dbase3) {
    bytes.assign(kDbase2HeaderSize, 0);
    bytes[0] = 2;
    store_le16(&bytes[1], static_cast<std::uint16_t>(record_count));
    bytes[3] = month;
    bytes[4] = day;
    bytes[5] = year;
    store_le16(&bytes[6], record_length);
    for (std::size_t i = 0; i < plans.size(); ++i) {
      std::uint8_t* slot = &bytes[8 + i * kDbase2SlotSize];
      std::memcpy(slot, plans[i].name, 11);
      slot[11] = static_cast<std::uint8_t>(plans[i].letter);
      slot[12] = plans[i].width;
      slot[15] = plans[i].decimals;
    }
    if (plans.size() < kDbase2FieldLimit)
      bytes[8 + plans.size() * kDbase2SlotSize] = kTerminator;
    else
      bytes[kDbase2HeaderSize - 1] = kTerminator;
    return bytes;
  }
  const std::size_t header_length = 32 + kDbase3DescSize * plans.size() + 1;
  bytes.assign(header_length, 0);
  bytes[0] = 3;
  bytes[1] = year;
  bytes[2] = month;
  bytes[3] = day;
  store_le32(&bytes[4], record_count);
  store_le16(&bytes[8], static_cast<std::uint16_t>(header_length));
  store_le16(&bytes[10], record_length);
  bytes[kLanguageDriver] = language_driver;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    std::uint8_t* desc = &bytes[32 + i * kDbase3DescSize];
    std::memcpy(desc, plans[i].name, 11);
    desc[11] = static_cast<std::uint8_t>(plans[i].letter);
    desc[16] = plans[i].width;
    desc[17] = plans[i].decimals;
  }
  bytes[header_length - 1] = kTerminator;
  return bytes;
}

// The dBase record of one data-file record: the deletion flag, then each
// planned field's text at its width.
class DbaseRows final : public RecordFormatter {
 public:
  DbaseRows(const std::vector<FieldPlan>& plans, std::uint32_t length)
      : plans_(plans), length_(length) {}
  void format(const std::uint8_t* source, TextBuffer& text, Progress& cuts, char*) const override {
    char* record = text.extend(length_);
    std::memset(record, 0, length_);
    record[0] = (source[0] & kDeletedFlag) ? '*' : ' ';
    char* out = record + 1;
    const std::uint8_t* data = source + kRecordPrefixSize;
    for (const FieldPlan& plan : plans_) {
      if (plan.date) {
        // YYYYMMDD, or blanks for no date (and for a value that is none).
        char text[kFormTextSize];
        const int n = form_text(FieldForm::date, load_le32s(data + plan.source), text);
        if (n < 0) cuts.cut(CutKind::invalid_date_time, plan.where());
        std::memset(out, ' ', 8);
        if (n == 10) {
          std::memcpy(out, text, 4);
          std::memcpy(out + 4, text + 5, 2);
          std::memcpy(out + 6, text + 8, 2);
        }
        out += plan.width;
        continue;
      }
      if (plan.number_text) {
        bool fewer = false;
        field_to_text(data + plan.source, plan.type, out, plan.width, plan.digits_before,
                      plan.digits_after, &fewer);
        if (fewer) cuts.cut(CutKind::fewer_digits, plan.where());
      } else {
        field_to_text(data + plan.source, plan.type, out, plan.width, plan.digits_before,
                      plan.digits_after);
        if (plan.beyond != 0 && holds_text(data + plan.source + plan.width, plan.beyond))
          cuts.cut(CutKind::text_cut, plan.where());
      }
      out += plan.width;
    }
  }

 private:
  const std::vector<FieldPlan>& plans_;
  const std::uint32_t length_;
};

// The formatted records go to the output file as they are.
class HandleOutput final : public BlockOutput {
 public:
  HandleOutput(FileSystem& files, FileHandle handle) : files_(files), handle_(handle) {}
  bool write(const char* bytes, std::size_t n) override {
    return write_exact(files_, handle_, bytes, n);
  }

 private:
  FileSystem& files_;
  FileHandle handle_;
};

// The whole export; the data file is closed on every path.
ConvertResult export_dbase(ConversionContext& ctx, bool dbase3) {
  DataFile& file = ctx.data;
  FileSystem& files = ctx.files;
  Progress& progress = ctx.progress;
  const CsvSettings& settings = ctx.settings.csv;
  auto fail = [&](FileHandle output, ConvertResult reason = ConvertResult::write_error) {
    if (output != kNoHandle) files.close(output);
    progress.clear();
    close_data_file(file, CloseKeys::close);
    return reason;
  };
  if (file.handle == kNoHandle || file.header.record_length < kRecordPrefixSize)
    return fail(kNoHandle, ConvertResult::read_error);

  std::vector<FieldPlan> plans;
  if (!plan_fields(file, dbase3, ctx.settings.forms, plans, progress))
    return fail(kNoHandle, ConvertResult::read_error);

  FileHandle output = kNoHandle;
  if (files.create(ctx.path, output) != fs_ok) return fail(kNoHandle);

  std::uint32_t dbase_length = 1;
  for (const FieldPlan& plan : plans) dbase_length += plan.width;
  const std::uint32_t limit = ctx.record_limit;
  const std::uint32_t count =
      limit != 0 && file.header.record_count > limit ? limit : file.header.record_count;
  const std::vector<std::uint8_t> header =
      build_header(files, plans, dbase3, count, static_cast<std::uint16_t>(dbase_length),
                   language_driver_of_codepage(settings.codepage));
  if (!write_exact(files, output, header.data(), header.size())) return fail(output);

  // A record of each kind from the pool, as the export always took them, so
  // that one without room for them fails before writing a record; source
  // serves the reads that go one record at a time, and the blocks formatted
  // side by side have buffers of their own.
  const std::uint32_t source_length = file.header.record_length;
  std::uint8_t* source = pool_alloc(source_length);
  std::uint8_t* record = source ? pool_alloc(dbase_length) : nullptr;
  auto release = [&] {
    if (record) pool_free(record, dbase_length);
    if (source) pool_free(source, source_length);
  };
  if (record == nullptr) {
    release();
    return fail(output, ConvertResult::no_memory);
  }

  const DbaseRows rows(plans, dbase_length);
  HandleOutput out(files, output);
  const int result =
      export_record_blocks(file, count, false, rows, out, progress, source, ctx.threads);
  if (result != blocks_ok) {
    release();
    return fail(output, result == blocks_read_error ? ConvertResult::read_error
                                                    : ConvertResult::write_error);
  }
  if (count < file.header.record_count) {
    // Records past the limit of the format are not written; each is a cut.
    const NumberedPlace first("record", std::uint64_t{count} + 1);
    for (std::uint32_t n = count; n < file.header.record_count; ++n)
      progress.cut(CutKind::records_beyond_limit, first.view());
  }
  if (dbase3 && !write_exact(files, output, &kEndOfFile, 1)) {
    release();
    return fail(output);
  }
  release();
  progress.clear();
  // Buffered data reach the disk at close: a failed close is a failed write.
  const bool closed = files.close(output) == fs_ok;
  close_data_file(file, CloseKeys::close);
  if (!closed) return ConvertResult::write_error;
  // A dBase III table names its code page in a .CPG file beside it too.
  if (dbase3) ctx.companion = written_cpg_text(settings.codepage, settings.write_cpg);
  return ConvertResult::ok;
}

}  // namespace

ConvertResult export_dbase2(ConversionContext& ctx) { return export_dbase(ctx, false); }

ConvertResult export_dbase3(ConversionContext& ctx) { return export_dbase(ctx, true); }

}  // namespace tolx
