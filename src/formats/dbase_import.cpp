// dBase table import into a new data file.
//
// The tables read: dBase II; dBase III (0x03, with memo 0x83); dBase IV
// (0x04, with memo 0x7B, 0x8B, 0x8E); FoxPro (0xF5, and 0x03 tables holding
// FoxPro field types); Visual FoxPro (0x30, 0x31, 0x32), whose descriptors
// are followed by a 263-byte back-link that the header length covers and
// whose nullable fields have their null bits in the _NullFlags system field.
// dBase 7 tables (48-byte descriptors) and dBase IV SQL tables are refused
// by name (the kind of the conversion's failure).
//
// The dBase descriptors are decoded once into a plan per field (kind, dBase
// position and width, data-file offset and length) and checked against the
// table's record length, so that the record loop never reads outside the
// dBase record or writes outside the data-file record. The records are then
// read sequentially through the conversion's file system, which buffers (a table with memo fields
// twice: first to find the length of its longest memo texts), and converted
// in blocks side by side; the memo texts a block refers to are read on the
// reading thread and handed to the conversion after each record. The header counts
// are kept here and written at the end. Whatever is left out or changed
// (fields of a type that is not imported, descriptors past the 128 read,
// memo texts that cannot be read or are too long, nulls, characters the
// data file's code page cannot hold) is reported to the Progress as cuts.
//
// Texts (C, V and memo fields) are converted from the table's code page to
// the data file's (the code page of the CSV settings): the table's is the
// one its .CPG file names, else its language-driver byte, else the dBase
// code page of the settings, else the data file's own, and then the
// bytes stay as they are. A code page that cannot be translated (one of
// several bytes per character other than UTF-8) leaves them as they are
// too. Fields marked binary in a Visual FoxPro table are never translated.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/data_file.h"
#include "formats/converters.h"
#include "formats/dbase_codepages.h"
#include "formats/dbase_memo.h"
#include "formats/record_blocks.h"
#include "platform/codepage.h"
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
constexpr std::size_t kLanguageDriver = 29;

// Visual FoxPro field flags (descriptor byte 18).
constexpr std::uint8_t kSystemField = 0x01;
constexpr std::uint8_t kNullableField = 0x02;
constexpr std::uint8_t kBinaryField = 0x04;

// The memo texts are kept in STRING fields of at most this length.
constexpr std::uint16_t kMemoLength = 255;
// Currency: DECIMAL of 15 integer digits and 4 decimals (the range of a
// 64-bit count of ten-thousandths).
constexpr int kCurrencyBefore = 15;
constexpr int kCurrencyAfter = 4;

enum class TableKind : std::uint8_t { dbase2, dbase3, dbase4, foxpro, visual_foxpro };

// How one dBase field becomes data-file fields.
enum class Kind : std::uint8_t {
  copy,         // the bytes as they are (L, and texts marked binary)
  text,         // C: bytes in the table's code page
  real,         // N, F: a number text
  date,         // D: YYYYMMDD
  integer,      // I: 32-bit little-endian
  currency,     // Y: 64-bit little-endian count of ten-thousandths
  binary_real,  // B of 8 bytes: a little-endian double
  datetime,     // T: day number and milliseconds, two 32-bit words
  varchar,      // V: a text whose length, when shorter, is in its last byte
  memo,         // M: a text in the memo file
  form_text,    // C named as a date or time, D named as a date: its text into a LONG
  skip,
};

struct FieldPlan {
  Kind kind = Kind::skip;
  std::uint16_t dbase_position = 0;  // from the start of the dBase record (flag at 0)
  std::uint8_t dbase_width = 0;
  std::uint16_t offset = 0;     // in the data-file record data
  std::uint16_t length = 0;     // data-file length (of the first field for a datetime)
  bool translate = true;        // a text in the table's code page
  bool binary_pointer = false;  // a memo block number in 4 binary bytes
  int null_bit = -1;            // its bit in _NullFlags, -1 none
  int varlength_bit = -1;       // a varchar's bit telling it is shorter than its width
  std::uint16_t memo_slot = 0;  // which of the record's memo slots holds its text
  char label[11] = {};          // the new field's label, for notices
  // form_text: a date or a time.
  FieldForm form = FieldForm::plain;
};

// One raw dBase descriptor.
struct DbaseField {
  char name[11] = {};
  char letter = 0;
  std::uint8_t width = 0;
  std::uint8_t flags = 0;  // Visual FoxPro only
};

void decode_name(const std::uint8_t* bytes, DbaseField& field) {
  std::size_t n = 0;
  while (n < 10 && bytes[n] != 0) ++n;
  std::memcpy(field.name, bytes, n);
  field.name[n] = '\0';
}

void make_label(const char* name, char (&label)[11]) {
  std::memcpy(label, name, sizeof label);
  label[10] = '\0';
  to_upper(label, 0);
  for (char* c = label; *c != '\0'; ++c)
    if (*c == ':') *c = '_';
}

