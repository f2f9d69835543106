// DIF export and import on real files: the text written to the byte, the
// tables an import builds (read back from their bytes), every result code,
// bad and cut input, and DIF files read and written by gnumeric's ssconvert.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "datafile/data_file.h"
#include "dif_basic_fixtures.h"
#include "formats/converters.h"
#include "runtime/convert.h"
#include "runtime/pool.h"
#include "support/recording_progress.h"
#include "support/test_support.h"
#include "support/tolvane_builder.h"

namespace tolx::formats_test {
namespace {

// ---- Pieces of DIF text -----------------------------------------------

std::string item(const std::string& topic, const std::string& numbers, const std::string& text) {
  return topic + "\r\n" + numbers + "\r\n\"" + text + "\"\r\n";
}
std::string num(const std::string& value) { return "0," + value + "\r\nV\r\n"; }
std::string str(const std::string& text) { return "1,0\r\n\"" + text + "\"\r\n"; }
const std::string kBot = "-1,0\r\nBOT\r\n";
const std::string kEod = "-1,0\r\nEOD\r\n";

const std::string kTable = item("TABLE", "0,1", "T");

// VECTORS, TUPLES and the labels given, then DATA.
std::string after_table(int vectors, long tuples, const std::vector<std::string>& labels = {}) {
  std::string s = item("VECTORS", "0," + std::to_string(vectors), "") +
                  item("TUPLES", "0," + std::to_string(tuples), "");
  for (std::size_t i = 0; i < labels.size(); ++i)
    s += item("LABEL", std::to_string(i + 1) + ",0", labels[i]);
  return s + item("DATA", "0,0", "");
}
std::string head(int vectors, long tuples, const std::vector<std::string>& labels = {}) {
  return kTable + after_table(vectors, tuples, labels);
}

class DifTest : public FormatsTest {
 protected:
  // Exports the open input to OUT.DIF.
  int export_dif(const test::TolvaneFile& fixture, Progress& progress = no_progress()) {
    open_input(fixture);
    return convert(write_dif_file, "OUT.DIF", progress);
  }
  std::string exported() const { return test::read_text(path("OUT.DIF")); }

