// dBase II and dBase III export of data files laid out by the independent
// fixture writer: byte-exact tables for the layout rules, the caps and the
// value texts, every failure path, and the tables read back by third-party
// readers.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "datafile/data_file.h"
#include "dbase_fixture.h"
#include "formats/converters.h"
#include "platform/file_system.h"
#include "runtime/pool.h"
#include "support/faulty_file_system.h"
#include "support/recording_progress.h"
#include "support/test_support.h"
#include "support/tolvane_builder.h"

namespace tolx {
namespace {

using test::TolvaneField;
using test::TolvaneFile;
using test::TolvaneRecord;

// 15 March 2024: dBase III date bytes 124, 3, 15; dBase II 3, 15, 124.
constexpr LocalDateTime kExportDay{2024, 3, 15};

// One expected dBase field.
struct DbField {
  // The name as the table is to hold it, so already cut to ten characters and, for dBase III, with
  // its colon turned into an underscore.
  std::string name;
  char letter;
  int width;
  // Ten for the REAL and DECIMAL columns of these tests, zero for the whole-number and character
  // ones.
  int decimals;
};

// Writes the characters alone, with no terminator: the callers pass a zero-filled buffer, and the
// bytes not touched serve as the NUL padding. A name slot is 11 bytes and the type letter follows
// it, so a name of at most ten characters leaves a closing NUL.
void put_name(std::vector<std::uint8_t>& out, std::size_t at, const std::string& name) {
  for (std::size_t i = 0; i < name.size(); ++i) out[at + i] = static_cast<std::uint8_t>(name[i]);
}

// A dBase III table laid out from its parts; records are the whole record
// texts, deletion flag first.
std::vector<std::uint8_t> dbase3_table(const std::vector<DbField>& fields,
                                       const std::vector<std::string>& records) {
  // A 32-byte prefix, 32 bytes for each field and one closing byte. Ten fields give 32 + 320 + 1 =
  // 353, which is also where the first record starts.
  const std::size_t header_length = 32 + 32 * fields.size() + 1;
  // Starts at 1 for the deletion flag. The ten columns of the mixed file add 107, so each of its
  // records is 108 bytes.
  std::size_t record_length = 1;
  for (const DbField& f : fields) record_length += static_cast<std::size_t>(f.width);
  // Everything not set below stays zero, so the comparison with an exported table also demands
  // zeros in the bytes that have no value here.
  std::vector<std::uint8_t> out(header_length, 0);
  out[0] = 3;
  // These three bytes are fixed to kExportDay, so the result matches only an export made under a
  // clock set to that day.
  out[1] = 124;
  out[2] = 3;
  out[3] = 15;
  // The count goes low byte first. Its fourth byte, out[7], is left zero, which is enough below
  // 16777216 records.
  out[4] = static_cast<std::uint8_t>(records.size());
  out[5] = static_cast<std::uint8_t>(records.size() >> 8);
  out[6] = static_cast<std::uint8_t>(records.size() >> 16);
  out[8] = static_cast<std::uint8_t>(header_length);
  out[9] = static_cast<std::uint8_t>(header_length >> 8);
  out[10] = static_cast<std::uint8_t>(record_length);
  out[11] = static_cast<std::uint8_t>(record_length >> 8);
  out[29] = 0x01;  // the language driver of code page 437, the data files' own
  for (std::size_t i = 0; i < fields.size(); ++i) {
    put_name(out, 32 + 32 * i, fields[i].name);
    out[32 + 32 * i + 11] = static_cast<std::uint8_t>(fields[i].letter);
    out[32 + 32 * i + 16] = static_cast<std::uint8_t>(fields[i].width);
    out[32 + 32 * i + 17] = static_cast<std::uint8_t>(fields[i].decimals);
  }
  out[header_length - 1] = 0x0D;
  for (const std::string& r : records) {
    // A record text typed with the wrong width is told here by its own text, before it shifts
    // everything after it in the table. EXPECT is needed because the fatal ASSERT forms cannot be
    // used in a function that returns a value.
    EXPECT_EQ(r.size(), record_length) << r;
    out.insert(out.end(), r.begin(), r.end());
  }
  // The end byte follows the last record and is there without records too: a table of one field
  // and no records is 32 + 32 + 1 + 1 = 66 bytes.
  out.push_back(0x1A);
  return out;
}

// The dBase II counterpart differs in its fixed frame: the header is 8 + 32 * 16 + 1 = 521 bytes
// however few fields there are, so records start at offset 521. No end byte follows them.
std::vector<std::uint8_t> dbase2_table(const std::vector<DbField>& fields,
                                       const std::vector<std::string>& records) {
  std::size_t record_length = 1;
  for (const DbField& f : fields) record_length += static_cast<std::size_t>(f.width);
  std::vector<std::uint8_t> out(521, 0);
  out[0] = 2;
  // The count has just two bytes here, low byte first, which is why a dBase II table needs a cap
  // on its records.
  out[1] = static_cast<std::uint8_t>(records.size());
  out[2] = static_cast<std::uint8_t>(records.size() >> 8);
  out[3] = 3;
  out[4] = 15;
  out[5] = 124;
  out[6] = static_cast<std::uint8_t>(record_length);
  out[7] = static_cast<std::uint8_t>(record_length >> 8);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    put_name(out, 8 + 16 * i, fields[i].name);
    // Descriptors are 16 bytes: name at 0, letter at 11, width at 12, decimals at 15. Bytes 13 and
    // 14 stay zero.
    out[8 + 16 * i + 11] = static_cast<std::uint8_t>(fields[i].letter);
    out[8 + 16 * i + 12] = static_cast<std::uint8_t>(fields[i].width);
    out[8 + 16 * i + 15] = static_cast<std::uint8_t>(fields[i].decimals);
  }
  // The mark follows the last descriptor: with one field it is at 8 + 16 = 24. A full set of 32
  // descriptors ends at 8 + 512 = 520, so the mark is then the last byte of the header.
  if (fields.size() < 32)
    out[8 + 16 * fields.size()] = 0x0D;
  else
    out[520] = 0x0D;
  for (const std::string& r : records) {
    EXPECT_EQ(r.size(), record_length) << r;
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

// Right-aligned in width characters.
std::string right(const std::string& text, std::size_t width) {
  // The text must not be longer than width. The subtraction is unsigned, so a longer text would
  // ask for a huge string and throw instead of being cut.
  return std::string(width - text.size(), ' ') + text;
}
// Pads with blanks on the right, as character columns are filled. The same bound on the text's
// length holds as for right().
std::string left(const std::string& text, std::size_t width) {
  return text + std::string(width - text.size(), ' ');
}

// A file with every field type: a group with two members, an array, a
// picture, a field of an unknown type (which no dBase table carries: it is
// left out), prefixed labels.
TolvaneFile mixed_file() {
  TolvaneFile f;
  // The data bytes run to 61 and the record header takes five more. The other fixtures add the
  // same 5 to their data length.
  f.record_length = 66;
  // Each entry starts with type, label, offset and length. CUS:ADDR is a group over bytes 37 to
  // 50, the same bytes as its members STREET and ZIP, so it gives no column of its own. Twelve
  // entries therefore become ten columns once CUS:ODD is left out as well.
  f.fields = {
      {1, "CUS:ID", 0, 4, 0, 0, 0, 0},      {2, "CUS:BALANCE", 4, 8, 0, 0, 0, 0},
      {3, "CUS:NAME", 12, 12, 0, 0, 0, 0},  {4, "CUS:PHONE", 24, 10, 0, 0, 0, 1},
      {5, "CUS:AGE", 34, 1, 0, 0, 0, 0},    {6, "CUS:YEAR", 35, 2, 0, 0, 0, 0},
      {7, "CUS:ADDR", 37, 14, 0, 0, 0, 0},  {3, "CUS:STREET", 37, 10, 0, 0, 0, 0},
      {1, "CUS:ZIP", 47, 4, 0, 0, 0, 0},    {8, "CUS:AMOUNT", 51, 4, 3, 2, 0, 0},
      {6, "CUS:MONTHS", 55, 2, 0, 0, 1, 0}, {9, "CUS:ODD", 61, 0, 0, 0, 0, 0},
  };
  // CUS:PHONE refers to this picture by the 1 at the end of its entry. The expected column holds
  // the ten bare digits, without the picture's brackets and dash.
  f.pictures = {{"(###)###-####", std::nullopt}};
  // CUS:MONTHS refers to this array by the 1 before its last value. Three SHORT elements fill
  // bytes 55 to 60.
  f.arrays = {{1, 0, {3}, {}, std::nullopt}};
  auto row = [&](std::uint8_t status, std::int32_t id, double balance, const char* name,
                 const char* phone, std::uint8_t age, std::int16_t year, const char* street,
                 std::int32_t zip, const char* amount, std::int16_t month0) {
    TolvaneRecord r;
    r.status = status;
    test::put_long(r.data, 0, id);
    test::put_real(r.data, 4, balance);
    test::put_string(r.data, 12, 12, name);
    test::put_string(r.data, 24, 10, phone);
    test::put_byte(r.data, 34, age);
    test::put_short(r.data, 35, year);
    test::put_string(r.data, 37, 10, street);
    test::put_long(r.data, 47, zip);
    test::put_decimal(r.data, 51, 3, 2, amount);
    // The elements count up from month0, so an export that took an element other than the first
    // would show a different number.
    for (int m = 0; m < 3; ++m) test::put_short(r.data, 55 + 2 * m, month0 + m);
    f.records.push_back(r);
  };
  row(0x01, 42, 1234.5, "Smith", "5551234567", 7, -5, "Main St", 12345, "-123.45", 1);
  // Status 0x11 is the deleted record, expected with a flag of "*". The least LONG is written as a
  // difference because 2147483648 does not fit an int literal. Its text takes all 11 characters of
  // the column, so there is no room to spare.
  row(0x11, -2147483647 - 1, -0.25, "Jones", "5559876543", 255, 32767, "High St", 0, "0.5", 10);
  // 1e20 would need 21 digits in fixed notation and must come out as 1e+20. The empty strings must
  // become all-blank columns, and -32768 fills the six characters of a SHORT.
  row(0x01, 0, 1e20, "O'Brien", "", 0, -32768, "", -7, "999.99", -1);
  return f;
}

// These texts serve both formats, since the records are the same and only the header and the end
// byte differ. Each is 108 characters with its flag. The MONTHS column shows the first array
// element alone, and CUS:ODD has no place in them.
const std::vector<std::string> kMixedRecords3 = {
    " " + right("42", 11) + right("1234.5", 19) + left("Smith", 12) + "5551234567" + right("7", 3) +
        right("-5", 6) + left("Main St", 10) + right("12345", 11) + right("-123.45", 19) +
        right("1", 6),
    "*" + right("-2147483648", 11) + right("-0.25", 19) + left("Jones", 12) + "5559876543" +
        right("255", 3) + right("32767", 6) + left("High St", 10) + right("0", 11) +
        right("0.5", 19) + right("10", 6),
    " " + right("0", 11) + right("1e+20", 19) + left("O'Brien", 12) + left("", 10) + right("0", 3) +
        right("-32768", 6) + left("", 10) + right("-7", 11) + right("999.99", 19) + right("-1", 6),
};

// Each test opens a fixture, exports it and compares the bytes on disk. An export closes the data
// file whatever its outcome, so open_fixture has to be called again before the next one.
class DbaseExportTest : public formats_test::DbaseFixture {
 protected:
  DbaseExportTest() : DbaseFixture(clock_) {}
  // Writes the fixture as CUST.DAT and opens it as the program's data file.
  void open_fixture(const TolvaneFile& fixture, const std::string& owner = "") {
    test::write_tolvane(dir_.file("CUST.DAT"), fixture);
    DataFile& file = data_;
    file.name = "CUST.DAT";
    // Set on each call, so that an owner given for an earlier fixture does not stay with the next
    // file.
    file.owner_id = owner;
    // A failed ASSERT leaves this helper but not the test that called it, so the export that
    // follows may then fail as well. The message from here is the one to read first.
    ASSERT_EQ(open_data_file(file, OpenKeys::skip), status_ok);
  }
  ConvertResult export_as(bool dbase3, const std::string& name,
                          Progress& progress = no_progress()) {
    // Picks the exporter by flag, which lets one loop run a fixture through both formats.
    return convert(dbase3 ? export_dbase3 : export_dbase2, name, progress);
  }
  std::vector<std::uint8_t> bytes(const std::string& name) const {
    return test::read_bytes(dir_.file(name));
  }

  // Fixes the date that goes into the table header. With the host's own clock the byte-for-byte
  // comparisons would hold on one day only.
  FixedClockFileSystem clock_{host_file_system(), kExportDay};
};

TEST_F(DbaseExportTest, MixedFileToDbase3ByteForByte) {
  open_fixture(mixed_file());
  ASSERT_EQ(convert(export_dbase3, "OUT.DBF"), ConvertResult::ok);
  EXPECT_EQ(data_.handle, kNoHandle) << "the data file is closed after the export";
  EXPECT_EQ(companion_, "CP437") << "the .CPG text names the data file's code page";
  // The colon of a label becomes an underscore and the name is cut to ten characters: CUS:BALANCE
  // gives CUS_BALANC. Numeric widths come from the type, such as 11 for a LONG and 19 for REAL and
  // DECIMAL, while strings keep their own length.
  const std::vector<DbField> fields = {
      {"CUS_ID", 'N', 11, 0},     {"CUS_BALANC", 'N', 19, 10}, {"CUS_NAME", 'C', 12, 0},
      {"CUS_PHONE", 'C', 10, 0},  {"CUS_AGE", 'N', 3, 0},      {"CUS_YEAR", 'N', 6, 0},
      {"CUS_STREET", 'C', 10, 0}, {"CUS_ZIP", 'N', 11, 0},     {"CUS_AMOUNT", 'N', 19, 10},
      {"CUS_MONTHS", 'N', 6, 0},
  };
  EXPECT_EQ(bytes("OUT.DBF"), dbase3_table(fields, kMixedRecords3));
}

TEST_F(DbaseExportTest, MixedFileToDbase2KeepsColonsAndByteForByte) {
  open_fixture(mixed_file());
  ASSERT_EQ(convert(export_dbase2, "OUT.DBF"), ConvertResult::ok);
  EXPECT_EQ(data_.handle, kNoHandle);
  EXPECT_EQ(companion_, "") << "a dBase II table has no .CPG file";
  const std::vector<DbField> fields = {
      {"CUS:ID", 'N', 11, 0},     {"CUS:BALANC", 'N', 19, 10}, {"CUS:NAME", 'C', 12, 0},
      {"CUS:PHONE", 'C', 10, 0},  {"CUS:AGE", 'N', 3, 0},      {"CUS:YEAR", 'N', 6, 0},
      {"CUS:STREET", 'C', 10, 0}, {"CUS:ZIP", 'N', 11, 0},     {"CUS:AMOUNT", 'N', 19, 10},
      {"CUS:MONTHS", 'N', 6, 0},
  };
  EXPECT_EQ(bytes("OUT.DBF"), dbase2_table(fields, kMixedRecords3));
}

TEST_F(DbaseExportTest, EncryptedFileExportsPlainValues) {
  TolvaneFile f = mixed_file();
  f.flags = 0x02 | 0x04;
  f.owner_id = "SECRET OWNER";
  open_fixture(f, "SECRET OWNER");
  ASSERT_EQ(convert(export_dbase3, "OUT.DBF"), ConvertResult::ok);
  const std::vector<std::uint8_t> out = bytes("OUT.DBF");
  const std::size_t header_length = 32 + 32 * 10 + 1;
  // Guards the iterators below, which would run past the end of a table that is too short.
  ASSERT_GT(out.size(), header_length + kMixedRecords3[0].size());
  // The first record must read exactly as it does from the unencrypted file, so that an export of
  // undeciphered bytes cannot pass.
  EXPECT_EQ(std::string(out.begin() + header_length,
                        out.begin() + header_length + kMixedRecords3[0].size()),
            kMixedRecords3[0]);
}

TEST_F(DbaseExportTest, HeaderOnlyTables) {
  for (bool dbase3 : {false, true}) {
    SCOPED_TRACE(dbase3 ? "dBase III" : "dBase II");
    TolvaneFile f;
    f.record_length = 9;
    f.fields = {{1, "N", 0, 4, 0, 0, 0, 0}};
    open_fixture(f);
    ASSERT_EQ(export_as(dbase3, "EMPTY.DBF"), ConvertResult::ok);
    const std::vector<DbField> fields = {{"N", 'N', 11, 0}};
    const auto expected = dbase3 ? dbase3_table(fields, {}) : dbase2_table(fields, {});
    EXPECT_EQ(bytes("EMPTY.DBF"), expected);
    // The sizes are also spelled out as numbers, apart from the table helpers, so a slip in a
    // helper's frame does not go unseen.
    EXPECT_EQ(bytes("EMPTY.DBF").size(), dbase3 ? 32u + 32u + 1u + 1u : 521u);
  }
}

// n BYTE fields (a GROUP among them) named F1..Fn, one record.
TolvaneFile many_fields(int n = 33) {
  TolvaneFile f;
  // One data byte for each BYTE field, after the five bytes of the record header.
  f.record_length = static_cast<std::uint16_t>(5 + n);
  // The group lies over all the bytes of the fields that follow. It must not use up one of the
  // columns, or the limit would be reached one field too soon.
  f.fields.push_back({7, "ALL", 0, static_cast<std::uint16_t>(n), 0, 0, 0, 0});
  TolvaneRecord r;
  for (int i = 0; i < n; ++i) {
    f.fields.push_back({5, "F" + std::to_string(i + 1), static_cast<std::uint16_t>(i), 1});
    // Each field holds its own number, F1 the 1 and F33 the 33, so a dropped or shifted column
    // shows in the record. The byte holds these numbers up to n = 255.
    test::put_byte(r.data, static_cast<std::size_t>(i), static_cast<std::uint8_t>(i + 1));
  }
  f.records.push_back(r);
  return f;
}

TEST_F(DbaseExportTest, ThirtyThreeFieldsGiveThirtyTwoInDbase2AndAllInDbase3) {
  for (bool dbase3 : {false, true}) {
    SCOPED_TRACE(dbase3 ? "dBase III" : "dBase II");
    open_fixture(many_fields());
    ASSERT_EQ(export_as(dbase3, "MANY.DBF"), ConvertResult::ok);
    // The group ALL is not among the 33, so dBase II loses just F33, the last one.
    const std::size_t kept = dbase3 ? 33 : 32;
    std::vector<DbField> fields;
    std::string record = " ";
    for (std::size_t i = 0; i < kept; ++i) {
      fields.push_back({"F" + std::to_string(i + 1), 'N', 3, 0});
      record += right(std::to_string(i + 1), 3);
    }
    const auto expected = dbase3 ? dbase3_table(fields, {record}) : dbase2_table(fields, {record});
    const auto out = bytes("MANY.DBF");
    EXPECT_EQ(out, expected);
    if (!dbase3) {
      ASSERT_GT(out.size(), 520u);
      EXPECT_EQ(out[520], 0x0D);
    }
  }
}

TEST_F(DbaseExportTest, LongStringsAreCutTo254) {
  TolvaneFile f;
  f.record_length = 5 + 300;
  f.fields = {{3, "TEXT", 0, 300, 0, 0, 0, 0}};
  std::string text;
  // A running alphabet rather than one letter, so that the comparison also shows where the text
  // was taken from: the last character kept, at index 253, is 'T'.
  for (int i = 0; i < 300; ++i) text += static_cast<char>('A' + i % 26);
  TolvaneRecord r;
  test::put_string(r.data, 0, 300, text);
  f.records = {r};
  for (bool dbase3 : {false, true}) {
    SCOPED_TRACE(dbase3 ? "dBase III" : "dBase II");
    open_fixture(f);
    ASSERT_EQ(export_as(dbase3, "LONG.DBF"), ConvertResult::ok);
    const std::vector<DbField> fields = {{"TEXT", 'C', 254, 0}};
    const std::string record = " " + text.substr(0, 254);
    EXPECT_EQ(bytes("LONG.DBF"),
              dbase3 ? dbase3_table(fields, {record}) : dbase2_table(fields, {record}));
  }
}

// 1 + 3 x 254 = 763; a fourth C field of 238 would make 1001 in dBase II.
TolvaneFile thousand_bytes() {
  TolvaneFile f;
  // The data bytes are 3 * 254 + 238 = 1000 of text and 4 for the LONG, after the five of the
  // record header.
  f.record_length = 5 + 3 * 254 + 238 + 4;
  f.fields = {{3, "A", 0, 254},
              {3, "B", 254, 254},
              {3, "C", 508, 254},
              {3, "D", 762, 238},
              {1, "E", 1000, 4}};
  TolvaneRecord r;
  // The string call is given all 1004 bytes, the last four included, so the LONG has to be put
  // after it to keep its value.
  test::put_string(r.data, 0, 1004, std::string(1000, 'x'));
  test::put_long(r.data, 1000, 5);
  f.records = {r};
  return f;
}

TEST_F(DbaseExportTest, Dbase2StopsBeforeTheFieldThatPassesAThousandBytes) {
  // The fourth field and the LONG after it (which alone would fit) are
  // dropped. dBase III keeps all.
  const TolvaneFile f = thousand_bytes();
  open_fixture(f);
  ASSERT_EQ(convert(export_dbase2, "CAP.DBF"), ConvertResult::ok);
  const std::vector<DbField> fields = {{"A", 'C', 254, 0}, {"B", 'C', 254, 0}, {"C", 'C', 254, 0}};
  // The three kept columns make 1 + 762 = 763 bytes. Adding E would give only 774, so its absence
  // proves that the export stops at the first field that does not fit and does not look for
  // smaller ones behind it.
  EXPECT_EQ(bytes("CAP.DBF"), dbase2_table(fields, {" " + std::string(762, 'x')}));

  open_fixture(f);
  ASSERT_EQ(convert(export_dbase3, "CAP3.DBF"), ConvertResult::ok);
  const std::vector<DbField> all = {{"A", 'C', 254, 0},
                                    {"B", 'C', 254, 0},
                                    {"C", 'C', 254, 0},
                                    {"D", 'C', 238, 0},
                                    {"E", 'N', 11, 0}};
  // This record is 1 + 1000 + 11 = 1012 bytes, which shows that the thousand-byte cap belongs to
  // dBase II alone.
  EXPECT_EQ(bytes("CAP3.DBF"), dbase3_table(all, {" " + std::string(1000, 'x') + right("5", 11)}));
}

TEST_F(DbaseExportTest, Dbase2WritesAtMost65534Records) {
  TolvaneFile f;
  f.record_length = 6;
  f.fields = {{5, "B", 0, 1}};
  // The count 65536 has zeros in its low two bytes, so without a cap the two-byte count in the
  // header would read as an empty table.
  f.records.resize(65536);
  for (std::size_t i = 0; i < f.records.size(); ++i) test::put_byte(f.records[i].data, 0, 9);
  open_fixture(f);
  ASSERT_EQ(convert(export_dbase2, "BIG.DBF"), ConvertResult::ok);
  const auto out = bytes("BIG.DBF");
  // A record is four bytes, the flag and a three-character number. The size and the count in the
  // header must both follow the cap, or readers would find them at odds.
  ASSERT_EQ(out.size(), 521u + 65534u * 4u);
  EXPECT_EQ(out[1] | (out[2] << 8), 65534);
  EXPECT_EQ(std::string(out.end() - 4, out.end()), "   9");
}

TEST_F(DbaseExportTest, RealsWiderThanTheFieldAreRoundedNeverCut) {
  struct Case {
    double value;
    const char* text;  // right-aligned in 19 characters
  };
  // The first value has 14 digits and would take 20 characters, one too many, so it loses its last
  // digit and keeps its exponent. Cutting the text at 19 would have turned e-05 into e-0. The last
  // two are short enough to stand as they are once held to 14 digits.
  const Case cases[] = {
      {-1.2345678901234e-05, "-1.234567890123e-05"},
      {-0.00012345678901234, "-0.0001234567890123"},
      {123456789012.345, "123456789012.35"},
      {-1.25e-300, "-1.25e-300"},
  };
  TolvaneFile f;
  f.record_length = 13;
  f.fields = {{2, "R", 0, 8}};
  for (const Case& c : cases) {
    TolvaneRecord r;
    test::put_real(r.data, 0, c.value);
    f.records.push_back(r);
  }
  open_fixture(f);
  ASSERT_EQ(convert(export_dbase3, "REAL.DBF"), ConvertResult::ok);
  const auto out = bytes("REAL.DBF");
  const std::size_t start = 32 + 32 + 1;
  // Each record is the flag and 19 characters, and the one byte more at the end is the end byte.
  ASSERT_EQ(out.size(), start + 20 * std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].text);
    const std::string record(out.begin() + static_cast<long>(start + 20 * i),
                             out.begin() + static_cast<long>(start + 20 * (i + 1)));
    EXPECT_EQ(record, " " + right(cases[i].text, 19));
    // Skips the deletion flag; strtod passes over the blanks of the alignment by itself.
    const double back = std::strtod(record.c_str() + 1, nullptr);
    // The tolerance is relative because the values span hundreds of powers of ten. Dropping the
    // last digit of 1.2345678901234 is an error of about 3e-13 of the value, inside the 1e-12
    // allowed.
    EXPECT_NEAR(back, cases[i].value, std::abs(cases[i].value) * 1e-12);
  }
}

// ---- Failures ----------------------------------------------------------

TEST_F(DbaseExportTest, EveryFailureGivesItsCauseClosesTheDataFileAndLeavesThePartialOutput) {
  struct Case {
    const char* name;
    FsOp op;
    // Which of the matching operations on OUT.DBF fails, counted from 1.
    int countdown;
    std::size_t left_size;  // bytes of OUT.DBF left on disk; npos: no file
  };
  // 353 bytes of header and 108 for each record, so the cases below expect 353, 677 and 678 bytes.
  // A failed close leaves the complete table on disk and must still be told as an error.
  const std::size_t header = 32 + 32 * 10 + 1;
  const std::size_t record = kMixedRecords3[0].size();
  // Writes: 1 header, 2 the three records (one block), 3 the end byte;
  // every write goes to the output's buffer, so what is left is what the
  // earlier writes gave.
  const Case cases[] = {
      {"create", FsOp::create, 1, std::string::npos},
      {"header write", FsOp::write, 1, 0},
      {"record write", FsOp::write, 2, header},
      {"end byte write", FsOp::write, 3, header + 3 * record},
      {"close of the output", FsOp::close, 1, header + 3 * record + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_tolvane(dir_.file("CUST.DAT"), mixed_file());
    // Each case starts without the table, so that the size or absence checked at the end is this
    // case's own doing and not left over from the one before.
    std::remove(dir_.file("OUT.DBF").c_str());
    FaultyFileSystem faulty(clock_);
    // The data file's reads go through faulty too, back to clock_ at the end.
    struct Rebind {
      DataFile& data;
      FileSystem& files;
      // Declared after faulty and so destroyed before it, also when an ASSERT leaves the loop
      // early. The data file would otherwise stay bound to a file system that no longer exists.
      ~Rebind() { data.bind(files); }
    } rebind{data_, clock_};
    data_.bind(faulty);
    DataFile& file = data_;
    file.name = "CUST.DAT";
    ASSERT_EQ(open_data_file(file, OpenKeys::skip), status_ok);
    // Armed only after the data file is open, and for OUT.DBF alone, so that reads and closes of
    // CUST.DAT do not use up the countdown.
    faulty.arm(c.op, c.countdown, fs_disk_full, false, "OUT.DBF");
    EXPECT_EQ(convert_through(faulty, export_dbase3, "OUT.DBF"), ConvertResult::write_error);
    // Shows that the fault was really met, and met once: an error from some other cause would
    // leave this at zero.
    EXPECT_EQ(faulty.total_hits(), 1);
    EXPECT_EQ(file.handle, kNoHandle);
    EXPECT_EQ(faulty.open_handles(), 0) << "a handle was left open";
    if (c.left_size == std::string::npos)
      EXPECT_FALSE(test::exists(dir_.file("OUT.DBF")));
    else
      EXPECT_EQ(bytes("OUT.DBF").size(), c.left_size);
  }
}

// The table is created and written through the file system the export is
// handed, whatever the program's own one is: a write that fails there fails
// the export, and the table's header is dated by its clock.
TEST_F(DbaseExportTest, TheTableIsWrittenThroughTheFileSystemHandedIn) {
  // A day that differs from kExportDay in year, month and day, so a header dated by the program's
  // own clock would fail each of the three byte checks.
  FixedClockFileSystem other_day(host_file_system(), LocalDateTime{2001, 2, 3, 4, 5, 6, 0});
  FaultyFileSystem faulty(other_day);
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "a failing write" : "the other clock");
    open_fixture(mixed_file());
    faulty.disarm_all();
    if (fail) faulty.arm(FsOp::write, 1, fs_disk_full, false, "HANDED.DBF");
    EXPECT_EQ(convert_through(faulty, export_dbase3, "HANDED.DBF"),
              fail ? ConvertResult::write_error : ConvertResult::ok);
    EXPECT_EQ(faulty.total_hits(), fail ? 1 : 0);
    EXPECT_EQ(faulty.open_handles(), 0) << "a handle was left open";
    // The failing write is the first, the header itself, so there are no date bytes to look at.
    if (fail) continue;
    const std::vector<std::uint8_t> out = bytes("HANDED.DBF");
    ASSERT_GT(out.size(), 4u);
    EXPECT_EQ(out[1], 101);  // 2001
    EXPECT_EQ(out[2], 2);
    EXPECT_EQ(out[3], 3);
  }
}

