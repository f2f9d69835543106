// An import writes two files, the data file and its definition: through the
// binary, signals at random points leave both as they were or both new,
// never a new definition beside the old data. And no output may take a
// name that belongs to the input, made or not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"

namespace tolx {
namespace {

using test::run_tolx;
using test::TempDir;

using e2e::start_tolx;

TEST(ImportSafety, SignalsLeaveTheDataFileAndItsDefinitionInStep) {
  TempDir dir;
  std::string csv = "NUMBER,NAME\r\n";
  for (int n = 1; n <= 150000; ++n)
    csv += std::to_string(n) + ",name " + std::to_string(n) + "\r\n";
  test::write_text(dir.file("IN.CSV"), csv);
  const std::vector<std::string> args = {"T=CSV", "I=IN.CSV", "F=OUT.DAT"};
  // The definition of a run that replaces a data file (its heading names the
  // output as given), as every run below does.
  test::write_text(dir.file("OUT.DAT"), "the old data file");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run_tolx(args, dir.path()).exit_code, 0);
  // How long a whole run takes: the signals come at random points of it. A
  // run that finished before its signal shortens the span, so that a machine
  // busier for the first run than for the others still stops some half-way.
  auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  const std::string new_definition = test::read_text(dir.file("OUT.TMP"));
  std::mt19937 random(3);
  int old_kept = 0;
  for (int i = 0; i < 18; ++i) {
    const int signal_number = std::vector<int>{SIGINT, SIGTERM, SIGHUP}[i % 3];
    SCOPED_TRACE("run " + std::to_string(i) + ", signal " + std::to_string(signal_number));
    test::write_text(dir.file("OUT.DAT"), "the old data file");
    test::write_text(dir.file("OUT.TMP"), "the old definition");
    const pid_t pid = start_tolx(args, dir.path());
    std::this_thread::sleep_for(std::chrono::microseconds(
        std::uniform_int_distribution<long>(0, whole.count() * 11 / 10)(random)));
    ::kill(pid, signal_number);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::string data = test::read_text(dir.file("OUT.DAT"));
    const std::string definition = test::read_text(dir.file("OUT.TMP"));
    if (data == "the old data file") {
      ++old_kept;
      EXPECT_EQ(definition, "the old definition");
    } else {
      EXPECT_EQ(e2e::read_tolvane(dir.file("OUT.DAT")).record_count, 150000u);
      EXPECT_EQ(definition, new_definition);
      whole = whole * 3 / 4;
    }
    EXPECT_EQ(test::temporaries_in(dir.path()), std::vector<std::string>{});
  }
  EXPECT_GT(old_kept, 0);
}

// The input's memo, log and key files, whether they exist or not, in any
// case, as the output or the source file: refused before anything is made.
TEST(ImportSafety, NoOutputTakesANameOfTheInputsFiles) {
  TempDir dir;
  test::write_bytes(dir.file("U.DAT"), e2e::big_data_file(10));
  test::write_text(dir.file("U.K02"), "a key file of U");
  struct Case {
    std::vector<std::string> args;
    const char* name;  // the file that must not be made or changed
    int exit_code;
    const char* err;
  };
  const std::vector<Case> cases = {
      {{"TOLVANE", "U.DAT", "DBASEIII", "U.LOG"}, "U.LOG", 3, "tolx: U.LOG: Invalid file name\n"},
      {{"T=TOLVANE", "I=U.DAT", "O=DIF", "F=u.mem"},
       "U.MEM",
       3,
       "tolx: U.MEM: Invalid file name\n"},
      {{"T=TOLVANE", "I=U.DAT", "O=CSV", "F=U.K01"},
       "U.K01",
       3,
       "tolx: U.K01: Invalid file name\n"},
      {{"T=TOLVANE", "I=U.DAT", "O=CSV", "F=U.k0a"},
       "U.K0A",
       3,
       "tolx: U.K0A: Invalid file name\n"},
      {{"T=TOLVANE", "I=U.DAT", "O=BASIC", "F=U.K02"},
       "U.K02",
       3,
       "tolx: U.K02: Invalid file name\n"},
      {{"T=TOLVANE", "I=U.DAT", "O=TOLVANE", "F=V.DAT", "S=U.LOG"},
       "U.LOG",
       3,
       "tolx: U.LOG: Unable to create source file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(e2e::command_text(c.args));
    const test::RunResult r = run_tolx(c.args, dir.path());
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (std::string(c.name) == "U.K02") {
      EXPECT_EQ(test::read_text(dir.file("U.K02")), "a key file of U");
    } else {
      EXPECT_FALSE(test::exists(dir.file(c.name)));
    }
  }
  // The input still opens: nothing of it was made.
  const test::RunResult r = run_tolx({"T=TOLVANE", "I=U.DAT", "O=DIF", "F=U.DIF"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// The definition names its data file by the full path, whether the file
// existed or not; a run that converts two foreign files names the data file
// an import would make; a TOLVANE-to-TOLVANE run under the input's own name
// writes only the definition and says nothing of a data file replaced.
TEST(ImportSafety, TheDefinitionNamesItsDataFileOneWay) {
  TempDir dir;
  test::write_text(dir.file("IN.CSV"), "A,B\r\n1,x\r\n");
  const std::string name_line = "FILE,NAME('" + e2e::dos_name(dir.path(), "I.DAT") + "')";
  for (int pass = 0; pass < 2; ++pass) {  // a new data file, then an existing one
    SCOPED_TRACE(pass);
    ASSERT_EQ(run_tolx({"T=CSV", "I=IN.CSV", "F=I.DAT"}, dir.path()).exit_code, 0);
    EXPECT_NE(test::read_text(dir.file("I.TMP")).find(name_line), std::string::npos)
        << test::read_text(dir.file("I.TMP"));
  }
  ASSERT_EQ(run_tolx({"T=CSV", "I=IN.CSV", "O=DIF", "F=FF.DIF", "S=FF.TMP"}, dir.path()).exit_code,
            0);
  EXPECT_NE(test::read_text(dir.file("FF.TMP"))
                .find("FILE,NAME('" + e2e::dos_name(dir.path(), "FF.DAT") + "')"),
            std::string::npos)
      << test::read_text(dir.file("FF.TMP"));
  EXPECT_FALSE(test::exists(dir.file("FF.DAT")));

  std::remove(dir.file("I.TMP").c_str());
  const std::vector<std::uint8_t> before = test::read_bytes(dir.file("I.DAT"));
  const test::RunResult r = run_tolx({"T=TOLVANE", "I=I.DAT", "O=TOLVANE", "F=i.dat"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("Existing data file will be replaced"), std::string::npos) << r.err;
  EXPECT_EQ(test::read_bytes(dir.file("I.DAT")), before);
  EXPECT_FALSE(test::exists(dir.file("I.T00")));
  EXPECT_FALSE(test::exists(dir.file("i.T00")));
  EXPECT_NE(test::read_text(dir.file("I.TMP")).find(name_line), std::string::npos);
}

}  // namespace
}  // namespace tolx