  // Imports the text as IN.DIF into OUT.DAT; on success the data file is
  // closed and laid out into table.
  int import_dif(const std::string& text, Progress& progress = no_progress()) {
    test::write_text(path("IN.DIF"), text);
    return import_file("IN.DIF", progress);
  }
  int import_file(const std::string& name, Progress& progress = no_progress()) {
    return import_into_table(read_dif_file, name, progress);
  }
};

// ---- Export -------------------------------------------------------------

const std::string kMixedDif =
    "TABLE\r\n0,1\r\n\"IN.DAT\"\r\n"
    "VECTORS\r\n0,7\r\n\"\"\r\n"
    "TUPLES\r\n0,3\r\n\"\"\r\n"
    "LABEL\r\n1,0\r\n\"CUS:NAME\"\r\n"
    "LABEL\r\n2,0\r\n\"CUS:CODE\"\r\n"
    "LABEL\r\n3,0\r\n\"CUS:NUMBER\"\r\n"
    "LABEL\r\n4,0\r\n\"CUS:BALANCE\"\r\n"
    "LABEL\r\n5,0\r\n\"CUS:AGE\"\r\n"
    "LABEL\r\n6,0\r\n\"CUS:YEAR\"\r\n"
    "LABEL\r\n7,0\r\n\"CUS:AMOUNT\"\r\n"
    "DATA\r\n0,0\r\n\"\"\r\n"
    "-1,0\r\nBOT\r\n"
    "1,0\r\n\"Smith\"\r\n1,0\r\n\"12-3\"\r\n0,-7\r\nV\r\n0,0.5\r\nV\r\n"
    "0,200\r\nV\r\n0,-5\r\nV\r\n0,-123.45\r\nV\r\n"
    "-1,0\r\nBOT\r\n"
    "1,0\r\n\" Jo e\"\r\n1,0\r\n\"  X\"\r\n0,2147483647\r\nV\r\n0,1e+20\r\nV\r\n"
    "0,0\r\nV\r\n0,32767\r\nV\r\n0,0\r\nV\r\n"
    "-1,0\r\nBOT\r\n"
    "1,0\r\n\"\"\r\n1,0\r\n\"\"\r\n0,-2147483648\r\nV\r\n0,3.25\r\nV\r\n"
    "0,255\r\nV\r\n0,-32768\r\nV\r\n0,99999.99\r\nV\r\n"
    "-1,0\r\nEOD\r\n";

// Every field type; the GROUP is no column; the deleted record is no tuple
// and TUPLES counts the live ones; quotes become blanks and trailing blanks
// go; an empty text is two quotes; 0.5 in fixed and 1e20 in exponent form.
TEST_F(DifTest, ExportWritesEveryFieldTypeToTheByte) {
  ASSERT_EQ(export_dif(mixed_file(mixed_rows())), 0);
  EXPECT_EQ(data().handle, kNoHandle) << "the input is closed";
  EXPECT_EQ(exported(), kMixedDif);
}

// Two live records and a deleted one, with GROUP fields only.
test::TolvaneFile group_only_file() {
  test::TolvaneFile f;
  f.record_length = 9;
  f.fields = {{7, "G:ONE", 0, 4, 0, 0, 0, 0}, {7, "G:TWO", 0, 2, 0, 0, 0, 0}};
  for (std::uint8_t status : {0x01, 0x11, 0x01}) f.records.push_back({status, 0, {1, 2, 3, 4}});
  return f;
}

// A 300-byte text, one with quotes, and a field of no known type holding
// NUL bytes.
test::TolvaneFile text_cells_file() {
  test::TolvaneFile f;
  f.record_length = 5 + 300 + 6 + 3;
  f.fields = {{3, "LONG", 0, 300, 0, 0, 0, 0},
              {3, "QUOTED", 300, 6, 0, 0, 0, 0},
              {0, "ODD", 306, 3, 0, 0, 0, 0}};
  test::TolvaneRecord r;
  test::put_string(r.data, 0, 300, std::string(299, 'a') + "z");
  test::put_string(r.data, 300, 6, "x\"\"y\"");
  r.data.resize(309, 0);
  r.data[306] = 'o';
  r.data[308] = 'k';
  f.records = {r};
  return f;
}

TEST_F(DifTest, ExportOfOnlyGroupFields) {
  ASSERT_EQ(export_dif(group_only_file()), 0);
  EXPECT_EQ(exported(),
            "TABLE\r\n0,1\r\n\"IN.DAT\"\r\nVECTORS\r\n0,0\r\n\"\"\r\n"
            "TUPLES\r\n0,2\r\n\"\"\r\nDATA\r\n0,0\r\n\"\"\r\n" +
                kBot + kBot + kEod);
}

// A text ending in a quote loses it (the quote becomes a blank first, then
// the trailing blanks are cut); a longer text is cut to 255; a text with NUL
// bytes writes blanks for them; a field of no known type is a text cell.
TEST_F(DifTest, ExportTextCells) {
  ASSERT_EQ(export_dif(text_cells_file()), 0);
  const std::string data = exported().substr(exported().find("DATA\r\n0,0\r\n\"\"\r\n") + 15);
  EXPECT_EQ(data, kBot + str(std::string(255, 'a')) + str("x  y") + str("o k") + kEod);
}

TEST_F(DifTest, ExportFailuresGiveTheirCodeAndCloseTheInput) {
  struct Case {
    const char* name;
    std::function<void(test::TolvaneFile&)> change;  // the input file
    bool pool_fault;                                 // no memory for the record buffer
    FsOp op;                                         // FsOp::count_: no file fault
    const char* output;
    bool partial;  // everything but the final EOD is on disk
    int reason;    // the code the export gives
  };
  const auto same = [](test::TolvaneFile&) {};
  const std::vector<Case> cases = {
      {"output not creatable", same, false, FsOp::count_, "NODIR\\OUT.DIF", false,
       import_write_error},
      {"no memory for the record buffer", same, true, FsOp::count_, "OUT.DIF", false,
       import_no_memory},
      {"a record cannot be read",
       [](test::TolvaneFile& f) { f.record_count = 7; },  // more than the file holds
       false, FsOp::count_, "OUT.DIF", true, import_read_error},
      {"a write fails", same, false, FsOp::write, "OUT.DIF", false, import_write_error},
      {"closing the output fails", same, false, FsOp::close, "OUT.DIF", false, import_write_error},
      {"a field lies past the record",
       [](test::TolvaneFile& f) {
         f.fields.push_back({1, "PAST", kMixedData - 2, 2, 0, 0, 0, 0});  // a LONG needs 4
       },
       false, FsOp::count_, "OUT.DIF", false, import_read_error},
      {"a numeric field shorter than its value",
       [](test::TolvaneFile& f) {
         f.fields.push_back({2, "SHORT", 0, 4, 0, 0, 0, 0});  // a REAL needs 8
       },
       false, FsOp::count_, "OUT.DIF", false, import_read_error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TolvaneFile f = mixed_file(mixed_rows());
    c.change(f);
    open_input(f);
    if (c.pool_fault) pool().fail_allocation_after(1);
    if (c.op != FsOp::count_) faulty_.arm(c.op, 1, fs_disk_full, true, "OUT.DIF");
    EXPECT_EQ(convert(write_dif_file, c.output), c.reason);
    pool().fail_allocation_after(0);
    faulty_.disarm_all();
    EXPECT_EQ(data().handle, kNoHandle) << "the input is closed";
    if (c.partial) {
      std::string want = kMixedDif.substr(0, kMixedDif.size() - kEod.size());
      want.replace(want.find("TUPLES\r\n0,3"), 11, "TUPLES\r\n0,6");
      EXPECT_EQ(exported(), want) << "the rows before the failure stay on disk";
    }
    std::remove(path("OUT.DIF").c_str());
  }
}

// gnumeric reads what every export wrote: every live record's values,
// numbers as numbers.
TEST_F(DifTest, SsconvertReadsTheExports) {
  TOLX_REQUIRE_TOOL(test::have_program("ssconvert"), "ssconvert");
  const auto read_back = [&] {
    const auto run = test::run_shell(
        "ssconvert --import-type=Gnumeric_dif:dif --export-type=Gnumeric_stf:stf_csv OUT.DIF "
        "OUT.CSV",
        dir_.path());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return parse_csv(test::read_text(path("OUT.CSV")));
  };
  ASSERT_EQ(export_dif(text_cells_file()), 0);
  EXPECT_EQ(read_back(),
            (std::vector<std::vector<std::string>>{{std::string(255, 'a'), "x  y", "o k"}}));
  ASSERT_EQ(export_dif(group_only_file()), 0);
  for (const auto& row : read_back()) EXPECT_EQ(row, std::vector<std::string>{""});

  const auto rows = mixed_rows();
  ASSERT_EQ(export_dif(mixed_file(rows)), 0);
  const auto csv = read_back();
  std::vector<MixedRow> live;
  for (const MixedRow& r : rows)
    if (!(r.status & 0x10)) live.push_back(r);
  ASSERT_EQ(csv.size(), live.size());
  for (std::size_t i = 0; i < live.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    const MixedRow& r = live[i];
    ASSERT_EQ(csv[i].size(), 7u);
    auto trimmed = [](std::string s) {
      for (char& c : s)
        if (c == '"') c = ' ';
      while (!s.empty() && s.back() == ' ') s.pop_back();
      return s;
    };
    EXPECT_EQ(csv[i][0], trimmed(r.name));
    EXPECT_EQ(csv[i][1], trimmed(r.code));
    EXPECT_TRUE(same_number(csv[i][2], r.number));
    EXPECT_TRUE(same_number(csv[i][3], r.balance));
    EXPECT_TRUE(same_number(csv[i][4], r.age));
    EXPECT_TRUE(same_number(csv[i][5], r.year));
    EXPECT_TRUE(same_number(csv[i][6], std::strtod(r.amount, nullptr)));
  }
}

// TOLVANE -> DIF -> TOLVANE: every number comes back as a REAL of the same
// value, every text as the text DIF carries.
TEST_F(DifTest, RoundTripKeepsEveryValue) {
  const auto rows = mixed_rows();
  ASSERT_EQ(export_dif(mixed_file(rows)), 0);
  ASSERT_EQ(import_file("OUT.DIF"), 0);
  ASSERT_EQ(table.fields.size(), 7u);
  const char* labels[] = {"CUS:NAME", "CUS:CODE", "CUS:NUMBER", "CUS:BALANCE",
                          "CUS:AGE",  "CUS:YEAR", "CUS:AMOUNT"};
  const int types[] = {3, 3, 2, 2, 2, 2, 2};
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(table.fields[i].label, label16(labels[i]));
    EXPECT_EQ(table.fields[i].type, types[i]);
  }
  ASSERT_EQ(table.records.size(), 3u);
  std::size_t k = 0;
  for (const MixedRow& r : rows) {
    if (r.status & 0x10) continue;
    SCOPED_TRACE("record " + std::to_string(k));
    EXPECT_EQ(table.records[k][0], 1);
    std::string name = r.name;
    for (char& c : name)
      if (c == '"') c = ' ';
    EXPECT_EQ(table.text(k, 0), padded(name, table.fields[0].length));
    EXPECT_EQ(table.real(k, 2), r.number);
    EXPECT_EQ(table.real(k, 3), r.balance);
    EXPECT_EQ(table.real(k, 4), r.age);
    EXPECT_EQ(table.real(k, 5), r.year);
    EXPECT_EQ(table.real(k, 6), std::strtod(r.amount, nullptr));
    ++k;
  }
}

// ---- Import -------------------------------------------------------------

TEST_F(DifTest, ImportBuildsTheTable) {
  const std::string dif = head(3, 2, {"name", "A label of twenty ch"}) + kBot + str("Smith") +
                          num("12.5") + str("x") + kBot + str("Jo") + num("-3") + str("yz") + kEod;
  ASSERT_EQ(import_dif(dif), 0);
  EXPECT_EQ(table.signature, "T3");
  EXPECT_TRUE(cleared_header_labels(table));
  EXPECT_EQ(table.field_count, 3);
  EXPECT_EQ(table.data_offset, 85u + 3 * 27);
  EXPECT_EQ(table.record_length, 5 + 5 + 8 + 2);
  EXPECT_EQ(table.record_count, 2u);
  EXPECT_EQ(table.deleted_count, 0u);
  EXPECT_EQ(table.first_active, 1u);
  EXPECT_EQ(table.last_active, 2u);
  ASSERT_EQ(table.fields.size(), 3u);
  EXPECT_EQ(table.fields[0].label, label16("NAME"));
  EXPECT_EQ(table.fields[1].label, "A LABEL OF TWENT");
  EXPECT_EQ(table.fields[2].label, label16("LABEL3"));
  const int types[] = {3, 2, 3};
  const int offsets[] = {0, 5, 13};
  const int lengths[] = {5, 8, 2};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(table.fields[i].type, types[i]);
    EXPECT_EQ(table.fields[i].offset, offsets[i]);
    EXPECT_EQ(table.fields[i].length, lengths[i]);
  }
  ASSERT_EQ(table.records.size(), 2u);
  EXPECT_EQ(std::vector<std::uint8_t>(table.records[0].begin(), table.records[0].begin() + 5),
            (std::vector<std::uint8_t>{1, 0, 0, 0, 0}));
  EXPECT_EQ(table.text(0, 0), "Smith");
  EXPECT_EQ(table.real(0, 1), 12.5);
  EXPECT_EQ(table.text(0, 2), "x ");
  EXPECT_EQ(table.text(1, 0), "Jo   ");
  EXPECT_EQ(table.real(1, 1), -3);
  EXPECT_EQ(table.text(1, 2), "yz");
}

// The type of a column is that of the last cell seen in it.
TEST_F(DifTest, ColumnTyping) {
  struct Case {
    const char* name;
    std::vector<std::string> cells;  // one per row
    int type;
    int length;
    std::vector<std::string> stored;  // a text, or "=number" for a REAL
  };
  const std::vector<Case> cases = {
      {"numeric then a 12-character text",
       {num("5"), str("twelve chars")},
       3,
       12,
       {"5           ", "twelve chars"}},
      {"text then numeric", {str("abc"), num("7.25")}, 2, 8, {"=0", "=7.25"}},
      {"texts keep the longest",
       {str("ab"), str("abcdefghij"), str("")},
       3,
       10,
       {"ab        ", "abcdefghij", "          "}},
      {"a number keeps its text in a text column",
       {num("1234.5"), str("x")},
       3,
       8,
       {"1234.5  ", "x       "}},
      {"a string length before a number is dropped",
       {str("abcdefghijkl"), num("1"), str("ab")},
       3,
       8,
       {"abcdefgh", "1       ", "ab      "}},
      {"special cells are numbers", {"-1,0\r\n\"NA\"\r\n", num("2")}, 2, 8, {"=0", "=2"}},
      {"other indicators set nothing",
       {"2,0\r\n\"x\"\r\n", "7,1\r\n\"\"\r\n"},
       0,
       1,
       {std::string(1, '\0'), std::string(1, '\0')}},
      {"a text longer than 255 is cut",
       {str(std::string(300, 'w'))},
       3,
       255,
       {std::string(255, 'w')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dif = head(1, static_cast<long>(c.cells.size()));
    for (const std::string& cell : c.cells) dif += kBot + cell;
    ASSERT_EQ(import_dif(dif + kEod), 0);
    ASSERT_EQ(table.fields.size(), 1u);
    EXPECT_EQ(table.fields[0].type, c.type);
    EXPECT_EQ(table.fields[0].length, c.length);
    ASSERT_EQ(table.records.size(), c.stored.size());
    for (std::size_t r = 0; r < c.stored.size(); ++r) {
      if (c.stored[r].starts_with("="))
        EXPECT_EQ(table.real(r, 0), std::strtod(c.stored[r].c_str() + 1, nullptr));
      else
        EXPECT_EQ(table.text(r, 0), c.stored[r]);
    }
  }
}

TEST_F(DifTest, HeaderAndLineRules) {
  const std::string row = kBot + num("1");
  struct Case {
    const char* name;
    std::string dif;
    int result;
    std::uint32_t records;  // on success
  };
  const std::vector<Case> cases = {
      {"lower-case topics are accepted",
       "table\r\n0,1\r\n\"\"\r\nvectors\r\n0,1\r\n\"\"\r\nTuples\r\n0,1\r\n\"\"\r\n"
       "data\r\n0,0\r\n\"\"\r\n" +
           row + kEod,
       0, 1},
      {"BOT must be upper case", head(1, 1) + "-1,0\r\nbot\r\n" + num("1") + kEod, -4, 0},
      {"EOD must be upper case to end the data", head(1, 2) + row + "-1,0\r\neod\r\n", -4, 0},
      {"the file must begin with TABLE", item("VECTORS", "0,1", "") + head(1, 1) + row + kEod, -4,
       0},
      {"other topics are skipped",
       item("TABLE", "0,1", "") + item("COMMENT", "0,0", "x") + item("VECTORS", "0,1", "") +
           item("SIZE", "1,2", "") + item("TUPLES", "0,1", "") + item("DATA", "0,0", "") + row +
           kEod,
       0, 1},
      {"a topic of 78 characters fits",
       kTable + item(std::string(78, 'T'), "0,0", "") + after_table(1, 1) + row + kEod, 0, 1},
      {"a topic of 79 characters and its line end is too long",
       kTable + item(std::string(79, 'T'), "0,0", "") + after_table(1, 1) + row + kEod, -4, 0},
      {"a line of more than 1024 bytes", head(1, 1) + kBot + str(std::string(1021, 's')) + kEod, -4,
       0},
      {"a line of 1024 bytes with its line end",
       head(1, 1) + kBot + str(std::string(1020, 's')) + kEod, 0, 1},
      {"the header ends before DATA", item("TABLE", "0,1", "") + item("VECTORS", "0,1", ""), -4, 0},
      {"an empty file", "", -4, 0},
      {"TUPLES 0 at DATA", head(1, 0) + row + kEod, -4, 0},
      {"VECTORS 0 at DATA", head(0, 1) + kBot + kEod, -4, 0},
      {"no VECTORS at all",
       item("TABLE", "0,1", "") + item("TUPLES", "0,1", "") + item("DATA", "0,0", "") + row + kEod,
       -4, 0},
      {"negative TUPLES", head(1, -1) + row + kEod, -4, 0},
      {"negative VECTORS", head(-1, 1) + row + kEod, -4, 0},
      {"TUPLES beyond 32 bits",
       kTable + item("VECTORS", "0,1", "") + item("TUPLES", "0,4294967297", "") +
           item("DATA", "0,0", "") + row + kEod,
       -4, 0},
      {"VECTORS that is no number",
       kTable + item("VECTORS", "0,1X", "") + item("TUPLES", "0,1", "") + item("DATA", "0,0", "") +
           row + kEod,
       -4, 0},
      {"more VECTORS than a record can hold", head(65531, 1) + row + kEod, -4, 0},
      {"a second VECTORS item",
       kTable + item("VECTORS", "0,1", "") + after_table(2, 1) + row + num("2") + kEod, -4, 0},
      {"TUPLES above the rows: EOD where a BOT is due", head(1, 3) + row + row + kEod, -4, 0},
      {"TUPLES far above the rows", head(1, 2000000000) + row + kEod, -4, 0},
      {"TUPLES below the rows converts that many", head(1, 2) + row + row + row + row + kEod, 0, 2},
      {"a row without BOT", head(1, 1) + num("1") + num("1") + kEod, -4, 0},
      {"a number line without a comma", head(1, 1) + kBot + "0 1\r\nV\r\n" + kEod, -4, 0},
      {"a header number line without a comma",
       kTable + "VECTORS\r\n1\r\n\"\"\r\n" + after_table(1, 1) + row + kEod, -4, 0},
      {"the file ends inside a row", head(2, 1) + row, -4, 0},
      {"the file ends before a cell's second line", head(1, 1) + kBot + "0,1\r\n", -4, 0},
      {"a cut string line", head(1, 1) + kBot + "1,0\r\n\"abc", -4, 0},
      {"a string line of one quote", head(1, 1) + kBot + "1,0\r\n\"\r\n" + kEod, -4, 0},
      {"quotes inside a text are dropped", head(1, 1) + kBot + "1,0\r\n\"a\"b\"\r\n" + kEod, 0, 1},
      {"EOD inside a row ends the analysis", head(2, 1) + kBot + num("1") + kEod, 0, 1},
      {"a last line without its line end", head(1, 1) + row + "-1,0\r\nEOD", 0, 1},
      {"no EOD after the last row", head(1, 1) + row, 0, 1},
      {"line feeds only",
       [] {
         std::string s = head(1, 1) + kBot + num("1") + kEod;
         std::string out;
         for (char c : s)
           if (c != '\r') out += c;
         return out;
       }(),
       0, 1},
      {"LABELs of columns that do not exist are ignored",
       kTable + item("LABEL", "1,0", "EARLY") + item("VECTORS", "0,1", "") +
           item("TUPLES", "0,1", "") + item("LABEL", "0,0", "ZERO") + item("LABEL", "2,0", "TWO") +
           item("LABEL", "-1,0", "MINUS") + item("DATA", "0,0", "") + row + kEod,
       0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(import_dif(c.dif), c.result);
    if (c.result == 0) {
      EXPECT_EQ(table.record_count, c.records);
    }
  }
}

// Spreadsheets write a quote inside a text as two; in a string line between
// two quotes that is one quote, and any other quote is dropped as before.
TEST_F(DifTest, DoubledQuotesInATextAreOneQuote) {
  struct Case {
    const char* line;  // the string line of a text cell
    const char* text;
  };
  const Case cases[] = {
      {"\"O\"\"Brien\"", "O\"Brien"},
      {"\"say \"\"hi\"\"\"", "say \"hi\""},
      {"\"\"\"\"", "\""},
      {"\"a\"\"\"\"b\"", "a\"\"b"},
      {"\"a\"b\"", "a\"b"},  // a lone quote inside is kept
      {"\"O\"Brien, \"Bob\"\"", "O\"Brien, \"Bob\""},
      {"\"a\"\"\"", "a\""},
      {"ab\"\"c", "abc"},  // a line not between quotes drops them all
      {"\"\"", ""},
  };
  std::string dif = head(1, static_cast<long>(std::size(cases)), {"O\"\"NAME"});
  for (const Case& c : cases) dif += kBot + "1,0\r\n" + c.line + "\r\n";
  test::RecordingProgress progress;
  ASSERT_EQ(import_dif(dif + kEod, progress), 0);
  EXPECT_TRUE(progress.cuts.empty());
  ASSERT_EQ(table.fields.size(), 1u);
  EXPECT_EQ(table.fields[0].label, label16("O\"NAME"));
  ASSERT_EQ(table.records.size(), std::size(cases));
  for (std::size_t r = 0; r < std::size(cases); ++r) {
    SCOPED_TRACE(cases[r].line);
    EXPECT_EQ(table.text(r, 0), padded(cases[r].text, table.fields[0].length));
  }
}

// What the import and the export cut is reported, by kind, with its count
// and the first column or row concerned; files that need no cut report none.
TEST_F(DifTest, EveryCutIsReportedWithItsCountAndFirstPlace) {
  using K = CutKind;
  struct Case {
    const char* name;
    std::string dif;
    std::vector<test::CutTally> cuts;
  };
  auto rows = [](const std::vector<std::string>& cells) {
    std::string s;
    for (const std::string& cell : cells) s += kBot + cell;
    return s;
  };
  const std::vector<Case> cases = {
      {"nothing cut",
       head(2, 2, {"A", "B"}) + rows({str("x") + num("1"), str("") + num("2")}) + kEod,
       {}},
      {"texts in a numeric column",
       head(1, 4, {"cus:qty"}) + rows({str("abc"), str(""), str("d"), num("7.25")}) + kEod,
       {{K::text_in_number_column, 2, "QTY"}}},
      {"a text longer than its column",
       head(1, 3) + rows({str("abcdefghijkl"), num("1"), str("ab")}) + kEod,
       {{K::text_cut, 1, "LABEL1"}}},
      {"only blanks past the column",
       head(1, 3) + rows({str("abcdefgh   "), num("1"), str("ab")}) + kEod,
       {}},
      {"a number text longer than its column",
       head(1, 2) + rows({num("1234567890.5"), str("ab")}) + kEod,
       {{K::text_cut, 1, "LABEL1"}}},
      {"a string line past 255 characters",
       head(1, 2) + rows({str(std::string(300, 'w')), str(std::string(255, 'v'))}) + kEod,
       {{K::text_cut, 1, "LABEL1"}}},
      {"TUPLES below the rows",
       head(1, 2) + rows({num("1"), num("2"), num("3"), num("4")}) + kEod,
       {{K::data_ended_early, 2, "row 3"}}},
      {"TUPLES below the rows, no EOD",
       head(1, 1) + rows({num("1"), num("2")}),
       {{K::data_ended_early, 1, "row 2"}}},
      {"no EOD after the last row", head(1, 2) + rows({num("1"), num("2")}), {}},
      {"EOD inside a row ends the data",
       head(2, 2) + rows({num("1") + num("2"), num("3")}) + kEod,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::RecordingProgress progress;
    ASSERT_EQ(import_dif(c.dif, progress), 0);
    EXPECT_EQ(progress.tallies(), c.cuts);
  }
  // The export: a text of 300 bytes is cut to 255, each quote written as a
  // blank is told; the field of no known type is carried as it always was.
  test::RecordingProgress progress;
  ASSERT_EQ(export_dif(text_cells_file(), progress), 0);
  EXPECT_EQ(progress.tallies(), (std::vector<test::CutTally>{{K::text_cut, 1, "LONG"},
                                                             {K::quote_replaced, 3, "QUOTED"}}));
  test::RecordingProgress quotes;
  ASSERT_EQ(export_dif(mixed_file(mixed_rows()), quotes), 0);
  EXPECT_EQ(quotes.tallies(), (std::vector<test::CutTally>{{K::quote_replaced, 2, "NAME"}}));
  // Without quotes nothing is cut.
  std::vector<MixedRow> unquoted = mixed_rows();
  unquoted[2].name = " Joe";
  test::RecordingProgress none;
  ASSERT_EQ(export_dif(mixed_file(unquoted), none), 0);
  EXPECT_TRUE(none.cuts.empty());
}

// The record length is 16 bits: columns adding up to 65530 bytes fit, one
// more byte makes the file illegal.
TEST_F(DifTest, RecordLengthLimit) {
  for (const int last : {250, 251}) {
    SCOPED_TRACE(last);
    std::string dif = head(257, 1) + kBot;
    for (int i = 0; i < 256; ++i) dif += str(std::string(255, static_cast<char>('a' + i % 26)));
    dif += str(std::string(static_cast<std::size_t>(last), 'z')) + kEod;
    const int result = import_dif(dif);
    if (last == 250) {
      ASSERT_EQ(result, 0);
      EXPECT_EQ(table.record_length, 65535);
      EXPECT_EQ(table.text(0, 256), std::string(250, 'z'));
    } else {
      EXPECT_EQ(result, -4);
    }
  }
}

TEST_F(DifTest, ResultCodes) {
  const std::string good =
      head(2, 2, {"A", "B"}) + kBot + str("x") + num("1") + kBot + str("y") + num("2") + kEod;
  // The DIF file cannot be opened: the output was created first and is
  // closed again.
  data().name = "OUT.DAT";
  EXPECT_EQ(convert(read_dif_file, "MISSING.DIF"), -1);
  EXPECT_EQ(data().handle, kNoHandle);
  EXPECT_TRUE(test::exists(path("OUT.DAT")));

  test::write_text(path("IN.DIF"), good);
  data().name = "NODIR\\OUT.DAT";
  EXPECT_EQ(convert(read_dif_file, "IN.DIF"), -2);
  EXPECT_EQ(data().handle, kNoHandle);
  // Neither can be had: the output, created first, is what fails.
  EXPECT_EQ(convert(read_dif_file, "MISSING.DIF"), -2);
  EXPECT_EQ(data().handle, kNoHandle);

  // A record that cannot be added, and the header and descriptors that
  // cannot be written at the end.
  for (const int countdown : {1, 3}) {
    SCOPED_TRACE(countdown);
    faulty_.arm(FsOp::write, countdown, fs_disk_full, true, "OUT.DAT");
    EXPECT_EQ(import_dif(good), -2);
    faulty_.disarm_all();
  }
}

// Every allocation of the import failing in turn gives "insufficient
// memory", never a crash or a lost block, until the import goes through.
TEST_F(DifTest, EveryAllocationFailureIsInsufficientMemory) {
  const std::string dif = head(3, 2, {"A"}) + kBot + str("x") + num("1") + str("") + kBot +
                          str("y") + num("2") + str("zz") + kEod;
  int countdown = 1;
  for (;; ++countdown) {
    ASSERT_LT(countdown, 100);
    pool().fail_allocation_after(countdown);
    const int result = import_dif(dif);
    pool().fail_allocation_after(0);
    if (result == 0) break;
    EXPECT_EQ(result, -3) << "allocation " << countdown;
  }
  EXPECT_GT(countdown, 4) << "the data-file buffer, the columns, the descriptors and the record";
  EXPECT_EQ(table.record_count, 2u);
}

// A DIF file cut at every byte: the import gives "illegal format" or, once
// every row is there, the whole table; it never crashes and never changes
// the file it reads.
TEST_F(DifTest, TruncationSweep) {
  const std::string full = head(3, 3, {"NAME", "QTY"}) + kBot + str("alpha") + num("1.5") +
                           str("") + kBot + str("beta") + num("-2") + str("x") + kBot +
                           str("gamma") + num("1e+20") + str("yz") + kEod;
  ASSERT_EQ(import_dif(full), 0);
  const RawTable whole = table;
  const std::size_t rows_end = full.size() - kEod.size();
  for (std::size_t cut = 0; cut < full.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::string part = full.substr(0, cut);
    table = RawTable{};
    const int result = import_dif(part);
    EXPECT_EQ(test::read_text(path("IN.DIF")), part) << "the input is unchanged";
    // The last string line "yz" may lose only its line end.
    if (cut >= rows_end - 2) {
      ASSERT_EQ(result, 0);
      EXPECT_EQ(table.records, whole.records);
      EXPECT_EQ(table.fields.size(), whole.fields.size());
    } else {
      EXPECT_EQ(result, -4);
    }
  }
}

// gnumeric writes a DIF from a CSV that Python's csv module wrote; the
// import holds the values they were given.
TEST_F(DifTest, ImportsWhatSsconvertWrites) {
  TOLX_REQUIRE_TOOL(test::have_program("ssconvert"), "ssconvert");
  TOLX_REQUIRE_TOOL(test::have_program("python3"), "python3");
  // The heading row lets ssconvert recognise the comma as the separator; it
  // comes through as the first record.
  const std::string script =
      "import csv\n"
      "rows = [['name', 'qty', 'price'], ['Smith, J', '3', '1.5'],\n"
      "        ['He said \"hi\"', '-2', '1e20'], ['plain', '', '0.0001'],\n"
      "        ['x' * 40, '7', '-0.25']]\n"
      "with open('in.csv', 'w', newline='') as f:\n"
      "    csv.writer(f).writerows(rows)\n";
  test::write_text(path("make.py"), script);
  auto run = test::run_shell("python3 make.py && ssconvert in.csv in.dif", dir_.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string before = test::read_text(path("in.dif"));
  ASSERT_EQ(import_file("IN.DIF"), 0);  // found whatever the case
  EXPECT_EQ(test::read_text(path("in.dif")), before) << "the input is unchanged";
  ASSERT_EQ(table.fields.size(), 3u);
  EXPECT_EQ(table.fields[0].type, 3);
  EXPECT_EQ(table.fields[0].length, 40);
  EXPECT_EQ(table.fields[1].type, 2);
  EXPECT_EQ(table.fields[2].type, 2);
  ASSERT_EQ(table.records.size(), 5u);
  // gnumeric writes the quotes of a text singly inside its string line: they
  // are kept.
  const std::string names[] = {"name", "Smith, J", "He said \"hi\"", "plain", std::string(40, 'x')};
  const double qty[] = {0, 3, -2, 0, 7};  // texts in a REAL column read as 0
  const double price[] = {0, 1.5, 1e20, 0.0001, -0.25};
  for (std::size_t r = 0; r < 5; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(table.text(r, 0), padded(names[r], 40));
    EXPECT_EQ(table.real(r, 1), qty[r]);
    EXPECT_EQ(table.real(r, 2), price[r]);
  }
}

}  // namespace
}  // namespace tolx::formats_test
