// CSV export and import on real files: the text written to the byte, the
// tables an import builds (read back from their bytes), quoting, separators,
// line ends, column typing, labels, the code page, every result code, and
// files read and written by Python's csv module, gnumeric and GDAL.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "datafile/data_file.h"
#include "dif_basic_fixtures.h"
#include "formats/converters.h"
#include "runtime/pool.h"
#include "support/test_support.h"
#include "support/tolvane_builder.h"

namespace tolx::formats_test {
namespace {

// Keeps what a conversion reports.
class RecordingProgress : public Progress {
 public:
  void status(std::string_view text) override { statuses.emplace_back(text); }
  void record(std::uint32_t number) override {
    last_record = number;
    ++records;
  }
  void clear() override {}
  void cut(CutKind kind, std::string_view where) override { cuts[kind].emplace_back(where); }
  std::size_t count(CutKind kind) const {
    const auto it = cuts.find(kind);
    return it == cuts.end() ? 0 : it->second.size();
  }
  std::vector<std::string> statuses;
  std::uint32_t last_record = 0;
  std::uint32_t records = 0;
  std::map<CutKind, std::vector<std::string>> cuts;
};

using Rows = std::vector<std::vector<std::string>>;

std::string shortest(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

class CsvTest : public FormatsTest {
 protected:
  int export_csv(const test::TolvaneFile& fixture, Progress& progress = no_progress()) {
    open_input(fixture);
    return convert(write_csv_file, "OUT.CSV", progress);
  }
  std::string exported() const { return test::read_text(path("OUT.CSV")); }

  // Imports the file into OUT.DAT; on success the data file is closed and
  // laid out into table, after a failure it must be closed already.
  int import_file(const std::string& name, Progress& progress = no_progress()) {
    data().name = "OUT.DAT";
    table = RawTable{};
    const int result = convert(read_csv_file, name, progress);
    if (result == import_ok) {
      EXPECT_NE(data().handle, kNoHandle) << "the data file stays open";
      EXPECT_EQ(close_data_file(data(), CloseKeys::keep), 0);
      table = read_raw_table(path("OUT.DAT"));
    } else {
      EXPECT_EQ(data().handle, kNoHandle) << "closed after a failure";
    }
    return result;
  }
  int import_csv(const std::string& text, Progress& progress = no_progress()) {
    test::write_text(path("IN.CSV"), text);
    return import_file("IN.CSV", progress);
  }

  // The labels of the imported table without their blanks.
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const RawField& f : table.fields) {
      std::string label = f.label;
      while (!label.empty() && label.back() == ' ') label.pop_back();
      out.push_back(label);
    }
    return out;
  }
  // "L4", "R8", "S12": the type and length of every field.
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const RawField& f : table.fields)
      out.push_back(std::string(1, f.type == 1   ? 'L'
                                   : f.type == 2 ? 'R'
                                   : f.type == 3 ? 'S'
                                                 : '?') +
                    std::to_string(f.length));
    return out;
  }
  // Every value of the imported table as text: LONG in decimal, REAL as the
  // shortest text of the double, STRING as stored (code-page bytes).
  Rows values() const {
    Rows out;
    for (std::size_t r = 0; r < table.records.size(); ++r) {
      std::vector<std::string> row;
      for (std::size_t i = 0; i < table.fields.size(); ++i) {
        const RawField& f = table.fields[i];
        const std::uint8_t* at = table.records[r].data() + 5 + f.offset;
        if (f.type == 1)
          row.push_back(std::to_string(load_le32s(at)));
        else if (f.type == 2)
          row.push_back(shortest(load_f64_le(at)));
        else
          row.push_back(table.text(r, i));
      }
      out.push_back(row);
    }
    return out;
  }
};

// A data file of one STRING(width) field and one REAL field.
test::TolvaneFile text_and_real_file(std::size_t width,
                                     const std::vector<std::pair<std::string, double>>& rows,
                                     const std::string& text_label = "T:TEXT") {
  test::TolvaneFile f;
  f.record_length = static_cast<std::uint16_t>(5 + width + 8);
  f.fields = {{3, text_label, 0, static_cast<std::uint16_t>(width), 0, 0, 0, 0},
              {2, "T:VALUE", static_cast<std::uint16_t>(width), 8, 0, 0, 0, 0}};
  for (const auto& [text, value] : rows) {
    test::TolvaneRecord rec;
    test::put_string(rec.data, 0, width, text);
    test::put_real(rec.data, width, value);
    f.records.push_back(rec);
  }
  return f;
}

// The lines of a CSV text after its header line, CRLF taken away.
std::vector<std::string> body_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = text.find("\r\n");
  if (start == std::string::npos) return lines;
  start += 2;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return lines;
}

// ---- Export -------------------------------------------------------------

const std::string kMixedCsv =
    "NAME,CODE,NUMBER,BALANCE,AGE,YEAR,AMOUNT\r\n"
    "Smith,12-3,-7,0.5,200,-5,-123.45\r\n"
    "\" Jo\"\"e\"\"\",  X,2147483647,1e+20,0,32767,0.00\r\n"
    ",,-2147483648,3.25,255,-32768,99999.99\r\n";

// Labels without their prefix; no GROUP column and no deleted record; texts
// without trailing blanks, quoted only where they must be; DECIMALs with all
// their decimals.
TEST_F(CsvTest, ExportWritesEveryFieldTypeToTheByte) {
  ASSERT_EQ(export_csv(mixed_file(mixed_rows())), 0);
  EXPECT_EQ(data().handle, kNoHandle) << "the input is closed";
  EXPECT_EQ(exported(), kMixedCsv);
}

