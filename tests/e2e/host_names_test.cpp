// Host file names through the real binary: names with blanks, non-ASCII
// letters and several dots, which are no DOS names, are used as written
// both ways (into data files and out of them), case kept, with the files
// that go with them named after them; DOS names keep their rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace tolx {
namespace {

namespace fsys = std::filesystem;
using e2e::command_text;
using test::run_tolx;
using test::TempDir;

std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  for (const fsys::directory_entry& e : fsys::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

// Each name out of a data file to CSV and dBase, into a new data file from
// each, and out of that again: the files carry exactly the names given,
// the definition is named after the data file, and the data survive.
TEST(HostNames, NamesWithBlanksLettersAndDotsConvertBothWays) {
  for (const std::string stem : {"Client List", "M\xC3\xBCller", "2024.report.v2"}) {
    SCOPED_TRACE(stem);
    TempDir dir;
    test::write_tolvane(dir.file("A.DAT"), e2e::every_type_file());
    const std::string csv = stem + ".csv";
    const std::string dbf = stem + ".dbf";
    const std::string dat = stem + ".dat";
    const std::vector<std::vector<std::string>> runs = {
        {"T=TOLVANE", "I=A.DAT", "O=CSV", "F=" + csv},
        {"T=TOLVANE", "I=A.DAT", "O=DBASEIII", "F=" + dbf},
        {"T=CSV", "I=" + csv, "F=" + dat},
        {"T=TOLVANE", "I=" + dat, "O=CSV", "F=" + stem + ".back.csv"},
        {"T=DBASE", "I=" + dbf, "F=" + stem + " from dbf.dat"},
    };
    for (const auto& args : runs) {
      SCOPED_TRACE(command_text(args));
      const test::RunResult r = run_tolx(args, dir.path());
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out, "");
    }
    const std::set<std::string> expected = {"A.DAT",
                                            csv,
                                            dbf,
                                            dat,
                                            stem + ".TMP",
                                            stem + ".CPG",  // the dBase table's code page
                                            stem + ".back.csv",
                                            stem + " from dbf.dat",
                                            stem + " from dbf.TMP"};
    EXPECT_EQ(entries(dir.path()), expected);
    // Out of the data file again, the same CSV.
    EXPECT_EQ(test::read_bytes(dir.file(stem + ".back.csv")), test::read_bytes(dir.file(csv)));
    const e2e::ReadTolvane from_dbf = e2e::read_tolvane(dir.file(stem + " from dbf.dat"));
    EXPECT_EQ(from_dbf.problem, "");
    EXPECT_EQ(from_dbf.records.size(), 3u);  // the deleted record too, as dBase keeps it
    // The definition names its data file as it is named.
    const std::string definition = test::read_text(dir.file(stem + ".TMP"));
    EXPECT_NE(definition.find("\\" + dat + "')"), std::string::npos) << definition;
    EXPECT_NE(definition.find("FILE,NAME('"), std::string::npos) << definition;
  }
}

// An existing host-named file is found whatever its case; a missing one is
// created under the name given, not upper-cased; a DOS name still is.
TEST(HostNames, CaseIsKeptForHostNamesOnly) {
  TempDir dir;
  test::write_tolvane(dir.file("A.DAT"), e2e::every_type_file());
  ASSERT_EQ(run_tolx({"T=TOLVANE", "I=A.DAT", "O=CSV", "F=Sales Q1.csv"}, dir.path()).exit_code, 0);
  ASSERT_EQ(run_tolx({"T=CSV", "I=sales q1.CSV", "F=new.dat"}, dir.path()).exit_code, 0);
  // A name without a dot gets the default extension.
  ASSERT_EQ(run_tolx({"T=TOLVANE", "I=A.DAT", "O=DIF", "F=Sales Q2"}, dir.path()).exit_code, 0);
  EXPECT_EQ(entries(dir.path()),
            (std::set<std::string>{"A.DAT", "NEW.DAT", "NEW.TMP", "Sales Q1.csv", "Sales Q2.DIF"}));
}

// A version 1 file upgraded to a host name: its key files are named after
// it.
TEST(HostNames, KeyFilesOfAnUpgradeAreNamedAfterTheOutput) {
  TempDir dir;
  test::Version1File f;
  f.record_length = 1 + 4;
  f.record_label = "ORD:ORDERS";
  f.file_prefix = "ORD";
  f.fields = {{1, "ORD:NUMBER", 0, 4}};
  f.keys = {{"ORD:BYNUMBER", 0x00, 0, {{1, 1, 0, 4}}}};
  for (int n = 1; n <= 5; ++n) {
    test::Version1Record r{0x00, {}};
    test::put_long(r.data, 0, n * 7);
    f.records.push_back(r);
  }
  test::write_bytes(dir.file("OLD.DAT"), test::build_version1(f));
  const test::RunResult r =
      run_tolx({"T=TOLVANE", "I=OLD.DAT", "F=Orders 2024.v2.dat"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(entries(dir.path()),
            (std::set<std::string>{"OLD.DAT", "Orders 2024.v2.dat", "Orders 2024.v2.K01"}));
  EXPECT_EQ(e2e::read_tolvane(dir.file("Orders 2024.v2.dat")).records.size(), 5u);
}

}  // namespace
}  // namespace tolx
