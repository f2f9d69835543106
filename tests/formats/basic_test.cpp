// BASIC export and import on real files: the lines written to the byte, the
// tables an import builds (read back from their bytes), the line syntax with
// both settings, every result code, and files read and written by Python's
// csv module.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "datafile/data_file.h"
#include "dif_basic_fixtures.h"
#include "formats/converters.h"
#include "runtime/pool.h"
#include "support/recording_progress.h"
#include "support/test_support.h"
#include "support/tolvane_builder.h"

namespace tolx::formats_test {
namespace {

// Drives both converters through files in the test's directory. An export opens the fixture as
// input and leaves OUT.BAS to be compared as text; an import runs on a named file and leaves its
// result in table. Both return the converter's result code, 0 for success, so a test checks that
// code before it looks at the output.
class BasicTest : public FormatsTest {
 protected:
  // The fixture has to be open before the converter runs, because the converter works on data()
  // and closes it itself, on failure too.
  int export_basic(const test::TolvaneFile& fixture, Progress& progress = no_progress()) {
    open_input(fixture);
    return convert(write_basic_file, "OUT.BAS", progress);
  }
  std::string exported() const { return test::read_text(path("OUT.BAS")); }

  // Imports the text as IN.BAS into OUT.DAT; on success the data file is
  // closed and laid out into table.
  int import_basic(const std::string& text, Progress& progress = no_progress()) {
    test::write_text(path("IN.BAS"), text);
    return import_file("IN.BAS", progress);
  }
  // Takes a file that is already in the test directory, such as an earlier OUT.BAS or one that a
  // Python script wrote.
  int import_file(const std::string& name, Progress& progress = no_progress()) {
    return import_into_table(read_basic_file, name, progress);
  }
};

// ---- Export -------------------------------------------------------------

const std::string kMixedBasic =
    "\"CUS:NAME\",\"CUS:CODE\",\"CUS:NUMBER\",\"CUS:BALANCE\",\"CUS:AGE\",\"CUS:YEAR\","
    "\"CUS:AMOUNT\"\r\n"
    "\"Smith\",\"12-3\",-7,0.5,200,-5,-123.45\r\n"
    "\"Jo e\",\"X\",2147483647,1e+20,0,32767,0\r\n"
    "\"\",\"\",-2147483648,3.25,255,-32768,99999.99\r\n";

// Labels first; no GROUP column and no deleted record; texts without their
// surrounding blanks and with blanks for quotes.
TEST_F(BasicTest, ExportWritesEveryFieldTypeToTheByte) {
  // The expected text has a label line and three records; numbers stand bare and texts in quotes,
  // an empty text as two quotes.
  ASSERT_EQ(export_basic(mixed_file(mixed_rows())), 0);
  EXPECT_EQ(data().handle, kNoHandle) << "the input is closed";
  EXPECT_EQ(exported(), kMixedBasic);
}

TEST_F(BasicTest, ExportOfARealALongAndAString) {
  test::TolvaneFile f;
  // 5 bytes of record prefix, then the fields at offsets 0, 8 and 12 of the data. The first number
  // of a descriptor is the type: 2 is a REAL, 1 a LONG, 3 a string.
  f.record_length = 5 + 8 + 4 + 300;
  f.fields = {{2, "PRICE", 0, 8, 0, 0, 0, 0},
              {1, "  QTY \"X\"", 8, 4, 0, 0, 0, 0},
              {3, "", 12, 300, 0, 0, 0, 0}};
  test::TolvaneRecord a;
  test::put_real(a.data, 0, 3.25);
  test::put_long(a.data, 8, -7);
  test::put_string(a.data, 12, 300, "AB");
  test::TolvaneRecord b;
  // Two thirds has no finite decimal form; it is written with 14 digits, the last one rounded up.
  test::put_real(b.data, 0, 2.0 / 3.0);
  test::put_long(b.data, 8, 0);
  // The field is cut to 255 bytes before its blanks are trimmed: 3 blanks and 252 letters remain,
  // and the blanks then go. Trimming first would leave 255 letters.
  test::put_string(b.data, 12, 300, "   " + std::string(297, 'y'));
  // The NUL stands among the leading blanks, so it must become a blank before trimming, or the
  // trimming would stop at it.
  b.data[12 + 1] = '\0';  // a NUL reads as a blank
  f.records = {a, b};
  ASSERT_EQ(export_basic(f), 0);
  // The second label loses its leading blanks, and its quotes turn into blanks: the one before X
  // stays as a second blank, the one after X is trimmed away.
  EXPECT_EQ(exported(),
            "\"PRICE\",\"QTY  X\",\"\"\r\n"
            "3.25,-7,\"AB\"\r\n"
            "0.66666666666667,0,\"" +
                std::string(252, 'y') + "\"\r\n");
}

// Each case changes the fixture or arms one fault, runs the export and checks the code. Whatever
// fails, the input handle must be released.
TEST_F(BasicTest, ExportFailuresGiveTheirCodeAndCloseTheInput) {
  struct Case {
    const char* name;
    // Runs on the fixture before it is opened, so the converter meets the change as part of its
    // input.
    std::function<void(test::TolvaneFile&)> change;
    bool pool_fault;
    FsOp op;  // FsOp::count_: no file fault
    const char* output;
    bool partial;
    int result;
  };
  const auto same = [](test::TolvaneFile&) {};
  const std::vector<Case> cases = {
      {"output not creatable", same, false, FsOp::count_, "NODIR\\OUT.BAS", false,
       import_write_error},
      {"no memory for the record buffer", same, true, FsOp::count_, "OUT.BAS", false,
       import_no_memory},
      {"a record cannot be read", [](test::TolvaneFile& f) { f.record_count = 9; }, false,
       FsOp::count_, "OUT.BAS", true, import_read_error},
      {"a write fails", same, false, FsOp::write, "OUT.BAS", false, import_write_error},
      {"closing the output fails", same, false, FsOp::close, "OUT.BAS", false, import_write_error},
      {"a field lies past the record",
       [](test::TolvaneFile& f) {
         f.fields.push_back({8, "PAST", kMixedData - 3, 3, 9, 2, 0, 0});
       },
       false, FsOp::count_, "OUT.BAS", false, import_read_error},
  };
  // The steps keep an order: change the fixture, open it, arm the fault, convert, disarm, check.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TolvaneFile f = mixed_file(mixed_rows());
    c.change(f);
    open_input(f);
    // Armed only after open_input, so that the first allocation counted belongs to the conversion
    // and not to opening the fixture.
    if (c.pool_fault) pool().fail_allocation_after(1);
    // The fault is bound to OUT.BAS and to the first such operation on it; operations on the input
    // do not set it off.
    if (c.op != FsOp::count_) faulty_.arm(c.op, 1, fs_disk_full, true, "OUT.BAS");
    EXPECT_EQ(convert(write_basic_file, c.output), c.result);
    // Both faults are taken back before the checks, so neither can reach the next case.
    pool().fail_allocation_after(0);
    faulty_.disarm_all();
    EXPECT_EQ(data().handle, kNoHandle) << "the input is closed";
    // With a record count of 9 the real records are read first and the failure comes after them,
    // so the partial output equals the whole normal export.
    if (c.partial) {
      EXPECT_EQ(exported(), kMixedBasic) << "the lines before the failure stay";
    }
    // Removes what this case wrote, so the next one cannot pass on a leftover file.
    std::remove(path("OUT.BAS").c_str());
  }
}

// Python's csv module reads the export: texts as texts, numbers as numbers
// (an unquoted value must read as a float).
TEST_F(BasicTest, PythonCsvReadsTheExport) {
  TOLX_REQUIRE_TOOL(test::have_program("python3"), "python3");
  const auto rows = mixed_rows();
  ASSERT_EQ(export_basic(mixed_file(rows)), 0);
  test::write_text(path("read.py"),
                   "import csv\n"
                   "with open('OUT.BAS', newline='') as f:\n"
                   "    for row in csv.reader(f, quoting=csv.QUOTE_NONNUMERIC):\n"
                   "        print('\\t'.join(('N' + repr(c)) if isinstance(c, float) else 'S' + c\n"
                   "                        for c in row))\n");
  const auto run = test::run_shell("python3 read.py", dir_.path());
  // With this quoting mode the reader raises an error on an unquoted cell that is no number, so a
  // text exported without quotes already fails here.
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::vector<std::vector<std::string>> lines;
  std::size_t start = 0;
  while (start < run.out.size()) {
    const std::size_t end = run.out.find('\n', start);
    const std::string line = run.out.substr(start, end - start);
    std::vector<std::string> cells;
    std::size_t a = 0;
    // Splits at the tabs and keeps empty cells. The break must come before a is moved on: npos + 1
    // is 0, and the loop would start over at the beginning of the line.
    for (;;) {
      const std::size_t b = line.find('\t', a);
      cells.push_back(line.substr(a, b - a));
      if (b == std::string::npos) break;
      a = b + 1;
    }
    lines.push_back(cells);
    // The same guard for a last line without a line feed.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0],
            (std::vector<std::string>{"SCUS:NAME", "SCUS:CODE", "SCUS:NUMBER", "SCUS:BALANCE",
                                      "SCUS:AGE", "SCUS:YEAR", "SCUS:AMOUNT"}));
  // Row 0 holds the labels, so the records start at 1.
  std::size_t k = 1;
  for (const MixedRow& r : rows) {
    // Status bit 0x10 marks a deleted record, which the export leaves out; k must not advance for
    // it.
    if (r.status & 0x10) continue;
    SCOPED_TRACE("row " + std::to_string(k));
    const auto& cells = lines.at(k++);
    ASSERT_EQ(cells.size(), 7u);
    // Repeats the export's treatment of texts on the source value. Quotes become blanks first and
    // the ends are trimmed after, so a quote at the end vanishes: Jo"e" gives Jo e.
    auto cleaned = [](std::string s) {
      for (char& c : s)
        if (c == '"') c = ' ';
      // For a text of blanks only the search finds nothing, and the whole string is erased.
      s.erase(0,
              s.find_first_not_of(' ') == std::string::npos ? s.size() : s.find_first_not_of(' '));
      while (!s.empty() && s.back() == ' ') s.pop_back();
      return s;
    };
    EXPECT_EQ(cells[0], "S" + cleaned(r.name));
    EXPECT_EQ(cells[1], "S" + cleaned(r.code));
    // In column order from the third column on; the amount is held as text in the row and is
    // converted for the comparison.
    const double numbers[] = {double(r.number), r.balance, double(r.age), double(r.year),
                              std::strtod(r.amount, nullptr)};
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(cells[2 + i].substr(0, 1), "N");
      EXPECT_TRUE(same_number(cells[2 + i].substr(1), numbers[i]));
    }
  }
}

