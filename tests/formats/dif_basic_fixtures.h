// Shared by the DIF and BASIC tests: a data file with every field type, a
// plain reader of the data files an import writes (laid out from the byte
// offsets, not through the engine), a small CSV parser for what the
// third-party readers print, and the test fixture with its checks that no
// pool block and no file handle is lost.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/data_file.h"
#include "formats/converters.h"
#include "platform/file_system.h"
#include "platform/workers.h"
#include "runtime/bytes.h"
#include "runtime/pool.h"
#include "support/faulty_file_system.h"
#include "support/pool_watch.h"
#include "support/test_support.h"
#include "support/tolvane_builder.h"

namespace tolx::formats_test {

// ---- The input of the exports -------------------------------------------

// Offsets of the record data of mixed_file().
inline constexpr std::size_t kName = 0, kCode = 10, kNumber = 14, kBalance = 18, kAge = 26,
                             kYear = 27, kAmount = 29, kMixedData = 33;

struct MixedRow {
  std::uint8_t status;
  std::string name;
  std::string code;
  std::int32_t number;
  double balance;
  std::uint8_t age;
  std::int16_t year;
  const char* amount;  // DECIMAL(7,2) text
};

// A GROUP over a STRING and a picture STRING, then LONG, REAL, BYTE, SHORT
// and DECIMAL(7,2) fields; rows as given (status 0x11 deleted).
inline test::TolvaneFile mixed_file(const std::vector<MixedRow>& rows) {
  test::TolvaneFile f;
  f.record_length = kMixedData + 5;
  f.fields = {
      {7, "CUS:ID", 0, 14, 0, 0, 0, 0},
      {3, "CUS:NAME", kName, 10, 0, 0, 0, 0},
      {4, "CUS:CODE", kCode, 4, 0, 0, 0, 1},
      {1, "CUS:NUMBER", kNumber, 4, 0, 0, 0, 0},
      {2, "CUS:BALANCE", kBalance, 8, 0, 0, 0, 0},
      {5, "CUS:AGE", kAge, 1, 0, 0, 0, 0},
      {6, "CUS:YEAR", kYear, 2, 0, 0, 0, 0},
      {8, "CUS:AMOUNT", kAmount, 4, 5, 2, 0, 0},
  };
  f.pictures = {{"##-#", std::nullopt}};
  for (const MixedRow& r : rows) {
    test::TolvaneRecord rec;
    rec.status = r.status;
    test::put_string(rec.data, kName, 10, r.name);
    test::put_string(rec.data, kCode, 4, r.code);
    test::put_long(rec.data, kNumber, r.number);
    test::put_real(rec.data, kBalance, r.balance);
    test::put_byte(rec.data, kAge, r.age);
    test::put_short(rec.data, kYear, r.year);
    test::put_decimal(rec.data, kAmount, 5, 2, r.amount);
    f.records.push_back(rec);
  }
  return f;
}

// Three live rows around a deleted one: quotes, surrounding blanks, empty
// texts, extreme integers and numbers in both notations.
inline std::vector<MixedRow> mixed_rows() {
  return {
      {0x01, "Smith", "12-3", -7, 0.5, 200, -5, "-123.45"},
      {0x11, "Gone", "00-0", 1, 1, 1, 1, "1"},
      {0x01, " Jo\"e\"", "  X ", 2147483647, 1e20, 0, 32767, "0"},
      {0x01, "", "", -2147483647 - 1, 3.25, 255, -32768, "99999.99"},
  };
}

// ---- Reading the data file an import wrote ------------------------------

struct RawField {
  int type = 0;
  std::string label;  // all 16 bytes
  std::uint16_t offset = 0;
  std::uint16_t length = 0;
};

struct RawTable {
  std::vector<std::uint8_t> header;  // the 85 bytes
  std::string signature;
  std::uint32_t record_count = 0;
  std::uint32_t deleted_count = 0;
  std::uint16_t field_count = 0;
  std::uint16_t record_length = 0;
  std::uint32_t data_offset = 0;
  std::uint32_t last_active = 0;
  std::uint32_t first_active = 0;
  std::vector<RawField> fields;
  std::vector<std::vector<std::uint8_t>> records;  // whole records, prefix first

