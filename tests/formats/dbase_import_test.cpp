// dBase II and dBase III import: tables laid out here byte by byte become
// data files that must equal the independent fixture writer's bytes; bad and
// truncated tables give their result codes and never read past a buffer;
// tables written by third-party tools keep their values; a data file survives
// the trip through dBase III and back.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "datafile/data_file.h"
#include "dbase_fixture.h"
#include "formats/converters.h"
#include "platform/file_system.h"
#include "runtime/bytes.h"
#include "runtime/convert.h"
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

// One dBase field as laid out in a table.
struct InField {
  std::string name;  // up to 11 bytes, NUL-padded
  char letter;
  // The builders store the width in a single byte, so it must lie within 0 to 255; a larger number
  // would be cut to its low eight bits, while sum_widths would still add the whole of it.
  int width;
  int decimals = 0;
};

// A dBase III table; each record is its whole text, deletion flag first.
// Overrides make the header disagree with the rest on purpose.
struct Table3 {
  std::uint8_t version = 3;
  std::vector<InField> fields;
  std::vector<std::string> records;
  // When set, replaces the number of records in the header. A count of 0xFFFFFFFF over three
  // records makes a table that promises far more than it holds.
  std::optional<std::uint32_t> count;
  std::optional<std::uint16_t> header_length;
  // When set, it also turns off the check in build3 that each record has the length its fields add
  // up to, since header and records are then meant to differ.
  std::optional<std::uint16_t> record_length;
  bool terminator = true;
  bool end_byte = true;
};

// The record length a table must declare: one byte for the deletion flag plus the field widths.
// The six fields of mixed_table give 1 + 8 + 6 + 1 + 8 + 10 + 5 = 39. With no fields it is 1, not
// 0.
std::uint16_t sum_widths(const std::vector<InField>& fields) {
  int total = 1;
  for (const InField& f : fields) total += f.width;
  return static_cast<std::uint16_t>(total);
}

// Stores the low 16 bits of v, low byte first, and drops the rest; a 32-bit value takes two calls.
// Both at and at + 1 must already lie inside out, because nothing is appended here.
void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Lays the table out in file order: a 32-byte header, a 32-byte descriptor for each field, the
// 0x0D terminator, the record texts and the 0x1A end byte. Header values come from the overrides
// where they are set and from the real contents otherwise, so a test can falsify one value and
// leave the others consistent.
std::vector<std::uint8_t> build3(const Table3& t) {
  std::vector<std::uint8_t> out(32 + 32 * t.fields.size(), 0);
  out[0] = t.version;
  out[1] = 124;
  out[2] = 3;
  out[3] = 15;
  const std::uint32_t count = t.count ? *t.count : static_cast<std::uint32_t>(t.records.size());
  // The count takes 32 bits, the low half at offset 4 and the high half at offset 6.
  put16(out, 4, count & 0xFFFF);
  put16(out, 6, count >> 16);
  // The header length includes the terminator byte. Six fields give 32 + 192 + 1 = 225, which is
  // the offset of the first record. The sum stays the same when terminator is false, so the header
  // then claims one byte that was not written.
  put16(out, 8, t.header_length ? *t.header_length : 32 + 32 * t.fields.size() + 1);
  put16(out, 10, t.record_length ? *t.record_length : sum_widths(t.fields));
  for (std::size_t i = 0; i < t.fields.size(); ++i) {
    // Within a descriptor the name starts at 0, the type letter is at 11, the width at 16 and the
    // decimals at 17. Names shorter than 11 bytes keep the zero bytes the vector was filled with.
    std::uint8_t* d = &out[32 + 32 * i];
    for (std::size_t c = 0; c < t.fields[i].name.size() && c < 11; ++c)
      d[c] = static_cast<std::uint8_t>(t.fields[i].name[c]);
    d[11] = static_cast<std::uint8_t>(t.fields[i].letter);
    d[16] = static_cast<std::uint8_t>(t.fields[i].width);
    d[17] = static_cast<std::uint8_t>(t.fields[i].decimals);
  }
  if (t.terminator) out.push_back(0x0D);
  for (const std::string& r : t.records) out.insert(out.end(), r.begin(), r.end());
  if (t.end_byte) out.push_back(0x1A);
  // Guards the tests against a mistyped record text: one blank too few would shift every later
  // field and look like an import error. The failure is noted and the table still returned, as an
  // ASSERT cannot be used in a function that returns a value.
  if (!t.record_length) {
    for (const std::string& r : t.records) EXPECT_EQ(r.size(), sum_widths(t.fields)) << r;
  }
  return out;
}

// A dBase II table. Here the record count has only 16 bits, and there is no header length to
// override because the records start at the fixed offset 521.
struct Table2 {
  std::vector<InField> fields;
  std::vector<std::string> records;
  std::optional<std::uint16_t> count = std::nullopt;
  std::optional<std::uint16_t> record_length = std::nullopt;
};

std::vector<std::uint8_t> build2(const Table2& t) {
  // The header has one size whatever the number of fields: 8 bytes, 32 slots of 16 bytes and one
  // last byte, 8 + 512 + 1 = 521. More than 32 fields would write past the end of this vector.
  std::vector<std::uint8_t> out(521, 0);
  out[0] = 2;
  put16(out, 1, t.count ? *t.count : t.records.size());
  // The date is stored as month, day, year, where dBase III has year, month, day.
  out[3] = 3;
  out[4] = 15;
  out[5] = 124;
  put16(out, 6, t.record_length ? *t.record_length : sum_widths(t.fields));
  for (std::size_t i = 0; i < t.fields.size(); ++i) {
    // A slot is half as long as a dBase III descriptor: the name at 0 and the letter at 11 as
    // there, but the width at 12 and the decimals at 15.
    std::uint8_t* s = &out[8 + 16 * i];
    for (std::size_t c = 0; c < t.fields[i].name.size() && c < 11; ++c)
      s[c] = static_cast<std::uint8_t>(t.fields[i].name[c]);
    s[11] = static_cast<std::uint8_t>(t.fields[i].letter);
    s[12] = static_cast<std::uint8_t>(t.fields[i].width);
    s[15] = static_cast<std::uint8_t>(t.fields[i].decimals);
  }
  // The first unused slot begins with 0x0D, which ends the field list: two fields put it at 8 + 32
  // = 40. With all 32 slots in use no terminator is written, and a reader has to stop by counting
  // slots.
  if (t.fields.size() < 32) out[8 + 16 * t.fields.size()] = 0x0D;
  for (const std::string& r : t.records) out.insert(out.end(), r.begin(), r.end());
  if (!t.record_length) {
    for (const std::string& r : t.records) EXPECT_EQ(r.size(), sum_widths(t.fields)) << r;
  }
  return out;
}