// The data-file field of a dBase field, and its plan. dBase II knows C, L,
// N (and F) only; the later kinds read the types of the later writers.
void map_field(const DbaseField& dbase, TableKind table, const FieldForms& forms, FieldDesc& field,
               FieldPlan& plan) {
  const bool later = table != TableKind::dbase2;
  const bool binary = table == TableKind::visual_foxpro && (dbase.flags & kBinaryField) != 0;
  plan.kind = Kind::skip;
  field.type = type_none;
  field.length = 0;
  switch (dbase.letter) {
    case 'C':
      field.type = type_string;
      field.length = dbase.width;
      plan.kind = binary ? Kind::copy : Kind::text;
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
      if (!later) break;
      field.type = type_long;
      field.length = 4;
      plan.kind = Kind::date;
      break;
    case 'M':
      if (!later || (dbase.width != 10 && dbase.width != 4)) break;
      field.type = type_string;
      field.length = kMemoLength;
      plan.kind = Kind::memo;
      plan.translate = !binary;
      plan.binary_pointer = dbase.width == 4;
      break;
    case 'I':
      if (!later || dbase.width != 4) break;
      field.type = type_long;
      field.length = 4;
      plan.kind = Kind::integer;
      break;
    case 'Y':
      if (!later || dbase.width != 8) break;
      field.type = type_decimal;
      field.digits_before = kCurrencyBefore;
      field.digits_after = kCurrencyAfter;
      field.length = static_cast<std::uint16_t>(decimal_size(kCurrencyBefore, kCurrencyAfter));
      plan.kind = Kind::currency;
      break;
    case 'B':  // a double; in dBase IV a binary memo of 10 bytes, not imported
      if (!later || dbase.width != 8) break;
      field.type = type_real;
      field.length = 8;
      plan.kind = Kind::binary_real;
      break;
    case 'T':
      if (!later || dbase.width != 8) break;
      field.type = type_long;
      field.length = 4;
      plan.kind = Kind::datetime;
      break;
    case 'V':
      if (table != TableKind::visual_foxpro) break;
      field.type = type_string;
      field.length = dbase.width;
      plan.kind = Kind::varchar;
      plan.translate = !binary;
      plan.varlength_bit = 0;  // given its number with the null bits
      break;
    default:  // G, P, Q, W and unknown letters
      break;
  }
  if (plan.kind == Kind::copy) plan.translate = false;
  make_label(dbase.name, plan.label);
  set_label(field.label, plan.label);
  // A C field named as a date or time (TOLX_DATE_FIELDS, TOLX_TIME_FIELDS)
  // holds its text, a D field named as a date its YYYYMMDD: both are read
  // into a LONG, and a value that is none is told.
  const FieldForm form = field_form(forms, plan.label);
  if ((plan.kind == Kind::text && form != FieldForm::plain) ||
      (plan.kind == Kind::date && form == FieldForm::date)) {
    field.type = type_long;
    field.length = 4;
    plan.kind = Kind::form_text;
    plan.form = form;
    plan.translate = false;
  }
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

// The date value of a Julian day number (0 for none or one outside the
// dates a data file holds).
std::int32_t date_of_day_number(std::int32_t day_number) {
  if (day_number <= 0) return 0;
  // The Gregorian calendar date of the day number.
  const std::int64_t a = std::int64_t{day_number} + 32044;
  const std::int64_t b = (4 * a + 3) / 146097;
  const std::int64_t c = a - 146097 * b / 4;
  const std::int64_t d = (4 * c + 3) / 1461;
  const std::int64_t e = c - 1461 * d / 4;
  const std::int64_t m = (5 * e + 2) / 153;
  const int day = static_cast<int>(e - (153 * m + 2) / 5 + 1);
  const int month = static_cast<int>(m + 3 - 12 * (m / 10));
  const std::int64_t year = 100 * b + d - 4800 + m / 10;
  if (year < 1 || year > 9999) return 0;
  const std::int32_t value = date_from_mdy(month, day, static_cast<int>(year));
  return value < 0 ? 0 : value;
}

// The time value of milliseconds since midnight (0 for one outside the day).
std::int32_t time_of_milliseconds(std::int32_t milliseconds) {
  if (milliseconds < 0 || milliseconds >= 86400000) return 0;
  return milliseconds / 10 + 1;
}

// A count of ten-thousandths as a packed DECIMAL of 15 + 4 digits, exactly.
void store_currency(std::uint8_t* to, std::int64_t value) {
  const int size = decimal_size(kCurrencyBefore, kCurrencyAfter);
  std::memset(to, 0, static_cast<std::size_t>(size));
  std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  if (value < 0) to[0] = 0x80;
  // Digit k (from the most significant) is nibble k + 1, the high nibble of
  // a byte first; nibble 0 holds the sign.
  constexpr int kDigits = kCurrencyBefore + kCurrencyAfter;
  for (int k = kDigits - 1; k >= 0; --k) {
    const auto digit = static_cast<std::uint8_t>(magnitude % 10);
    magnitude /= 10;
    const int nibble = k + 1;
    to[nibble / 2] |= nibble % 2 == 0 ? static_cast<std::uint8_t>(digit << 4) : digit;
  }
}

// The block a memo field refers to: 0 for none (blanks, zeros, NUL bytes),
// -1 for a field that holds no block number.
std::int64_t memo_block(const std::uint8_t* from, const FieldPlan& plan) {
  if (plan.binary_pointer) return load_le32(from);
  std::int64_t block = 0;
  bool digits = false;
  bool ended = false;
  for (std::size_t i = 0; i < plan.dbase_width; ++i) {
    const std::uint8_t c = from[i];
    if (c >= '0' && c <= '9') {
      if (ended) return -1;
      digits = true;
      block = block * 10 + (c - '0');
    } else if (c == ' ' || c == '\0') {
      if (digits) ended = true;
    } else {
      return -1;
    }
  }
  return block;
}

// Texts from the table's code page into the data file's.
class Translation {
 public:
  enum class Mode : std::uint8_t { none, table, utf8 };

  // 0, or -1 when the table's code page cannot be translated (the texts then
  // stay as they are).
  int set_up(int from, int to) {
    mode_ = Mode::none;
    if (from == to || from == 0) return 0;
    if (CodePage::open(to, target_) != 0) return -1;
    if (from == kUtf8CodePage) {
      mode_ = Mode::utf8;
      return 0;
    }
    CodePage source;
    if (CodePage::open(from, source) != 0) return -1;
    for (unsigned b = 0; b < 256; ++b) {
      const char in = static_cast<char>(b);
      char utf8[CodePage::kMaxUtf8PerByte];
      std::size_t undefined = 0;
      const std::size_t n = source.to_utf8(&in, 1, utf8, undefined);
      char out = '?';
      std::size_t unheld = 0;
      (void)target_.from_utf8(utf8, n, &out, 1, unheld);
      table_[b] = static_cast<std::uint8_t>(out);
      replaced_[b] = undefined != 0 || unheld != 0;
    }
    mode_ = Mode::table;
    return 0;
  }

  Mode mode() const { return mode_; }
  // The characters the n bytes at in give in the data file's code page.
  std::size_t count(const char* in, std::size_t n) const {
    if (mode_ != Mode::utf8) return n;
    char unused = 0;
    std::size_t replaced = 0;
    return target_.from_utf8(in, n, &unused, 0, replaced);
  }
  // The widest input a text of width characters may have.
  std::size_t input_limit(std::size_t width) const {
    return mode_ == Mode::utf8 ? 4 * width : width;
  }

  // The n bytes at in into width bytes at out, blank-padded; the number of
  // characters written as "?" and whether the text was longer than width.
  std::size_t put(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t width,
                  bool& longer) const {
    longer = false;
    std::size_t replaced = 0;
    std::size_t written = 0;
    if (mode_ == Mode::utf8) {
      const std::size_t count = target_.from_utf8(reinterpret_cast<const char*>(in), n,
                                                  reinterpret_cast<char*>(out), width, replaced);
      longer = count > width;
      written = longer ? width : count;
    } else {
      written = n < width ? n : width;
      longer = n > width;
      if (mode_ == Mode::table) {
        for (std::size_t i = 0; i < written; ++i) {
          out[i] = table_[in[i]];
          if (replaced_[in[i]]) ++replaced;
        }
      } else {
        std::memcpy(out, in, written);
      }
    }
    if (written < width) std::memset(out + written, ' ', width - written);
    return replaced;
  }

 private:
  Mode mode_ = Mode::none;
  CodePage target_;
  std::uint8_t table_[256] = {};
  bool replaced_[256] = {};
};

// What the reading thread found for one memo field of a record: a slot of
// a status byte, the text's length (16 bits) and its bytes.
enum MemoStatus : std::uint8_t {
  memo_none = 0,
  memo_text,
  memo_longer,
  memo_damaged,
  memo_missing,
  memo_other,
};

// Everything the conversion of a record reads besides the record.
struct RecordLayout {
  std::vector<FieldPlan> plans;
  Translation translation;
  std::uint32_t dbase_size = 0;     // a dBase record
  std::uint32_t memo_count = 0;     // memo fields
  std::uint32_t memo_text = 0;      // bytes of text in a memo slot
  std::uint32_t null_position = 0;  // _NullFlags in the dBase record
  std::uint32_t null_width = 0;     // 0: none

  std::uint32_t slot_size() const { return 3 + memo_text; }
  // A record as the conversion gets it: the dBase record, then its memo slots.
  std::uint32_t input_size() const { return dbase_size + memo_count * slot_size(); }

  bool bit(const std::uint8_t* record, int number) const {
    if (number < 0) return false;
    const auto byte = static_cast<std::uint32_t>(number) / 8;
    if (byte >= null_width) return false;
    return ((record[null_position + byte] >> (number % 8)) & 1) != 0;
  }
};

// Fills record data from one dBase record (and its memo slots) by the plans.
void convert_fields(const RecordLayout& layout, const std::uint8_t* dbase, std::uint8_t* data,
                    Progress& progress) {
  char text[256];
  const std::uint8_t* slots = dbase + layout.dbase_size;
  for (const FieldPlan& plan : layout.plans) {
    const std::uint8_t* from = dbase + plan.dbase_position;
    std::uint8_t* to = data + plan.offset;
    if (layout.bit(dbase, plan.null_bit)) {
      // Numbers are 0 already; texts are blank.
      if (plan.kind == Kind::copy || plan.kind == Kind::text || plan.kind == Kind::varchar ||
          plan.kind == Kind::memo)
        std::memset(to, ' ', plan.length);
      progress.cut(CutKind::null_value, plan.label);
      continue;
    }
    switch (plan.kind) {
      case Kind::copy:
        // An L field of width 0 has nothing to copy; its byte stays 0.
        std::memcpy(to, from, plan.length < plan.dbase_width ? plan.length : plan.dbase_width);
        break;
      case Kind::text:
      case Kind::varchar: {
        std::size_t n = plan.dbase_width;
        if (plan.kind == Kind::varchar && layout.bit(dbase, plan.varlength_bit) && n > 0) {
          const std::size_t stated = from[n - 1];
          n = stated < n ? stated : n - 1;
        }
        bool longer = false;
        const std::size_t replaced =
            plan.translate ? layout.translation.put(from, n, to, plan.length, longer) : 0;
        if (!plan.translate) {
          std::memcpy(to, from, n < plan.length ? n : plan.length);
          if (n < plan.length) std::memset(to + n, ' ', plan.length - n);
        }
        for (std::size_t k = 0; k < replaced; ++k)
          progress.cut(CutKind::character_replaced, plan.label);
        break;
      }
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
        store_f64_le(to, text_to_real(text));
        break;
      }
      case Kind::date:
        store_le32(to, static_cast<std::uint32_t>(
                           date_value(reinterpret_cast<const char*>(from), plan.dbase_width)));
        break;
      case Kind::form_text: {
        std::int32_t value = 0;
        if (!form_value(plan.form, reinterpret_cast<const char*>(from), plan.dbase_width, value))
          progress.cut(CutKind::invalid_date_time, plan.label);
        store_le32(to, static_cast<std::uint32_t>(value));
        break;
      }
      case Kind::integer:
        store_le32(to, load_le32(from));
        break;
      case Kind::currency:
        store_currency(to, static_cast<std::int64_t>(load_le64(from)));
        break;
      case Kind::binary_real:
        store_le64(to, load_le64(from));
        break;
      case Kind::datetime: {
        const std::int32_t day = date_of_day_number(load_le32s(from));
        store_le32(to, static_cast<std::uint32_t>(day));
        store_le32(to + 4, static_cast<std::uint32_t>(
                               day == 0 ? 0 : time_of_milliseconds(load_le32s(from + 4))));
        break;
      }
      case Kind::memo: {
        const std::uint8_t* slot = slots + std::size_t{plan.memo_slot} * layout.slot_size();
        std::memset(to, ' ', plan.length);
        // Blanks and NUL bytes at the end of a text are its padding.
        std::size_t n = load_le16(slot + 1);
        while (n > 0 && (slot[3 + n - 1] == ' ' || slot[3 + n - 1] == '\0')) --n;
        switch (slot[0]) {
          case memo_text:
          case memo_longer: {
            bool longer = slot[0] == memo_longer;
            std::size_t replaced = 0;
            if (plan.translate) {
              bool over = false;
              replaced = layout.translation.put(slot + 3, n, to, plan.length, over);
              longer = longer || over;
            } else {
              std::memcpy(to, slot + 3, n < plan.length ? n : plan.length);
              longer = longer || n > plan.length;
            }
            for (std::size_t k = 0; k < replaced; ++k)
              progress.cut(CutKind::character_replaced, plan.label);
            if (longer) progress.cut(CutKind::text_cut, plan.label);
            break;
          }
          case memo_damaged:
            progress.cut(CutKind::memo_damaged, plan.label);
            break;
          case memo_missing:
            progress.cut(CutKind::memo_file_missing, plan.label);
            break;
          case memo_other:
            progress.cut(CutKind::memo_not_imported, plan.label);
            break;
          default:
            break;
        }
        break;
      }
      case Kind::skip:
        break;
    }
  }
}