TEST_F(CsvTest, ExportQuotesOnlyWhatMustBeQuoted) {
  struct Case {
    std::string stored;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"two\r\nlines", "\"two\r\nlines\""},
      {"line\nfeed", "\"line\nfeed\""},
      {"cr\ronly", "\"cr\ronly\""},
      {"semi;colon", "semi;colon"},
      {"tab\there", "tab\there"},
      {"  lead", "  lead"},
      {"trail   ", "trail"},
      {std::string("nul\0in", 6), "nul in"},
      {std::string("end\0\0", 5), "end"},
      {std::string(12, '\0'), ""},
      {"", ""},
  };
  std::vector<std::pair<std::string, double>> rows;
  for (const Case& c : cases) rows.push_back({c.stored, 1});
  ASSERT_EQ(export_csv(text_and_real_file(12, rows)), 0);
  const std::string text = exported();
  // Quoted line breaks stay inside their value.
  std::string expected = "TEXT,VALUE\r\n";
  for (const Case& c : cases) expected += c.written + ",1\r\n";
  EXPECT_EQ(text, expected);

  // With the semicolon as separator it is the semicolon that needs quotes.
  settings.csv.separator = ';';
  ASSERT_EQ(export_csv(text_and_real_file(12, {{"a;b", 0.5}, {"a,b", -2}})), 0);
  EXPECT_EQ(exported(), "TEXT;VALUE\r\n\"a;b\";0.5\r\na,b;-2\r\n");
  // A separator that can be part of a number quotes the numbers that hold it.
  settings.csv.separator = '.';
  ASSERT_EQ(export_csv(text_and_real_file(4, {{"x", 0.5}, {"y", 3}})), 0);
  EXPECT_EQ(exported(), "TEXT.VALUE\r\nx.\"0.5\"\r\ny.3\r\n");
}

// A line of one empty value would be an empty line: it is written as "".
TEST_F(CsvTest, ExportOfOneEmptyColumnWritesQuotes) {
  test::TolvaneFile f;
  f.record_length = 5 + 3;
  f.fields = {{3, "ONLY", 0, 3, 0, 0, 0, 0}};
  for (const char* text : {"a", "", "b"}) {
    test::TolvaneRecord rec;
    test::put_string(rec.data, 0, 3, text);
    f.records.push_back(rec);
  }
  ASSERT_EQ(export_csv(f), 0);
  EXPECT_EQ(exported(), "ONLY\r\na\r\n\"\"\r\nb\r\n");
}

// Every REAL is written in the shortest text that reads back as the same
// double.
TEST_F(CsvTest, ExportWritesRealsThatReadBackExactly) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<double, std::string>> cases = {
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {0.1 + 0.2, "0.30000000000000004"},
      {2.0 / 3.0 * 1e-5, "6.666666666666667e-06"},
      {123456789012345678.0, "123456789012345680"},
      {1e308, "1e+308"},
      {-1e-300, "-1e-300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {3, "3"},
      {-0.0, "-0"},
      {2147483648.0, "2147483648"},
      {inf, "inf"},
      {-inf, "-inf"},
      {std::nan(""), "nan"},
      {-std::nan(""), "nan"},
  };
  std::vector<std::pair<std::string, double>> rows;
  for (const auto& c : cases) rows.push_back({"x", c.first});
  ASSERT_EQ(export_csv(text_and_real_file(1, rows)), 0);
  const std::vector<std::string> lines = body_lines(exported());
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lines[i], "x," + cases[i].second);

  // Doubles of every magnitude come back exactly from their text.
  rows.clear();
  std::vector<double> values;
  std::uint64_t bits = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 500; ++i) {
    bits = bits * 6364136223846793005u + 1442695040888963407u;
    double v = std::bit_cast<double>(bits);
    if (!std::isfinite(v)) v = static_cast<double>(bits >> 11) / 3.0;
    values.push_back(v);
    rows.push_back({"x", v});
  }
  ASSERT_EQ(export_csv(text_and_real_file(1, rows)), 0);
  const std::vector<std::string> random_lines = body_lines(exported());
  ASSERT_EQ(random_lines.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string number = random_lines[i].substr(2);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(std::strtod(number.c_str(), nullptr)),
              std::bit_cast<std::uint64_t>(values[i]))
        << number;
    EXPECT_EQ(number, shortest(values[i]));
  }
}

TEST_F(CsvTest, ExportWritesDecimalsWithTheirExactDigits) {
  struct Case {
    int before;
    int after;
    std::vector<std::uint8_t> packed;  // empty: put_decimal of text
    const char* text;
    const char* written;
  };
  const std::vector<Case> cases = {
      {3, 2, {}, "-123.45", "-123.45"},
      {3, 2, {}, "0.5", "0.50"},
      {3, 2, {}, "7", "7.00"},
      {3, 0, {}, "42", "42"},
      {3, 0, {}, "0", "0"},
      {0, 3, {}, ".125", "0.125"},
      {0, 3, {}, "-.125", "-0.125"},
      {15, 4, {}, "123456789012345.6789", "123456789012345.6789"},
      {15, 4, {}, "-000000000000001.0001", "-1.0001"},
      {3, 2, {0x80, 0x00, 0x00}, "", "0.00"},   // a zero with its sign bit
      {3, 2, {0x01, 0x2C, 0x50}, "", "132.5"},  // a nibble above 9: as a REAL
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    const int size = (c.before + c.after) / 2 + 1;
    test::TolvaneFile f;
    f.record_length = static_cast<std::uint16_t>(5 + size);
    f.fields = {{8, "D:AMOUNT", 0, static_cast<std::uint16_t>(size),
                 static_cast<std::uint8_t>(c.before), static_cast<std::uint8_t>(c.after), 0, 0}};
    test::TolvaneRecord rec;
    if (c.packed.empty())
      test::put_decimal(rec.data, 0, c.before, c.after, c.text);
    else
      rec.data = c.packed;
    f.records = {rec};
    ASSERT_EQ(export_csv(f), 0);
    EXPECT_EQ(exported(), std::string("AMOUNT\r\n") + c.written + "\r\n");
  }
}

