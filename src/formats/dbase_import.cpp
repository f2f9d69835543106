// dBase II and dBase III import into a new data file.
//
// The dBase descriptors are decoded once into a plan per field (kind, dBase
// position and width, data-file offset and length) and checked against the
// table's record length, so that the record loop never reads outside the
// dBase record or writes outside the data-file record. The records are then
// read and written sequentially through fs(), which buffers both sides; the
// header counts are kept here and written at the end. Fields of a type that
// is not imported, descriptors past the 128 read, and memo contents are left
// out and reported to the Progress as cuts.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "datafile/data_file.h"
#include "formats/converters.h"
#include "formats/record_blocks.h"
#include "runtime/bytes.h"
#include "runtime/convert.h"
#include "runtime/file_io.h"
#include "runtime/pool.h"

namespace tolx {
namespace {

constexpr std::size_t kDbase2Slots = 32;
constexpr std::size_t kDbase2SlotSize = 16;
constexpr std::size_t kDbase3HeaderSize = 32;
constexpr std::size_t kDbase3DescSize = 32;
constexpr std::size_t kDbase3MaxFields = 128;
constexpr std::uint8_t kTerminator = 0x0D;
constexpr std::uint8_t kLiveStatus = 0x01;
constexpr std::uint8_t kDeletedStatus = 0x11;
constexpr std::uint32_t kMaxRecordLength = 0xFFFF;

// How one dBase field becomes a data-file field. A memo field takes the date
// rule as a D field does; its contents, in the memo file, are not read.
enum class Kind : std::uint8_t { copy, real, date, memo, skip };

struct FieldPlan {
  Kind kind = Kind::skip;
  std::uint16_t dbase_position = 0;  // from the start of the dBase record (flag at 0)
  std::uint8_t dbase_width = 0;
  std::uint16_t offset = 0;  // in the data-file record data
  std::uint16_t length = 0;  // data-file length
  char label[11] = {};       // the new field's label, for notices
};

// One raw dBase descriptor.
struct DbaseField {
  char name[11] = {};
  char letter = 0;
  std::uint8_t width = 0;
};

void decode_name(const std::uint8_t* bytes, DbaseField& field) {
  std::size_t n = 0;
  while (n < 10 && bytes[n] != 0) ++n;
  std::memcpy(field.name, bytes, n);
  field.name[n] = '\0';
}

// The data-file field of a dBase field, and its plan. D and M fields exist
// in dBase III only; in a dBase II table they are of no known type.
void map_field(const DbaseField& dbase, bool dbase3, FieldDesc& field, FieldPlan& plan) {
  switch (dbase.letter) {
    case 'C':
      field.type = type_string;
      field.length = dbase.width;
      plan.kind = Kind::copy;
      break;
    case 'L':
      field.type = type_string;
      field.length = 1;
      plan.kind = Kind::copy;
      break;
    case 'N':
    case 'F':  // a floating number, written with the same text as N
      field.type = type_real;
      field.length = 8;
      plan.kind = Kind::real;
      break;
    case 'D':
    case 'M':
      if (dbase3) {
        field.type = type_long;
        field.length = 4;
        plan.kind = dbase.letter == 'D' ? Kind::date : Kind::memo;
        break;
      }
      [[fallthrough]];
    default:
      field.type = type_none;
      field.length = 0;
      plan.kind = Kind::skip;
      break;
  }
  char label[11];
  std::memcpy(label, dbase.name, sizeof label);
  to_upper(label, 0);
  for (char* c = label; *c != '\0'; ++c)
    if (*c == ':') *c = '_';
  set_label(field.label, label);
  std::memcpy(plan.label, label, sizeof plan.label);
  plan.dbase_width = dbase.width;
  plan.length = field.length;
}

// The number in count characters of text (at most 4), by text_to_long.
std::int32_t number_at(const char* text, std::size_t available, std::size_t from,
                       std::size_t count) {
  char part[5] = {};
  for (std::size_t i = 0; i < count && from + i < available; ++i) part[i] = text[from + i];
  return text_to_long(part);
}

// The date value of a YYYYMMDD text of the given width (0 for no date or an
// invalid one).
std::int32_t date_value(const char* text, std::size_t width) {
  const std::int32_t year = number_at(text, width, 0, 4);
  const std::int32_t month = number_at(text, width, 4, 2);
  const std::int32_t day = number_at(text, width, 6, 2);
  if (year == 0 && month == 0 && day == 0) return 0;
  const std::int32_t value = date_from_mdy(month, day, year);
  return value < 0 ? 0 : value;
}

// A memo field that refers to a block of the memo file: anything but blanks,
// zeros and NUL bytes.
bool refers_to_memo(const std::uint8_t* text, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i)
    if (text[i] != ' ' && text[i] != '0' && text[i] != '\0') return true;
  return false;
}

// Fills record data from one dBase record by the plans; a memo the record
// refers to is reported as not imported.
void convert_fields(const std::vector<FieldPlan>& plans, const std::uint8_t* dbase,
                    std::uint8_t* data, Progress& progress) {
  char text[256];
  for (const FieldPlan& plan : plans) {
    const std::uint8_t* from = dbase + plan.dbase_position;
    switch (plan.kind) {
      case Kind::copy:
        // An L field of width 0 has nothing to copy; its byte stays 0.
        std::memcpy(data + plan.offset, from,
                    plan.length < plan.dbase_width ? plan.length : plan.dbase_width);
        break;
      case Kind::real: {
        // The field's text up to a NUL byte, without the blanks around it.
        const char* field = reinterpret_cast<const char*>(from);
        const void* nul = std::memchr(field, '\0', plan.dbase_width);
        std::size_t last = nul != nullptr
                               ? static_cast<std::size_t>(static_cast<const char*>(nul) - field)
                               : plan.dbase_width;
        std::size_t first = 0;
        while (first < last && field[first] == ' ') ++first;
        while (last > first && field[last - 1] == ' ') --last;
        std::memcpy(text, field + first, last - first);
        text[last - first] = '\0';
        store_f64_le(data + plan.offset, text_to_real(text));
        break;
      }
      case Kind::memo:
        if (refers_to_memo(from, plan.dbase_width))
          progress.cut(CutKind::memo_not_imported, plan.label);
        [[fallthrough]];
      case Kind::date:
        store_le32(data + plan.offset, static_cast<std::uint32_t>(date_value(
                                           reinterpret_cast<const char*>(from), plan.dbase_width)));
        break;
      case Kind::skip:
        break;
    }
  }
}

class Importer {
 public:
  Importer(FileHandle dbase, Progress& progress)
      : dbase_(dbase), file_(data_file()), progress_(progress) {}