// The text of a small file beside the table (at most 64 bytes); empty when
// there is none.
std::string small_file(FileSystem& files, const std::string& path) {
  FileHandle handle = kNoHandle;
  if (files.open(path, OpenMode::read, handle) != fs_ok) return {};
  char bytes[64];
  std::size_t got = 0;
  if (files.read(handle, bytes, sizeof bytes, got) != fs_ok) got = 0;
  files.close(handle);
  return std::string(bytes, got);
}

class Importer {
 public:
  Importer(ConversionContext& ctx, FileHandle dbase)
      : ctx_(ctx),
        files_(ctx.files),
        path_(ctx.path),
        dbase_(dbase),
        file_(ctx.data),
        progress_(ctx.progress),
        memo_(ctx.files) {}

  int run();

 private:
  int read_dbase2();
  int read_dbase3(TableKind kind);
  // After the 128 descriptors read, those that the header still holds before
  // its terminator are fields the import leaves out: each is reported.
  void report_fields_beyond(std::uint32_t header_length);
  // The code page of the table's texts, and the translation into the data
  // file's.
  void set_up_codepage(int language_driver);
  // Opens the memo file of a table with memo fields.
  void open_memo(TableKind kind);
  // The length each memo field's STRING gets: its longest text (at least 1,
  // at most 255), read through the records before they are converted; 255
  // for every one when the memo file cannot be read. Left empty for a table
  // without memo fields.
  void measure_memos(const std::vector<DbaseField>& fields, TableKind kind,
                     std::uint32_t header_length, std::uint32_t dbase_length, std::uint32_t count);
  // Lays out the fields, writes the header and descriptors and allocates
  // the record buffers. 0 or an ImportResult.
  int prepare(const std::vector<DbaseField>& fields, TableKind kind, std::uint32_t dbase_length);
  // Converts count records; short_read is the result of a record that
  // cannot be read whole.
  int convert_records(std::uint32_t count, int short_read);
  int finish();
  // Frees the buffers, closes both files and returns result.
  int fail(int result);
  int refuse(std::string_view kind) {
    ctx_.failure.kind = kind;
    return fail(import_bad_format);
  }