TEST_F(DbaseExportTest, MissingRecordsAndInconsistentFieldsFail) {
  struct Case {
    const char* name;
    TolvaneFile file;
  };
  TolvaneFile short_records = mixed_file();
  short_records.record_count = 5;  // two more than the file holds
  TolvaneFile narrow_long = mixed_file();
  narrow_long.fields[0].length = 2;  // a LONG in two bytes
  TolvaneFile narrow_decimal = mixed_file();
  // Index 9 is CUS:AMOUNT. Five digits and the sign nibble are six nibbles, hence three bytes.
  narrow_decimal.fields[9].length = 2;  // DECIMAL(5,2) needs three
  const Case cases[] = {{"records missing", short_records},
                        {"LONG of two bytes", narrow_long},
                        {"DECIMAL too short", narrow_decimal}};
  for (const Case& c : cases) {
    for (bool dbase3 : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (dbase3 ? " III" : " II"));
      open_fixture(c.file);
      // Opening succeeds on these files, as open_fixture checks, so it falls to the export to find
      // the fault. It must answer with a read error, not a write error, and still close the data
      // file.
      EXPECT_EQ(export_as(dbase3, "BAD.DBF"), ConvertResult::read_error);
      EXPECT_EQ(data_.handle, kNoHandle);
    }
  }
}