// An array field gives one column per element, a dimensioned group repeats
// its members; names are made unique.
TEST_F(CsvTest, ExportArraysGroupsAndNames) {
  test::TolvaneFile f;
  // PHONE STRING(3) DIM(3) at 0; GROUP DIM(2) of X SHORT, Y STRING(1) at 9;
  // M BYTE DIM(2,2) at 15; two fields named NAME; an empty label; a label
  // with a comma.
  f.record_length = 5 + 26;
  f.arrays = {{1, 0, {3}, {}, std::nullopt},
              {1, 0, {2}, {}, std::nullopt},
              {0, 0, {2}, {}, std::nullopt},
              {2, 0, {2, 2}, {}, std::nullopt}};
  f.fields = {
      {3, "C:PHONE", 0, 3, 0, 0, 1, 0}, {7, "C:PAIR", 9, 3, 0, 0, 2, 0},
      {6, "C:X", 9, 2, 0, 0, 3, 0},     {3, "C:Y", 11, 1, 0, 0, 3, 0},
      {5, "C:M", 15, 1, 0, 0, 4, 0},    {3, "A:NAME", 19, 2, 0, 0, 0, 0},
      {3, "B:NAME", 21, 2, 0, 0, 0, 0}, {5, "", 23, 1, 0, 0, 0, 0},
      {3, "C:A,B", 24, 2, 0, 0, 0, 0},
  };
  test::TolvaneRecord rec;
  test::put_string(rec.data, 0, 9, "p1 p2 p3 ");
  test::put_short(rec.data, 9, -1);
  test::put_string(rec.data, 11, 1, "a");
  test::put_short(rec.data, 12, 2);
  test::put_string(rec.data, 14, 1, "b");
  for (int k = 0; k < 4; ++k) test::put_byte(rec.data, 15 + k, static_cast<std::uint8_t>(10 + k));
  test::put_string(rec.data, 19, 2, "n1");
  test::put_string(rec.data, 21, 2, "n2");
  test::put_byte(rec.data, 23, 9);
  test::put_string(rec.data, 24, 2, "ab");
  f.records = {rec};
  RecordingProgress progress;
  ASSERT_EQ(export_csv(f, progress), 0);
  EXPECT_EQ(
      exported(),
      "PHONE_1,PHONE_2,PHONE_3,X_1,X_2,Y_1,Y_2,M_1,M_2,M_3,M_4,NAME,NAME_2,LABEL14,\"A,B\"\r\n"
      "p1,p2,p3,-1,2,a,b,10,11,12,13,n1,n2,9,ab\r\n");
  EXPECT_EQ(progress.cuts[CutKind::names_made_unique], std::vector<std::string>{"NAME_2"});

  // Elements that would lie past the record: the first element only.
  f.fields[0].length = 9;
  f.fields.resize(1);
  f.record_length = 5 + 26;
  RecordingProgress cut;
  ASSERT_EQ(export_csv(f, cut), 0);
  EXPECT_EQ(exported(), "PHONE\r\np1 p2 p3\r\n");
  EXPECT_EQ(cut.count(CutKind::array_elements), 2u);  // the second and third
}

// Texts are code-page bytes: translated to UTF-8, and a byte the code page
// leaves undefined is written as "?" and reported.
TEST_F(CsvTest, ExportTranslatesTheCodePage) {
  const std::string stored = "Caf\x82 \x9B \x8E\x99\x9A \xC9\xCD\xBB";
  ASSERT_EQ(export_csv(text_and_real_file(20, {{stored, 1}}, "T:GR\x81SSE")), 0);
  EXPECT_EQ(exported(),
            "GR\u00FCSSE,VALUE\r\nCaf\u00E9 \u00A2 \u00C4\u00D6\u00DC \u2554\u2550\u2557,1\r\n");

  settings.csv.codepage = 1252;
  RecordingProgress progress;
  ASSERT_EQ(export_csv(text_and_real_file(6, {{"\x80 \x81\x8D", 1}}), progress), 0);
  EXPECT_EQ(exported(), "TEXT,VALUE\r\n\u20AC ??,1\r\n");
  EXPECT_EQ(progress.cuts[CutKind::character_replaced], (std::vector<std::string>{"TEXT", "TEXT"}));

  settings.csv.codepage = 850;
  ASSERT_EQ(export_csv(text_and_real_file(2, {{"\x9B\xD5", 1}})), 0);
  EXPECT_EQ(exported(), "TEXT,VALUE\r\n\u00F8\u0131,1\r\n");
}