// The first differing offset, for readable failures.
std::string first_difference(const std::vector<std::uint8_t>& a,
                             const std::vector<std::uint8_t>& b) {
  if (a == b) return "equal";
  // If one vector is the beginning of the other, the loop stops at the end of the shorter one and
  // the offset reported is its size.
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at offset " + std::to_string(i);
}
#define EXPECT_SAME_BYTES(a, b) EXPECT_EQ(first_difference((a), (b)), "equal")

// The data file an import must produce: the fixture writer's bytes with the
// header's labels and prefixes cleared to zero bytes, as a new file has them.
std::vector<std::uint8_t> expected_file(const TolvaneFile& f) {
  std::vector<std::uint8_t> bytes = test::build_tolvane(f);
  for (std::size_t i = 37; i < 67; ++i) bytes[i] = 0;
  return bytes;
}

// The data starts as zero bytes, so whatever a test does not put into the record is expected to be
// zero in the output as well.
TolvaneRecord record_of(std::uint8_t status, std::size_t data_length) {
  TolvaneRecord r;
  r.status = status;
  r.data.assign(data_length, 0);
  return r;
}

std::int32_t date_of(int month, int day, int year) { return date_from_mdy(month, day, year); }

// Counts the modes the dBase table is opened with and the handles left.
class OpenWatch : public FaultyFileSystem {
 public:
  // The base passes calls on to the host's file system until a test arms a fault, so an import
  // normally works on real files in the temporary directory.
  OpenWatch() : FaultyFileSystem(host_file_system()) {}
  int open(std::string_view path, OpenMode mode, FileHandle& handle) override {
    // The mode is noted before the open is tried, so an attempt that fails counts too. The output,
    // OUT.DAT, does not match the filter and may be opened in other modes.
    if (path.find(".DBF") != std::string_view::npos) modes.push_back(mode);
    return FaultyFileSystem::open(path, mode, handle);
  }
  // Grows over the whole test and is not cleared between imports, so each import checks the modes
  // of the earlier ones again.
  std::vector<OpenMode> modes;
};

class DbaseImportTest : public formats_test::DbaseFixture {
 protected:
  // watch_ belongs to this class and is constructed only after the base, so nothing but its
  // reference may be used here.
  DbaseImportTest() : DbaseFixture(watch_) {}
  void TearDown() override {
    // The base must go first: it closes the data file, and counting handles before that would
    // report a file the test had left open to the end.
    DbaseFixture::TearDown();
    EXPECT_EQ(watch_.open_handles(), 0) << "a handle was left open";
  }
  // Writes the table as IN.DBF and imports it into OUT.DAT; a successful
  // import's data file is closed again here.
  int import(const std::vector<std::uint8_t>& table, Progress& progress = no_progress()) {
    test::write_bytes(dir_.file("IN.DBF"), table);
    // The converters find the output through data_.name, not through the path argument, which
    // names the table. Both names are relative and resolve in the temporary directory, which is
    // the working directory during the test.
    data_.name = "OUT.DAT";
    const int result = static_cast<int>(convert(read_dbase_table, "IN.DBF", progress));
    // A converter that succeeds leaves the data file open in data_, one that fails leaves it
    // closed. Closing it here lets a test read the bytes of OUT.DAT or open it afresh with
    // open_output.
    if (result == 0) {
      EXPECT_NE(data_.handle, kNoHandle) << "the data file stays open";
      EXPECT_EQ(close_data_file(data_, CloseKeys::close), 0);
    } else {
      EXPECT_EQ(data_.handle, kNoHandle) << "a failed import closes the data file";
    }
    EXPECT_EQ(test::read_bytes(dir_.file("IN.DBF")), table) << "the input was modified";
    for (OpenMode mode : watch_.modes) EXPECT_EQ(mode, OpenMode::read);
    return result;
  }
  std::vector<std::uint8_t> output() const { return test::read_bytes(dir_.file("OUT.DAT")); }
  // Opens OUT.DAT with the engine.
  void open_output() {
    data_.name = "OUT.DAT";
    // An ASSERT leaves only this helper. If the open fails, the test is marked as failed but goes
    // on after the call.
    ASSERT_EQ(open_data_file(data_, OpenKeys::skip), status_ok);
  }

  OpenWatch watch_;
};

// A dBase III table with every mapped type (F, the floating number of later
// writers, read as N is) and the data file it becomes.
Table3 mixed_table() {
  Table3 t;
  t.fields = {{"name", 'C', 8}, {"CUST:ID", 'N', 6, 2}, {"PAID", 'L', 1},
              {"BORN", 'D', 8}, {"NOTES", 'M', 10},     {"RATE", 'F', 5}};
  // Each text is 39 bytes: flag, 8 for name, 6 for CUST:ID, 1 for PAID, 8 for BORN, 10 for the
  // memo reference and 5 for RATE. The rows mix plain values with an exponent, a deleted record, a
  // blank date, a question mark as logical value, a zero-padded memo reference and a number field
  // holding letters.
  t.records = {
      std::string(" ") + "Smith   " + "  12.5" + "T" + "19991231" + "         1" + " 1.25",
      std::string("*") + "Jones   " + "-3    " + "F" + "        " + "0000000002" + "  2.5",
      std::string(" ") + "O'Brien " + " 1.5E3" + "?" + "20000101" + "         3" + "abcde",
  };
  return t;
}