  ConversionContext& ctx_;
  FileSystem& files_;
  std::string path_;
  FileHandle dbase_;
  DataFile& file_;
  Progress& progress_;
  RecordLayout layout_;
  MemoFile memo_;
  bool memo_open_ = false;
  std::vector<std::uint16_t> memo_lengths_;  // by memo slot
  std::uint8_t* record_ = nullptr;
  std::uint32_t record_size_ = 0;
  std::uint8_t* dbase_record_ = nullptr;
  std::uint32_t dbase_size_ = 0;
};

int Importer::fail(int result) {
  if (record_) pool_free(record_, record_size_);
  if (dbase_record_) pool_free(dbase_record_, dbase_size_);
  record_ = dbase_record_ = nullptr;
  if (dbase_ != kNoHandle) files_.close(dbase_);
  dbase_ = kNoHandle;
  memo_.close();
  progress_.clear();
  // The records written so far are counted in the header that closing
  // writes, so the partial output is a consistent data file.
  close_data_file(file_, CloseKeys::close);
  return result;
}

int Importer::run() {
  std::uint8_t head[8];
  if (!read_exact(files_, dbase_, head, sizeof head)) return fail(import_read_error);
  switch (head[0]) {
    case 0x02:
      return read_dbase2();
    case 0x03:
    case 0x83:
      return read_dbase3(TableKind::dbase3);
    case 0x04:
    case 0x7B:
    case 0x8B:
    case 0x8E:
      return read_dbase3(TableKind::dbase4);
    case 0xF5:
      return read_dbase3(TableKind::foxpro);
    case 0x30:
    case 0x31:
    case 0x32:
      return read_dbase3(TableKind::visual_foxpro);
    case 0x8C:
      return refuse("dBase 7 table: not supported");
    case 0x43:
    case 0x63:
    case 0xCB:
      return refuse("dBase IV SQL table: not supported");
    default:
      return fail(import_bad_format);
  }
}

