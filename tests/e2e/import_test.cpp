// Foreign files written by the tools people use, imported through the binary:
// dBase III tables from ogr2ogr and python3-dbf, a DIF file from ssconvert and
// a CSV file from Python's csv module. Each import must give a data file that
// holds the values the tool was given (read here byte by byte) and the FILE
// definition of it in the .TMP file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace tolx {
namespace {

using e2e::command_text;
using e2e::definition;
using e2e::describe;
using test::run_tolx;
using test::TempDir;

// Runs the import and checks the data file and the definition.
// cuts: the lines that tell what the import could not keep.
void import_and_check(const TempDir& dir, const std::vector<std::string>& args,
                      const std::string& data_name, const std::vector<std::string>& expected,
                      const std::vector<std::string>& definition_lines,
                      const std::string& cuts = "") {
  SCOPED_TRACE(command_text(args));
  const test::RunResult r = run_tolx(args, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, cuts);
  const e2e::ReadTolvane t = e2e::read_tolvane(dir.file(data_name));
  ASSERT_EQ(t.problem, "");
  EXPECT_EQ(describe(t), expected);
  const std::string tmp = data_name.substr(0, data_name.find('.')) + ".TMP";
  EXPECT_EQ(test::read_text(dir.file(tmp)), definition(dir.path(), data_name, definition_lines));
}

TEST(Import, DbaseTableWrittenByOgr2ogrFromACsvFile) {
  TOLX_REQUIRE_TOOL(test::have_program("ogr2ogr"), "ogr2ogr");
  TempDir dir;
  test::write_text(dir.file("in.csv"),
                   "name,amount,count,born\n"
                   "Smith & Sons,12.5,3,1999-12-31\n"
                   "\"Oslo, Norway\",-0.25,-7,2000-01-01\n"
                   "Tiny,1000.125,0,\n");
  const test::RunResult made = test::run_shell(
      "ogr2ogr -f 'ESRI Shapefile' -oo AUTODETECT_TYPE=YES OGR.DBF in.csv", dir.path());
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // Dates become date values (31 December 1999 is 72686), an empty date 0.
  import_and_check(
      dir, {"T=DBASE", "I=OGR.DBF", "F=OGR.DAT"}, "OGR.DAT",
      {"H records=3 deleted=0 first=1 last=3 length=105", "F 3 NAME 0 80", "F 2 AMOUNT 80 8",
       "F 2 COUNT 88 8", "F 1 BORN 96 4", "R 1|\"Smith & Sons\"|12.5|3|72686",
       "R 1|\"Oslo, Norway\"|-0.25|-7|72687", "R 1|\"Tiny\"|1000.125|0|0"},
      {"                   RECORD", "NAME                 STRING(80)", "AMOUNT               REAL",
       "COUNT                REAL", "BORN                 LONG", "                 . ."});
}

TEST(Import, DbaseTableWithMemoWrittenByPythonDbf) {
  const std::string python = test::python_with("dbf");
  TOLX_REQUIRE_TOOL(!python.empty(), "python3-dbf");
  TempDir dir;
  test::write_text(dir.file("make.py"),
                   "import datetime, dbf\n"
                   "t = dbf.Table('PEOPLE.DBF', 'name C(20); age N(3,0); paid L; born D; "
                   "notes M', dbf_type='db3')\n"
                   "t.open(dbf.READ_WRITE)\n"
                   "t.append(('Ann', 31, True, datetime.date(1988, 3, 1), 'first memo'))\n"
                   "t.append(('Bob \"B\"', -5, False, None, 'x' * 600))\n"
                   "t.append(('Cy, Jr', 100, False, datetime.date(2099, 12, 31), ''))\n"
                   "dbf.delete(t[1])\n"
                   "t.close()\n");
  const test::RunResult made = test::run_shell(python + " make.py", dir.path());
  ASSERT_EQ(made.exit_code, 0) << made.err;
  ASSERT_TRUE(test::exists(dir.file("PEOPLE.dbt")) || test::exists(dir.file("PEOPLE.DBT")));
  // L keeps its letter; D gives the date value (1 March 1988 is 68364); the
  // memo texts come from the .DBT file into a STRING(255), the one of 600
  // characters cut and reported; the deleted record keeps its slot.
  import_and_check(
      dir, {"T=DBASE", "I=PEOPLE.DBF", "F=PEOPLE.DAT"}, "PEOPLE.DAT",
      {"H records=3 deleted=1 first=1 last=3 length=293", "F 3 NAME 0 20", "F 2 AGE 20 8",
       "F 3 PAID 28 1", "F 1 BORN 29 4", "F 3 NOTES 33 255",
       "R 1|\"Ann\"|31|\"T\"|68364|\"first memo\"",
       "R 17|\"Bob \"B\"\"|-5|\"F\"|0|\"" + std::string(255, 'x') + "\"",
       "R 1|\"Cy, Jr\"|100|\"F\"|109211|\"\""},
      {"                   RECORD", "NAME                 STRING(20)", "AGE                  REAL",
       "PAID                 STRING(1)", "BORN                 LONG",
       "NOTES                STRING(255)", "                 . ."},
      "tolx: PEOPLE.DAT: 1 text cut to fit its field (NOTES)\n");
}

// Python's csv module writes the CSV; ssconvert turns it into DIF. The heading
// row is a row of texts like any other (ssconvert writes no LABEL items), so
// the numeric column gets 0 there.
TEST(Import, DifFileWrittenBySsconvert) {
  TOLX_REQUIRE_TOOL(test::have_program("ssconvert"), "ssconvert");
  const std::string python = test::python_with("csv");
  TOLX_REQUIRE_TOOL(!python.empty(), "python3");
  TempDir dir;
  test::write_text(dir.file("make.py"),
                   "import csv\n"
                   "with open('in.csv', 'w', newline='') as f:\n"
                   "    w = csv.writer(f, quoting=csv.QUOTE_NONNUMERIC)\n"
                   "    w.writerow(['Name', 'Qty', 'Note'])\n"
                   "    w.writerow(['Apple', 3, 'red, round'])\n"
                   "    w.writerow(['Pear', -1.5, \"O'Neil's\"])\n"
                   "    w.writerow(['Fig', 1e20, ''])\n");
  const test::RunResult made = test::run_shell(
      python + " make.py && ssconvert -T Gnumeric_dif:dif in.csv IN.DIF", dir.path());
  ASSERT_EQ(made.exit_code, 0) << made.err;
  import_and_check(
      dir, {"T=dif", "I=in.dif", "F=in.dat"}, "IN.DAT",
      {"H records=4 deleted=0 first=1 last=4 length=28", "F 3 LABEL1 0 5", "F 2 LABEL2 5 8",
       "F 3 LABEL3 13 10", "R 1|\"Name\"|0|\"Note\"", "R 1|\"Apple\"|3|\"red, round\"",
       "R 1|\"Pear\"|-1.5|\"O'Neil's\"", "R 1|\"Fig\"|1e+20|\"\""},
      {"                   RECORD", "LABEL1               STRING(5)", "LABEL2               REAL",
       "LABEL3               STRING(10)", "                 . ."},
      "tolx: IN.DAT: 1 text in a number column stored as 0 (LABEL2)\n");
}

// Python's csv module quotes the texts and leaves the numbers bare: a BASIC
// sequential file with a heading line. A text holding the delimiter comes
// with the delimiter doubled, and reads as one.
TEST(Import, BasicFileWrittenByPythonCsv) {
  const std::string python = test::python_with("csv");
  TOLX_REQUIRE_TOOL(!python.empty(), "python3");
  TempDir dir;
  test::write_text(dir.file("make.py"),
                   "import csv, sys\n"
                   "rows = [['Name', 'Qty', 'Note'], ['Apple', 3, 'red, round'],\n"
                   "        ['Pear', -1.5, \"O'Neil's\"], ['  Fig', 1e20, '']]\n"
                   "if sys.argv[1] == 'quote': rows.append(['Kiwi', 2, 'say \"hi\"'])\n"
                   "with open(sys.argv[2], 'w', newline='') as f:\n"
                   "    csv.writer(f, quoting=csv.QUOTE_NONNUMERIC).writerows(rows)\n");
  test::RunResult made = test::run_shell(
      python + " make.py plain IN.BAS && " + python + " make.py quote QUOTE.BAS", dir.path());
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // Blanks before a quoted text are skipped, blanks inside it kept.
  import_and_check(
      dir, {"T=BASIC", "I=IN.BAS", "F=IN.DAT"}, "IN.DAT",
      {"H records=3 deleted=0 first=1 last=3 length=28", "F 3 Name 0 5", "F 2 Qty 5 8",
       "F 3 Note 13 10", "R 1|\"Apple\"|3|\"red, round\"", "R 1|\"Pear\"|-1.5|\"O'Neil's\"",
       "R 1|\"  Fig\"|1e+20|\"\""},
      {"                   RECORD", "Name                 STRING(5)", "Qty                  REAL",
       "Note                 STRING(10)", "                 . ."});
  import_and_check(
      dir, {"T=BASIC", "I=QUOTE.BAS", "F=QUOTE.DAT"}, "QUOTE.DAT",
      {"H records=4 deleted=0 first=1 last=4 length=28", "F 3 Name 0 5", "F 2 Qty 5 8",
       "F 3 Note 13 10", "R 1|\"Apple\"|3|\"red, round\"", "R 1|\"Pear\"|-1.5|\"O'Neil's\"",
       "R 1|\"  Fig\"|1e+20|\"\"", "R 1|\"Kiwi\"|2|\"say \"hi\"\""},
      {"                   RECORD", "Name                 STRING(5)", "Qty                  REAL",
       "Note                 STRING(10)", "                 . ."});
}

}  // namespace
}  // namespace tolx