// The memo field becomes a STRING(255) for its text; without a memo file
// beside the table it stays blank.
TolvaneFile mixed_expected() {
  TolvaneFile f;
  // Five bytes of record header come before the data. C keeps its width, N and F become 8-byte
  // reals, L takes one byte, D a 4-byte date and the memo 255 bytes: 8 + 8 + 1 + 4 + 255 + 8 = 284
  // bytes of data, 289 in all.
  f.record_length = 5 + 8 + 8 + 1 + 4 + 255 + 8;
  f.fields = {{3, "NAME", 0, 8},  {2, "CUST_ID", 8, 8},  {3, "PAID", 16, 1},
              {1, "BORN", 17, 4}, {3, "NOTES", 21, 255}, {2, "RATE", 276, 8}};
  auto row = [&](std::uint8_t status, const char* name, double id, char paid, std::int32_t born,
                 double rate) {
    TolvaneRecord r = record_of(status, 284);
    test::put_string(r.data, 0, 8, name);
    test::put_real(r.data, 8, id);
    r.data[16] = static_cast<std::uint8_t>(paid);
    test::put_long(r.data, 17, born);
    test::put_string(r.data, 21, 255, "");
    test::put_real(r.data, 276, rate);
    f.records.push_back(r);
  };
  // Status 0x01 is an active record and 0x11 a deleted one. A blank date and a number text without
  // digits both become 0, and the exponent in 1.5E3 is honoured, giving 1500.
  row(0x01, "Smith", 12.5, 'T', date_of(12, 31, 1999), 1.25);
  row(0x11, "Jones", -3, 'F', 0, 2.5);
  row(0x01, "O'Brien", 1500, '?', date_of(1, 1, 2000), 0);
  return f;
}

TEST_F(DbaseImportTest, MixedDbase3TableByteForByte) {
  // Version 0x83 marks a dBase III table that has memos. No memo file lies beside either table, so
  // both versions must give the same bytes.
  for (std::uint8_t version : {std::uint8_t{3}, std::uint8_t{0x83}}) {
    SCOPED_TRACE(static_cast<int>(version));
    Table3 t = mixed_table();
    t.version = version;
    ASSERT_EQ(import(build3(t)), 0);
    EXPECT_SAME_BYTES(output(), expected_file(mixed_expected()));
  }
}

TEST_F(DbaseImportTest, Dbase2TableTreatsDAndMAsUnknownTypes) {
  Table2 t;
  t.fields = {
      {"NAME", 'C', 5}, {"AMOUNT", 'N', 7, 2}, {"OK", 'L', 1}, {"WHEN", 'D', 8}, {"MEMO", 'M', 10}};
  // Each text is 1 + 5 + 7 + 1 + 8 + 10 = 32 bytes. The last 18 belong to the two fields that are
  // not imported; the reader still has to pass over them, or the second record would start in the
  // wrong place.
  t.records = {" Alpha  -1.25Y19991231         1", "*Beta     100N20000101         2"};
  ASSERT_EQ(import(build2(t)), 0);
  TolvaneFile f;
  f.record_length = 5 + 5 + 8 + 1;
  // A field of unknown type keeps its descriptor, with type 0 and length 0. WHEN and MEMO
  // therefore share offset 14, the end of the data, and add nothing to the record length of 19.
  f.fields = {{3, "NAME", 0, 5},
              {2, "AMOUNT", 5, 8},
              {3, "OK", 13, 1},
              {0, "WHEN", 14, 0},
              {0, "MEMO", 14, 0}};
  TolvaneRecord a = record_of(0x01, 14);
  test::put_string(a.data, 0, 5, "Alpha");
  test::put_real(a.data, 5, -1.25);
  a.data[13] = 'Y';
  TolvaneRecord b = record_of(0x11, 14);
  test::put_string(b.data, 0, 5, "Beta");
  test::put_real(b.data, 5, 100);
  b.data[13] = 'N';
  f.records = {a, b};
  EXPECT_SAME_BYTES(output(), expected_file(f));
}

TEST_F(DbaseImportTest, VersionByteSelectsTheLayout) {
  // dBase II, III and IV, FoxPro and Visual FoxPro are read; the kinds
  // known and not read are named; any other byte is an illegal format.
  struct Case {
    std::uint8_t version;
    int result;
    // The text expected in failure_.kind. It is empty for the versions that are read and for bytes
    // that are simply unknown, so a kind reported for those would fail the test.
    std::string_view kind = {};
  };
  const Case cases[] = {{2, 0},
                        {3, 0},
                        {0x83, 0},
                        {4, 0},
                        {0x7B, 0},
                        {0x8B, 0},
                        {0x8E, 0},
                        {0xF5, 0},
                        {0x30, 0},
                        {0x31, 0},
                        {0x32, 0},
                        {0, -4},
                        {0xFB, -4},
                        {0x8C, -4, "dBase 7 table: not supported"},
                        {0x43, -4, "dBase IV SQL table: not supported"},
                        {0xCB, -4, "dBase IV SQL table: not supported"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.version));
    std::vector<std::uint8_t> table;
    // Only version 2 has the 16-byte slots. The other versions are all laid out as dBase III here,
    // which is enough for a table with a single C field.
    if (c.version == 2) {
      table = build2(Table2{{{"A", 'C', 2}}, {" ab"}});
    } else {
      Table3 t;
      t.version = c.version;
      t.fields = {{"A", 'C', 2}};
      t.records = {" ab"};
      table = build3(t);
    }
    EXPECT_EQ(import(table), c.result);
    EXPECT_EQ(failure_.kind, c.kind);
  }
}

TEST_F(DbaseImportTest, Dbase2WithAllThirtyTwoSlotsUsed) {
  Table2 t;
  std::string record = " ";
  TolvaneFile f;
  TolvaneRecord r = record_of(0x01, 32);
  for (int i = 0; i < 32; ++i) {
    t.fields.push_back({"F" + std::to_string(i), 'C', 1});
    // The letters wrap after z, so field 26 holds an a again. Neighbouring fields always differ,
    // and a field read from the slot beside it would show.
    record += static_cast<char>('a' + i % 26);
    f.fields.push_back({3, "F" + std::to_string(i), static_cast<std::uint16_t>(i), 1});
    r.data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>('a' + i % 26);
  }
  t.records = {record};
  const auto table = build2(t);
  ASSERT_EQ(table[520], 0);  // no 0x0D anywhere in the slots
  ASSERT_EQ(import(table), 0);
  f.record_length = 5 + 32;
  f.records = {r};
  EXPECT_SAME_BYTES(output(), expected_file(f));
}