TEST_F(DbaseExportTest, NoMemoryForTheBuffersIsToldAsSuch) {
  // The countdown picks which allocation fails, so both the first and the second one made during
  // the export are tried.
  for (int countdown : {1, 2}) {
    SCOPED_TRACE(countdown);
    open_fixture(mixed_file());
    pool().fail_allocation_after(countdown);
    EXPECT_EQ(convert(export_dbase3, "MEM.DBF"), ConvertResult::no_memory);
    // Turned off again before anything else runs, so that the failure stays within this one
    // export.
    pool().fail_allocation_after(0);
    EXPECT_EQ(data_.handle, kNoHandle);
    // The header is written before the buffers are taken, so it is all that remains: 353 bytes and
    // no record.
    EXPECT_EQ(bytes("MEM.DBF").size(), 32u + 32u * 10u + 1u) << "the header stays on disk";
  }
}

// ---- Third-party readers -----------------------------------------------

// A field of a type dBase cannot carry is left out, not written as a
// descriptor of no type and no width, which readers refuse.
TEST_F(DbaseExportTest, DbfreadOpensATableWithATypeLeftOut) {
  const std::string python = test::python_with("dbfread");
  TOLX_REQUIRE_TOOL(!python.empty(), "dbfread");
  open_fixture(mixed_file());
  ASSERT_EQ(convert(export_dbase3, "ODD.DBF"), ConvertResult::ok);
  test::write_text(dir_.file("read.py"),
                   "import dbfread\n"
                   "t = dbfread.DBF('ODD.DBF', load=True)\n"
                   "print(' '.join(f.name for f in t.fields))\n"
                   "print(len(t.records), len(t.deleted))\n"
                   "print(t.records[0]['CUS_NAME'], t.records[0]['CUS_MONTHS'])\n");
  // The script names the table without a path, so it has to run in the test's own directory.
  const auto run = test::run_shell(python + " read.py", dir_.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The reader keeps deleted records in a list apart, so the three records show as 2 and 1. MONTHS
  // reads 1, the first element of the first row.
  EXPECT_EQ(run.out,
            "CUS_ID CUS_BALANC CUS_NAME CUS_PHONE CUS_AGE CUS_YEAR CUS_STREET CUS_ZIP "
            "CUS_AMOUNT CUS_MONTHS\n"
            "2 1\n"
            "Smith 1\n");
}

// Quotes a text for JSON. Only the quote and the backslash are escaped, which is enough while the
// fixture's names hold no control characters.
std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Without a precision, to_chars gives the shortest text that reads back as the same double, so the
// expectation loses nothing. That takes at most 24 characters. The value must be finite, since
// JSON has no infinity or NaN.
std::string json_number(double value) {
  char text[40];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// Rows of varied values for the readers, with deleted records between them.
TolvaneFile reader_file() {
  TolvaneFile f;
  f.record_length = 5 + 4 + 8 + 20 + 1 + 2 + 4 + 8;
  f.fields = {{1, "CUS:ID", 0, 4},   {2, "CUS:BALANCE", 4, 8}, {3, "CUS:NAME", 12, 20},
              {5, "CUS:AGE", 32, 1}, {6, "CUS:YEAR", 33, 2},   {8, "CUS:AMOUNT", 35, 4, 3, 2},
              {2, "CUS:RATE", 39, 8}};
  const char* names[] = {"Smith & Sons", "O'Brien", "Quote \"Q\"", "", "Zed"};
  const double reals[] = {0, -1.5, 3.14159265358979, 1e20, -2.5e-7, 123456789.125};
  for (int i = 0; i < 40; ++i) {
    TolvaneRecord r;
    // Marks records 3, 10, 17, 24, 31 and 38 as deleted, six of the forty, spread among the live
    // ones.
    r.status = i % 7 == 3 ? 0x11 : 0x01;
    test::put_long(r.data, 0, (i % 2 ? -1 : 1) * i * 104729);
    test::put_real(r.data, 4, reals[i % 6] * (i + 1));
    test::put_string(r.data, 12, 20, names[i % 5]);
    test::put_byte(r.data, 32, static_cast<std::uint8_t>(i * 37 % 256));
    // Runs from -20000 to 18883, so both signs occur and the value stays within a SHORT.
    test::put_short(r.data, 33, static_cast<std::int16_t>(i * 997 - 20000));
    // Record 1 gives "-13.17": 13 before the point, then the digits 1 and 7. The whole part
    // reaches 507 at most and so fits the three digits of DECIMAL(5,2).
    const std::string amount = (i % 3 ? "-" : "") + std::to_string(i * 13 % 1000) + "." +
                               std::to_string(i % 10) + std::to_string(i * 7 % 10);
    test::put_decimal(r.data, 35, 3, 2, amount);
    // Starts three places further in the list than BALANCE, so the two REAL columns hold different
    // values in a row and a mix-up of them is seen.
    test::put_real(r.data, 39, reals[(i + 3) % 6]);
    f.records.push_back(r);
  }
  return f;
}

// The expectations of dbase_check.py for reader_file() as dBase III.
std::string reader_expectations(const TolvaneFile& f) {
  std::string json =
      "{\"fields\": ["
      "{\"name\": \"CUS_ID\", \"type\": \"N\", \"width\": 11, \"decimals\": 0},"
      "{\"name\": \"CUS_BALANC\", \"type\": \"N\", \"width\": 19, \"decimals\": 10},"
      "{\"name\": \"CUS_NAME\", \"type\": \"C\", \"width\": 20, \"decimals\": 0},"
      "{\"name\": \"CUS_AGE\", \"type\": \"N\", \"width\": 3, \"decimals\": 0},"
      "{\"name\": \"CUS_YEAR\", \"type\": \"N\", \"width\": 6, \"decimals\": 0},"
      "{\"name\": \"CUS_AMOUNT\", \"type\": \"N\", \"width\": 19, \"decimals\": 10},"
      "{\"name\": \"CUS_RATE\", \"type\": \"N\", \"width\": 19, \"decimals\": 10}],"
      "\"records\": [";
  for (std::size_t i = 0; i < f.records.size(); ++i) {
    const std::vector<std::uint8_t>& d = f.records[i].data;
    // Low byte first. The top byte is made unsigned before the shift, so that a negative LONG does
    // not shift into the sign of an int.
    auto i32 = [&](std::size_t at) {
      return static_cast<std::int32_t>(d[at] | d[at + 1] << 8 | d[at + 2] << 16 |
                                       static_cast<std::uint32_t>(d[at + 3]) << 24);
    };
    // Gathers the eight bytes from the highest down and takes the resulting bits as a double, with
    // no conversion of the number.
    auto f64 = [&](std::size_t at) {
      std::uint64_t bits = 0;
      for (int b = 7; b >= 0; --b) bits = bits << 8 | d[at + static_cast<std::size_t>(b)];
      return std::bit_cast<double>(bits);
    };
    // DECIMAL(5,2) with three integer digits: sign nibble, then 5 digits.
    const int nib[] = {d[35] & 0xF, d[36] >> 4, d[36] & 0xF, d[37] >> 4, d[37] & 0xF};
    double amount = nib[0] * 100 + nib[1] * 10 + nib[2] + nib[3] / 10.0 + nib[4] / 100.0;
    // The sign is the top bit of the first byte; the low nibble of that same byte is already the
    // first digit, so the two are masked apart.
    if (d[35] & 0x80) amount = -amount;
    std::string name(d.begin() + 12, d.begin() + 32);
    if (i) json += ",";
    // Tests the deleted bit alone, because live and deleted records share the 0x01 in their
    // status.
    json += std::string("{\"deleted\": ") + (f.records[i].status & 0x10 ? "true" : "false") +
            ", \"values\": [" + std::to_string(i32(0)) + "," + json_number(f64(4)) + "," +
            json_text(name) + "," + std::to_string(d[32]) + "," +
            std::to_string(static_cast<std::int16_t>(d[33] | d[34] << 8)) + "," +
            json_number(amount) + "," + json_number(f64(39)) + "]}";
  }
  return json + "]}";
}

TEST_F(DbaseExportTest, ThirdPartyReadersAgreeWithTheDataFileOnEveryValue) {
  const std::string checker = test::source_dir() + "/tests/tools/dbase_check.py";
  // The same object gives both the expectations and the data file, so the two cannot drift apart.
  const TolvaneFile f = reader_file();
  test::write_text(dir_.file("expect.json"), reader_expectations(f));
  open_fixture(f);
  ASSERT_EQ(convert(export_dbase3, "READ.DBF"), ConvertResult::ok);
  struct Reader {
    const char* name;
    const char* modules;
  };
  // The first name tells the checker which reader to use; the second is the module that the Python
  // chosen must be able to import.
  for (const Reader& reader : {Reader{"dbfread", "dbfread"}, Reader{"ogr", "osgeo.ogr"}}) {
    SCOPED_TRACE(reader.name);
    const std::string python = test::python_with(reader.modules);
    TOLX_REQUIRE_TOOL(!python.empty(), reader.modules);
    const auto run = test::run_shell(
        python + " " + checker + " " + reader.name + " READ.DBF expect.json", dir_.path());
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  }
}

TEST_F(DbaseExportTest, OgrinfoListsTheExportedTable) {
  TOLX_REQUIRE_TOOL(test::have_program("ogrinfo"), "ogrinfo");
  open_fixture(reader_file());
  ASSERT_EQ(convert(export_dbase3, "LIST.DBF"), ConvertResult::ok);
  // Opens read-only, takes all layers and prints the summary without the records, which is why
  // only the count and the column types are checked below.
  const auto run = test::run_shell("ogrinfo -ro -al -so LIST.DBF", dir_.path());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The summary counts every record slot, the six deleted ones included.
  EXPECT_NE(run.out.find("Feature Count: 40"), std::string::npos) << run.out;
  // The reader derives its types from letter, width and decimals: N without decimals is an
  // integer, N with ten decimals a real.
  EXPECT_NE(run.out.find("CUS_ID: Integer64 (11.0)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("CUS_AMOUNT: Real (19.10)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("CUS_NAME: String (20.0)"), std::string::npos) << run.out;
}

// ---- Cuts --------------------------------------------------------------

using test::CutTally;

// A STRING(300) whose records hold text past 254 bytes, blanks there, and
// NUL bytes there: only the first is a cut.
TolvaneFile long_strings() {
  TolvaneFile f;
  f.record_length = 5 + 300;
  f.fields = {{3, "DOC:TEXT", 0, 300}};
  TolvaneRecord cut;
  // One character past the limit, the smallest loss there can be. The record of 254 characters
  // below is its counterpart on the other side of the limit.
  test::put_string(cut.data, 0, 300, std::string(255, 'a'));
  TolvaneRecord blank;
  test::put_string(blank.data, 0, 300, std::string(254, 'b'));
  TolvaneRecord nul;
  // Filled by hand with zeros, so that the bytes after the text are NUL and not blanks.
  nul.data.assign(300, 0);
  for (std::size_t i = 0; i < 254; ++i) nul.data[i] = 'c';
  // The first record loses nothing, and the cut one stands twice, so the count must be of records
  // that lost text and not of all records or of fields.
  f.records = {blank, cut, nul, cut};
  return f;
}

// REAL values whose 14-digit text is wider than 19 characters, and ones
// that fit (1e20, and 14 digits in fixed notation).
TolvaneFile wide_reals() {
  TolvaneFile f;
  f.record_length = 5 + 8 + 4;
  f.fields = {{2, "R", 0, 8}, {8, "AMOUNT", 8, 4, 3, 2}};
  // Only the second and fourth values lose a digit, each needing 20 characters. The DECIMAL beside
  // them fits in all five records and must add nothing to the count.
  for (double v : {1e20, -1.2345678901234e-05, 123456789012.345, -0.00012345678901234, 1.5}) {
    TolvaneRecord r;
    test::put_real(r.data, 0, v);
    test::put_decimal(r.data, 8, 3, 2, "-999.99");
    f.records.push_back(r);
  }
  return f;
}

// Every kind of cut the dBase export makes, each where it happens: what is
// counted once per field, once per record, and nothing where nothing is lost.
TEST_F(DbaseExportTest, EveryCutIsReportedWithItsCountAndFirstPlace) {
  using K = CutKind;
  TolvaneFile many_records;
  many_records.record_length = 6;
  many_records.fields = {{5, "B", 0, 1}};
  many_records.records.resize(65536);
  TolvaneFile other_types = reader_file();
  // Types 0 and 12 are two more that have no dBase letter. They come after the seven good fields
  // and are counted as two, with the first one named.
  other_types.fields.push_back({0, "X:NONE", 0, 0});
  other_types.fields.push_back({12, "X:TWELVE", 0, 4});
  struct Case {
    const char* name;
    TolvaneFile file;
    bool dbase3;
    std::vector<CutTally> cuts;
  };
  // The place is the first thing lost, by its label without the prefix: 130 fields against a limit
  // of 128 name F129 and count 2. For an array the count is of elements, two of three, and is not
  // multiplied by the file's three records.
  const std::vector<Case> cases = {
      {"nothing to cut, dBase II", reader_file(), false, {}},
      {"nothing to cut, dBase III", reader_file(), true, {}},
      {"33 fields in dBase II", many_fields(33), false, {{K::fields_beyond_limit, 1, "F33"}}},
      {"33 fields in dBase III", many_fields(33), true, {}},
      {"130 fields in dBase III", many_fields(130), true, {{K::fields_beyond_limit, 2, "F129"}}},
      {"past 1000 record bytes in dBase II",
       thousand_bytes(),
       false,
       {{K::fields_beyond_limit, 2, "D"}}},
      {"65536 records in dBase II",
       many_records,
       false,
       {{K::records_beyond_limit, 2, "record 65535"}}},
      {"65536 records in dBase III", many_records, true, {}},
      {"an array and a type of no dBase letter",
       mixed_file(),
       true,
       {{K::array_elements, 2, "MONTHS"}, {K::type_not_carried, 1, "ODD"}}},
      {"types 0 and 12 left out", other_types, false, {{K::type_not_carried, 2, "NONE"}}},
      {"text past 254 bytes", long_strings(), true, {{K::text_cut, 2, "TEXT"}}},
      {"reals wider than 19 characters", wide_reals(), true, {{K::fewer_digits, 2, "R"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_fixture(c.file);
    // A new recorder for each case, so that the tallies do not add up from one to the next.
    test::RecordingProgress progress;
    // A cut is reported through the progress object only; the export itself still ends as ok.
    ASSERT_EQ(export_as(c.dbase3, "CUT.DBF", progress), ConvertResult::ok);
    EXPECT_EQ(progress.tallies(), c.cuts);
  }
}

// Names equal in their first 10 characters get a number at their end, within
// the 10, that no other field has or keeps; the first keeps its name.
TEST_F(DbaseExportTest, EqualNamesAreMadeUniqueWithinTenCharacters) {
  struct Case {
    const char* name;
    std::vector<std::string> labels;
    bool dbase3;
    std::vector<std::string> names;
    std::vector<CutTally> cuts;
  };
  std::vector<std::string> twelve(12, "ABCDEFGHIJKLM");
  // The number takes the place of the last characters, so a second digit costs one letter more:
  // ABCDEFGHI9 is followed by ABCDEFGH10.
  std::vector<std::string> twelve_names = {"ABCDEFGHIJ", "ABCDEFGHI1", "ABCDEFGHI2", "ABCDEFGHI3",
                                           "ABCDEFGHI4", "ABCDEFGHI5", "ABCDEFGHI6", "ABCDEFGHI7",
                                           "ABCDEFGHI8", "ABCDEFGHI9", "ABCDEFGH10", "ABCDEFGH11"};
  // In the second case CUSTOMERN1 belongs to the fourth field, so the second goes on to CUSTOMERN2
  // and the third to CUSTOMERN3. Upper and lower case count as equal, so cus:NAME gets a number,
  // added at its end because there is room. Names that differ only in their prefix need no change.
  const std::vector<Case> cases = {
      {"cut to ten",
       {"CUSTOMERNAME1", "CUSTOMERNAME2", "CUSTOMERNAME3"},
       true,
       {"CUSTOMERNA", "CUSTOMERN1", "CUSTOMERN2"},
       {{CutKind::names_made_unique, 2, "CUSTOMERNAME2"}}},
      {"a later field's own name is kept for it",
       {"CUSTOMERNAME1", "CUSTOMERNAME2", "CUSTOMERNAME3", "CUSTOMERN1"},
       true,
       {"CUSTOMERNA", "CUSTOMERN2", "CUSTOMERN3", "CUSTOMERN1"},
       {{CutKind::names_made_unique, 2, "CUSTOMERNAME2"}}},
      {"two-digit numbers",
       twelve,
       true,
       twelve_names,
       {{CutKind::names_made_unique, 11, "ABCDEFGHIJKLM"}}},
      {"short names and case",
       {"CUS:Name", "cus:NAME", "CUS:ID"},
       false,
       {"CUS:Name", "cus:NAME1", "CUS:ID"},
       {{CutKind::names_made_unique, 1, "NAME"}}},
      {"prefixes that make names differ", {"A:NAME", "B:NAME"}, true, {"A_NAME", "B_NAME"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TolvaneFile f;
    // One BYTE field for each label, the i-th at offset i, after the five bytes of the record
    // header.
    f.record_length = static_cast<std::uint16_t>(5 + c.labels.size());
    for (std::size_t i = 0; i < c.labels.size(); ++i)
      f.fields.push_back({5, c.labels[i], static_cast<std::uint16_t>(i), 1});
    f.records.resize(1);
    open_fixture(f);
    test::RecordingProgress progress;
    ASSERT_EQ(export_as(c.dbase3, "NAMES.DBF", progress), ConvertResult::ok);
    EXPECT_EQ(progress.tallies(), c.cuts);
    const auto out = bytes("NAMES.DBF");
    std::vector<std::string> names;
    for (std::size_t i = 0; i < c.labels.size(); ++i) {
      // Where the i-th descriptor starts, and with it the name: a 32-byte prefix and 32-byte steps
      // in dBase III, 8 and 16 in dBase II.
      const std::size_t at = c.dbase3 ? 32 + 32 * i : 8 + 16 * i;
      ASSERT_LT(at + 11, out.size());
      std::string name(reinterpret_cast<const char*>(&out[at]), 11);
      // Ends the name at its first NUL. Without one all 11 bytes are kept, so an overlong name
      // shows in the comparison instead of being hidden.
      name.resize(name.find('\0') == std::string::npos ? 11 : name.find('\0'));
      EXPECT_EQ(out[at + 10], 0) << "names end within 10 characters";
      names.push_back(name);
    }
    EXPECT_EQ(names, c.names);
  }
}

}  // namespace
}  // namespace tolx
