// The tolx binary run as a user runs it, in a temporary directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace tolx {
namespace {

using test::run_tolx;
using test::TempDir;

// Runs the built program through run_tolx once per argument list and compares its exit code,
// standard output and standard error with exact expected values. The cases of the table share one
// temporary directory that holds only X.DIF, so a file created by one of them is still there to be
// noticed after the loop. The second test looks only for a few words in the help text, so its
// layout may change freely.
const std::string kBanner = "The TOLVANE Converter - Version 2.1 Release 2107\r\n";
const std::string kForm = "Interactive form not available - see tolx --help\n";

struct BinaryCase {
  std::vector<std::string> args;
  int exit_code;
  std::string out;  // standard output, exactly
  std::string err;  // standard error, exactly
};

TEST(EndToEnd, ExitCodesAndMessages) {
  TempDir dir;
  // X.DIF has to exist so that the cases naming it fail on the output name or its absence, not on
  // a missing input.
  test::write_text(dir.file("X.DIF"), "TABLE\r\n0,1\r\n\"\"\r\n");
  // Eighteen items are the most that pass. A single argument of nineteen commas is refused like
  // nineteen arguments, so the limit does not count arguments alone.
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
      // Eighteen items are a command line: T=1 I=2 ... V=7 (quiet), input "2" is missing.
      {eighteen, 2, "", ""},
      {{"T=DBASE", "I=NONE.DBF", "F=X.DAT"}, 2, "", "Input file not found\n"},
      {{"T=DBASE", "I=NONE.DBF", "F=X.DAT", "/V"}, 2, "", ""},
      {{"T=DIF", "I=A+B.DIF", "F=X.DAT"}, 3, "", "Invalid file name\n"},
      {{"T=DIF", "I=MY FILE.DIF", "F=X.DAT"}, 3, "", "Invalid file name\n"},
      {{"T=DIF", "I=NODIR\\X.DIF", "F=X.DAT"}, 3, "", "Invalid directory\n"},
      {{"T=DIF", "I=X.DIF", "F=NODIR/X.DAT"}, 3, "", "Invalid directory\n"},
      {{"T=DIF", "I=*.DIF", "F=X.DAT"}, 3, "", "Invalid file name\n"},
      {{"T=DIF", "I=X.DIF", "/V"}, 4, "", ""},
      {{"T=DIF", "I=X.DIF"}, 4, "", kForm},
      {{}, 4, "", kForm},
      {{"/V"}, 4, "", ""},
  };
  for (const BinaryCase& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE("tolx " + line);
    const test::RunResult r = run_tolx(c.args, dir.path());
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // Nothing was converted or created on the way.
  EXPECT_FALSE(test::exists(dir.file("X.DAT")));
  EXPECT_FALSE(test::exists(dir.file("X.TMP")));
}

TEST(EndToEnd, HelpListsSlotsTypesAndExitCodes) {
  TempDir dir;
  const test::RunResult r = run_tolx({"--help"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  for (const char* word : {"T  input type", "DBASEIII", "/V", "255", "Exit codes"}) {
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  }
  // Beside other items, --help is an ordinary item.
  EXPECT_EQ(run_tolx({"--help", "/V"}, dir.path()).exit_code, 4);
}

}  // namespace
}  // namespace tolx