TEST_F(DbaseImportTest, TerminatorAsTheLastByteGivesAFileWithoutRecords) {
  Table3 t;
  // With neither records nor end byte the file is 32 + 32 + 1 = 65 bytes long and stops exactly
  // where the first record would begin. That must count as an empty table and not as a cut one.
  t.fields = {{"A", 'N', 4}};
  t.end_byte = false;
  ASSERT_EQ(import(build3(t)), 0);
  TolvaneFile f;
  f.record_length = 13;
  f.fields = {{2, "A", 0, 8}};
  EXPECT_SAME_BYTES(output(), expected_file(f));
}

TEST_F(DbaseImportTest, NamesAreUpperCasedWithColonsMadeUnderscores) {
  struct Case {
    const char* dbase;
    const char* label;
  };
  // The last name fills all 11 bytes of the dBase field and has no NUL behind it; its label keeps
  // the first 10 characters.
  const Case cases[] = {{"CUST:ID", "CUST_ID"},
                        {"cust:id", "CUST_ID"},
                        {"a:b:c", "A_B_C"},
                        {"Name_1", "NAME_1"},
                        {"ABCDEFGHIJK", "ABCDEFGHIJ"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dbase);
    Table3 t;
    t.fields = {{c.dbase, 'C', 1}};
    ASSERT_EQ(import(build3(t)), 0);
    open_output();
    FieldDesc field;
    // Field numbers start at 1.
    ASSERT_TRUE(get_field(data_, 1, field));
    EXPECT_EQ(label_text(field.label), c.label);
    close_data_file(data_, CloseKeys::close);
  }
}

TEST_F(DbaseImportTest, NumberAndDateTexts) {
  struct Case {
    const char* number;  // 8 characters of an N field
    double value;
    const char* date;  // 8 characters of a D field
    std::int32_t date_value;
  };
  // A number is read from the front of its text as far as it makes sense, so 12abc gives 12 and
  // asterisks give 0. A date that does not exist, such as 30 February, gives 0, and so does one in
  // 1800. The literal 72687 for 1 January 2000 tests the date arithmetic without going through
  // date_of.
  const Case cases[] = {
      {"        ", 0.0, "        ", 0},
      {"   1.5E3", 1500.0, "19990230", 0},
      {"  -12.25", -12.25, "19991231", date_of(12, 31, 1999)},
      {"12abc   ", 12.0, "20000101", 72687},
      {"********", 0.0, "00000000", 0},
      {"  42    ", 42.0, "18000101", 0},
      {"-0.5e-2 ", -0.005, "2099123x", date_of(12, 3, 2099)},  // "3x" reads as 3
  };
  Table3 t;
  t.fields = {{"N", 'N', 8, 2}, {"D", 'D', 8}};
  TolvaneFile f;
  f.record_length = 5 + 12;
  f.fields = {{2, "N", 0, 8}, {1, "D", 8, 4}};
  for (const Case& c : cases) {
    t.records.push_back(std::string(" ") + c.number + c.date);
    TolvaneRecord r = record_of(0x01, 12);
    test::put_real(r.data, 0, c.value);
    test::put_long(r.data, 8, c.date_value);
    f.records.push_back(r);
  }
  ASSERT_EQ(import(build3(t)), 0);
  EXPECT_SAME_BYTES(output(), expected_file(f));
}

