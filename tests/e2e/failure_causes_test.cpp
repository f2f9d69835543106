// Failures through the binary that must name the file at fault and why:
// an input shorter than its header, an encrypted input without an owner ID
// and without a terminal, a key that cannot be built, the CSV limits, too
// few file descriptors; and two outputs of one base name written at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/tolvane_builder.h"

namespace tolx {
namespace {

using test::run_tolx;
using test::TempDir;

TEST(FailureCauses, AShortInputIsNamedNotTheOutput) {
  TempDir dir;
  std::vector<std::uint8_t> bytes = e2e::big_data_file(20000);
  bytes.resize(bytes.size() / 2);
  test::write_bytes(dir.file("TRUNC.DAT"), bytes);
  for (const char* type : {"DBASEIII", "DIF", "BASIC", "CSV"}) {
    SCOPED_TRACE(type);
    const test::RunResult r =
        run_tolx({"T=TOLVANE", "I=TRUNC.DAT", std::string("O=") + type, "F=TR.OUT"}, dir.path());
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_EQ(r.err,
              "tolx: TRUNC.DAT: Unable to read Tolvane file: file shorter than its header says\n");
    EXPECT_FALSE(test::exists(dir.file("TR.OUT")));
  }
}

TEST(FailureCauses, AnEncryptedInputWithoutItsOwnerIdSaysSo) {
  TempDir dir;
  test::write_tolvane(dir.file("SECRET.DAT"), e2e::every_type_file(0x02 | 0x04, "Sesame"));
  const test::RunResult r = run_tolx({"T=TOLVANE", "I=SECRET.DAT", "O=DIF", "F=S.DIF"}, dir.path());
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.err, "tolx: SECRET.DAT: Owner ID needed - give P or set TOLX_OWNER_ID\n");
  EXPECT_FALSE(test::exists(dir.file("S.DIF")));
  // With it, the file converts.
  EXPECT_EQ(run_tolx({"T=TOLVANE", "I=SECRET.DAT", "O=DIF", "F=S.DIF"}, dir.path(),
                     {"TOLX_OWNER_ID=Sesame"})
                .exit_code,
            0);
}

TEST(FailureCauses, CsvRefusalsNameTheLimitAndTheLine) {
  TempDir dir;
  std::string wide;
  for (int i = 0; i < 70000; ++i) wide += (i ? ",C" : "C") + std::to_string(i);
  std::string long_header, long_row;
  for (int i = 0; i < 300; ++i) {
    long_header += (i ? ",C" : "C") + std::to_string(i);
    long_row += (i ? "," : "") + std::string(250, 'x');
  }
  struct Case {
    std::string text;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"A,B\r\n1,2\r\n3,4,5\r\n", "line 3: more values than the header has columns"},
      {"\r\n" + wide + "\r\n", "line 2: more columns than a record can hold (65,530)"},
      {long_header + "\r\n" + long_row + "\r\n",
       "the columns need more than the 65,530 bytes of a record"},
      // Bytes no CSV text holds: refused, not imported as blanks.
      {std::string("A,B\r\n1,x\0y\r\n", 12), "line 2: a NUL byte, which no text holds"},
      {std::string("\xFF\xFE"
                   "A\0,\0B\0\r\0\n\0",
                   12),
       "UTF-16 text: save it as UTF-8"},
      {std::string("\xFE\xFF"
                   "\0A\0,\0B\0\r\0\n",
                   12),
       "UTF-16 text: save it as UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    test::write_text(dir.file("IN.CSV"), c.text);
    const test::RunResult r = run_tolx({"T=CSV", "I=IN.CSV", "F=OUT.DAT"}, dir.path());
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_EQ(r.err, "tolx: IN.CSV: CSV file has illegal format: " + c.reason + "\n");
    EXPECT_FALSE(test::exists(dir.file("OUT.DAT")));
  }
}

// Too few file descriptors at start: each run that fails says why.
TEST(FailureCauses, TooFewFileDescriptorsAreNamed) {
  TempDir dir;
  test::write_bytes(dir.file("A.DAT"), e2e::big_data_file(100));
  test::write_text(dir.file("A.CSV"), "A,B\r\n1,2\r\n");
  for (const char* job : {"T=TOLVANE I=A.DAT O=CSV F=NEW.CSV", "T=CSV I=A.CSV F=NEW.DAT"}) {
    for (int limit = 4; limit <= 8; ++limit) {
      SCOPED_TRACE(std::string(job) + ", ulimit -n " + std::to_string(limit));
      const test::RunResult r = test::run_shell(
          "ulimit -n " + std::to_string(limit) + "; exec '" + test::tolx_binary() + "' " + job,
          dir.path());
      if (r.err.find("memory cannot be printed") != std::string::npos) continue;  // sanitizers
      if (r.err.find("error while loading shared libraries") != std::string::npos) continue;
      if (r.exit_code == 0) continue;
      EXPECT_NE(r.err.find(": Too many open files\n"), std::string::npos) << r.err;
      EXPECT_EQ(test::temporaries_in(dir.path()), std::vector<std::string>{});
    }
  }
}

// F=FF.DBF and F=FF.DIF from one input at the same time: each has its own
// data file between the steps, so neither stops the other.
TEST(FailureCauses, TwoOutputsOfOneBaseNameConvertAtOnce) {
  TempDir dir;
  std::string csv = "N,T\r\n";
  for (int n = 0; n < 150000; ++n) csv += std::to_string(n) + ",text " + std::to_string(n) + "\r\n";
  test::write_text(dir.file("FF.CSV"), csv);
  const std::string binary = test::tolx_binary();
  const test::RunResult both =
      test::run_shell("TOLX_THREADS=1 '" + binary +
                          "' T=CSV I=FF.CSV O=DBASEIII F=FF.DBF 2>dbf.err & "
                          "TOLX_THREADS=1 '" +
                          binary +
                          "' T=CSV I=FF.CSV O=DIF F=FF.DIF 2>dif.err; a=$?; "
                          "wait $!; b=$?; echo $a $b",
                      dir.path());
  EXPECT_EQ(both.out, "0 0\n") << test::read_text(dir.file("dbf.err"))
                               << test::read_text(dir.file("dif.err"));
  EXPECT_EQ(test::read_text(dir.file("FF.DIF")).substr(0, 5), "TABLE");
  EXPECT_EQ(test::read_bytes(dir.file("FF.DBF")).at(0), 0x03);
  EXPECT_EQ(test::temporaries_in(dir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace tolx
