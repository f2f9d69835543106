// CSV through the binary, checked with the tools people read and write it
// with: Python's csv module and GDAL's CSV driver.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace tolx {
namespace {

using e2e::command_text;
using test::run_tolx;
using test::TempDir;

// Prints every row of a CSV file as Python's csv module reads it, values
// joined by "|".
const char kDump[] =
    "import csv, sys\n"
    "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
    "    for row in csv.reader(f):\n"
    "        print('|'.join(row))\n";

TEST(Csv, ExportReadsBackInPythonAndGdal) {
  const std::string python = test::python_with("csv");
  TOLX_REQUIRE_TOOL(!python.empty(), "python3");
  TempDir dir;
  test::write_tolvane(dir.file("A.DAT"), e2e::every_type_file());
  test::write_text(dir.file("dump.py"), kDump);
  const std::vector<std::string> args = {"T=TOLVANE", "I=A.DAT", "O=CSV", "F=A.CSV"};
  SCOPED_TRACE(command_text(args));
  const test::RunResult r = run_tolx(args, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");  // every array element has its column
  const test::RunResult read = test::run_shell(python + " dump.py A.CSV", dir.path());
  ASSERT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(e2e::split_lines(read.out),
            (std::vector<std::string>{
                "ID|BALANCE|NAME|PHONE|AGE|YEAR|STREET|CITY|AMOUNT|SCORE_1|SCORE_2|SCORE_3",
                "1|-1234.5|Smith & Sons|555-1234|42|1999|Main \"A\"|Oslo|-12345.67|7|8|9",
                "-2147483648|1e+20|O'Brien, Ltd|Tel 1234|255|-32768||Bergen|99999.99|-1|0|1"}));

  TOLX_REQUIRE_TOOL(test::have_program("ogrinfo"), "ogrinfo");
  const test::RunResult ogr = test::run_shell(
      "ogrinfo -ro -al -q -oo AUTODETECT_TYPE=YES A.CSV | grep -E 'NAME|STREET|BALANCE'",
      dir.path());
  ASSERT_EQ(ogr.exit_code, 0) << ogr.err;
  EXPECT_NE(ogr.out.find("NAME (String) = O'Brien, Ltd"), std::string::npos) << ogr.out;
  EXPECT_NE(ogr.out.find("STREET (String) = Main \"A\""), std::string::npos) << ogr.out;
  EXPECT_NE(ogr.out.find("BALANCE (Real) = 1e+20"), std::string::npos) << ogr.out;
}

// What Python's csv module writes (quotes, separators and a line break
// inside texts, non-ASCII text, empty values) comes in with every value, and
// the code page turns é and ¢ into their code page 437 bytes and back.
TEST(Csv, ImportTakesWhatPythonWrites) {
  const std::string python = test::python_with("csv");
  TOLX_REQUIRE_TOOL(!python.empty(), "python3");
  TempDir dir;
  test::write_text(dir.file("make.py"),
                   "import csv\n"
                   "with open('IN.CSV', 'w', newline='', encoding='utf-8') as f:\n"
                   "    w = csv.writer(f)\n"
                   "    w.writerow(['Name', 'Qty', 'Note'])\n"
                   "    w.writerow(['Café', 3, 'a \"quoted\", word'])\n"
                   "    w.writerow(['Two\\nlines', -1.5, '12¢'])\n"
                   "    w.writerow(['', 123456789012, ''])\n");
  test::write_text(dir.file("dump.py"), kDump);
  ASSERT_EQ(test::run_shell(python + " make.py", dir.path()).exit_code, 0);
  const test::RunResult r = run_tolx({"T=CSV", "I=IN.CSV", "F=IN.DAT"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const e2e::ReadTolvane t = e2e::read_tolvane(dir.file("IN.DAT"));
  ASSERT_EQ(t.problem, "");
  ASSERT_EQ(t.records.size(), 3u);
  EXPECT_EQ(t.records[0].text_at(t.fields[0].offset, 4), "Caf\x82");  // é in code page 437
  EXPECT_EQ(t.records[1].text_at(t.fields[2].offset, 3), "12\x9B");   // ¢ in code page 437
  // And out again as the same UTF-8 text.
  ASSERT_EQ(run_tolx({"T=TOLVANE", "I=IN.DAT", "O=CSV", "F=OUT.CSV"}, dir.path()).exit_code, 0);
  const test::RunResult back = test::run_shell(python + " dump.py OUT.CSV", dir.path());
  ASSERT_EQ(back.exit_code, 0) << back.err;
  EXPECT_EQ(back.out,
            "NAME|QTY|NOTE\n"
            "Café|3|a \"quoted\", word\n"
            "Two\nlines|-1.5|12¢\n"
            "|123456789012|\n");
}

// A row with more values than the header names the line; a code page that
// cannot be used stops the program before anything is written.
TEST(Csv, RefusalsNameTheLineAndTheCodePage) {
  TempDir dir;
  test::write_text(dir.file("BAD.CSV"), "A,B\r\n1,2\r\n3,4,5\r\n");
  test::RunResult r = run_tolx({"T=CSV", "I=BAD.CSV", "F=BAD.DAT"}, dir.path());
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(r.err,
            "tolx: BAD.CSV: CSV file has illegal format: line 3: more values than the header "
            "has columns\n");
  std::remove(dir.file("BAD.DAT").c_str());
  r = run_tolx({"T=CSV", "I=BAD.CSV", "F=BAD.DAT"}, dir.path(), {"TOLX_CODEPAGE=99999"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "tolx: TOLX_CODEPAGE: code page 99999 cannot be used\n");
  EXPECT_FALSE(test::exists(dir.file("BAD.DAT")));
}

}  // namespace
}  // namespace tolx