  int run();

 private:
  int read_dbase2();
  int read_dbase3();
  // After the 128 descriptors read, those that the header still holds before
  // its terminator are fields the import leaves out: each is reported.
  void report_fields_beyond(std::uint32_t header_length);
  // Lays out the fields, writes the header and descriptors and allocates
  // the record buffers. 0 or an ImportResult.
  int prepare(const std::vector<DbaseField>& fields, bool dbase3, std::uint32_t dbase_length);
  // Converts count records; short_read is the result of a record that
  // cannot be read whole.
  int convert_records(std::uint32_t count, int short_read);
  int finish();
  // Frees the buffers, closes both files and returns result.
  int fail(int result);

  FileHandle dbase_;
  DataFile& file_;
  Progress& progress_;
  std::vector<FieldPlan> plans_;
  std::uint8_t* record_ = nullptr;
  std::uint32_t record_size_ = 0;
  std::uint8_t* dbase_record_ = nullptr;
  std::uint32_t dbase_size_ = 0;
};

int Importer::fail(int result) {
  if (record_) pool_free(record_, record_size_);
  if (dbase_record_) pool_free(dbase_record_, dbase_size_);
  record_ = dbase_record_ = nullptr;
  if (dbase_ != kNoHandle) fs().close(dbase_);
  dbase_ = kNoHandle;
  progress_.clear();
  // The records written so far are counted in the header that closing
  // writes, so the partial output is a consistent data file.
  close_data_file(file_, 0);
  return result;
}

int Importer::run() {
  std::uint8_t head[8];
  if (!read_exact(dbase_, head, sizeof head)) return fail(import_read_error);
  if (head[0] == 2) return read_dbase2();
  if (head[0] == 3 || head[0] == 0x83) return read_dbase3();
  return fail(import_bad_format);
}

int Importer::read_dbase2() {
  std::uint8_t raw[8 + kDbase2Slots * kDbase2SlotSize];
  if (!read_at(dbase_, 0, raw, sizeof raw)) return fail(import_bad_format);
  std::vector<DbaseField> fields;
  for (std::size_t i = 0; i < kDbase2Slots; ++i) {
    const std::uint8_t* slot = raw + 8 + i * kDbase2SlotSize;
    if (slot[0] == kTerminator) break;
    DbaseField field;
    decode_name(slot, field);
    field.letter = static_cast<char>(slot[11]);
    field.width = slot[12];
    fields.push_back(field);
  }
  const int prepared = prepare(fields, false, load_le16(raw + 6));
  if (prepared != import_ok) return fail(prepared);
  std::uint8_t after;  // the byte at offset 520; records follow it
  if (!read_exact(dbase_, &after, 1)) return fail(import_bad_format);
  const int converted = convert_records(load_le16(raw + 1), import_read_error);
  return converted != import_ok ? fail(converted) : finish();
}

int Importer::read_dbase3() {
  std::uint8_t header[kDbase3HeaderSize];
  if (!read_at(dbase_, 0, header, sizeof header)) return fail(import_read_error);
  std::vector<DbaseField> fields;
  bool terminated = false;
  while (fields.size() < kDbase3MaxFields) {
    std::uint8_t desc[kDbase3DescSize];
    std::size_t got = 0;
    if (fs().read(dbase_, desc, sizeof desc, got) != fs_ok) return fail(import_read_error);
    if (got >= 1 && desc[0] == kTerminator) {
      terminated = true;
      break;
    }
    if (got < sizeof desc) return fail(import_bad_format);
    DbaseField field;
    decode_name(desc, field);
    field.letter = static_cast<char>(desc[11]);
    field.width = desc[16];
    fields.push_back(field);
  }
  // Records that would start inside the descriptors, before the terminator,
  // mean a header that contradicts itself.
  const std::uint32_t header_length = load_le16(header + 8);
  if (!terminated) report_fields_beyond(header_length);
  const std::uint32_t descriptors_end =
      static_cast<std::uint32_t>(kDbase3HeaderSize + kDbase3DescSize * fields.size()) +
      (terminated ? 1 : 0);
  if (header_length < descriptors_end) return fail(import_bad_format);

  const int prepared = prepare(fields, true, load_le16(header + 10));
  if (prepared != import_ok) return fail(prepared);
  if (!seek_to(dbase_, header_length)) return fail(import_read_error);
  const int converted = convert_records(load_le32(header + 4), import_bad_format);
  return converted != import_ok ? fail(converted) : finish();
}

void Importer::report_fields_beyond(std::uint32_t header_length) {
  std::uint32_t end =
      static_cast<std::uint32_t>(kDbase3HeaderSize + kDbase3DescSize * kDbase3MaxFields);
  char first[11] = {};
  std::uint32_t count = 0;
  // Only blocks that lie wholly inside the header: records follow it.
  for (; end + kDbase3DescSize <= header_length; end += kDbase3DescSize) {
    std::uint8_t desc[kDbase3DescSize];
    std::size_t got = 0;
    if (fs().read(dbase_, desc, sizeof desc, got) != fs_ok || got < sizeof desc) break;
    if (desc[0] == kTerminator) break;
    if (count++ == 0) {
      DbaseField field;
      decode_name(desc, field);
      std::memcpy(first, field.name, sizeof first);
      to_upper(first, 0);
      for (char* c = first; *c != '\0'; ++c)
        if (*c == ':') *c = '_';
    }
  }
  for (std::uint32_t k = 0; k < count; ++k) progress_.cut(CutKind::fields_beyond_limit, first);
}

int Importer::prepare(const std::vector<DbaseField>& fields, bool dbase3,
                      std::uint32_t dbase_length) {
  // The fields must fit the table's record (after the deletion flag) and
  // the data-file record its 16-bit length.
  std::uint32_t dbase_position = 1;
  std::uint32_t offset = 0;
  std::vector<FieldDesc> descs;
  for (const DbaseField& dbase : fields) {
    FieldDesc field;
    FieldPlan plan;
    map_field(dbase, dbase3, field, plan);
    plan.dbase_position = static_cast<std::uint16_t>(dbase_position);
    plan.offset = static_cast<std::uint16_t>(offset);
    field.offset = static_cast<std::uint16_t>(offset);
    dbase_position += dbase.width;
    offset += field.length;
    if (dbase_position > dbase_length || offset + kRecordPrefixSize > kMaxRecordLength)
      return import_bad_format;
    descs.push_back(field);
    if (plan.kind != Kind::skip)
      plans_.push_back(plan);
    else
      progress_.cut(CutKind::type_not_imported, plan.label);
  }
  if (dbase_length == 0) return import_bad_format;  // not even a deletion flag

  FileHeader& h = file_.header;
  h.record_length = static_cast<std::uint16_t>(offset + kRecordPrefixSize);
  for (const FieldDesc& field : descs)
    if (append_field(file_, field) != 0) return import_no_memory;
  if (write_descriptors(file_) != 0) return import_write_error;

  record_size_ = h.record_length;
  dbase_size_ = dbase_length;
  // A record of each kind from the pool, as the import always took them, so
  // that one without room for them fails before converting a record; the
  // blocks converted side by side have buffers of their own.
  record_ = pool_alloc(record_size_);
  dbase_record_ = pool_alloc(dbase_size_);
  if (record_ == nullptr || dbase_record_ == nullptr) return import_no_memory;
  return import_ok;
}

// The records in blocks: read here, converted side by side, written in
// order with the header's counts kept as they go.
class DbaseRecords final : public RowSource, public RowConverter, public RecordSink {
 public:
  DbaseRecords(FileHandle dbase, DataFile& file, const std::vector<FieldPlan>& plans,
               std::uint32_t dbase_size, std::uint32_t count, int short_read)
      : dbase_(dbase),
        file_(file),
        plans_(plans),
        dbase_size_(dbase_size),
        left_(count),
        short_read_(short_read) {}

