// TOLVANE data files exported through the binary and read back by the tools
// people use: dBase III by python3-dbfread and GDAL, DIF by gnumeric's
// ssconvert, BASIC by Python's csv module; dBase II (which none of them
// takes) by its layout. A plain and an encrypted copy of the same file must
// read alike.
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

struct ExportCase {
  const char* keyword;
  const char* output;
  const char* reader;   // foreign_dump.py mode
  const char* modules;  // what the reader needs in Python
  const char* program;  // a program it needs, or ""
  std::vector<std::string> lines;
};

// Live records 1 and 3 of every_type_file() and the deleted record 2 as each
// reader shows them. The GROUP has no column; the array gives its first
// element; the DECIMAL and the REAL come out as numbers.
const std::vector<ExportCase>& export_cases() {
  static const std::vector<ExportCase> cases = {
      {"DBASEIII",
       "OUT.DBF",
       "dbfread",
       "dbfread",
       "",
       {"F CUS_ID N 11 0", "F CUS_BALANC N 19 10", "F CUS_NAME C 12 0", "F CUS_PHONE C 8 0",
        "F CUS_AGE N 3 0", "F CUS_YEAR N 6 0", "F CUS_STREET C 10 0", "F CUS_CITY C 6 0",
        "F CUS_AMOUNT N 19 10", "F CUS_SCORE N 11 0",
        "L 1|-1234.5|\"Smith & Sons\"|\"555-1234\"|42|1999|\"Main \"A\"\"|\"Oslo\"|-12345.67|7",
        "L -2147483648|1e+20|\"O'Brien, Ltd\"|\"Tel 1234\"|255|-32768|\"\"|"
        "\"Bergen\"|99999.99|-1",
        "D 2|0.25|\"Gone\"|\"000-0000\"|0|-1|\"Nowhere\"|\"X\"|0.01|0"}},
      {"DBASEIII",
       "OUT.DBF",
       "ogr",
       "osgeo.ogr",
       "ogrinfo",
       {"F CUS_ID Integer64 11 0", "F CUS_BALANC Real 19 10", "F CUS_NAME String 12 0",
        "F CUS_PHONE String 8 0", "F CUS_AGE Integer 3 0", "F CUS_YEAR Integer 6 0",
        "F CUS_STREET String 10 0", "F CUS_CITY String 6 0", "F CUS_AMOUNT Real 19 10",
        "F CUS_SCORE Integer64 11 0",
        "L 1|-1234.5|\"Smith & Sons\"|\"555-1234\"|42|1999|\"Main \"A\"\"|\"Oslo\"|-12345.67|7",
        "L -2147483648|1e+20|\"O'Brien, Ltd\"|\"Tel 1234\"|255|-32768|None|"
        "\"Bergen\"|99999.99|-1"}},
      {"DBASEII",
       "OUT.DBF",
       "dbase2",
       "sys",
       "",
       {"F CUS:ID N 11 0", "F CUS:BALANC N 19 10", "F CUS:NAME C 12 0", "F CUS:PHONE C 8 0",
        "F CUS:AGE N 3 0", "F CUS:YEAR N 6 0", "F CUS:STREET C 10 0", "F CUS:CITY C 6 0",
        "F CUS:AMOUNT N 19 10", "F CUS:SCORE N 11 0", "E 0",
        "L 1|-1234.5|\"Smith & Sons\"|\"555-1234\"|42|1999|\"Main \"A\"\"|\"Oslo\"|-12345.67|7",
        "D 2|0.25|\"Gone\"|\"000-0000\"|0|-1|\"Nowhere\"|\"X\"|0.01|0",
        "L -2147483648|1e+20|\"O'Brien, Ltd\"|\"Tel 1234\"|255|-32768|\"\"|"
        "\"Bergen\"|99999.99|-1"}},
      {"DIF",
       "OUT.DIF",
       "dif",
       "xml",
       "ssconvert",
       {"L 1|-1234.5|\"Smith & Sons\"|\"555-1234\"|42|1999|\"Main  A\"|\"Oslo\"|-12345.67|7",
        "L -2147483648|1e+20|\"O'Brien, Ltd\"|\"Tel 1234\"|255|-32768|\"\"|"
        "\"Bergen\"|99999.99|-1"}},
      {"BASIC",
       "OUT.BAS",
       "csv",
       "csv",
       "",
       {"L \"CUS:ID\"|\"CUS:BALANCE\"|\"CUS:NAME\"|\"CUS:PHONE\"|\"CUS:AGE\"|\"CUS:YEAR\"|"
        "\"CUS:STREET\"|\"CUS:CITY\"|\"CUS:AMOUNT\"|\"CUS:SCORE\"",
        "L 1|-1234.5|\"Smith & Sons\"|\"555-1234\"|42|1999|\"Main  A\"|\"Oslo\"|-12345.67|7",
        "L -2147483648|1e+20|\"O'Brien, Ltd\"|\"Tel 1234\"|255|-32768|\"\"|"
        "\"Bergen\"|99999.99|-1"}},
  };
  return cases;
}

TEST(Export, EveryFieldTypeReadsBackInTheThirdPartyReaders) {
  TempDir dir;
  test::write_tolvane(dir.file("PLAIN.DAT"), e2e::every_type_file());
  test::write_tolvane(dir.file("OWNED.DAT"), e2e::every_type_file(0x06, "Secret Owner"));
  for (const ExportCase& c : export_cases()) {
    SCOPED_TRACE(std::string(c.keyword) + " read by " + c.reader);
    const std::string python = test::python_with(c.modules);
    TOLX_REQUIRE_TOOL(!python.empty(), c.modules);
    if (*c.program) TOLX_REQUIRE_TOOL(test::have_program(c.program), c.program);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"T=TOLVANE", "I=PLAIN.DAT", std::string("O=") + c.keyword,
                                   std::string("F=") + c.output},
          std::vector<std::string>{"T=TOLVANE", "I=OWNED.DAT", std::string("O=") + c.keyword,
                                   std::string("F=") + c.output, "P=Secret Owner"}}) {
      SCOPED_TRACE(command_text(args));
      std::remove(dir.file(c.output).c_str());
      const test::RunResult r = run_tolx(args, dir.path());
      ASSERT_EQ(r.exit_code, 0) << r.err;
      // Every format keeps the first element of the array only, and says so;
      // DIF and BASIC write the quotes of STREET as blanks, and say so too.
      std::string err = std::string("tolx: ") + c.output +
                        ": 2 array elements after the first left out (first: SCORE)\n";
      if (std::string(c.keyword) == "DIF" || std::string(c.keyword) == "BASIC")
        err += std::string("tolx: ") + c.output +
               ": 2 double quotes in texts written as blanks (first: STREET)\n";
      EXPECT_EQ(r.err, err);
      const test::RunResult read = e2e::dump_foreign(python, c.reader, c.output, dir.path());
      ASSERT_EQ(read.exit_code, 0) << read.err;
      EXPECT_EQ(e2e::split_lines(read.out), c.lines) << read.out;
    }
  }
}

}  // namespace
}  // namespace tolx