TEST_F(DbaseImportTest, DeletedRecordsAreCountedAndNeverActive) {
  struct Case {
    const char* flags;
    std::uint32_t deleted;
    std::uint32_t first;
    std::uint32_t last;
  };
  // The first and last active record numbers skip deleted ones, and both are 0 when none is
  // active: in "* *" only record 2 remains, so both are 2. Only an asterisk deletes; the x in " x
  // " leaves its record active.
  const Case cases[] = {
      {"***", 3, 0, 0}, {"* *", 2, 2, 2}, {" **", 2, 1, 1}, {"** ", 2, 3, 3}, {" x ", 0, 1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    Table3 t;
    t.fields = {{"A", 'C', 1}};
    for (int i = 0; i < 3; ++i) t.records.push_back(std::string(1, c.flags[i]) + "v");
    ASSERT_EQ(import(build3(t)), 0);
    const auto out = output();
    ASSERT_GE(out.size(), 85u);
    EXPECT_EQ(load_le32(&out[5]), 3u);
    EXPECT_EQ(load_le32(&out[9]), c.deleted);
    EXPECT_EQ(load_le32(&out[29]), c.first);
    EXPECT_EQ(load_le32(&out[25]), c.last);
    // The header takes 85 bytes and the one field descriptor 27, so the status byte of the first
    // record is at offset 112.
    EXPECT_EQ(out[85 + 27], c.flags[0] == '*' ? 0x11 : 0x01);
  }
}

TEST_F(DbaseImportTest, ZeroWidthAndWideFields) {
  // Width 0 adds nothing to the dBase record; C of 255 is kept whole; a
  // zero-width L still gets its one byte, left 0.
  Table3 t;
  // 255 is the largest width the one-byte field can state. The record is 1 + 255 = 256 bytes long,
  // as the other three fields take no room in it; in the output Z nevertheless gets 8 bytes at
  // offset 255 and L one at 263.
  t.fields = {{"E", 'C', 0}, {"W", 'C', 255}, {"Z", 'N', 0}, {"L", 'L', 0}};
  t.records = {" " + std::string(255, 'w')};
  ASSERT_EQ(import(build3(t)), 0);
  TolvaneFile f;
  f.record_length = 5 + 255 + 8 + 1;
  f.fields = {{3, "E", 0, 0}, {3, "W", 0, 255}, {2, "Z", 255, 8}, {3, "L", 263, 1}};
  TolvaneRecord r = record_of(0x01, 264);
  test::put_string(r.data, 0, 255, std::string(255, 'w'));
  f.records = {r};
  EXPECT_SAME_BYTES(output(), expected_file(f));
}

TEST_F(DbaseImportTest, MoreThan128DescriptorsImportTheFirst128) {
  Table3 t;
  std::string record = " ";
  // Two fields more than are imported. The records still lie behind all 130 descriptors, at 32 +
  // 130 * 32 + 1 = 4193, and are 131 bytes long, so the reader must go by the header's lengths and
  // not by the number of fields it keeps.
  for (int i = 0; i < 130; ++i) {
    t.fields.push_back({"F" + std::to_string(i), 'C', 1});
    record += 'x';
  }
  t.records = {record};
  ASSERT_EQ(import(build3(t)), 0);
  open_output();
  EXPECT_EQ(data_.header.field_count, 128);
  EXPECT_EQ(data_.header.record_count, 1u);
}

// ---- Cuts --------------------------------------------------------------

// What the import leaves out is reported: fields of a type it does not
// import (once per field), descriptors past the 128 it reads, and each memo a
// record refers to; a table without any of these reports nothing.
TEST_F(DbaseImportTest, EveryCutIsReportedWithItsCountAndFirstPlace) {
  using K = CutKind;
  Table3 no_memos = mixed_table();
  // The memo reference starts at offset 1 + 8 + 6 + 1 + 8 = 24. Blanks, zero digits and NUL bytes
  // all mean that there is no memo. Each replacement is again 10 bytes long, which keeps the
  // record at 39.
  no_memos.records[0].replace(1 + 8 + 6 + 1 + 8, 10, std::string(10, ' '));
  no_memos.records[1].replace(1 + 8 + 6 + 1 + 8, 10, std::string(10, '0'));
  no_memos.records[2].replace(1 + 8 + 6 + 1 + 8, 10, std::string(10, '\0'));
  Table3 odd;
  // A B field of 10 bytes is a binary memo of dBase IV (one of 8 a double).
  odd.fields = {{"A", 'C', 2}, {"pic", 'G', 10}, {"B", 'B', 10}, {"N", 'N', 3}};
  odd.records = {" ab" + std::string(20, '1') + "  5"};
  Table2 dbase2{{{"NAME", 'C', 5}, {"WHEN", 'D', 8}, {"MEMO", 'M', 10}},
                {" Alpha19991231         1"}};
  Table3 wide;
  std::string record = " ";
  // 131 descriptors are 3 too many. Numbering starts at f0, so the first one left out is f128,
  // reported in upper case like any other label.
  for (int i = 0; i < 131; ++i) {
    wide.fields.push_back({"f" + std::to_string(i), 'C', 1});
    record += 'x';
  }
  wide.records = {record};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> table;
    // One entry for each kind of cut: the kind, how often it happened and the field where it
    // happened first.
    std::vector<test::CutTally> cuts;
  };
  const std::vector<Case> cases = {
      {"memo references without a memo file, the deleted record's too",
       build3(mixed_table()),
       {{K::memo_file_missing, 3, "NOTES"}}},
      {"no memo referred to", build3(no_memos), {}},
      {"types not imported", build3(odd), {{K::type_not_imported, 2, "PIC"}}},
      {"D and M in dBase II", build2(dbase2), {{K::type_not_imported, 2, "WHEN"}}},
      {"131 descriptors", build3(wide), {{K::fields_beyond_limit, 3, "F128"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new recorder for each case, so that counts do not add up from one table to the next.
    test::RecordingProgress progress;
    ASSERT_EQ(import(c.table, progress), 0);
    EXPECT_EQ(progress.tallies(), c.cuts);
  }
}

// ---- Bad input ---------------------------------------------------------

TEST_F(DbaseImportTest, BadTablesGiveTheirResults) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> table;
    // In these cases -1 stands for a table that ends too soon or is empty, and -4 for contents
    // that contradict themselves. The two layouts differ when records are missing: dBase III gives
    // -4, dBase II gives -1.
    int result;
    // Where this is 0 the output is not opened at all.
    std::uint32_t records_kept;  // in the partial output
  };
  // Starts from the full mixed table and lets the case spoil one thing, so that the result can be
  // put down to that change.
  auto table3 = [](auto change) {
    Table3 t = mixed_table();
    change(t);
    return build3(t);
  };
  auto table2 = [](auto change) {
    Table2 t{{{"A", 'C', 3}, {"B", 'N', 4}}, {" abc  12", " def  34"}};
    change(t);
    return build2(t);
  };
  const Case cases[] = {
      {"empty file", {}, -1, 0},
      {"seven bytes", {3, 0, 0, 0, 1, 0, 0}, -1, 0},
      {"dBase III header cut", table3([](Table3&) {}), -1, 0},  // cut below
      {"descriptors past the end", table3([](Table3& t) {
         // Without terminator, records and end byte the file stops right after the sixth
         // descriptor, and the search for the end of the list runs out of data.
         t.terminator = false;
         t.records.clear();
         t.end_byte = false;
       }),
       -4, 0},
      {"record length below the fields", table3([](Table3& t) { t.record_length = 20; }), -4, 0},
      {"record length of 0", table3([](Table3& t) {
         t.fields.clear();
         t.record_length = 0;
       }),
       -4, 0},
      {"header length inside the descriptors",
       table3([](Table3& t) { t.header_length = 32 + 32 * 3; }), -4, 0},
      {"more records counted than held", table3([](Table3& t) { t.count = 0xFFFFFFFF; }), -4, 3},
      {"dBase II slots cut", table2([](Table2&) {}), -4, 0},  // cut below
      {"dBase II record length below the fields", table2([](Table2& t) { t.record_length = 5; }),
       -4, 0},
      {"dBase II records missing", table2([](Table2& t) { t.count = 9; }), -1, 2},
  };
  for (const Case& c0 : cases) {
    Case c = c0;
    SCOPED_TRACE(c.name);
    // The builders cannot make a table that is cut short, so these two are trimmed here: 31 bytes
    // is one less than the dBase III header, and 300 lies within the dBase II slots, which end at
    // 520.
    if (std::string(c.name) == "dBase III header cut") c.table.resize(31);
    if (std::string(c.name) == "dBase II slots cut") c.table.resize(300);
    EXPECT_EQ(import(c.table), c.result);
    if (c.records_kept > 0) {
      // A failed import leaves behind the records it had already copied, and the header must count
      // exactly those for the file to open.
      open_output();
      EXPECT_EQ(data_.header.record_count, c.records_kept) << "partial output counted";
      close_data_file(data_, CloseKeys::close);
    }
  }
}

TEST_F(DbaseImportTest, EveryTruncationOfAValidTableIsSafe) {
  Table3 t3 = mixed_table();
  const std::vector<std::uint8_t> full3 = build3(t3);
  const std::size_t header3 = 32 + 32 * t3.fields.size() + 1;
  const std::size_t record3 = t3.records[0].size();
  // The whole table has 225 + 3 * 39 + 1 = 343 bytes. Lengths 0 to 31 give -1 and 32 to 341 give
  // -4, whether the cut falls in the descriptors or in the records. 342 lacks only the end byte
  // and imports like the full 343.
  for (std::size_t n = 0; n <= full3.size(); ++n) {
    SCOPED_TRACE("dBase III cut to " + std::to_string(n));
    int expected = 0;
    if (n < 32)
      expected = -1;
    else if (n < header3)
      expected = -4;
    else if (n < header3 + 3 * record3)
      expected = -4;
    EXPECT_EQ(import(std::vector<std::uint8_t>(full3.begin(), full3.begin() + n)), expected);
  }
  const Table2 t2{{{"A", 'C', 3}, {"B", 'N', 4}}, {" abc  12", " def  34"}};
  const std::vector<std::uint8_t> full2 = build2(t2);
  // The two records end at 521 + 16 = 537, and build2 adds no end byte, so only the full length
  // succeeds. A cut in the slots, from 8 to 520, gives -4; one in the records, from 521 to 536,
  // gives -1.
  for (std::size_t n = 0; n <= full2.size(); ++n) {
    SCOPED_TRACE("dBase II cut to " + std::to_string(n));
    int expected = 0;
    if (n < 8)
      expected = -1;
    else if (n <= 520)
      expected = -4;
    else if (n < 521 + 2 * 8)
      expected = -1;
    EXPECT_EQ(import(std::vector<std::uint8_t>(full2.begin(), full2.begin() + n)), expected);
  }
}

TEST_F(DbaseImportTest, CorruptingAnyHeaderByteNeverCrashes) {
  const std::vector<std::uint8_t> full = build3(mixed_table());
  // The bound is the header of mixed_table, 225 bytes, and must follow its six fields if that
  // table changes.
  for (std::size_t at = 0; at < 32 + 32 * 6 + 1; ++at) {
    for (std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0x0D}, std::uint8_t{0xFF}}) {
      std::vector<std::uint8_t> table = full;
      table[at] = value;
      const int result = import(table);
      // Some changes do no harm, for example to the date bytes, so success is allowed. Results for
      // output or memory errors are not, since a bad table must not be reported as either.
      EXPECT_TRUE(result == 0 || result == -1 || result == -4) << at << " " << result;
    }
  }
}