void Importer::set_up_codepage(int language_driver) {
  const CsvSettings& settings = ctx_.settings.csv;
  const int own = settings.codepage;
  int table = 0;
  const std::string cpg = small_file(files_, replace_extension(path_, ".CPG"));
  if (!cpg.empty()) table = codepage_of_cpg_text(cpg);
  if (table == 0 && language_driver > 0)
    table = codepage_of_language_driver(static_cast<std::uint8_t>(language_driver));
  if (table == 0) table = settings.dbase_codepage;
  if (table == 0) table = own;
  // A code page that cannot be translated leaves the texts as they are.
  if (layout_.translation.set_up(table, own) != 0) (void)layout_.translation.set_up(own, own);
}

void Importer::open_memo(TableKind kind) {
  // FoxPro keeps its memos in a .FPT file, dBase in a .DBT file; a table
  // whose version byte says neither is looked for under both names.
  const bool fox = kind == TableKind::foxpro || kind == TableKind::visual_foxpro;
  const MemoLayout dbt = kind == TableKind::dbase4 ? MemoLayout::dbt4 : MemoLayout::dbt3;
  memo_open_ =
      memo_.open(replace_extension(path_, fox ? ".FPT" : ".DBT"), fox ? MemoLayout::fpt : dbt);
  if (!memo_open_ && !fox)
    memo_open_ = memo_.open(replace_extension(path_, ".FPT"), MemoLayout::fpt);
}

