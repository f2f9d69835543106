// The same conversion asked for in the ways a user writes it: positional and
// assigned slots, lower case, default extensions, absolute paths through long
// host directory names and through names with blanks, quoted values. Each
// must give the same table as the plain form, or its refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace tolx {
namespace {

using e2e::command_text;
using test::run_tolx;
using test::TempDir;

// A dBase III table without its date bytes.
std::vector<std::uint8_t> undated(std::vector<std::uint8_t> table) {
  for (std::size_t i = 1; i <= 3 && i < table.size(); ++i) table[i] = 0;
  return table;
}

TEST(CommandLine, BannerTooManyItemsMissingInputAndQuietWithoutOutput) {
  TempDir dir;
  test::write_text(dir.file("X.DIF"), "TABLE\r\n0,1\r\n\"\"\r\n");
  std::vector<std::string> nineteen;
  for (int k = 1; k <= 19; ++k) nineteen.push_back("A" + std::to_string(k));
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {{"!"}, 0, "The TOLVANE Converter - Version 2.1 Release 2107\r\n", ""},
      {nineteen, 255, "\r\nToo many arguments on the command line!\r\n", ""},
      {{"T=DBASE", "I=CUST.DBF", "F=CUST.DAT"}, 2, "", "tolx: CUST.DBF: Input file not found\n"},
      {{"T=DIF", "I=X.DIF", "/V"},
       4,
       "",
       "tolx: Quiet mode (/V) needs T, I and F (see tolx --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(command_text(c.args));
    const test::RunResult r = run_tolx(c.args, dir.path());
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(CommandLine, EveryWayOfAskingGivesTheSameTable) {
  TempDir dir;
  const std::string spaced = dir.file("dir with blanks");
  std::filesystem::create_directory(spaced);
  test::write_tolvane(dir.file("A.DAT"), e2e::every_type_file());
  test::write_tolvane(dir.file("lower.dat"), e2e::every_type_file());
  test::write_tolvane(spaced + "/B.DAT", e2e::every_type_file());
  ASSERT_EQ(run_tolx({"T=TOLVANE", "I=A.DAT", "O=DBASEIII", "F=REF.DBF"}, dir.path()).exit_code, 0);
  const std::vector<std::uint8_t> reference = undated(test::read_bytes(dir.file("REF.DBF")));
  ASSERT_GT(reference.size(), 32u);

  struct Case {
    std::vector<std::string> args;
    std::string output;  // the table written, relative to dir
  };
  const std::vector<Case> cases = {
      {{"TOLVANE,A.DAT,DBASEIII,P1.DBF"}, "P1.DBF"},
      {{"TOLVANE", "A.DAT", "DBASEIII", "P2.DBF"}, "P2.DBF"},
      {{"tolvane", "a.dat", "dbaseiii", "p3.dbf"}, "P3.DBF"},
      {{"t=tolvane", "i=a", "o=dBaseIII", "f=p4"}, "P4.DBF"},
      {{"F=P5.DBF", "O=DBASEIII", "I=A.DAT", "T=TOLVANE"}, "P5.DBF"},
      {{"T=TOLVANE", "I=LOWER.DAT", "O=DBASEIII", "F=P6.DBF"}, "P6.DBF"},
      {{"T=TOLVANE", "I=" + dir.file("A.DAT"), "O=DBASEIII", "F=" + dir.file("P7.DBF")}, "P7.DBF"},
      {{"T=TOLVANE", "I=" + spaced + "/B.DAT", "O=DBASEIII", "F=" + spaced + "/P8.DBF"},
       "dir with blanks/P8.DBF"},
      {{"T=TOLVANE", "I=\"" + spaced + "/B.DAT\"", "O=DBASEIII", "F=\"" + spaced + "\\P9.DBF\""},
       "dir with blanks/P9.DBF"},
      {{"/V", "T=TOLVANE", "I=.\\A.DAT", "O=DBASEIII", "F=./P10.DBF"}, "P10.DBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(command_text(c.args));
    const test::RunResult r = run_tolx(c.args, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The one thing the table cannot hold, told the same way each time.
    const std::string cut = ": 2 array elements after the first left out (first: SCORE)\n";
    EXPECT_EQ(r.err.rfind("tolx: ", 0), 0u) << r.err;
    ASSERT_GE(r.err.size(), cut.size());
    EXPECT_EQ(r.err.substr(r.err.size() - cut.size()), cut);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(undated(test::read_bytes(dir.file(c.output))), reference);
  }
}

// A value longer than a slot's 78 characters is cut; a cut file name would
// name another file (".../CUST.DBF" cut to ".../CUST.DB"), so such a name is
// refused as invalid. A name of exactly 78 characters is used whole.
TEST(CommandLine, FileNamesLongerThanASlotAreRefusedNotCut) {
  TempDir dir;
  // Directories whose "/CUST.DBF" (and "/A.DAT", "/A.TMP") paths are 78 and 79 long.
  auto directory = [&](std::size_t total) {
    const std::size_t fixed = dir.path().size() + 1 + std::string("/CUST.DBF").size();
    const std::string path = dir.path() + "/" + std::string(total - fixed, 'd');
    std::filesystem::create_directory(path);
    return path;
  };
  const std::string fits = directory(78);
  const std::string over = directory(79);
  ASSERT_EQ((over + "/CUST.DBF").size(), 79u);
  test::write_tolvane(over + "/CUSTOM.DAT", e2e::every_type_file());
  test::write_tolvane(dir.file("A.DAT"), e2e::every_type_file());
  test::write_text(dir.file("A.DIF"),
                   "TABLE\r\n0,1\r\n\"\"\r\nVECTORS\r\n0,1\r\n\"\"\r\nTUPLES\r\n0,1\r\n\"\"\r\n"
                   "DATA\r\n0,0\r\n\"\"\r\n-1,0\r\nBOT\r\n1,0\r\n\"abc\"\r\n-1,0\r\nEOD\r\n");

  ASSERT_EQ(run_tolx({"T=TOLVANE", "I=A.DAT", "O=DBASEIII", "F=" + fits + "/CUST.DBF"}, dir.path())
                .exit_code,
            0);
  EXPECT_TRUE(test::exists(fits + "/CUST.DBF"));

  const std::vector<std::vector<std::string>> refused = {
      {"T=TOLVANE", "I=A.DAT", "O=DBASEIII", "F=" + over + "/CUST.DBF"},
      // Positional: a leading "/" would make the item a switch, so with a drive.
      {"TOLVANE", "A.DAT", "DBASEIII", "C:" + over + "/CUST.DBF"},
      {"T=TOLVANE", "I=" + over + "/CUSTOM.DAT", "O=DBASEIII", "F=X.DBF"},
      {"T=DIF", "I=A.DIF", "F=B.DAT", "S=" + over + "/CUST.TMP"},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(command_text(args));
    const test::RunResult r = run_tolx(args, dir.path());
    EXPECT_EQ(r.exit_code, 3);
    // The line names the file as the slot kept it.
    EXPECT_EQ(r.err.rfind("tolx: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("/dddd"), std::string::npos) << r.err;
    const std::string refusal = ": Invalid file name: name longer than 78 characters\n";
    ASSERT_GT(r.err.size(), refusal.size());
    EXPECT_EQ(r.err.substr(r.err.size() - refusal.size()), refusal);
  }
  for (const char* name : {"CUST.DB", "CUST.DBF", "CUST.TM", "CUST.TMP"})
    EXPECT_FALSE(test::exists(over + "/" + name)) << name;
  EXPECT_FALSE(test::exists(dir.file("X.DBF")));
  EXPECT_FALSE(test::exists(dir.file("B.DAT")));
}

TEST(CommandLine, RefusalsAndTheRunsThatNeedTheUser) {
  TempDir dir;
  test::write_tolvane(dir.file("A.DAT"), e2e::every_type_file());
  test::write_tolvane(dir.file("my file.dat"), e2e::every_type_file());
  const std::string form = "The form needs a terminal - give T, I and F (see tolx --help)\n";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  };
  const std::vector<Case> cases = {
      // A leading comma leaves T empty: no batch run.
      {{",A.DAT,DBASEIII,X.DBF"}, 4, form},
      {{",A.DAT,DBASEIII,X.DBF", "/V"},
       4,
       "tolx: Quiet mode (/V) needs T, I and F (see tolx --help)\n"},
      // A TOLVANE input without an output type needs the user.
      {{"TOLVANE,A.DAT,,X.DBF", "/V"},
       4,
       "tolx: A.DAT: Quiet mode (/V) needs an output type (O)\n"},
      // Quotes keep the blanks in one slot; a host name may hold them, but
      // not at the start or end of a name.
      {{"T=TOLVANE", "I=A.DAT", "O=DBASEIII", "F=\" X.DBF\""},
       3,
       "tolx:  X.DBF: Invalid file name: blank at the start or end of a name\n"},
      {{"T=TOLVANE", "I=\"my dir/ A.DAT\"", "O=DBASEIII", "F=X.DBF"},
       3,
       "tolx: my dir/ A.DAT: Invalid file name: blank at the start or end of a name\n"},
      {{"T=TOLVANE", "I=A.DAT", "O=DBASEIII", "F=NO-SUCH-DIRECTORY/X.DBF"},
       3,
       "tolx: NO-SUCH-DIRECTORY/X.DBF: Invalid directory\n"},
      // An unknown type is refused, naming the accepted words, and nothing is written.
      {{"T=LOTUS", "I=A.DAT", "F=X.DBF"},
       5,
       "tolx: Invalid input type \"LOTUS\" - use TOLVANE, BASIC, DIF, DBASE, CSV or SQLITE\n"},
      {{"T=TOLVANE", "I=A.DAT", "O=LOTUS", "F=X.DBF"},
       5,
       "tolx: Invalid output type \"LOTUS\" - use TOLVANE, BASIC, DIF, DBASEII, DBASEIII, CSV "
       "or SQLITE\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(command_text(c.args));
    const test::RunResult r = run_tolx(c.args, dir.path());
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(test::exists(dir.file("X.DBF")));
    EXPECT_FALSE(test::exists(dir.file("X.TMP")));
  }
}

}  // namespace
}  // namespace tolx