// TOLVANE -> BASIC -> TOLVANE: the label line names the fields again, every
// number is a REAL of the same value, every text the text BASIC carries.
TEST_F(BasicTest, RoundTripKeepsEveryValue) {
  const auto rows = mixed_rows();
  ASSERT_EQ(export_basic(mixed_file(rows)), 0);
  ASSERT_EQ(import_file("OUT.BAS"), 0);
  ASSERT_EQ(table.fields.size(), 7u);
  const char* labels[] = {"CUS:NAME", "CUS:CODE", "CUS:NUMBER", "CUS:BALANCE",
                          "CUS:AGE",  "CUS:YEAR", "CUS:AMOUNT"};
  // The two texts come back as type 3; the five numbers, whatever their type was in the source, as
  // type 2.
  const int types[] = {3, 3, 2, 2, 2, 2, 2};
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(table.fields[i].label, label16(labels[i]));
    EXPECT_EQ(table.fields[i].type, types[i]);
  }
  // A text column is as wide as its longest value, so the width of the source field is not
  // restored.
  EXPECT_EQ(table.fields[0].length, 5);  // "Smith"
  ASSERT_EQ(table.records.size(), 3u);
  // The names as BASIC carries them, without the quotes and outer blanks of the source; the third
  // is empty and reads back as five blanks.
  const char* names[] = {"Smith", "Jo e", ""};
  std::size_t k = 0;
  for (const MixedRow& r : rows) {
    if (r.status & 0x10) continue;
    SCOPED_TRACE("record " + std::to_string(k));
    // The first byte of a record is its status; an imported record gets 1.
    EXPECT_EQ(table.records[k][0], 1);
    EXPECT_EQ(table.text(k, 0), padded(names[k], 5));
    EXPECT_EQ(table.real(k, 2), r.number);
    EXPECT_EQ(table.real(k, 3), r.balance);
    EXPECT_EQ(table.real(k, 4), r.age);
    EXPECT_EQ(table.real(k, 5), r.year);
    EXPECT_EQ(table.real(k, 6), std::strtod(r.amount, nullptr));
    // Counts the live rows only, since the deleted one never reached the text file.
    ++k;
  }
}