void Importer::measure_memos(const std::vector<DbaseField>& fields, TableKind kind,
                             std::uint32_t header_length, std::uint32_t dbase_length,
                             std::uint32_t count) {
  // The memo fields as the conversion will plan them, with their places.
  std::vector<FieldPlan> memos;
  std::uint32_t position = 1;
  for (const DbaseField& dbase : fields) {
    FieldDesc field;
    FieldPlan plan;
    map_field(dbase, kind, ctx_.settings.forms, field, plan);
    plan.dbase_position = static_cast<std::uint16_t>(position);
    position += dbase.width;
    const bool system = kind == TableKind::visual_foxpro && (dbase.flags & kSystemField) != 0;
    if (plan.kind == Kind::memo && !system) memos.push_back(plan);
  }
  if (memos.empty()) return;
  open_memo(kind);
  memo_lengths_.assign(memos.size(), memo_open_ ? 1 : kMemoLength);
  if (!memo_open_ || position > dbase_length || !seek_to(files_, dbase_, header_length)) return;
  // The records a block at a time; a record that cannot be read ends the
  // measuring (the conversion then reports it).
  const std::size_t limit = layout_.translation.input_limit(kMemoLength);
  std::vector<std::uint8_t> block(std::size_t{dbase_length} * 256);
  std::vector<char> text(limit);
  std::uint32_t left = count;
  while (left > 0) {
    const std::uint32_t rows = left < 256 ? left : 256;
    std::size_t got = 0;
    if (files_.read(dbase_, block.data(), std::size_t{rows} * dbase_length, got) != fs_ok) break;
    const auto whole = static_cast<std::uint32_t>(got / dbase_length);
    for (std::uint32_t r = 0; r < whole; ++r) {
      const std::uint8_t* record = block.data() + std::size_t{r} * dbase_length;
      for (std::size_t m = 0; m < memos.size(); ++m) {
        if (memo_lengths_[m] == kMemoLength) continue;
        const std::int64_t number = memo_block(record + memos[m].dbase_position, memos[m]);
        if (number <= 0 || number > 0xFFFFFFFF) continue;
        std::size_t length = 0;
        const MemoRead read =
            memo_.read(static_cast<std::uint32_t>(number), text.data(), limit, length);
        if (read != MemoRead::text && read != MemoRead::longer) continue;
        // Blanks and NUL bytes at its end are the padding of a stored text.
        while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\0')) --length;
        std::size_t characters = layout_.translation.count(text.data(), length);
        if (read == MemoRead::longer || characters > kMemoLength) characters = kMemoLength;
        if (characters > memo_lengths_[m])
          memo_lengths_[m] = static_cast<std::uint16_t>(characters);
      }
    }
    if (whole < rows) break;
    left -= rows;
  }
}

int Importer::read_dbase2() {
  std::uint8_t raw[8 + kDbase2Slots * kDbase2SlotSize];
  if (!read_at(files_, dbase_, 0, raw, sizeof raw)) return fail(import_bad_format);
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
  set_up_codepage(0);
  const int prepared = prepare(fields, TableKind::dbase2, load_le16(raw + 6));
  if (prepared != import_ok) return fail(prepared);
  std::uint8_t after;  // the byte at offset 520; records follow it
  if (!read_exact(files_, dbase_, &after, 1)) return fail(import_bad_format);
  const int converted = convert_records(load_le16(raw + 1), import_read_error);
  return converted != import_ok ? fail(converted) : finish();
}