TEST_F(CsvTest, ExportFailuresGiveTheirCodeAndCloseTheInput) {
  struct Case {
    const char* name;
    int codepage;
    bool pool_fault;
    FsOp op;  // FsOp::count_: no file fault
    const char* output;
    int result;
  };
  const std::vector<Case> cases = {
      {"output not creatable", 437, false, FsOp::count_, "NODIR\\OUT.CSV", import_write_error},
      {"a code page the library cannot translate", 12345, false, FsOp::count_, "OUT.CSV",
       import_write_error},
      {"no memory for the record", 437, true, FsOp::count_, "OUT.CSV", import_no_memory},
      {"a write fails", 437, false, FsOp::write, "OUT.CSV", import_write_error},
      {"closing the output fails", 437, false, FsOp::close, "OUT.CSV", import_write_error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings.csv.codepage = c.codepage;
    open_input(mixed_file(mixed_rows()));
    if (c.pool_fault) pool().fail_allocation_after(1);
    if (c.op != FsOp::count_) faulty_.arm(c.op, 1, fs_disk_full, true, "OUT.CSV");
    EXPECT_EQ(convert(write_csv_file, c.output), c.result);
    pool().fail_allocation_after(0);
    faulty_.disarm_all();
    EXPECT_EQ(data().handle, kNoHandle) << "the input is closed";
    std::remove(path("OUT.CSV").c_str());
  }
  // A record that cannot be read: the lines before it stay.
  settings.csv.codepage = 437;
  test::TolvaneFile f = mixed_file(mixed_rows());
  f.record_count = 9;
  EXPECT_EQ(export_csv(f), import_read_error);
  EXPECT_EQ(exported(), kMixedCsv);
}

// ---- Import -------------------------------------------------------------

// How rows and values are found: line ends, quotes, separators.
TEST_F(CsvTest, ImportSplitsRowsAndValues) {
  struct Case {
    const char* name;
    std::string text;
    char separator;  // the setting; 0: found from the header
    std::vector<std::string> labels;
    Rows values;
  };
  const std::vector<Case> cases = {
      {"CRLF", "A,B\r\nx,y\r\nz,w\r\n", 0, {"A", "B"}, {{"x", "y"}, {"z", "w"}}},
      {"LF", "A,B\nx,y\nz,w\n", 0, {"A", "B"}, {{"x", "y"}, {"z", "w"}}},
      {"CR alone", "A,B\rx,y\r", 0, {"A", "B"}, {{"x", "y"}}},
      {"no line end at the end", "A,B\r\nx,y", 0, {"A", "B"}, {{"x", "y"}}},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "A,B\r\nx,y\r\n",
       0,
       {"A", "B"},
       {{"x", "y"}}},
      {"quoted separator and doubled quotes",
       "A,B\r\n\"x,1\",\"say \"\"hi\"\"\"\r\n",
       0,
       {"A", "B"},
       {{"x,1", "say \"hi\""}}},
      {"line breaks inside quotes are kept",
       "A,B\r\n\"one\r\ntwo\",\"three\nfour\"\r\n",
       0,
       {"A", "B"},
       {{"one\r\ntwo", "three\nfour"}}},
      {"a quoted header", "\"A,1\",\"B\nC\"\nx,y\n", 0, {"A_1", "B_C"}, {{"x", "y"}}},
      {"empty lines are skipped",
       "\r\nA,B\r\n\r\nx,y\n\n\nz,w\r\n\r\n",
       0,
       {"A", "B"},
       {{"x", "y"}, {"z", "w"}}},
      {"fewer values are empty",
       "A,B,C\r\nx\r\n,y\r\n",
       0,
       {"A", "B", "C"},
       {{"x", " ", " "}, {" ", "y", " "}}},
      {"a trailing separator at the end of the file", "A,B\r\nx,", 0, {"A", "B"}, {{"x", " "}}},
      {"text after a closing quote is kept",
       "A,B\r\n\"ab\"cd,\"\"\"\"x\r\n",
       0,
       {"A", "B"},
       {{"abcd", "\"x"}}},
      {"a quote inside an unquoted value is text", "A\r\nab\"c\r\n", 0, {"A"}, {{"ab\"c"}}},
      {"blanks are kept in texts", "A,B\r\n  x , \" y\" \r\n", 0, {"A", "B"}, {{"  x", " \" y\""}}},
      {"a quoted empty value", "A\r\n\"\"\r\nx\r\n", 0, {"A"}, {{" "}, {"x"}}},
      {"semicolons found from the header",
       "A;B;C\r\nx,1;y;z\r\n",
       0,
       {"A", "B", "C"},
       {{"x,1", "y", "z"}}},
      {"tabs found from the header", "A\tB\r\nx;1\ty,2\r\n", 0, {"A", "B"}, {{"x;1", "y,2"}}},
      {"separators in quotes are not counted",
       "\"A;B;C\",D\r\nx;y,z\r\n",
       0,
       {"A_B_C", "D"},
       {{"x;y", "z"}}},
      {"commas win a tie", "A,B;C\r\nx,y;z\r\n", 0, {"A", "B_C"}, {{"x", "y;z"}}},
      {"one column has no separator", "NAME\r\nx;y\r\n", 0, {"NAME"}, {{"x;y"}}},
      {"the setting overrides the header", "A;B,C\r\nx;y,z\r\n", ',', {"A_B", "C"}, {{"x;y", "z"}}},
      {"header only", "A,B\r\n", 0, {"A", "B"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings.csv.separator = c.separator;
    ASSERT_EQ(import_csv(c.text), 0);
    EXPECT_EQ(labels(), c.labels);
    Rows got = values();
    for (auto& row : got)
      for (auto& v : row)
        if (v.find_last_not_of(' ') != std::string::npos)
          v.erase(v.find_last_not_of(' ') + 1);
        else if (!v.empty())
          v = " ";
    EXPECT_EQ(got, c.values);
    EXPECT_EQ(table.record_count, c.values.size());
  }
}

// Column types from all rows: LONG, REAL or STRING as long as the longest
// value; empty values are 0 or blanks.
TEST_F(CsvTest, ImportTypesEachColumnFromAllItsValues) {
  struct Case {
    const char* name;
    std::vector<std::string> column;  // the values of column V (W is "w")
    std::string type;
    std::vector<std::string> stored;
  };
  const std::vector<Case> cases = {
      {"32-bit integers",
       {"2147483647", "-2147483648", "+5", "007"},
       "L4",
       {"2147483647", "-2147483648", "5", "7"}},
      {"one past the 32 bits", {"1", "2147483648"}, "R8", {"1", "2147483648"}},
      {"one below", {"-2147483649"}, "R8", {"-2147483649"}},
      {"minus zero as an integer", {"-0"}, "L4", {"0"}},
      {"minus zero as a number", {"-0", "0.5"}, "R8", {"-0", "0.5"}},
      {"numbers of every form",
       {"1e308", ".5", "5.", "-1.5E-3", "1e+5", "5e-324"},
       "R8",
       {"1e+308", "0.5", "5", "-0.0015", "1e+05", "5e-324"}},
      {"too large for a double", {"1", "1e309"}, "S5", {"1    ", "1e309"}},
      {"empty and blank values", {"", " ", " 12 ", "3"}, "L4", {"0", "0", "12", "3"}},
      {"empty values in a REAL column", {"", "2.5"}, "R8", {"0", "2.5"}},
      {"nothing but empty values", {"", ""}, "S1", {" ", " "}},
      {"blanks only", {"  ", ""}, "S2", {"  ", "  "}},
      {"a text among numbers", {"1", "2.5", "x"}, "S3", {"1  ", "2.5", "x  "}},
      {"forms that are not numbers",
       {"12H", "0x10", "inf", "nan", "1e", "-", "1 2", "1,5"},
       "S4",
       {"12H ", "0x10", "inf ", "nan ", "1e  ", "-   ", "1 2 ", "1,5 "}},
      {"a character counts once", {"\u00E9t\u00E9"}, "S3", {"\x82t\x82"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "V,W\r\n";
    for (const std::string& v : c.column)
      text += (v.find(',') != std::string::npos ? "\"" + v + "\"" : v) + ",w\r\n";
    ASSERT_EQ(import_csv(text), 0);
    EXPECT_EQ(types(), (std::vector<std::string>{c.type, "S1"}));
    const Rows got = values();
    ASSERT_EQ(got.size(), c.stored.size());
    for (std::size_t r = 0; r < got.size(); ++r) EXPECT_EQ(got[r][0], c.stored[r]) << r;
  }
  // The sign of a REAL minus zero is kept.
  ASSERT_EQ(import_csv("V\r\n-0.0\r\n"), 0);
  EXPECT_TRUE(std::signbit(table.real(0, 0)));
}

TEST_F(CsvTest, ImportMakesLabelsFromTheHeader) {
  struct Case {
    const char* name;
    std::string header;
    std::vector<std::string> labels;
    std::vector<std::string> made_unique;
  };
  const std::vector<Case> cases = {
      {"upper-cased", "name,City", {"NAME", "CITY"}, {}},
      {"other characters become _", "first name,a:b,x-y.z", {"FIRST_NAME", "A_B", "X_Y_Z"}, {}},
      {"a non-ASCII character is one _", "Gr\u00F6\u00DFe,\u20AC", {"GR__E", "_"}, {}},
      {"a leading digit", "2020,9x", {"_2020", "_9X"}, {}},
      {"at most 16", "abcdefghijklmnopqrstuvwxyz", {"ABCDEFGHIJKLMNOP"}, {}},
      {"a leading digit within 16", "1234567890123456", {"_123456789012345"}, {}},
      {"an empty name", "A,,\"\"", {"A", "LABEL2", "LABEL3"}, {}},
      {"unique", "x,X,x_2,x", {"X", "X_2", "X_2_2", "X_3"}, {"X_2", "X_2_2", "X_3"}},
      {"unique within 16",
       "abcdefghijklmnopq,ABCDEFGHIJKLMNOP",
       {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMN_2"},
       {"ABCDEFGHIJKLMN_2"}},
      {"an empty name clashing", "LABEL2,", {"LABEL2", "LABEL2_2"}, {"LABEL2_2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingProgress progress;
    ASSERT_EQ(import_csv(c.header + "\r\n", progress), 0);
    EXPECT_EQ(labels(), c.labels);
    EXPECT_EQ(progress.cuts[CutKind::names_made_unique], c.made_unique);
  }
}

// Texts are translated into the code page; the column is as long as its
// longest value in characters, at most 255.
TEST_F(CsvTest, ImportTranslatesTheCodePageAndCutsLongTexts) {
  RecordingProgress progress;
  const std::string long_text = std::string(254, 'a') + "\u00E9\u00E9\u00E9";
  ASSERT_EQ(
      import_csv("TEXT,N\r\nCaf\u00E9 \u00A2,1\r\n" + long_text + ",2\r\n1\u20AC,3\r\n", progress),
      0);
  EXPECT_EQ(types(), (std::vector<std::string>{"S255", "L4"}));
  const Rows got = values();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0][0], padded("Caf\x82 \x9B", 255));
  EXPECT_EQ(got[1][0], std::string(254, 'a') + "\x82");
  EXPECT_EQ(got[2][0], padded("1?", 255));
  EXPECT_EQ(progress.cuts[CutKind::text_cut], std::vector<std::string>{"TEXT"});
  EXPECT_EQ(progress.cuts[CutKind::character_replaced], std::vector<std::string>{"TEXT"});
  EXPECT_EQ(progress.statuses, std::vector<std::string>{"Analyzing CSV file"});
  EXPECT_EQ(progress.records, 3u);

  // A value far longer than any kept part is still cut at 255.
  ASSERT_EQ(import_csv("T\r\n\"" + std::string(5000, 'q') + "\"\r\n"), 0);
  EXPECT_EQ(types(), std::vector<std::string>{"S255"});
  EXPECT_EQ(table.text(0, 0), std::string(255, 'q'));

  settings.csv.codepage = 1252;
  ASSERT_EQ(import_csv("T\r\n\u20AC\u00E9\r\n"), 0);
  EXPECT_EQ(table.text(0, 0), "\x80\xE9");
}

TEST_F(CsvTest, ImportIllegalFormatTellsTheLine) {
  // 260 texts of 255 characters: more than a record holds.
  std::string wide;
  for (int i = 0; i < 260; ++i) wide += "C" + std::to_string(i) + (i < 259 ? "," : "\r\n");
  for (int i = 0; i < 260; ++i) wide += std::string(255, 'x') + (i < 259 ? "," : "\r\n");
  struct Case {
    const char* name;
    std::string text;
    std::uint32_t line;
  };
  const std::vector<Case> cases = {
      {"an empty file", "", 0},
      {"only a byte-order mark and empty lines", "\xEF\xBB\xBF\r\n\r\n", 0},
      {"a row with more values", "A,B\r\n1,2\r\n1,2,3\r\n", 3},
      {"more values after a quoted line break", "A,B\r\n\"x\r\ny\",2\r\n\r\n1,2,3\r\n", 5},
      {"an unterminated quote", "A,B\r\n1,2\r\n3,\"four\r\nfive\r\n", 3},
      {"an unterminated quote in the header", "A,\"B\r\n", 1},
      {"a record too long", wide, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(import_csv(c.text), -4);
    EXPECT_EQ(failure.line, c.line);
  }
  ASSERT_EQ(import_csv("A\r\n1\r\n"), 0);
  EXPECT_EQ(failure.line, 0u);
}

TEST_F(CsvTest, ImportResultCodes) {
  const std::string good = "A,B\r\nx,1\r\ny,2\r\n";
  data().name = "OUT.DAT";
  EXPECT_EQ(convert(read_csv_file, "MISSING.CSV"), -1);
  EXPECT_EQ(data().handle, kNoHandle);
  EXPECT_FALSE(test::exists(path("OUT.DAT"))) << "the input is opened first";

  test::write_text(path("IN.CSV"), good);
  settings.csv.codepage = 12345;
  EXPECT_EQ(convert(read_csv_file, "IN.CSV"), -1);
  settings.csv.codepage = 437;

  data().name = "NODIR\\OUT.DAT";
  EXPECT_EQ(convert(read_csv_file, "IN.CSV"), -2);
  EXPECT_EQ(data().handle, kNoHandle);
  // Neither can be had: the input, opened first, is what fails.
  EXPECT_EQ(convert(read_csv_file, "MISSING.CSV"), -1);
  EXPECT_EQ(data().handle, kNoHandle);

  // The header and descriptors, or a record, cannot be written.
  for (const int countdown : {1, 4}) {
    SCOPED_TRACE(countdown);
    faulty_.arm(FsOp::write, countdown, fs_disk_full, true, "OUT.DAT");
    EXPECT_EQ(import_csv(good), -2);
    faulty_.disarm_all();
  }
  // The file cannot be read, at its start or after the first window.
  for (const int countdown : {1, 2}) {
    SCOPED_TRACE(countdown);
    faulty_.arm(FsOp::read, countdown, fs_read_fault, true, "IN.CSV");
    EXPECT_EQ(import_csv(good), -1);
    faulty_.disarm_all();
  }
}

TEST_F(CsvTest, EveryAllocationFailureIsInsufficientMemory) {
  const std::string text = "A,B,C\r\nx,1,\r\ny,2,zz\r\n";
  int countdown = 1;
  for (;; ++countdown) {
    ASSERT_LT(countdown, 100);
    pool().fail_allocation_after(countdown);
    const int result = import_csv(text);
    pool().fail_allocation_after(0);
    if (result == 0) break;
    EXPECT_EQ(result, -3) << "allocation " << countdown;
  }
  EXPECT_GT(countdown, 5) << "the data-file buffer, the window, the columns, the "
                             "descriptors and the record";
  EXPECT_EQ(table.record_count, 2u);
}

// The file is read in windows of 64 KiB, from its start in the first pass
// and from the first data row (here at offset 5) in the second: rows whose
// every byte in turn stands at the end of a window read as any other.
TEST_F(CsvTest, RowsAcrossTheReadingWindow) {
  const std::string tail = "\"a\"\"b\",c\r\n\"d\r\ne\",f\rg,\"\"\r\nh,i";
  for (std::size_t shift = 0; shift < tail.size() + 8; ++shift) {
    SCOPED_TRACE(shift);
    const std::string header = "A,B\r\n";
    const std::size_t filler = 65536 - header.size() - 4 - tail.size() + shift;
    const std::string text = header + "p," + std::string(filler, 'z') + "\r\n" + tail;
    ASSERT_EQ(import_csv(text), 0);
    Rows got = values();
    ASSERT_EQ(got.size(), 5u);
    for (auto& row : got)
      for (auto& v : row) v.erase(v.find_last_not_of(' ') + 1);
    EXPECT_EQ(got[1], (std::vector<std::string>{"a\"b", "c"}));
    EXPECT_EQ(got[2], (std::vector<std::string>{"d\r\ne", "f"}));
    EXPECT_EQ(got[3], (std::vector<std::string>{"g", ""}));
    EXPECT_EQ(got[4], (std::vector<std::string>{"h", "i"}));
  }
}

// Every prefix of a good file is read or refused, never more.
TEST_F(CsvTest, EveryTruncationIsReadOrRefused) {
  const std::string text = "\xEF\xBB\xBF\"N,1\";V\r\n\"a\"\"\r\nb\";1.5\r\n\u00E9;-2\r\n;\r\n";
  for (std::size_t n = 0; n <= text.size(); ++n) {
    SCOPED_TRACE(n);
    const int result = import_csv(text.substr(0, n));
    EXPECT_TRUE(result == 0 || result == -4) << result;
  }
}

// ---- Round trips ----------------------------------------------------------

// TOLVANE -> CSV -> TOLVANE: every value comes back, numbers as LONG or REAL.
TEST_F(CsvTest, RoundTripKeepsEveryValue) {
  ASSERT_EQ(export_csv(mixed_file(mixed_rows())), 0);
  ASSERT_EQ(import_file("OUT.CSV"), 0);
  EXPECT_EQ(labels(), (std::vector<std::string>{"NAME", "CODE", "NUMBER", "BALANCE", "AGE", "YEAR",
                                                "AMOUNT"}));
  EXPECT_EQ(types(), (std::vector<std::string>{"S6", "S4", "L4", "R8", "L4", "L4", "R8"}));
  EXPECT_EQ(values(),
            (Rows{{"Smith ", "12-3", "-7", "0.5", "200", "-5", "-123.45"},
                  {" Jo\"e\"", "  X ", "2147483647", "1e+20", "0", "32767", "0"},
                  {"      ", "    ", "-2147483648", "3.25", "255", "-32768", "99999.99"}}));
}

// The data file of the round trips with the third-party tools: texts with
// everything that needs quoting, non-ASCII characters, empty values, large
// and negative numbers. The text column stands last: gnumeric guesses the
// separators of a CSV file and takes the characters between a closing quote
// and a value that follows ("x",-1) for separators, a misreading that no
// quoting can avoid.
struct ToolRow {
  std::int32_t count;
  double value;
  const char* amount;  // DECIMAL(11,3)
  const char* text;    // code page 437 bytes
  const char* utf8;    // the same text as written
};
const ToolRow kToolRows[] = {
    {-2147483647 - 1, 1e308, "-12345678.901", "Smith, J", "Smith, J"},
    {2147483647, -1e-300, "0.000", "He said \"hi\"", "He said \"hi\""},
    {0, 0.1, "1.5", "two\r\nlines", "two\r\nlines"},
    {-1, 123456789.123, "-0.001", "semi;colon\ttab", "semi;colon\ttab"},
    {42, -2.5, "99999999.999", "Caf\x82 \x9B \x8E\x99\x9A", "Caf\u00E9 \u00A2 \u00C4\u00D6\u00DC"},
    {7, 5e-324, "3.000", "", ""},
    {1000000, 0.30000000000000004, "-7.125", "  lead", "  lead"},
};

test::TolvaneFile tool_file() {
  test::TolvaneFile f;
  f.record_length = 5 + 4 + 8 + 7 + 30;
  f.fields = {{1, "T:COUNT", 0, 4, 0, 0, 0, 0},
              {2, "T:VALUE", 4, 8, 0, 0, 0, 0},
              {8, "T:AMOUNT", 12, 7, 8, 3, 0, 0},
              {3, "T:TEXT", 19, 30, 0, 0, 0, 0}};
  for (const ToolRow& r : kToolRows) {
    test::TolvaneRecord rec;
    test::put_long(rec.data, 0, r.count);
    test::put_real(rec.data, 4, r.value);
    test::put_decimal(rec.data, 12, 8, 3, r.amount);
    test::put_string(rec.data, 19, 30, r.text);
    f.records.push_back(rec);
  }
  return f;
}

// text with every CR LF made a single LF.
std::string line_feeds_only(std::string text) {
  for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The rows of tool_file() as a reader should find them, header first: texts
// as ["s", text], numbers as ["n", text]. GDAL gives a line break inside a
// value as a line feed alone.
std::string expected_json(bool line_feeds = false) {
  std::string json = "[[[\"s\",\"COUNT\"],[\"s\",\"VALUE\"],[\"s\",\"AMOUNT\"],[\"s\",\"TEXT\"]]";
  for (const ToolRow& r : kToolRows) {
    std::string text = line_feeds ? line_feeds_only(r.utf8) : r.utf8;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    json += ",[[\"n\",\"" + std::to_string(r.count) + "\"],[\"n\",\"" + shortest(r.value) +
            "\"],[\"n\",\"" + r.amount + "\"],[\"s\"," + json_string(text) + "]]";
  }
  return json + "]";
}

// Reads a CSV file (csv: Python's csv module; ogr: GDAL's CSV driver) and
// compares every value with the rows of a JSON file: texts exactly, numbers
// as doubles.
const char kCheckScript[] = R"(import csv, json, sys
mode, path, want_path = sys.argv[1:4]
want = json.load(open(want_path, encoding='utf-8'))
if mode == 'csv':
    with open(path, newline='', encoding='utf-8') as f:
        got = list(csv.reader(f))
else:
    from osgeo import gdal, ogr
    gdal.UseExceptions()
    source = ogr.Open(path)
    layer = source.GetLayer(0)
    d = layer.GetLayerDefn()
    got = [[d.GetFieldDefn(i).GetName() for i in range(d.GetFieldCount())]]
    for feature in layer:
        got.append([feature.GetFieldAsString(i) if feature.IsFieldSet(i) else ''
                    for i in range(d.GetFieldCount())])
problems = []
if len(got) != len(want):
    problems.append('%d rows, not %d' % (len(got), len(want)))
for r, (g, w) in enumerate(zip(got, want)):
    if len(g) != len(w):
        problems.append('row %d: %r' % (r, g))
        continue
    for c, (value, (kind, text)) in enumerate(zip(g, w)):
        same = value == text if kind == 's' else float(value) == float(text)
        if not same:
            problems.append('row %d column %d: %r, not %r' % (r, c, value, text))
print('\n'.join(problems))
sys.exit(1 if problems else 0)
)";

class CsvToolTest : public CsvTest {
 protected:
  void write_check_files() {
    test::write_text(path("want.json"), expected_json());
    test::write_text(path("want_lf.json"), expected_json(true));
    test::write_text(path("check.py"), kCheckScript);
  }
  // The import of a file a tool wrote from the rows of kToolRows.
  void expect_tool_rows(bool line_feeds = false) {
    EXPECT_EQ(labels(), (std::vector<std::string>{"COUNT", "VALUE", "AMOUNT", "TEXT"}));
    EXPECT_EQ(types(), (std::vector<std::string>{"L4", "R8", "R8", "S14"}));
    ASSERT_EQ(table.records.size(), std::size(kToolRows));
    for (std::size_t r = 0; r < std::size(kToolRows); ++r) {
      SCOPED_TRACE(r);
      const ToolRow& w = kToolRows[r];
      EXPECT_EQ(load_le32s(table.records[r].data() + 5 + table.fields[0].offset), w.count);
      EXPECT_EQ(table.real(r, 1), w.value);
      EXPECT_EQ(table.real(r, 2), std::strtod(w.amount, nullptr));
      std::string text = table.text(r, 3);
      while (!text.empty() && text.back() == ' ') text.pop_back();
      EXPECT_EQ(text, line_feeds ? line_feeds_only(w.text) : w.text);
    }
  }
};

TEST_F(CsvToolTest, PythonCsvReadsTheExport) {
  const std::string python = test::python_with("csv,json");
  TOLX_REQUIRE_TOOL(!python.empty(), "python3");
  ASSERT_EQ(export_csv(tool_file()), 0);
  write_check_files();
  const auto run = test::run_shell(python + " check.py csv OUT.CSV want.json", dir_.path());
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
}

// Python's csv module writes the rows, with CRLF and the comma, and with LF
// and the semicolon; the import finds every value.
TEST_F(CsvToolTest, ImportsWhatPythonCsvWrites) {
  const std::string python = test::python_with("csv,json");
  TOLX_REQUIRE_TOOL(!python.empty(), "python3");
  write_check_files();
  test::write_text(path("make.py"),
                   "import csv, json\n"
                   "rows = [[text for kind, text in row] for row in json.load(open('want.json', "
                   "encoding='utf-8'))]\n"
                   "with open('COMMA.CSV', 'w', newline='', encoding='utf-8') as f:\n"
                   "    csv.writer(f).writerows(rows)\n"
                   "with open('SEMI.CSV', 'w', newline='', encoding='utf-8-sig') as f:\n"
                   "    csv.writer(f, delimiter=';', lineterminator='\\n').writerows(rows)\n");
  const auto run = test::run_shell(python + " make.py", dir_.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  for (const char* name : {"COMMA.CSV", "SEMI.CSV"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(import_file(name), 0);
    expect_tool_rows();
  }
}

// gnumeric reads the export (and writes it again as CSV of its own, which is
// read back here): every value and character as written.
TEST_F(CsvToolTest, SsconvertReadsTheExportAndTheImportReadsItsCsv) {
  const std::string python = test::python_with("csv,json");
  TOLX_REQUIRE_TOOL(test::have_program("ssconvert"), "ssconvert");
  TOLX_REQUIRE_TOOL(!python.empty(), "python3");
  ASSERT_EQ(export_csv(tool_file()), 0);
  write_check_files();
  auto run = test::run_shell(
      "ssconvert --import-encoding=UTF-8 --export-type=Gnumeric_stf:stf_csv OUT.CSV SS.CSV",
      dir_.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  run = test::run_shell(python + " check.py csv SS.CSV want.json", dir_.path());
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  ASSERT_EQ(import_file("SS.CSV"), 0);
  expect_tool_rows();
}

// GDAL's CSV driver reads the export (a CR LF inside a value comes out as a
// line feed, as GDAL reads every line break), and ogr2ogr writes a CSV of its
// own (LF line ends, numbers in quotes) that the import takes.
TEST_F(CsvToolTest, GdalReadsTheExportAndTheImportReadsItsCsv) {
  const std::string python = test::python_with("csv,json,osgeo");
  TOLX_REQUIRE_TOOL(!python.empty(), "python3 with GDAL");
  TOLX_REQUIRE_TOOL(test::have_program("ogr2ogr"), "ogr2ogr");
  ASSERT_EQ(export_csv(tool_file()), 0);
  write_check_files();
  auto run = test::run_shell(python + " check.py ogr OUT.CSV want_lf.json", dir_.path());
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  run = test::run_shell("ogr2ogr -f CSV GDAL.CSV OUT.CSV", dir_.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_EQ(import_file("GDAL.CSV"), 0);
  expect_tool_rows(true);
}

}  // namespace
}  // namespace tolx::formats_test