// ---- Import -------------------------------------------------------------

TEST_F(BasicTest, AQuotedFirstLineNamesTheFields) {
  // Every field of the first line is quoted, so it supplies labels and two records remain. The
  // comma inside the second label does not split it.
  ASSERT_EQ(import_basic("\"NAME\",\"City of birth, long\"\r\n"
                         "\"Smith\",\"Oslo\"\r\n"
                         "\"Jo\",\"Rio de Janeiro\"\r\n"),
            0);
  EXPECT_EQ(table.signature, "T3");
  EXPECT_TRUE(cleared_header_labels(table));
  EXPECT_EQ(table.field_count, 2);
  // The data follows an 85-byte header and one 27-byte descriptor per field: 85 + 54 = 139.
  EXPECT_EQ(table.data_offset, 85u + 2 * 27);
  ASSERT_EQ(table.fields.size(), 2u);
  EXPECT_EQ(table.fields[0].label, label16("NAME"));
  EXPECT_EQ(table.fields[1].label, "City of birth, l");  // as written, first 16
  EXPECT_EQ(table.fields[0].type, 3);
  EXPECT_EQ(table.fields[0].length, 5);
  EXPECT_EQ(table.fields[1].type, 3);
  // Offsets count from the end of the record prefix, so the second field starts right after the 5
  // bytes of the first.
  EXPECT_EQ(table.fields[1].offset, 5);
  EXPECT_EQ(table.fields[1].length, 14);
  // Prefix 5, then widths 5 and 14, which makes 24 bytes.
  EXPECT_EQ(table.record_length, 5 + 5 + 14);
  EXPECT_EQ(table.record_count, 2u);
  EXPECT_EQ(table.first_active, 1u);
  EXPECT_EQ(table.last_active, 2u);
  ASSERT_EQ(table.records.size(), 2u);
  // The prefix of a new record: status 1 and four zero bytes.
  EXPECT_EQ(std::vector<std::uint8_t>(table.records[0].begin(), table.records[0].begin() + 5),
            (std::vector<std::uint8_t>{1, 0, 0, 0, 0}));
  EXPECT_EQ(table.text(0, 0), "Smith");
  EXPECT_EQ(table.text(0, 1), padded("Oslo", 14));
  EXPECT_EQ(table.text(1, 0), "Jo   ");
  EXPECT_EQ(table.text(1, 1), "Rio de Janeiro");
}

TEST_F(BasicTest, AFirstLineOfDataIsARecord) {
  // One unquoted field is enough to make the first line data. The fields then get numbered labels
  // counted from 1, and both lines are stored.
  ASSERT_EQ(import_basic("1,\"A\"\r\n-2.5e3,\"BCD\"\r\n"), 0);
  ASSERT_EQ(table.fields.size(), 2u);
  EXPECT_EQ(table.fields[0].label, label16("LABEL1"));
  EXPECT_EQ(table.fields[0].type, 2);
  EXPECT_EQ(table.fields[0].length, 8);
  EXPECT_EQ(table.fields[1].label, label16("LABEL2"));
  EXPECT_EQ(table.fields[1].type, 3);
  EXPECT_EQ(table.fields[1].length, 3);
  ASSERT_EQ(table.records.size(), 2u);
  EXPECT_EQ(table.real(0, 0), 1);
  EXPECT_EQ(table.text(0, 1), "A  ");
  EXPECT_EQ(table.real(1, 0), -2500);
  EXPECT_EQ(table.text(1, 1), "BCD");
}