  double real(std::size_t record, std::size_t field) const {
    return load_f64_le(records.at(record).data() + 5 + fields.at(field).offset);
  }
  std::string text(std::size_t record, std::size_t field) const {
    const auto& r = records.at(record);
    const RawField& f = fields.at(field);
    return std::string(reinterpret_cast<const char*>(r.data()) + 5 + f.offset, f.length);
  }
};

// Lays the file out from its bytes; fails the test when it is not whole.
inline RawTable read_raw_table(const std::string& path) {
  const std::vector<std::uint8_t> b = test::read_bytes(path);
  RawTable t;
  if (b.size() < 85) {
    ADD_FAILURE() << path << " is shorter than a header";
    return t;
  }
  t.header.assign(b.begin(), b.begin() + 85);
  t.signature = std::string(b.begin(), b.begin() + 2);
  t.record_count = load_le32(&b[5]);
  t.deleted_count = load_le32(&b[9]);
  t.field_count = load_le16(&b[13]);
  t.record_length = load_le16(&b[19]);
  t.data_offset = load_le32(&b[21]);
  t.last_active = load_le32(&b[25]);
  t.first_active = load_le32(&b[29]);
  for (std::size_t i = 0; i < t.field_count; ++i) {
    const std::size_t at = 85 + 27 * i;
    if (at + 27 > b.size()) {
      ADD_FAILURE() << "descriptor " << i << " missing";
      return t;
    }
    RawField f;
    f.type = b[at] & 0x0F;
    f.label = std::string(reinterpret_cast<const char*>(&b[at + 1]), 16);
    f.offset = load_le16(&b[at + 17]);
    f.length = load_le16(&b[at + 19]);
    t.fields.push_back(f);
  }
  const std::uint64_t end =
      std::uint64_t{t.data_offset} + std::uint64_t{t.record_count} * t.record_length;
  EXPECT_EQ(b.size(), end) << "file size against header counts";
  for (std::uint32_t r = 0; r < t.record_count; ++r) {
    const std::size_t at = t.data_offset + std::size_t{r} * t.record_length;
    if (at + t.record_length > b.size()) break;
    t.records.emplace_back(b.begin() + static_cast<long>(at),
                           b.begin() + static_cast<long>(at + t.record_length));
  }
  return t;
}

// An import starts from a header of zero bytes: the labels, prefixes, memo
// length and reserved bytes (37 to 74) stay zero.
inline bool cleared_header_labels(const RawTable& t) {
  if (t.header.size() != 85) return false;
  for (std::size_t i = 37; i < 75; ++i)
    if (t.header[i] != 0) return false;
  return load_le16(&t.header[2]) == 0 && t.header[4] == 0;  // no flags, no keys
}

// A label as stored: blank-padded to 16 bytes.
inline std::string label16(const std::string& text) {
  std::string s = text.substr(0, 16);
  s.resize(16, ' ');
  return s;
}

// The text blank-padded (or cut) to n bytes.
inline std::string padded(const std::string& text, std::size_t n) {
  std::string s = text.substr(0, n);
  s.resize(n, ' ');
  return s;
}

// ---- CSV as third-party tools print it ----------------------------------

inline std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string cell;
  bool quoted = false;
  bool any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell += c;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
      any = true;
    } else if (c == ',') {
      row.push_back(cell);
      cell.clear();
      any = true;
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      row.push_back(cell);
      rows.push_back(row);
      row.clear();
      cell.clear();
      any = false;
    } else {
      cell += c;
      any = true;
    }
  }
  if (any) {
    row.push_back(cell);
    rows.push_back(row);
  }
  return rows;
}

// Numbers as numbers: a cell equals a value when it reads as the same number
// to the 14 significant digits that the text formats carry.
inline ::testing::AssertionResult same_number(const std::string& cell, double want) {
  char* end = nullptr;
  const double got = std::strtod(cell.c_str(), &end);
  if (cell.empty() || *end != '\0')
    return ::testing::AssertionFailure() << "\"" << cell << "\" is not a number";
  const double scale = std::fabs(want) > 1 ? std::fabs(want) : 1;
  if (std::fabs(got - want) > 1e-13 * scale)
    return ::testing::AssertionFailure() << cell << " is not " << want;
  return ::testing::AssertionSuccess();
}

// ---- The fixture --------------------------------------------------------

class FormatsTest : public ::testing::Test {
 protected:
  void SetUp() override { pool_.restart(); }
  void TearDown() override {
    faulty_.disarm_all();
    if (data().handle != kNoHandle) {
      ADD_FAILURE() << "the data file was left open";
      close_data_file(data(), CloseKeys::keep);
    }
    EXPECT_EQ(faulty_.open_handles(), 0) << "file handles left open";
    pool_.expect_all_returned();
    pool().fail_allocation_after(0);
  }
  std::string path(const std::string& name) const { return dir_.file(name); }
  DataFile& data() { return data_; }

  // Writes the data file and opens it as the export's input.
  void open_input(const test::TolvaneFile& fixture, const std::string& name = "IN.DAT") {
    test::write_tolvane(path(name), fixture);
    data().name = name;
    data().owner_id.clear();
    ASSERT_EQ(open_data_file(data(), OpenKeys::skip), status_ok);
  }
  // Runs converter on the fixture's data file for the file at name, through
  // the fixture's file system with its settings, telling progress; what it
  // knows of a failure is left in failure. The result as a number, for the
  // codes of the formats.
  int convert(ConvertFunction converter, std::string_view name,
              Progress& progress = no_progress()) {
    ConversionContext ctx{.data = data(),
                          .files = faulty_,
                          .progress = progress,
                          .settings = settings,
                          .threads = threads,
                          .path = name};
    const ConvertResult result = converter(ctx);
    failure = ctx.failure;
    return static_cast<int>(result);
  }

  // Imports the file name with reader into OUT.DAT, telling progress. On
  // success the data file stays open, is closed here and laid out into table;
  // a failed import must have closed it.
  int import_into_table(ConvertFunction reader, const std::string& name,
                        Progress& progress = no_progress()) {
    data().name = "OUT.DAT";
    table = RawTable{};
    const int result = convert(reader, name, progress);
    if (result == import_ok) {
      EXPECT_NE(data().handle, kNoHandle) << "the data file stays open";
      EXPECT_EQ(close_data_file(data(), CloseKeys::keep), 0);
      table = read_raw_table(path("OUT.DAT"));
    } else {
      EXPECT_EQ(data().handle, kNoHandle) << "closed after a failure";
    }
    return result;
  }

  RawTable table;
  FormatSettings settings;               // handed to every conversion
  unsigned threads = processor_count();  // the worker threads handed to every conversion
  ConvertFailure failure;                // left by the last one

  test::TempDir dir_;
  test::ChangeDir cd_{dir_.path()};
  FaultyFileSystem faulty_{host_file_system()};
  // The data file the conversions read or build, its files reached through
  // faulty_ as the foreign files are.
  DataFile data_{faulty_};
  test::PoolWatch pool_;
};

}  // namespace tolx::formats_test
