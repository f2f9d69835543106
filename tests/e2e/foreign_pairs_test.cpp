// A foreign input with a foreign output type converts through a temporary
// data file: for every pair the output holds what the one-step conversions
// give (the output read back into a data file matches the input read into
// one), and nothing temporary is left behind.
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

struct Format {
  const char* keyword_in;   // T
  const char* keyword_out;  // O
  const char* extension;
};

// The records of a data file as describe() shows them, without the header
// line and field lines (the layout may differ by the route taken).
std::vector<std::string> records_of(const std::string& path) {
  const e2e::ReadTolvane t = e2e::read_tolvane(path);
  EXPECT_EQ(t.problem, "") << path;
  std::vector<std::string> lines;
  for (const std::string& line : e2e::describe(t))
    if (line.rfind("R ", 0) == 0) lines.push_back(line);
  return lines;
}

TEST(ForeignPairs, EveryForeignPairConvertsThroughADataFile) {
  TempDir dir;
  test::write_tolvane(dir.file("A.DAT"), e2e::every_type_file());
  const std::vector<Format> inputs = {{"DBASE", "DBASEIII", ".DBF"},
                                      {"DIF", "DIF", ".DIF"},
                                      {"BASIC", "BASIC", ".BAS"},
                                      {"CSV", "CSV", ".CSV"}};
  const std::vector<Format> outputs = {{"", "DBASEII", ".DB2"},
                                       {"", "DBASEIII", ".DB3"},
                                       {"", "DIF", ".DF2"},
                                       {"", "BASIC", ".BA2"},
                                       {"", "CSV", ".CS2"}};
  for (const Format& in : inputs) {
    const std::string source = std::string("IN") + in.extension;
    ASSERT_EQ(
        run_tolx({"T=TOLVANE", "I=A.DAT", std::string("O=") + in.keyword_out, "F=" + source, "/V"},
                 dir.path())
            .exit_code,
        0);
    // The one-step import: what every route from this input must keep.
    ASSERT_EQ(run_tolx({std::string("T=") + in.keyword_in, "I=" + source, "F=DIRECT.DAT", "/V"},
                       dir.path())
                  .exit_code,
              0);
    for (const Format& out : outputs) {
      const std::string target = std::string("OUT") + out.extension;
      std::remove(dir.file(target).c_str());
      const std::vector<std::string> args = {std::string("T=") + in.keyword_in, "I=" + source,
                                             std::string("O=") + out.keyword_out, "F=" + target};
      SCOPED_TRACE(command_text(args));
      const test::RunResult r = run_tolx(args, dir.path());
      ASSERT_EQ(r.exit_code, 0) << r.err;
      // The quotes of STREET come through dBase and CSV (DIF and BASIC blank
      // them); a DIF or BASIC output blanks them and says so.
      const std::string in_type = in.keyword_in;
      const std::string out_type = out.keyword_out;
      std::string err;
      if ((in_type == "DBASE" || in_type == "CSV") && (out_type == "DIF" || out_type == "BASIC"))
        err = "tolx: " + target + ": 2 double quotes in texts written as blanks (first: " +
              (in_type == "DBASE" ? "CUS_STREET" : "STREET") + ")\n";
      EXPECT_EQ(r.err, err);
      EXPECT_FALSE(test::exists(dir.file("OUT.$$$")));
      EXPECT_FALSE(test::exists(dir.file("OUT.TMP")));
      // A DIF is titled after the input, never after the data file between
      // the two steps, so that the same run writes the same bytes.
      if (out_type == "DIF") {
        const std::string title = "TABLE\r\n0,1\r\n\"" + source + "\"\r\n";
        EXPECT_EQ(test::read_text(dir.file(target)).substr(0, title.size()), title);
      }
      // The same output the one-step way, from the one-step import.
      const std::string expected = std::string("EXP") + out.extension;
      ASSERT_EQ(run_tolx({"T=TOLVANE", "I=DIRECT.DAT", std::string("O=") + out.keyword_out,
                          "F=" + expected, "/V"},
                         dir.path())
                    .exit_code,
                0);
      // Both read back the same way hold the same records.
      const std::string back = out.keyword_out[0] == 'D' && out.keyword_out[1] == 'B'
                                   ? "DBASE"
                                   : std::string(out.keyword_out);
      ASSERT_EQ(run_tolx({"T=" + back, "I=" + target, "F=BACK.DAT", "/V"}, dir.path()).exit_code,
                0);
      ASSERT_EQ(run_tolx({"T=" + back, "I=" + expected, "F=BACK2.DAT", "/V"}, dir.path()).exit_code,
                0);
      const std::vector<std::string> again = records_of(dir.file("BACK.DAT"));
      const std::vector<std::string> direct = records_of(dir.file("BACK2.DAT"));
      ASSERT_FALSE(direct.empty());
      EXPECT_EQ(again, direct);
    }
  }
}

// A failing first step reports the import's message and leaves nothing.
TEST(ForeignPairs, AFailedImportReportsItsMessage) {
  TempDir dir;
  test::write_text(dir.file("BAD.DIF"), "TABLE\r\n0,1\r\n\"\"\r\nVECTORS\r\n");
  const test::RunResult r = run_tolx({"T=DIF", "I=BAD.DIF", "O=DBASEIII", "F=OUT.DBF"}, dir.path());
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(r.err, "tolx: BAD.DIF: DIF file has illegal format\n");
  EXPECT_FALSE(test::exists(dir.file("OUT.$$$")));
}

}  // namespace
}  // namespace tolx