int Importer::read_dbase3(TableKind kind) {
  std::uint8_t header[kDbase3HeaderSize];
  if (!read_at(files_, dbase_, 0, header, sizeof header)) return fail(import_read_error);
  const std::uint32_t header_length = load_le16(header + 8);
  // A table of level 4 whose header holds 48-byte descriptors after 68
  // bytes, the first with its type letter at offset 32, is one of dBase 7
  // (a header of dBase IV, 32 + 32n + 1 bytes, never has that length).
  if (kind == TableKind::dbase4 && header_length >= 69 + 48 && (header_length - 69) % 48 == 0) {
    std::uint8_t letter = 0;
    if (!read_at(files_, dbase_, 68 + 32, &letter, 1) ||
        !seek_to(files_, dbase_, kDbase3HeaderSize))
      return fail(import_read_error);
    if (std::strchr("CNFLDMBGOI+@", letter) != nullptr && letter != 0)
      return refuse("dBase 7 table: not supported");
  }
  std::vector<DbaseField> fields;
  bool terminated = false;
  while (fields.size() < kDbase3MaxFields) {
    std::uint8_t desc[kDbase3DescSize];
    std::size_t got = 0;
    if (files_.read(dbase_, desc, sizeof desc, got) != fs_ok) return fail(import_read_error);
    if (got >= 1 && desc[0] == kTerminator) {
      terminated = true;
      break;
    }
    if (got < sizeof desc) return fail(import_bad_format);
    DbaseField field;
    decode_name(desc, field);
    field.letter = static_cast<char>(desc[11]);
    field.width = desc[16];
    if (kind == TableKind::visual_foxpro) field.flags = desc[18];
    fields.push_back(field);
  }
  // Records that would start inside the descriptors, before the terminator,
  // mean a header that contradicts itself.
  if (!terminated) report_fields_beyond(header_length);
  const std::uint32_t descriptors_end =
      static_cast<std::uint32_t>(kDbase3HeaderSize + kDbase3DescSize * fields.size()) +
      (terminated ? 1 : 0);
  if (header_length < descriptors_end) return fail(import_bad_format);

  set_up_codepage(header[kLanguageDriver]);
  measure_memos(fields, kind, header_length, load_le16(header + 10), load_le32(header + 4));
  const int prepared = prepare(fields, kind, load_le16(header + 10));
  if (prepared != import_ok) return fail(prepared);
  if (!seek_to(files_, dbase_, header_length)) return fail(import_read_error);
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
    if (files_.read(dbase_, desc, sizeof desc, got) != fs_ok || got < sizeof desc) break;
    if (desc[0] == kTerminator) break;
    if (count++ == 0) {
      DbaseField field;
      decode_name(desc, field);
      make_label(field.name, first);
    }
  }
  for (std::uint32_t k = 0; k < count; ++k) progress_.cut(CutKind::fields_beyond_limit, first);
}