  void gather(ImportBlock& block, std::uint32_t rows) override {
    const std::uint32_t want = rows < left_ ? rows : left_;
    const std::size_t bytes = std::size_t{want} * dbase_size_;
    std::size_t got = 0;
    char* into = block.input.extend(bytes);
    if (fs().read(dbase_, into, bytes, got) != fs_ok) got = 0;
    block.rows = static_cast<std::uint32_t>(got / dbase_size_);
    left_ -= block.rows;
    // A record that cannot be read whole ends the import on its row.
    if (block.rows < want) {
      block.stop = true;
      block.stop_result = short_read_;
      block.stop_shows_row = true;
    } else if (left_ == 0) {
      block.stop = true;
    }
  }

  void convert(ImportBlock& block, std::uint32_t record_length) const override {
    const auto* dbase = reinterpret_cast<const std::uint8_t*>(block.input.data());
    for (std::uint32_t i = 0; i < block.rows; ++i, dbase += dbase_size_) {
      block.cuts.at_record(i);
      std::uint8_t* record = block.records.data() + std::size_t{i} * record_length;
      std::memset(record, 0, record_length);
      record[0] = dbase[0] == '*' ? kDeletedStatus : kLiveStatus;
      convert_fields(plans_, dbase, record + kRecordPrefixSize, block.cuts);
      block.converted = i + 1;
    }
  }

