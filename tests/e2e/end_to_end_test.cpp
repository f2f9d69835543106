// The tolx binary run as a user runs it, in a temporary directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/tolvane_builder.h"

namespace tolx {
namespace {

using test::run_tolx;
using test::TempDir;

const std::string kBanner = "The TOLVANE Converter - Version 2.1 Release 2107\r\n";
const std::string kForm = "The form needs a terminal - give T, I and F (see tolx --help)\n";

struct BinaryCase {
  std::vector<std::string> args;
  int exit_code;
  std::string out;  // standard output, exactly
  std::string err;  // standard error, exactly
};

// Runs each case in dir and checks its exit code and both streams.
void expect_runs(const std::vector<BinaryCase>& cases, const TempDir& dir) {
  for (const BinaryCase& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE("tolx " + line);
    const test::RunResult r = run_tolx(c.args, dir.path());
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(EndToEnd, ExitCodesAndMessages) {
  TempDir dir;
  test::write_text(dir.file("X.DIF"), "TABLE\r\n0,1\r\n\"\"\r\n");
  std::vector<std::string> eighteen;
  for (int k = 1; k <= 18; ++k) eighteen.push_back(std::to_string(k));
  std::vector<std::string> nineteen = eighteen;
  nineteen.push_back("19");
  const std::vector<BinaryCase> cases = {
      {{"!"}, 0, kBanner, ""},
      {{"T=!"}, 0, kBanner, ""},
      {{"--version"}, 0, kBanner, ""},
      {nineteen, 255, "\r\nToo many arguments on the command line!\r\n", ""},
      {{std::string(19, ',')}, 255, "\r\nToo many arguments on the command line!\r\n", ""},
      // Eighteen items are a command line: T=1 I=2 ... V=7 (quiet); "1" is no input type.
      {eighteen, 5, "",
       "tolx: Invalid input type \"1\" - use TOLVANE, BASIC, DIF, DBASE, CSV or SQLITE\n"},
      {{"T=LOTUS", "I=X.WK1", "F=X.DAT"},
       5,
       "",
       "tolx: Invalid input type \"LOTUS\" - use TOLVANE, BASIC, DIF, DBASE, CSV or SQLITE\n"},
      {{"T=DBASE", "I=NONE.DBF", "F=X.DAT"}, 2, "", "tolx: NONE.DBF: Input file not found\n"},
      // Quiet mode shows no screen, but a failure still says why.
      {{"T=DBASE", "I=NONE.DBF", "F=X.DAT", "/V"}, 2, "", "tolx: NONE.DBF: Input file not found\n"},
      // No DOS names but host names: looked up as written.
      {{"T=DIF", "I=A+B.DIF", "F=X.DAT"}, 2, "", "tolx: A+B.DIF: Input file not found\n"},
      {{"T=DIF", "I=MY FILE.DIF", "F=X.DAT"}, 2, "", "tolx: MY FILE.DIF: Input file not found\n"},
      // Neither: refused, saying why.
      {{"T=DIF", "I= X.DIF", "F=X.DAT"},
       3,
       "",
       "tolx:  X.DIF: Invalid file name: blank at the start or end of a name\n"},
      {{"T=DIF", "I=NODIR\\X.DIF", "F=X.DAT"}, 3, "", "tolx: NODIR\\X.DIF: Invalid directory\n"},
      {{"T=DIF", "I=X.DIF", "F=NODIR/X.DAT"}, 3, "", "tolx: NODIR/X.DAT: Invalid directory\n"},
      {{"T=DIF", "I=*.DIF", "F=X.DAT"},
       3,
       "",
       "tolx: *.DIF: Invalid file name: wildcard in name\n"},
      {{"T=DIF", "I=X.DIF", "/V"},
       4,
       "",
       "tolx: Quiet mode (/V) needs T, I and F (see tolx --help)\n"},
      {{"T=DIF", "I=X.DIF"}, 4, "", kForm},
      {{}, 4, "", kForm},
      {{"/V"}, 4, "", "tolx: Quiet mode (/V) needs T, I and F (see tolx --help)\n"},
  };
  expect_runs(cases, dir);
  // Nothing was converted or created on the way.
  EXPECT_FALSE(test::exists(dir.file("X.DAT")));
  EXPECT_FALSE(test::exists(dir.file("X.TMP")));
}

TEST(EndToEnd, HelpListsSlotsTypesAndExitCodes) {
  TempDir dir;
  const test::RunResult r = run_tolx({"--help"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  for (const char* word : {"T  input type", "DBASEIII", "/V", "255", "Exit codes",
                           "- reads the standard input", "- writes the standard output"}) {
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  }
  // Beside other items, --help is an ordinary item.
  EXPECT_EQ(run_tolx({"--help", "/V"}, dir.path()).exit_code, 4);
}

// A small TOLVANE data file: a STRING(8) and a LONG, two records.
test::TolvaneFile small_file(std::uint16_t flags = 0, std::string owner = "") {
  test::TolvaneFile f;
  f.flags = flags;
  f.owner_id = std::move(owner);
  f.record_length = 5 + 12;
  f.record_label = "CUS:RECORD";
  f.file_prefix = "CUS";
  f.fields = {{3, "CUS:NAME", 0, 8, 0, 0, 0, 0}, {1, "CUS:NUMBER", 8, 4, 0, 0, 0, 0}};
  for (const auto& [name, number] : {std::pair{"Smith", 12}, std::pair{"Jones", -3}}) {
    test::TolvaneRecord r;
    test::put_string(r.data, 0, 8, name);
    test::put_long(r.data, 8, number);
    f.records.push_back(r);
  }
  return f;
}

TEST(EndToEnd, OpeningATolvaneInput) {
  TempDir dir;
  test::write_tolvane(dir.file("A.DAT"), small_file());
  test::write_tolvane(dir.file("LOCKED.DAT"), small_file(0x01));
  test::write_tolvane(dir.file("LOGGED.DAT"), small_file());
  test::write_text(dir.file("LOGGED.LOG"), "");
  test::write_tolvane(dir.file("OWNED.DAT"), small_file(0x06, "Secret"));
  test::write_text(dir.file("GARBAGE.DAT"), std::string(300, '\x5A'));
  std::vector<std::uint8_t> cut = test::build_tolvane(small_file());
  cut.resize(40);
  test::write_bytes(dir.file("SHORT.DAT"), cut);

  const std::vector<BinaryCase> cases = {
      {{"T=TOLVANE", "I=LOCKED.DAT", "O=DIF", "F=L.DIF", "/V"},
       5,
       "",
       "tolx: LOCKED.DAT: File was locked - is now unlocked\n"},
      {{"T=TOLVANE", "I=LOGGED.DAT", "O=DIF", "F=L.DIF"},
       2,
       "",
       "tolx: LOGGED.DAT: Log file found - Rollback needed\n"},
      {{"T=TOLVANE", "I=GARBAGE.DAT", "O=DIF", "F=G.DIF"},
       5,
       "",
       "tolx: GARBAGE.DAT: Invalid input file\n"},
      {{"T=TOLVANE", "I=SHORT.DAT", "O=DIF", "F=G.DIF"},
       5,
       "",
       "tolx: SHORT.DAT: Invalid input file\n"},
      {{"T=TOLVANE", "I=NONE.DAT", "O=DIF", "F=G.DIF"},
       2,
       "",
       "tolx: NONE.DAT: Input file not found\n"},
      {{"T=TOLVANE", "I=OWNED.DAT", "O=DIF", "F=O.DIF", "P=Wrong"},
       5,
       "",
       "tolx: OWNED.DAT: Invalid input file\n"},
      {{"T=TOLVANE", "I=OWNED.DAT", "O=DIF", "F=O.DIF", "/V"},
       5,
       "",
       "tolx: OWNED.DAT: Owner ID needed - give P or set TOLX_OWNER_ID\n"},
      // Without a terminal to ask for the owner ID: what is missing, not the form.
      {{"T=TOLVANE", "I=OWNED.DAT", "O=DIF", "F=O.DIF"},
       4,
       "",
       "tolx: OWNED.DAT: Owner ID needed - give P or set TOLX_OWNER_ID\n"},
      {{"T=TOLVANE", "I=A.DAT", "F=B", "/V"},
       4,
       "",
       "tolx: A.DAT: Quiet mode (/V) needs an output type (O)\n"},
      {{"T=TOLVANE", "I=A", "F=B"}, 4, "", kForm},
  };
  expect_runs(cases, dir);
  EXPECT_FALSE(test::exists(dir.file("O.DIF")));

  // The locked file was unlocked: it converts now.
  EXPECT_EQ(run_tolx({"T=TOLVANE", "I=LOCKED.DAT", "O=DIF", "F=L.DIF", "/V"}, dir.path()).exit_code,
            0);
  EXPECT_TRUE(test::exists(dir.file("L.DIF")));
  // The right owner ID opens the encrypted file.
  EXPECT_EQ(run_tolx({"TOLVANE,OWNED.DAT,DIF,O.DIF,,Secret"}, dir.path()).exit_code, 0);
  EXPECT_TRUE(test::exists(dir.file("O.DIF")));
  // So does the owner ID from the environment, which stays out of the process list;
  // a P on the command line takes precedence.
  EXPECT_EQ(run_tolx({"TOLVANE,OWNED.DAT,DIF,E.DIF", "/V"}, dir.path(), {"TOLX_OWNER_ID=Secret"})
                .exit_code,
            0);
  EXPECT_TRUE(test::exists(dir.file("E.DIF")));
  EXPECT_EQ(
      run_tolx({"TOLVANE,OWNED.DAT,DIF,W.DIF,,Wrong", "/V"}, dir.path(), {"TOLX_OWNER_ID=Secret"})
          .exit_code,
      5);
}

TEST(EndToEnd, SourceDefinitionAfterAnImportAndForTolvaneToTolvane) {
  TempDir dir;
  test::write_text(dir.file("x.dif"),
                   "TABLE\r\n0,1\r\n\"\"\r\nVECTORS\r\n0,1\r\n\"\"\r\nTUPLES\r\n0,1\r\n\"\"\r\n"
                   "DATA\r\n0,0\r\n\"\"\r\n-1,0\r\nBOT\r\n1,0\r\n\"abc\"\r\n-1,0\r\nEOD\r\n");
  test::write_tolvane(dir.file("A.DAT"), small_file());
  const std::vector<std::uint8_t> a_before = test::read_bytes(dir.file("A.DAT"));

  test::RunResult r = run_tolx({"T=dif", "I=x.dif", "F=x.dat"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(test::exists(dir.file("X.DAT")));
  const std::string source = test::read_text(dir.file("X.TMP"));
  const std::string heading = "!          File definition for converted file C:";
  ASSERT_EQ(source.substr(0, heading.size()), heading);
  EXPECT_NE(source.find("\\X.DAT\r\n\r\n"), std::string::npos);
  EXPECT_NE(source.find("RECORD\r\n"), std::string::npos);
  EXPECT_EQ(source.substr(source.size() - 2), "\r\n");

  // The source file may not replace the input; a missing directory is refused first.
  r = run_tolx({"T=DIF", "I=x.dif", "F=Y.DAT", "S=x.dif"}, dir.path());
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err,
            "Existing source file will be replaced\ntolx: x.dif: Unable to create source file\n");
  EXPECT_EQ(test::read_text(dir.file("x.dif")).substr(0, 5), "TABLE");
  r = run_tolx({"T=DIF", "I=x.dif", "F=Z.DAT", "S=NODIR\\Z.TMP"}, dir.path());
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err, "tolx: NODIR\\Z.TMP: Invalid directory\n");
  EXPECT_FALSE(test::exists(dir.file("Z.DAT")));

  // TOLVANE to TOLVANE: the definition of the input, no output data file.
  r = run_tolx({"T=TOLVANE", "I=A.DAT", "O=TOLVANE", "F=B.DAT", "/V"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(test::exists(dir.file("B.DAT")));
  const std::string definition = test::read_text(dir.file("B.TMP"));
  EXPECT_NE(definition.find("B.DAT\r\n\r\n"), std::string::npos);
  EXPECT_NE(definition.find("NAME"), std::string::npos);
  EXPECT_EQ(test::read_bytes(dir.file("A.DAT")), a_before);
}

TEST(EndToEnd, ExportUnderTheInputNameGoesToT00) {
  TempDir dir;
  test::write_tolvane(dir.file("A.DAT"), small_file());
  const std::vector<std::uint8_t> before = test::read_bytes(dir.file("A.DAT"));
  const test::RunResult r = run_tolx({"TOLVANE,A.DAT,DIF,a.dat"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "Existing data file will be replaced\n");
  EXPECT_TRUE(test::exists(dir.file("A.T00")));  // a new file: upper case
  EXPECT_EQ(test::read_bytes(dir.file("A.DAT")), before);
}

}  // namespace
}  // namespace tolx
