// Texts and numbers that the line formats cannot carry as they are, through
// the binary: line breaks and quotes inside texts written to BASIC and DIF,
// the quotes of a DIF that gnumeric wrote, integers too large for a REAL
// field, and the names the lines give the files they concern.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "e2e/form_screen.h"

namespace tolx {
namespace {

using e2e::command_text;
using test::run_tolx;
using test::TempDir;

// Three records whose NOTE holds a line feed, a carriage return, a CR LF and
// two quotes.
const char kNotesCsv[] =
    "NAME,NOTE\r\n"
    "Ann,\"two\nlines\"\r\n"
    "Bob,\"a\rb\r\nc\"\r\n"
    "Cy,\"say \"\"hi\"\"\"\r\n";

// True when every CR is followed by LF and every LF follows a CR.
bool only_whole_line_ends(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return false;
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
  }
  return true;
}

std::string notes_cuts(const std::string& output) {
  return "tolx: " + output + ": 2 double quotes in texts written as blanks (first: NOTE)\n" +
         "tolx: " + output +
         ": 4 line breaks (CR or LF) in texts written as blanks (first: NOTE)\n";
}

// BASIC and DIF, from a data file or straight from the CSV: each line break
// and quote is a blank, told with its count and first field; the file reads
// back whole in TOLX's own import; a strict run refuses and writes nothing.
TEST(LineTexts, LineBreaksAndQuotesInTextsBecomeBlanksAndAreTold) {
  struct Case {
    std::vector<std::string> args;
    const char* output;
    const char* type;  // T of the read back
  };
  const std::vector<Case> cases = {
      {{"T=TOLVANE", "I=NOTES.DAT", "O=BASIC", "F=OUT"}, "OUT.BAS", "BASIC"},
      {{"T=TOLVANE", "I=NOTES.DAT", "O=DIF", "F=OUT"}, "OUT.DIF", "DIF"},
      {{"T=CSV", "I=NOTES.CSV", "O=BASIC", "F=OUT"}, "OUT.BAS", "BASIC"},
      {{"T=CSV", "I=NOTES.CSV", "O=DIF", "F=OUT"}, "OUT.DIF", "DIF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(command_text(c.args));
    TempDir dir;
    test::write_text(dir.file("NOTES.CSV"), kNotesCsv);
    ASSERT_EQ(run_tolx({"T=CSV", "I=NOTES.CSV", "F=NOTES.DAT"}, dir.path()).exit_code, 0);

    const test::RunResult strict = run_tolx(c.args, dir.path(), {"TOLX_STRICT=1"});
    EXPECT_EQ(strict.exit_code, 5);
    EXPECT_EQ(strict.err, notes_cuts(c.output) + "tolx: " + c.output +
                              ": Conversion refused: it would cut data\n");
    EXPECT_FALSE(test::exists(dir.file(c.output)));

    const test::RunResult r = run_tolx(c.args, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, notes_cuts(c.output));
    const std::string written = test::read_text(dir.file(c.output));
    EXPECT_TRUE(only_whole_line_ends(written)) << written;
    if (std::string(c.type) == "BASIC") {
      EXPECT_EQ(written,
                "\"NAME\",\"NOTE\"\r\n\"Ann\",\"two lines\"\r\n\"Bob\",\"a b  c\"\r\n"
                "\"Cy\",\"say  hi\"\r\n");
    }

    const test::RunResult back = run_tolx(
        {std::string("T=") + c.type, std::string("I=") + c.output, "F=BACK.DAT"}, dir.path());
    ASSERT_EQ(back.exit_code, 0) << back.err;
    EXPECT_EQ(back.err, "");
    const e2e::ReadTolvane t = e2e::read_tolvane(dir.file("BACK.DAT"));
    ASSERT_EQ(t.problem, "");
    ASSERT_EQ(t.records.size(), 3u);
    ASSERT_EQ(t.fields.size(), 2u);
    const std::string texts[] = {"two lines", "a b  c", "say  hi"};
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_EQ(t.records[i].text_at(t.fields[1].offset, t.fields[1].length), texts[i]);
  }
}

// A label may hold a line break too (a data file's bytes are the user's):
// it becomes a blank in the BASIC label line and the DIF LABEL item.
TEST(LineTexts, LineBreaksInLabelsBecomeBlanks) {
  TempDir dir;
  test::TolvaneFile f;
  f.record_length = 5 + 4;
  f.record_label = "ONE:RECORD";
  f.file_prefix = "ONE";
  f.fields = {{3, "ONE:A\nB", 0, 4}};
  test::TolvaneRecord r;
  test::put_string(r.data, 0, 4, "xy");
  f.records = {r};
  test::write_tolvane(dir.file("ONE.DAT"), f);
  for (const char* type : {"BASIC", "DIF"}) {
    SCOPED_TRACE(type);
    const std::string output = std::string("ONE.") + (type[0] == 'B' ? "BAS" : "DIF");
    const test::RunResult out =
        run_tolx({"T=TOLVANE", "I=ONE.DAT", std::string("O=") + type, "F=" + output}, dir.path());
    ASSERT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(out.err,
              "tolx: " + output + ": 1 line break (CR or LF) in a text written as a blank (A B)\n");
    const std::string written = test::read_text(dir.file(output));
    EXPECT_TRUE(only_whole_line_ends(written)) << written;
    EXPECT_NE(written.find("\"ONE:A B\""), std::string::npos) << written;
    EXPECT_EQ(
        run_tolx({std::string("T=") + type, "I=" + output, "F=BACK.DAT"}, dir.path()).exit_code, 0);
  }
}

// gnumeric writes a quote inside a text as it is, between the quotes of the
// string line: the import keeps it, and a doubled quote is one.
TEST(LineTexts, QuotesInADifThatSsconvertWroteAreKept) {
  TOLX_REQUIRE_TOOL(test::have_program("ssconvert"), "ssconvert");
  const std::string python = test::python_with("csv");
  TOLX_REQUIRE_TOOL(!python.empty(), "python3");
  TempDir dir;
  const std::string make =
      "import csv\n"
      "rows = [['name', 'n'], ['O\"Brien, \"Bob\"', '1'], ['say \"\"hi\"\"', '2'],\n"
      "        ['\"', '3'], ['plain', '4']]\n"
      "with open('in.csv', 'w', newline='') as f:\n"
      "    csv.writer(f).writerows(rows)\n";
  test::write_text(dir.file("make.py"), make);
  const test::RunResult made =
      test::run_shell(python + " make.py && ssconvert in.csv in.dif", dir.path());
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const std::string dif = test::read_text(dir.file("in.dif"));
  // The string line as gnumeric writes it: the quotes of the text as they are.
  const std::size_t at = dif.find("\n\"O\"Brien, \"Bob\"\"");
  ASSERT_NE(at, std::string::npos) << dif;
  ASSERT_TRUE(dif.compare(at + 17, 1, "\n") == 0 || dif.compare(at + 17, 1, "\r") == 0) << dif;

  const test::RunResult r = run_tolx({"T=DIF", "I=in.dif", "O=CSV", "F=OUT.CSV"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The heading row comes through as a record: its "n" has no number.
  EXPECT_EQ(r.err, "tolx: OUT.CSV: 1 text in a number column stored as 0 (LABEL2)\n");
  const std::string dump =
      "import csv\n"
      "with open('OUT.CSV', newline='') as f:\n"
      "    for row in csv.reader(f): print(row[0])\n";
  test::write_text(dir.file("dump.py"), dump);
  const test::RunResult read = test::run_shell(python + " dump.py", dir.path());
  ASSERT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(e2e::split_lines(read.out),
            (std::vector<std::string>{"LABEL1", "name", "O\"Brien, \"Bob\"", "say \"hi\"", "\"",
                                      "plain"}));
}

// An integer beyond 2^53 has no double of its own: stored as the nearest
// one, it is told like any cut (and refused by a strict run); integers that
// a double holds exactly, however long, are no cut.
TEST(LineTexts, IntegersRoundedToTheNearestRealAreTold) {
  const std::string rounded_rows =
      "1,9007199254740993\r\n"
      "2,9007199254740992\r\n"
      "3,12345678901234567890\r\n"
      "4,-9007199254740993\r\n"
      "5,1152921504606846976\r\n";
  const std::string exact_rows =
      "1,9007199254740992\r\n"
      "2,-1152921504606846976\r\n"
      "3,000000000000000000042\r\n";
  const std::string rounded_line = ": 3 numbers rounded to the nearest value a REAL field holds";
  struct Case {
    const char* what;
    const char* type;
    const char* input;
    std::string text;
    std::string err;  // after "tolx: X.DAT"
  };
  const std::vector<Case> cases = {
      {"CSV", "CSV", "X.CSV", "ID,BIG\r\n" + rounded_rows, rounded_line + " (first: BIG)\n"},
      {"BASIC", "BASIC", "X.BAS", rounded_rows, rounded_line + " (first: LABEL2)\n"},
      {"CSV, exact", "CSV", "X.CSV", "ID,BIG\r\n" + exact_rows, ""},
      {"BASIC, exact", "BASIC", "X.BAS", exact_rows, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    test::write_text(dir.file(c.input), c.text);
    const std::vector<std::string> args = {std::string("T=") + c.type, std::string("I=") + c.input,
                                           "F=X.DAT"};
    const test::RunResult r = run_tolx(args, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, c.err.empty() ? "" : "tolx: X.DAT" + c.err);
    const e2e::ReadTolvane t = e2e::read_tolvane(dir.file("X.DAT"));
    ASSERT_EQ(t.problem, "");
    ASSERT_EQ(t.fields.size(), 2u);
    EXPECT_EQ(t.fields[1].type, 2);  // REAL
    if (c.err.empty()) continue;
    EXPECT_EQ(t.records.at(0).real_at(t.fields[1].offset), 9007199254740992.0);
    std::remove(dir.file("X.DAT").c_str());
    std::remove(dir.file("X.TMP").c_str());
    const test::RunResult strict = run_tolx(args, dir.path(), {"TOLX_STRICT=1"});
    EXPECT_EQ(strict.exit_code, 5);
    EXPECT_EQ(strict.err,
              "tolx: X.DAT" + c.err + "tolx: X.DAT: Conversion refused: it would cut data\n");
    EXPECT_FALSE(test::exists(dir.file("X.DAT")));
  }
}

// A line names the file as it is written: the directories as given, the
// name with its extension and upper-cased when new, an existing file's own
// name whatever case it was given in.
TEST(LineTexts, LinesNameTheFileWritten) {
  // ORDERS has four elements: three are left out.
  const std::string cut = ": 3 array elements after the first left out (first: ORDERS)\n";
  const std::string replaced = "Existing data file will be replaced\n";
  struct Case {
    const char* what;
    std::string output;            // F
    std::vector<std::string> old;  // files there before
    std::string err;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"new", "cut", {}, "tolx: CUT.DBF" + cut, "CUT.DBF"},
      {"new, in a directory", "sub/cut", {}, "tolx: sub/CUT.DBF" + cut, "sub/CUT.DBF"},
      {"existing", "cut", {"CUT.DBF"}, replaced + "tolx: CUT.DBF" + cut, "CUT.DBF"},
      {"existing in another case", "CUT", {"cut.dbf"}, replaced + "tolx: cut.dbf" + cut, "cut.dbf"},
      {"existing, in a directory",
       "sub\\Cut.Dbf",
       {"sub/CUT.DBF"},
       replaced + "tolx: sub\\CUT.DBF" + cut,
       "sub/CUT.DBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    e2e::copy_sample("SAMPLE.DAT", dir.file("SAMPLE.DAT"));
    std::filesystem::create_directory(dir.file("sub"));
    for (const std::string& old : c.old) test::write_text(dir.file(old), "old");
    const test::RunResult r =
        run_tolx({"T=TOLVANE", "I=SAMPLE.DAT", "O=DBASEIII", "F=" + c.output}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_NE(test::read_text(dir.file(c.written)), "old");
  }
}

}  // namespace
}  // namespace tolx