// ---- Faults ------------------------------------------------------------

TEST_F(DbaseImportTest, FaultsGiveTheirResults) {
  struct Case {
    const char* name;
    FsOp op;
    // Which of the matching operations is to fail, counted from 1. The counts of 8 and 9 depend on
    // the number of fields and on all records going out in one block, so they change with
    // mixed_table.
    int countdown;
    const char* filter;
    int result;
  };
  // OUT.DAT writes: 1 the header, 2 to 7 the six descriptors, 8 the three
  // records (one block), 9 the final header.
  const Case cases[] = {
      {"table cannot be opened", FsOp::open, 1, "IN.DBF", -1},
      {"output cannot be created", FsOp::create, 1, "OUT.DAT", -2},
      {"table read fails", FsOp::read, 1, "IN.DBF", -1},
      {"descriptor write fails", FsOp::write, 1, "OUT.DAT", -2},
      {"record write fails", FsOp::write, 8, "OUT.DAT", -2},
      {"final header write fails", FsOp::write, 9, "OUT.DAT", -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    watch_.arm(c.op, c.countdown, fs_general_failure, false, c.filter);
    EXPECT_EQ(import(build3(mixed_table())), c.result);
    // Shows that the result comes from the planned fault, and that the failing operation was hit
    // once and not tried again.
    EXPECT_EQ(watch_.total_hits(), 1);
    watch_.disarm_all();
    // The hit count is reset by hand, so that the next case again expects a total of 1.
    watch_.plan(c.op).hits = 0;
  }
}

TEST_F(DbaseImportTest, NoMemoryGivesMinusThree) {
  // Allocations: the engine's work buffer, then one per field descriptor,
  // then the two record buffers.
  for (int countdown = 1; countdown <= 3 + 6; ++countdown) {
    SCOPED_TRACE(countdown);
    pool().fail_allocation_after(countdown);
    EXPECT_EQ(import(build3(mixed_table())), -3);
    // Zero switches the failure off again, before the next round or the closing of the fixture
    // needs memory.
    pool().fail_allocation_after(0);
  }
}

// ---- Third-party writers and the round trip ------------------------------

// The values of record n of the open data file file, by field, as text for
// strings and numbers for LONG and REAL.
struct Value {
  std::string text;
  double number = 0;
};
std::vector<Value> values_of(DataFile& file, std::uint32_t n, bool& deleted) {
  std::vector<std::uint8_t> record(file.header.record_length);
  EXPECT_EQ(read_record(file, n, record.data()), 0);
  // Bit 0x10 of the status byte marks a deleted record: it is set in 0x11 and clear in 0x01.
  deleted = (record[0] & 0x10) != 0;
  std::vector<Value> values;
  // Fields are numbered from 1 while the result is indexed from 0, so field 1 ends up in v[0].
  for (std::uint32_t i = 1; i <= file.header.field_count; ++i) {
    FieldDesc field;
    EXPECT_TRUE(get_field(file, i, field));
    // Field offsets count from the start of the data, which follows the 5 bytes of record header.
    const std::uint8_t* at = record.data() + 5 + field.offset;
    Value v;
    if (field.kind() == type_string) {
      // A string field is filled up to its length with blanks. They are stripped so that the tests
      // can compare with the plain text, which also means that blanks at the end of a value go
      // unnoticed.
      v.text.assign(reinterpret_cast<const char*>(at), field.length);
      while (!v.text.empty() && v.text.back() == ' ') v.text.pop_back();
    } else if (field.kind() == type_real) {
      v.number = load_f64_le(at);
    } else if (field.kind() == type_long) {
      v.number = load_le32s(at);
    }
    values.push_back(v);
  }
  return values;
}

TEST_F(DbaseImportTest, TableWrittenByOgr2ogrKeepsItsValues) {
  TOLX_REQUIRE_TOOL(test::have_program("ogr2ogr"), "ogr2ogr");
  // In CSV a doubled quote inside quotes stands for one quote, so the second name is O'Brien,
  // "Ltd". The last row has no date. The amounts are sums of powers of two, which allows the exact
  // comparison below.
  test::write_text(dir_.file("people.csv"),
                   "id,name,amount,born\n"
                   "1,Smith & Sons,12.5,1999-12-31\n"
                   "-2,\"O'Brien, \"\"Ltd\"\"\",-0.125,2000-01-01\n"
                   "300,Zed,1234567.75,\n");
  const auto run = test::run_shell(
      "ogr2ogr -f 'ESRI Shapefile' PEOPLE.DBF people.csv -oo AUTODETECT_TYPE=YES "
      "-lco ENCODING=ISO-8859-1",
      dir_.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  data_.name = "OUT.DAT";
  // The table already exists under its own name, so convert is called directly, and the closing
  // that import would do has to follow here.
  ASSERT_EQ(convert(read_dbase_table, "PEOPLE.DBF"), ConvertResult::ok);
  ASSERT_EQ(close_data_file(data_, CloseKeys::close), 0);
  open_output();
  ASSERT_EQ(data_.header.record_count, 3u);
  ASSERT_EQ(data_.header.field_count, 4);
  struct Row {
    double id;
    const char* name;
    double amount;
    std::int32_t born;
  };
  const Row rows[] = {{1, "Smith & Sons", 12.5, date_of(12, 31, 1999)},
                      {-2, "O'Brien, \"Ltd\"", -0.125, 72687},
                      {300, "Zed", 1234567.75, 0}};
  for (std::uint32_t n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    bool deleted = true;
    const auto v = values_of(data_, n, deleted);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(v[0].number, rows[n - 1].id);
    EXPECT_EQ(v[1].text, rows[n - 1].name);
    EXPECT_EQ(v[2].number, rows[n - 1].amount);
    EXPECT_EQ(v[3].number, rows[n - 1].born);
  }
}

TEST_F(DbaseImportTest, TableWrittenByPythonDbfWithAMemoFileKeepsItsValues) {
  const std::string python = test::python_with("dbf");
  TOLX_REQUIRE_TOOL(!python.empty(), "python3-dbf");
  test::write_text(dir_.file("make.py"),
                   "import datetime, dbf\n"
                   "t = dbf.Table('PEOPLE.DBF', 'name C(20); age N(3,0); rate N(9,3); "
                   "paid L; born D; notes M', dbf_type='db3')\n"
                   "t.open(dbf.READ_WRITE)\n"
                   "t.append(('Smith', 42, 1.125, True, datetime.date(1999, 12, 31), 'a long "
                   "memo text'))\n"
                   "t.append(('Jones', 7, -0.5, False, None, 'second memo'))\n"
                   "t.append(('Gone', 99, 0, True, datetime.date(2000, 1, 1), ''))\n"
                   "dbf.delete(t[2])\n"
                   "t.close()\n");
  const auto run = test::run_shell(python + " make.py", dir_.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Makes sure the writer did produce a memo file; without it the test would only repeat the case
  // of a missing one.
  ASSERT_TRUE(test::exists(dir_.file("PEOPLE.DBT")));
  data_.name = "OUT.DAT";
  ASSERT_EQ(convert(read_dbase_table, "PEOPLE.DBF"), ConvertResult::ok);
  ASSERT_EQ(close_data_file(data_, CloseKeys::close), 0);
  open_output();
  ASSERT_EQ(data_.header.record_count, 3u);
  // The third record was deleted by the script, so it is still among the 3 records but the last
  // active one is number 2.
  EXPECT_EQ(data_.header.deleted_count, 1u);
  EXPECT_EQ(data_.header.last_active, 2u);
  struct Row {
    const char* name;
    double age;
    double rate;
    const char* paid;
    std::int32_t born;
    bool deleted;
  };
  const Row rows[] = {{"Smith", 42, 1.125, "T", date_of(12, 31, 1999), false},
                      {"Jones", 7, -0.5, "F", 0, false},
                      {"Gone", 99, 0, "T", 72687, true}};
  for (std::uint32_t n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    bool deleted = false;
    const auto v = values_of(data_, n, deleted);
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0].text, rows[n - 1].name);
    EXPECT_EQ(v[1].number, rows[n - 1].age);
    EXPECT_EQ(v[2].number, rows[n - 1].rate);
    EXPECT_EQ(v[3].text, rows[n - 1].paid);
    EXPECT_EQ(v[4].number, rows[n - 1].born);
    EXPECT_EQ(v[5].number, 0) << "memo contents are not imported";
    EXPECT_EQ(deleted, rows[n - 1].deleted);
  }
}

// python3-dbf writes F fields (floating numbers) with the text of N fields:
// they keep their values, blank ones give 0, and nothing is reported.
TEST_F(DbaseImportTest, FloatFieldsWrittenByPythonDbfKeepTheirValues) {
  const std::string python = test::python_with("dbf");
  TOLX_REQUIRE_TOOL(!python.empty(), "python3-dbf");
  test::write_text(dir_.file("make.py"),
                   "import dbf\n"
                   "t = dbf.Table('RATES.DBF', 'name C(10); rate F(12,4); big F(19,2)', "
                   "dbf_type='db3')\n"
                   "t.open(dbf.READ_WRITE)\n"
                   "t.append(('a', 1.25, 123456789.5))\n"
                   "t.append(('b', -0.0625, -2.0))\n"
                   "t.append(('c', None, 0))\n"
                   "t.close()\n");
  const auto run = test::run_shell(python + " make.py", dir_.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::vector<std::uint8_t> table = test::read_bytes(dir_.file("RATES.DBF"));
  // The next check reads byte 32 + 32 + 11 = 75, the type letter of the second field; the size is
  // tested first so that the read stays within the table.
  ASSERT_GT(table.size(), 32u + 3 * 32);
  ASSERT_EQ(table[32 + 32 + 11], 'F') << "the table holds F fields";
  test::RecordingProgress progress;
  ASSERT_EQ(import(table, progress), 0);
  EXPECT_TRUE(progress.cuts.empty());
  open_output();
  ASSERT_EQ(data_.header.field_count, 3);
  FieldDesc rate;
  ASSERT_TRUE(get_field(data_, 2, rate));
  EXPECT_EQ(rate.kind(), type_real);
  EXPECT_EQ(rate.length, 8);
  // The blank number written for None comes back as 0. The other values have exact binary forms,
  // so equality can be demanded.
  const double rates[] = {1.25, -0.0625, 0};
  const double bigs[] = {123456789.5, -2, 0};
  for (std::uint32_t n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    bool deleted = true;
    const auto v = values_of(data_, n, deleted);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[1].number, rates[n - 1]);
    EXPECT_EQ(v[2].number, bigs[n - 1]);
  }
}

// Every value a dBase table can carry: REAL texts keep 14 digits.
TEST_F(DbaseImportTest, RoundTripThroughDbaseKeepsEveryValue) {
  TolvaneFile f;
  f.record_length = 5 + 4 + 8 + 12 + 1 + 2 + 4;
  // One field for each type that has to pass through dBase: LONG, REAL, STRING, BYTE, SHORT and
  // DECIMAL. The last has 5 digits before the point and 2 after it, in 4 bytes.
  f.fields = {{1, "CUS:ID", 0, 4},   {2, "CUS:BALANCE", 4, 8}, {3, "CUS:NAME", 12, 12},
              {5, "CUS:AGE", 24, 1}, {6, "CUS:YEAR", 25, 2},   {8, "CUS:AMOUNT", 27, 4, 5, 2}};
  struct Row {
    std::int32_t id;
    double balance;
    const char* name;
    std::uint8_t age;
    std::int16_t year;
    const char* amount;
    double amount_value;
    std::uint8_t status;
  };
  // The rows hold the limits of LONG, SHORT and BYTE, an empty string, and a real of exactly 14
  // digits. The lowest LONG is written as a subtraction because 2147483648, before the minus sign
  // is applied, does not fit a 32-bit int.
  const Row rows[] = {{42, 1234.5, "Smith", 7, -5, "-12345.67", -12345.67, 0x01},
                      {-2147483647 - 1, -0.000125, "Jones & Co", 255, 32767, "0.01", 0.01, 0x11},
                      {2147483647, 3.1415926535898, "", 0, -32768, "99999.99", 99999.99, 0x01}};
  for (const Row& row : rows) {
    TolvaneRecord r;
    r.status = row.status;
    test::put_long(r.data, 0, row.id);
    test::put_real(r.data, 4, row.balance);
    test::put_string(r.data, 12, 12, row.name);
    test::put_byte(r.data, 24, row.age);
    test::put_short(r.data, 25, row.year);
    test::put_decimal(r.data, 27, 5, 2, row.amount);
    f.records.push_back(r);
  }
  for (bool dbase3 : {false, true}) {
    SCOPED_TRACE(dbase3 ? "dBase III" : "dBase II");
    test::write_tolvane(dir_.file("CUST.DAT"), f);
    data_.name = "CUST.DAT";
    ASSERT_EQ(open_data_file(data_, OpenKeys::skip), status_ok);
    // Both passes write CUST.DBF, the second over the first. The import takes the same call for
    // either, since it finds the layout from the version byte.
    ASSERT_EQ(convert(dbase3 ? export_dbase3 : export_dbase2, "CUST.DBF"), ConvertResult::ok);
    data_.name = "BACK.DAT";
    ASSERT_EQ(convert(read_dbase_table, "CUST.DBF"), ConvertResult::ok);
    ASSERT_EQ(close_data_file(data_, CloseKeys::close), 0);
    data_.name = "BACK.DAT";
    ASSERT_EQ(open_data_file(data_, OpenKeys::skip), status_ok);
    ASSERT_EQ(data_.header.record_count, 3u);
    FieldDesc name;
    ASSERT_TRUE(get_field(data_, 3, name));
    EXPECT_EQ(label_text(name.label), "CUS_NAME");
    for (std::uint32_t n = 1; n <= 3; ++n) {
      const Row& row = rows[n - 1];
      SCOPED_TRACE(n);
      bool deleted = false;
      const auto v = values_of(data_, n, deleted);
      ASSERT_EQ(v.size(), 6u);
      EXPECT_EQ(deleted, row.status == 0x11);
      EXPECT_EQ(v[0].number, row.id);
      EXPECT_EQ(v[1].number, row.balance);
      EXPECT_EQ(v[2].text, row.name);
      EXPECT_EQ(v[3].number, row.age);
      EXPECT_EQ(v[4].number, row.year);
      // Amounts such as -12345.67 have no exact binary form, so this field is compared within a
      // small tolerance while the others must match exactly.
      EXPECT_NEAR(v[5].number, row.amount_value, 1e-9);
    }
    // data_ is used again for the next pass, which opens CUST.DAT through it.
    close_data_file(data_, CloseKeys::close);
  }
}

}  // namespace
}  // namespace tolx