int Importer::prepare(const std::vector<DbaseField>& fields, TableKind kind,
                      std::uint32_t dbase_length) {
  // The fields must fit the table's record (after the deletion flag) and
  // the data-file record its 16-bit length.
  std::uint32_t dbase_position = 1;
  std::uint32_t offset = 0;
  int bits = 0;  // the _NullFlags bits given out
  std::vector<FieldDesc> descs;
  std::vector<FieldPlan>& plans = layout_.plans;
  for (const DbaseField& dbase : fields) {
    const std::uint32_t position = dbase_position;
    dbase_position += dbase.width;
    if (dbase_position > dbase_length) return import_bad_format;
    if (kind == TableKind::visual_foxpro && (dbase.flags & kSystemField) != 0) {
      // A system field is no data: _NullFlags holds the null bits.
      if (dbase.letter == '0') {
        layout_.null_position = position;
        layout_.null_width = dbase.width;
      }
      continue;
    }
    FieldDesc field;
    FieldPlan plan;
    map_field(dbase, kind, ctx_.settings.forms, field, plan);
    plan.dbase_position = static_cast<std::uint16_t>(position);
    // The null bits of Visual FoxPro: in field order, a varchar's bit
    // telling it is shorter first, then the field's null bit.
    if (kind == TableKind::visual_foxpro) {
      if (dbase.letter == 'V' || dbase.letter == 'Q') {
        if (plan.varlength_bit >= 0) plan.varlength_bit = bits;
        ++bits;
      }
      if ((dbase.flags & kNullableField) != 0) plan.null_bit = bits++;
    } else {
      plan.varlength_bit = -1;
    }
    if (plan.kind == Kind::memo) {
      plan.memo_slot = static_cast<std::uint16_t>(layout_.memo_count++);
      if (plan.memo_slot < memo_lengths_.size())
        field.length = plan.length = memo_lengths_[plan.memo_slot];
    }
    plan.offset = static_cast<std::uint16_t>(offset);
    field.offset = static_cast<std::uint16_t>(offset);
    offset += field.length;
    if (plan.kind == Kind::datetime) offset += 4;  // its time field
    if (offset + kRecordPrefixSize > kMaxRecordLength) return import_bad_format;
    descs.push_back(field);
    if (plan.kind == Kind::datetime) {
      // The day and the time of day as two LONG fields, NAME and NAME_T.
      FieldDesc time = field;
      time.offset = static_cast<std::uint16_t>(field.offset + 4);
      set_label(time.label, std::string(plan.label) + "_T");
      descs.push_back(time);
    }
    if (plan.kind != Kind::skip)
      plans.push_back(plan);
    else
      progress_.cut(CutKind::type_not_imported, plan.label);
  }
  if (dbase_length == 0) return import_bad_format;  // not even a deletion flag
  layout_.dbase_size = dbase_length;
  layout_.memo_text = static_cast<std::uint32_t>(layout_.translation.input_limit(kMemoLength));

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

// The records in blocks: read here (with the memo texts they refer to),
// converted side by side, written in order with the header's counts kept as
// they go.
class DbaseRecords final : public RowSource, public RowConverter, public RecordSink {
 public:
  DbaseRecords(FileSystem& files, FileHandle dbase, DataFile& file, const RecordLayout& layout,
               MemoFile& memo, bool memo_open, std::uint32_t count, int short_read)
      : files_(files),
        dbase_(dbase),
        file_(file),
        layout_(layout),
        memo_(memo),
        memo_open_(memo_open),
        left_(count),
        short_read_(short_read) {}

  void gather(ImportBlock& block, std::uint32_t rows) override {
    const std::uint32_t want = rows < left_ ? rows : left_;
    const std::uint32_t dbase_size = layout_.dbase_size;
    const std::size_t bytes = std::size_t{want} * dbase_size;
    std::size_t got = 0;
    if (layout_.memo_count == 0) {
      char* into = block.input.extend(bytes);
      if (files_.read(dbase_, into, bytes, got) != fs_ok) got = 0;
    } else {
      raw_.resize(bytes);
      if (files_.read(dbase_, raw_.data(), bytes, got) != fs_ok) got = 0;
    }
    block.rows = static_cast<std::uint32_t>(got / dbase_size);
    if (layout_.memo_count != 0) add_memos(block);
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
    const std::uint32_t input_size = layout_.input_size();
    for (std::uint32_t i = 0; i < block.rows; ++i, dbase += input_size) {
      block.cuts.at_record(i);
      std::uint8_t* record = block.records.data() + std::size_t{i} * record_length;
      std::memset(record, 0, record_length);
      record[0] = dbase[0] == '*' ? kDeletedStatus : kLiveStatus;
      convert_fields(layout_, dbase, record + kRecordPrefixSize, block.cuts);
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
    return write_exact(file_.files(), file_.handle, records, length * count);
  }

 private:
  // Each record of raw_ into the block, followed by a slot per memo field.
  void add_memos(ImportBlock& block) {
    const std::uint32_t dbase_size = layout_.dbase_size;
    const std::uint32_t slot_size = layout_.slot_size();
    for (std::uint32_t i = 0; i < block.rows; ++i) {
      const std::uint8_t* record = raw_.data() + std::size_t{i} * dbase_size;
      block.input.put(reinterpret_cast<const char*>(record), dbase_size);
      auto* slots = reinterpret_cast<std::uint8_t*>(
          block.input.extend(std::size_t{layout_.memo_count} * slot_size));
      for (const FieldPlan& plan : layout_.plans) {
        if (plan.kind != Kind::memo) continue;
        std::uint8_t* slot = slots + std::size_t{plan.memo_slot} * slot_size;
        slot[0] = memo_none;
        store_le16(slot + 1, 0);
        if (layout_.bit(record, plan.null_bit)) continue;
        const std::int64_t block_number = memo_block(record + plan.dbase_position, plan);
        if (block_number == 0) continue;
        if (block_number < 0 || block_number > 0xFFFFFFFF) {
          slot[0] = memo_damaged;
        } else if (!memo_open_) {
          slot[0] = memo_missing;
        } else {
          std::size_t length = 0;
          const MemoRead read =
              memo_.read(static_cast<std::uint32_t>(block_number),
                         reinterpret_cast<char*>(slot + 3), layout_.memo_text, length);
          slot[0] = read == MemoRead::text       ? memo_text
                    : read == MemoRead::longer   ? memo_longer
                    : read == MemoRead::not_text ? memo_other
                                                 : memo_damaged;
          store_le16(slot + 1, static_cast<std::uint16_t>(length));
        }
      }
    }
  }

  FileSystem& files_;
  FileHandle dbase_;
  DataFile& file_;
  const RecordLayout& layout_;
  MemoFile& memo_;
  const bool memo_open_;
  std::uint32_t left_;
  const int short_read_;
  std::vector<std::uint8_t> raw_;
};

int Importer::convert_records(std::uint32_t count, int short_read) {
  if (count == 0) return import_ok;
  DbaseRecords records(files_, dbase_, file_, layout_, memo_, memo_open_, count, short_read);
  const std::uint32_t input_size = layout_.input_size();
  progress_.total(count);
  return import_row_blocks(
      file_, records, records, records,
      import_rows_per_block(input_size > file_.header.record_length ? input_size
                                                                    : file_.header.record_length),
      progress_, ctx_.threads);
}

int Importer::finish() {
  progress_.clear();
  pool_free(record_, record_size_);
  pool_free(dbase_record_, dbase_size_);
  record_ = dbase_record_ = nullptr;
  files_.close(dbase_);
  dbase_ = kNoHandle;
  memo_.close();
  if (write_header(file_) != 0) return fail(import_write_error);
  return import_ok;
}

}  // namespace

ConvertResult read_dbase_table(ConversionContext& ctx) {
  FileHandle dbase = kNoHandle;
  if (ctx.files.open(ctx.path, OpenMode::read, dbase) != fs_ok) return ConvertResult::read_error;
  if (create_data_file(ctx.data) != 0) {
    ctx.files.close(dbase);
    return ctx.data.status == status_no_memory ? ConvertResult::no_memory
                                               : ConvertResult::write_error;
  }
  return static_cast<ConvertResult>(Importer(ctx, dbase).run());
}

}  // namespace tolx