TEST_F(BasicTest, OtherDelimiterAndSeparator) {
  settings.basic.delimiter = '\'';
  settings.basic.separator = ';';
  // The separator inside the delimiters stays text, and the usual comma and quote are plain
  // characters here. The longer text has 5 characters, so the first is padded to 5.
  ASSERT_EQ(import_basic("'A;B';2\r\n'C,\"D\"';3.5\r\n"), 0);
  ASSERT_EQ(table.fields.size(), 2u);
  EXPECT_EQ(table.fields[0].type, 3);
  EXPECT_EQ(table.fields[1].type, 2);
  ASSERT_EQ(table.records.size(), 2u);
  EXPECT_EQ(table.text(0, 0), "A;B  ");
  EXPECT_EQ(table.real(0, 1), 2);
  EXPECT_EQ(table.text(1, 0), "C,\"D\"");
  EXPECT_EQ(table.real(1, 1), 3.5);
}

// The column typing and what each line stores.
TEST_F(BasicTest, ColumnsAndValues) {
  // Each case gives a whole input file and the column types, widths and records expected from it.
  // Type 0 stands for a column that never saw a value.
  struct Case {
    const char* name;
    std::string text;
    std::vector<int> types;
    std::vector<int> lengths;
    std::vector<std::vector<std::string>> stored;  // per record; "=n" for a REAL
  };
  // The first data value sets a column's type. In the first case "ab" makes a text column, the
  // bare 12345.678 raises its width from 2 to 8 and is cut to 12345.67, while "x" in the number
  // column is stored as 0. An empty text still takes a width of 1. The case with a zero byte gives
  // the string its length of 9, since the literal would otherwise end at that byte.
  const std::vector<Case> cases = {
      {"an unquoted value raises a text column to 8 and keeps its text",
       "\"ab\",1\r\n12345.678,\"x\"\r\n",
       {3, 2},
       {8, 8},
       {{"ab      ", "=1"}, {"12345.67", "=0"}}},
      {"an unquoted value never shortens a longer text column",
       "\"abcdefghijkl\",1\r\n5,2\r\n\"z\",3\r\n",
       {3, 2},
       {12, 8},
       {{"abcdefghijkl", "=1"}, {"5           ", "=2"}, {"z           ", "=3"}}},
      {"a quoted value in a REAL column converts the text between the delimiters",
       "7,\"q\"\r\n\" 2.5 \",\"r\"\r\n",
       {2, 3},
       {8, 1},
       {{"=7", "q"}, {"=2.5", "r"}}},
      {"a text longer than 255 is cut",
       "\"" + std::string(300, 'w') + "\",1\r\n",
       {3, 2},
       {255, 8},
       {{std::string(255, 'w'), "=1"}}},
      {"blanks before a field are skipped",
       "   \"a\",   4 ,\"b\"\r\n",
       {3, 2, 3},
       {1, 8, 1},
       {{"a", "=4", "b"}}},
      {"zero bytes become blanks",
       std::string("\"a\0b\",1\r\n", 9),
       {3, 2},
       {3, 8},
       {{"a b", "=1"}}},
      {"an empty quoted text", "\"\",\"x\"\r\n1,\"\"\r\n", {2, 3}, {8, 1}, {{"=1", " "}}},
      {"a line with one field fewer ends the data",
       "1,2\r\n3,4\r\n5\r\n6,7\r\n",
       {2, 2},
       {8, 8},
       {{"=1", "=2"}, {"=3", "=4"}}},
      {"a line with one field more ends the data",
       "1,2\r\n3,4,5\r\n6,7\r\n",
       {2, 2},
       {8, 8},
       {{"=1", "=2"}}},
      {"an empty line ends the data", "1\r\n2\r\n\r\n3\r\n", {2}, {8}, {{"=1"}, {"=2"}}},
      {"a last line without its line end",
       "1,\"a\"\r\n2,\"b\"",
       {2, 3},
       {8, 1},
       {{"=1", "a"}, {"=2", "b"}}},
      {"line feeds only", "1,\"a\"\n2,\"b\"\n", {2, 3}, {8, 1}, {{"=1", "a"}, {"=2", "b"}}},
      {"blanks after the last delimiter", "1,\"b\"  \r\n", {2, 3}, {8, 1}, {{"=1", "b"}}},
      {"a trailing separator is an empty last field",
       "1,\r\n2,3\r\n",
       {2, 2},
       {8, 8},
       {{"=1", "=0"}, {"=2", "=3"}}},
      {"labels only: no records and untyped columns", "\"A\",\"B\"\r\n", {0, 0}, {1, 1}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A line that ends the data early is no error: the records before it are kept and the import
    // returns 0.
    ASSERT_EQ(import_basic(c.text), 0);
    ASSERT_EQ(table.fields.size(), c.types.size());
    for (std::size_t i = 0; i < c.types.size(); ++i) {
      EXPECT_EQ(table.fields[i].type, c.types[i]) << "field " << i;
      EXPECT_EQ(table.fields[i].length, c.lengths[i]) << "field " << i;
    }
    // The case with labels only has no record to compare.
    if (c.stored.empty()) continue;
    ASSERT_EQ(table.records.size(), c.stored.size());
    for (std::size_t r = 0; r < c.stored.size(); ++r)
      for (std::size_t i = 0; i < c.stored[r].size(); ++i) {
        // A leading equals sign selects the number comparison and is skipped before the
        // conversion.
        if (c.stored[r][i].starts_with("="))
          EXPECT_EQ(table.real(r, i), std::strtod(c.stored[r][i].c_str() + 1, nullptr));
        else
          EXPECT_EQ(table.text(r, i), c.stored[r][i]);
      }
  }
}

// Files of the CSV kind: an unquoted value that is no number makes its
// column a text column holding every value's text; a doubled delimiter in a
// quoted field is one delimiter character; a UTF-8 byte-order mark before
// the first line is skipped.
TEST_F(BasicTest, CsvTextsEscapesAndByteOrderMark) {
  // Here stored must match the record count exactly, and an empty labels list means the numbered
  // names.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> labels;  // empty: LABEL1, LABEL2, ...
    std::vector<int> types;
    std::vector<int> lengths;
    std::vector<std::vector<std::string>> stored;  // per record; "=n" for a REAL
  };
  // In the second case the third line is no number, so the values before it are stored as text
  // too, and the width is the 13 characters of 1234567890.25. 1FH is hexadecimal 31 and 101B
  // binary 5, but 12abc fits no base and is a text. Six quotes in a row are the outer pair and two
  // doubled ones, a text of two quotes. The mark before data is a literal of its own because the
  // hex escape would otherwise take in the digit 1 after it.
  const std::vector<Case> cases = {
      {"unquoted texts",
       "Smith,1\r\nJo,2\r\n",
       {},
       {3, 2},
       {5, 8},
       {{"Smith", "=1"}, {"Jo   ", "=2"}}},
      {"numbers, then a text: every value as its text",
       "1\r\n2.5\r\n  abc d  \r\n1234567890.25\r\n",
       {},
       {3},
       {13},
       {{padded("1", 13)}, {padded("2.5", 13)}, {padded("abc d", 13)}, {"1234567890.25"}}},
      {"an unquoted text longer than the quoted ones",
       "\"a\",1\r\nabcdefghijk,2\r\n",
       {},
       {3, 2},
       {11, 8},
       {{padded("a", 11), "=1"}, {"abcdefghijk", "=2"}}},
      {"number texts of every base stay numbers",
       "1FH,12\r\n101B, -2.5e3 \r\n",
       {},
       {2, 2},
       {8, 8},
       {{"=31", "=12"}, {"=5", "=-2500"}}},
      {"a number followed by letters is a text", "12abc\r\n", {}, {3}, {5}, {{"12abc"}}},
      {"a doubled delimiter is one",
       "\"O\"\"Brien\",\"\"\"\"\"\",1\r\n",
       {},
       {3, 3, 2},
       {7, 2, 8},
       {{"O\"Brien", "\"\"", "=1"}}},
      {"labels with doubled delimiters",
       "\"a\"\"b\",\"c\"\r\n\"x\",\"y\"\r\n",
       {"a\"b", "c"},
       {3, 3},
       {1, 1},
       {{"x", "y"}}},
      {"a byte-order mark before labels",
       "\xEF\xBB\xBF\"A\",\"B\"\r\n\"x\",1\r\n",
       {"A", "B"},
       {3, 2},
       {1, 8},
       {{"x", "=1"}}},
      {"a byte-order mark before data",
       "\xEF\xBB\xBF"
       "1,2\r\n3,4\r\n",
       {},
       {2, 2},
       {8, 8},
       {{"=1", "=2"}, {"=3", "=4"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::RecordingProgress progress;
    ASSERT_EQ(import_basic(c.text, progress), 0);
    // These columns grow to hold their longest text, so nothing may be reported as lost.
    EXPECT_TRUE(progress.cuts.empty());
    ASSERT_EQ(table.fields.size(), c.types.size());
    for (std::size_t i = 0; i < c.types.size(); ++i) {
      const std::string label = c.labels.empty() ? "LABEL" + std::to_string(i + 1) : c.labels.at(i);
      EXPECT_EQ(table.fields[i].label, label16(label)) << "field " << i;
      EXPECT_EQ(table.fields[i].type, c.types[i]) << "field " << i;
      EXPECT_EQ(table.fields[i].length, c.lengths[i]) << "field " << i;
    }
    // Stops here on a wrong count, because the loops below index the records by the expected list.
    ASSERT_EQ(table.records.size(), c.stored.size());
    for (std::size_t r = 0; r < c.stored.size(); ++r)
      for (std::size_t i = 0; i < c.stored[r].size(); ++i) {
        if (c.stored[r][i].starts_with("="))
          EXPECT_EQ(table.real(r, i), std::strtod(c.stored[r][i].c_str() + 1, nullptr));
        else
          EXPECT_EQ(table.text(r, i), c.stored[r][i]);
      }
  }
  // Another delimiter doubles the same way.
  settings.basic.delimiter = '\'';
  settings.basic.separator = ';';
  // A doubled apostrophe between apostrophes reads as one, as the quotes do above.
  ASSERT_EQ(import_basic("'It''s';2\r\n"), 0);
  EXPECT_EQ(table.text(0, 0), "It's");
  EXPECT_EQ(table.real(0, 1), 2);
}

// What the import and the export cut is reported, by kind, with its count
// and the first column or line concerned; files that need no cut report none.
TEST_F(BasicTest, EveryCutIsReportedWithItsCountAndFirstPlace) {
  using K = CutKind;
  // An empty list of cuts is a check too: the import must then report nothing.
  struct Case {
    const char* name;
    std::string text;
    std::vector<test::CutTally> cuts;
  };
  const std::vector<Case> cases = {
      {"nothing cut", "\"A\",\"B\"\r\n\"x\",1\r\n\"\",2\r\n", {}},
      {"an empty line before more data",
       "1\r\n2\r\n\r\n3\r\n",
       {{K::data_ended_early, 1, "line 3"}}},
      {"a line of another field count",
       "1,2\r\n3,4\r\n5\r\n6,7\r\n",
       {{K::data_ended_early, 2, "line 3"}}},
      {"line numbers count the label line",
       "\"A\"\r\n1\r\n\r\n\r\n2\r\n3\r\n",
       {{K::data_ended_early, 2, "line 3"}}},
      {"only empty and blank lines after the data", "1\r\n\r\n   \r\n\r\n", {}},
      {"a Ctrl-Z at the end", "1\r\n\x1A", {}},
      {"a text past 255", "\"" + std::string(300, 'w') + "\",1\r\n", {{K::text_cut, 1, "LABEL1"}}},
      {"blanks past the column are no cut", "\"ab   \",1\r\n\"ab\",2\r\n", {}},
      {"a number in a text column and a text in a number column",
       "\"ab\",1\r\n12345.678,\"x\"\r\n\"c\",\"\"\r\n\"d\",\" 2.5 \"\r\n",
       {{K::text_cut, 1, "LABEL1"}, {K::text_in_number_column, 1, "LABEL2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::RecordingProgress progress;
    ASSERT_EQ(import_basic(c.text, progress), 0);
    EXPECT_EQ(progress.tallies(), c.cuts);
  }
  // The export cuts a text to 255 bytes when more of it holds text.
  test::TolvaneFile f;
  // 300 bytes of text behind the 5-byte prefix, so a value can be longer than the 255 bytes an
  // export writes.
  f.record_length = 5 + 300;
  f.fields = {{3, "DOC:BODY", 0, 300, 0, 0, 0, 0}};
  test::TolvaneRecord cut;
  // One character over the limit; the other record has exactly 255 and must not be counted.
  test::put_string(cut.data, 0, 300, std::string(256, 'z'));
  test::TolvaneRecord fits;
  test::put_string(fits.data, 0, 300, std::string(255, 'z'));
  f.records = {fits, cut, cut};
  test::RecordingProgress progress;
  ASSERT_EQ(export_basic(f, progress), 0);
  // Two of the three records are cut. The column is named without the part up to the colon, BODY
  // for DOC:BODY.
  EXPECT_EQ(progress.tallies(), (std::vector<test::CutTally>{{K::text_cut, 2, "BODY"}}));
  // Each quote written as a blank is told; without quotes nothing is cut.
  test::RecordingProgress quotes;
  ASSERT_EQ(export_basic(mixed_file(mixed_rows()), quotes), 0);
  EXPECT_EQ(quotes.tallies(), (std::vector<test::CutTally>{{K::quote_replaced, 2, "NAME"}}));
  std::vector<MixedRow> rows = mixed_rows();
  // Replaces the one live name that holds quotes. The new name keeps a leading blank, which the
  // export trims without reporting it.
  rows[2].name = " Joe";
  test::RecordingProgress none;
  ASSERT_EQ(export_basic(mixed_file(rows), none), 0);
  EXPECT_TRUE(none.cuts.empty());
}

// A fault in the line syntax rejects the whole file with -4, even when good lines came before it.
// This differs from a wrong number of fields, which only ends the data.
TEST_F(BasicTest, IllegalFormat) {
  struct Case {
    const char* name;
    std::string text;
  };
  // After a closing delimiter only the separator or the end of the line may follow; blanks are
  // accepted there only at the end of the line. In the case with "ab"" the last two quotes are one
  // character of the text, so the field is never closed. The last case has 65516 letters and two
  // delimiters, 65518 characters, one more than a line may have.
  const std::vector<Case> cases = {
      {"an empty file", ""},
      {"an empty first line", "\r\n1,2\r\n"},
      {"a first line with an open quote", "\"NAME\",\"CITY\r\n"},
      {"a data line with an open quote", "1,\"a\"\r\n2,\"b\r\n"},
      {"a blank between a closing delimiter and the separator", "1,2\r\n\"A\" ,3\r\n"},
      {"text between a closing delimiter and the separator", "\"A\"x,3\r\n"},
      {"text after the last closing delimiter", "1,\"He said\" hi\r\n"},
      {"a delimiter that only a doubled one would close", "1,\"ab\"\"\r\n"},
      {"a first line longer than the line buffer", std::string(65520, 'x') + "\r\n"},
      {"a data line longer than the line buffer", "1\r\n" + std::string(70000, '2') + "\r\n"},
      {"a line of 65518 characters and its line end",
       "1\r\n\"" + std::string(65516, 'x') + "\"\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(import_basic(c.text), -4);
  }
  // The longest line the buffer takes: 65517 characters and the line end.
  EXPECT_EQ(import_basic("1\r\n\"" + std::string(65515, 'x') + "\"\r\n"), 0);
  // The 1 in the first line made this a REAL column, so the long text passes through the line
  // buffer but does not widen the column.
  EXPECT_EQ(table.fields[0].type, 2);
  EXPECT_EQ(table.fields[0].length, 8);
  ASSERT_EQ(table.records.size(), 2u);
  EXPECT_EQ(table.real(1, 0), 0) << "a text in a REAL column";
}

// The record length is 16 bits: columns adding up to 65530 bytes fit, one
// more byte makes the file illegal. Only REAL columns outgrow their text.
TEST_F(BasicTest, RecordLengthLimit) {
  // 8191 REALs take 65528 bytes. A text of 2 brings the fields to 65530 and, with the 5-byte
  // prefix, the record to 65535, the largest 16-bit value; a text of 3 would need 65536.
  for (const std::size_t last : {2u, 3u}) {
    SCOPED_TRACE(last);
    std::string line;
    // Each number costs two characters of input and eight bytes of record, so the record reaches
    // its limit while the line is still far below its own.
    for (int i = 0; i < 8191; ++i) line += "1,";  // 65528 bytes of REALs
    line += "\"" + std::string(last, 'z') + "\"\r\n";
    // The bare numbers make the first line data, so the same line twice gives two records.
    const int result = import_basic(line + line);
    if (last == 2) {
      ASSERT_EQ(result, 0);
      EXPECT_EQ(table.record_length, 65535);
      EXPECT_EQ(table.text(1, 8191), "zz");
    } else {
      EXPECT_EQ(result, -4);
    }
  }
}

// The codes are -1 when the input cannot be opened, -2 when the output cannot be created or
// written, and -4 when reading breaks off.
TEST_F(BasicTest, ResultCodes) {
  const std::string good = "\"A\",\"B\"\r\n\"x\",1\r\n\"y\",2\r\n";
  data().name = "OUT.DAT";
  EXPECT_EQ(convert(read_basic_file, "MISSING.BAS"), -1);
  EXPECT_EQ(data().handle, kNoHandle);
  // A missing input must not leave an empty data file behind, nor replace one that exists.
  EXPECT_FALSE(test::exists(path("OUT.DAT"))) << "the input is opened first";

  test::write_text(path("IN.BAS"), good);
  // The input exists now, so only the output's directory can be the cause.
  data().name = "NODIR\\OUT.DAT";
  EXPECT_EQ(convert(read_basic_file, "IN.BAS"), -2);
  EXPECT_EQ(data().handle, kNoHandle);
  // Neither can be had: the input, opened first, is what fails.
  EXPECT_EQ(convert(read_basic_file, "MISSING.BAS"), -1);
  EXPECT_EQ(data().handle, kNoHandle);

  // The header and descriptors, or a record, cannot be written.
  for (const int countdown : {1, 4}) {
    SCOPED_TRACE(countdown);
    // Bound to OUT.DAT, with the countdown choosing which write to it fails: the first or the
    // fourth.
    faulty_.arm(FsOp::write, countdown, fs_disk_full, true, "OUT.DAT");
    EXPECT_EQ(import_basic(good), -2);
    faulty_.disarm_all();
  }
  // A read error in the middle of the file.
  faulty_.arm(FsOp::read, 1, fs_read_fault, true, "IN.BAS");
  // A read fault gives the same code as illegal syntax, so a caller cannot tell them apart by the
  // result.
  EXPECT_EQ(import_basic(good), -4);
  faulty_.disarm_all();
}

TEST_F(BasicTest, EveryAllocationFailureIsInsufficientMemory) {
  const std::string text = "\"A\",\"B\",\"C\"\r\n\"x\",1,\"\"\r\n\"y\",2,\"zz\"\r\n";
  // Fails the first allocation, then the second and so on, each time with a full import, until the
  // countdown is larger than the number of allocations and the import succeeds.
  int countdown = 1;
  for (;; ++countdown) {
    // Ends the test if the import never succeeds; the loop has no other bound.
    ASSERT_LT(countdown, 100);
    pool().fail_allocation_after(countdown);
    const int result = import_basic(text);
    // Reset before the result is looked at, so the fault does not outlive the run it was meant
    // for.
    pool().fail_allocation_after(0);
    if (result == 0) break;
    EXPECT_EQ(result, -3) << "allocation " << countdown;
  }
  // The loop stops at the first countdown that no allocation reached, so a value above 5 means at
  // least five different allocations failed with -3.
  EXPECT_GT(countdown, 5) << "the data-file buffer, the line buffer, the columns, the "
                             "descriptors and the record";
  // The table comes from the last run, the one in which nothing failed.
  EXPECT_EQ(table.record_count, 2u);
}

// A CSV file that Python's csv module wrote: quoted fields with commas, and
// numbers, convert with their values; the input stays as it was.
TEST_F(BasicTest, ImportsWhatPythonCsvWrites) {
  // The script writes four files: a heading with texts, numbers without a heading, and two with
  // quotes inside a text, in the first and in the last field.
  TOLX_REQUIRE_TOOL(test::have_program("python3"), "python3");
  test::write_text(
      path("make.py"),
      "import csv\n"
      "rows = [['name', 'city'], ['Smith, J', 'Oslo'], ['Jo', 'Rio, RJ']]\n"
      "with open('PLAIN.CSV', 'w', newline='') as f:\n"
      "    w = csv.writer(f, quoting=csv.QUOTE_NONNUMERIC)\n"
      "    w.writerows(rows)\n"
      "    w.writerow(['Ann', 3.25])\n"  // a number in a text column
      "with open('NUMBERS.CSV', 'w', newline='') as f:\n"
      "    w = csv.writer(f, quoting=csv.QUOTE_NONNUMERIC)\n"
      "    w.writerows([[1.5, 'a, b', -7], [1e20, 'c', 0.0001]])\n"
      "for name, text in [('MIDDLE.CSV', 'x'), ('LAST.CSV', 'y')]:\n"
      "    with open(name, 'w', newline='') as f:\n"
      "        w = csv.writer(f, quoting=csv.QUOTE_NONNUMERIC)\n"
      "        w.writerow(['a', 'b'])\n"
      "        row = ['He said \"hi\"', text] if text == 'x' else [text, 'He said \"hi\"']\n"
      "        w.writerow(row)\n");
  const auto run = test::run_shell("python3 make.py", dir_.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;

  // Read before the import, to show afterwards that the converter only reads its input.
  const std::string before = test::read_text(path("PLAIN.CSV"));
  ASSERT_EQ(import_file("PLAIN.CSV"), 0);
  EXPECT_EQ(test::read_text(path("PLAIN.CSV")), before) << "the input is unchanged";
  ASSERT_EQ(table.fields.size(), 2u);
  EXPECT_EQ(table.fields[0].label, label16("name"));
  EXPECT_EQ(table.fields[1].label, label16("city"));
  EXPECT_EQ(table.fields[1].type, 3);
  // The longest text, Rio, RJ, has 7 characters; the bare 3.25 raises the width to 8 and is kept
  // as its text.
  EXPECT_EQ(table.fields[1].length, 8) << "a number in a text column takes 8";
  ASSERT_EQ(table.records.size(), 3u);
  EXPECT_EQ(table.text(0, 0), "Smith, J");
  EXPECT_EQ(table.text(0, 1), "Oslo    ");
  EXPECT_EQ(table.text(1, 0), "Jo      ");
  EXPECT_EQ(table.text(1, 1), "Rio, RJ ");
  EXPECT_EQ(table.text(2, 0), "Ann     ");
  EXPECT_EQ(table.text(2, 1), "3.25    ");

  ASSERT_EQ(import_file("NUMBERS.CSV"), 0);
  // The first row begins with a bare 1.5, so it is a record and not a label line.
  ASSERT_EQ(table.fields.size(), 3u);
  EXPECT_EQ(table.fields[0].type, 2);
  EXPECT_EQ(table.fields[1].type, 3);
  EXPECT_EQ(table.fields[2].type, 2);
  ASSERT_EQ(table.records.size(), 2u);
  EXPECT_EQ(table.real(0, 0), 1.5);
  EXPECT_EQ(table.text(0, 1), "a, b");
  EXPECT_EQ(table.real(0, 2), -7);
  EXPECT_EQ(table.real(1, 0), 1e20);
  EXPECT_EQ(table.text(1, 1), "c   ");
  EXPECT_EQ(table.real(1, 2), 0.0001);

  // The csv module doubles a quote inside a text; it reads as one quote
  // wherever the field stands.
  for (const char* name : {"MIDDLE.CSV", "LAST.CSV"}) {
    SCOPED_TRACE(name);
    const std::string input = test::read_text(path(name));
    ASSERT_EQ(import_file(name), 0);
    EXPECT_EQ(test::read_text(path(name)), input);
    ASSERT_EQ(table.records.size(), 1u);
    // The index of the field with the quotes; the other field is then 1 - quoted.
    const std::size_t quoted = name[0] == 'M' ? 0 : 1;
    // He said "hi" is 12 characters with each doubled quote counted once.
    EXPECT_EQ(table.fields[quoted].length, 12);
    EXPECT_EQ(table.text(0, quoted), "He said \"hi\"");
    EXPECT_EQ(table.text(0, 1 - quoted), name[0] == 'M' ? "x" : "y");
  }
}

// The csv module's usual output quotes only what needs it and doubles a quote
// in a text; a file with a byte-order mark comes from its "utf-8-sig"
// encoding. Every value arrives as written, and nothing is reported cut.
TEST_F(BasicTest, ImportsCsvWithMinimalQuotingAndAByteOrderMark) {
  // With minimal quoting the numbers and most texts stand bare, so the types must come from the
  // values and not from the quotes.
  TOLX_REQUIRE_TOOL(test::have_program("python3"), "python3");
  test::write_text(
      path("make.py"),
      "import csv\n"
      "rows = [['name', 'qty', 'note'], ['Smith, J', 3, 'say \"hi\"'], ['Jo', -1.5, 'plain'],\n"
      "        ['Ann', '', ''], ['  Bo  ', 1e20, 'x,y']]\n"
      "with open('MINIMAL.CSV', 'w', newline='') as f:\n"
      "    csv.writer(f).writerows(rows)\n"
      "with open('MARKED.CSV', 'w', newline='', encoding='utf-8-sig') as f:\n"
      "    csv.writer(f, quoting=csv.QUOTE_NONNUMERIC).writerows([['name', 'qty'], ['a', 1.5]])\n");
  const auto run = test::run_shell("python3 make.py", dir_.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Makes sure the file really starts with the three bytes of the mark; without them the second
  // import would prove nothing about skipping it.
  ASSERT_EQ(test::read_text(path("MARKED.CSV")).substr(0, 3), "\xEF\xBB\xBF");

  test::RecordingProgress progress;
  ASSERT_EQ(import_file("MINIMAL.CSV", progress), 0);
  EXPECT_TRUE(progress.cuts.empty());
  // The heading line has unquoted texts: it is a record, and every column,
  // the one of numbers too, holds texts.
  ASSERT_EQ(table.fields.size(), 3u);
  // Bare texts lose their outer blanks, so Bo arrives without them. The numbers keep the spelling
  // Python gave them, 1e+20 included, and the empty fields become blanks.
  const std::vector<std::vector<std::string>> rows = {{"name", "qty", "note"},
                                                      {"Smith, J", "3", "say \"hi\""},
                                                      {"Jo", "-1.5", "plain"},
                                                      {"Ann", "", ""},
                                                      {"Bo", "1e+20", "x,y"}};
  // The widths come from Smith, J with 8, 1e+20 with 5 and say "hi" with 8.
  const int lengths[] = {8, 5, 8};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(table.fields[i].type, 3) << i;
    EXPECT_EQ(table.fields[i].length, lengths[i]) << i;
  }
  ASSERT_EQ(table.records.size(), rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_EQ(table.text(r, i), padded(rows[r][i], static_cast<std::size_t>(lengths[i])))
          << r << " " << i;

  // Here the labels are quoted and stand directly behind the mark. They are taken as labels, which
  // leaves one record and lets the second column be a REAL.
  ASSERT_EQ(import_file("MARKED.CSV"), 0);
  ASSERT_EQ(table.fields.size(), 2u);
  EXPECT_EQ(table.fields[0].label, label16("name"));
  EXPECT_EQ(table.fields[1].type, 2);
  ASSERT_EQ(table.records.size(), 1u);
  EXPECT_EQ(table.text(0, 0), "a");
  EXPECT_EQ(table.real(0, 1), 1.5);
}

}  // namespace
}  // namespace tolx::formats_test