  bool append(std::uint8_t* records, std::uint32_t count) override {
    FileHeader& h = file_.header;
    const std::size_t length = h.record_length;
    for (std::uint32_t i = 0; i < count; ++i) {
      ++h.record_count;
      if (records[i * length] == kDeletedStatus) {
        ++h.deleted_count;
      } else {
        if (h.first_active == 0) h.first_active = h.record_count;
        h.last_active = h.record_count;
      }
    }
    // write_descriptors left the file at the first record; records follow
    // one another, and closing writes the header with these counts.
    file_.header_dirty = true;
    return write_exact(file_.handle, records, length * count);
  }

 private:
  FileHandle dbase_;
  DataFile& file_;
  const std::vector<FieldPlan>& plans_;
  const std::uint32_t dbase_size_;
  std::uint32_t left_;
  const int short_read_;
};

int Importer::convert_records(std::uint32_t count, int short_read) {
  if (count == 0) return import_ok;
  DbaseRecords records(dbase_, file_, plans_, dbase_size_, count, short_read);
  return import_row_blocks(
      file_, records, records, records,
      import_rows_per_block(dbase_size_ > file_.header.record_length ? dbase_size_
                                                                     : file_.header.record_length),
      progress_);
}

int Importer::finish() {
  progress_.clear();
  pool_free(record_, record_size_);
  pool_free(dbase_record_, dbase_size_);
  record_ = dbase_record_ = nullptr;
  fs().close(dbase_);
  dbase_ = kNoHandle;
  if (write_header(file_) != 0) return fail(import_write_error);
  return import_ok;
}

}  // namespace

int read_dbase_table(std::string_view path, Progress& progress) {
  FileHandle dbase = kNoHandle;
  if (fs().open(path, OpenMode::read, dbase) != fs_ok) return import_read_error;
  if (create_data_file(data_file()) != 0) {
    fs().close(dbase);
    return data_file().status == status_no_memory ? import_no_memory : import_write_error;
  }
  return Importer(dbase, progress).run();
}

}  // namespace tolx
