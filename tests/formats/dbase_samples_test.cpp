// The shipped samples: the generator writes exactly the committed files, the
// data file holds every field type, and the program converts both samples in
// batch mode as the README shows.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "datafile/data_file.h"
#include "platform/file_system.h"
#include "support/test_support.h"

namespace tolx {
namespace {

// Runs the generator into an empty temporary directory and compares its output byte for byte with
// the committed samples, so a change to what it writes also needs the samples written again.
TEST(DbaseSamplesTest, GeneratorWritesTheShippedFilesAgain) {
  test::TempDir dir;
  const auto run = test::run_shell(test::sample_maker() + " " + dir.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  for (const char* name : {"SAMPLE.DAT", "CUST.DBF"}) {
    SCOPED_TRACE(name);
    const auto shipped = test::read_bytes(test::source_dir() + "/samples/" + name);
    ASSERT_FALSE(shipped.empty());
    EXPECT_EQ(test::read_bytes(dir.file(name)), shipped) << "run make_samples samples";
  }
  // The directory "missing" is never created, so the generator has to report failure through its
  // exit code.
  EXPECT_NE(test::run_shell(test::sample_maker() + " " + dir.file("missing")).exit_code, 0);
}

TEST(DbaseSamplesTest, SampleDataFileHoldsEveryFieldTypeAnArrayAndADeletedRecord) {
  test::TempDir dir;
  test::ChangeDir cd(dir.path());
  // The test opens a copy, so the committed sample stays out of reach of the engine.
  test::write_bytes(dir.file("SAMPLE.DAT"),
                    test::read_bytes(test::source_dir() + "/samples/SAMPLE.DAT"));
  DataFile file(host_file_system());
  file.name = "SAMPLE.DAT";
  ASSERT_EQ(open_data_file(file, OpenKeys::skip), status_ok);
  std::set<int> types;
  bool array = false;
  bool picture = false;
  // Field numbers start at 1, so the last one equals field_count.
  for (std::uint32_t n = 1; n <= file.header.field_count; ++n) {
    FieldDesc field;
    ASSERT_TRUE(get_field(file, n, field));
    types.insert(field.kind());
    array |= field.array_number != 0;
    picture |= field.kind() == 4 && !picture_text(file, field.picture_number).empty();
  }
  // Comparing whole sets fails on a missing kind as well as on one outside 1 to 8; repeated kinds
  // count once.
  EXPECT_EQ(types, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_TRUE(array);
  EXPECT_TRUE(picture);
  EXPECT_GE(file.header.record_count, 5u);
  EXPECT_EQ(file.header.deleted_count, 1u);
  close_data_file(file, CloseKeys::close);
}

TEST(DbaseSamplesTest, BothSamplesConvertInBatchMode) {
  test::TempDir dir;
  for (const char* name : {"SAMPLE.DAT", "CUST.DBF"})
    test::write_bytes(dir.file(name), test::read_bytes(test::source_dir() + "/samples/" + name));
  // This run passes everything as one comma-separated argument, the later one as separate T=, I=
  // and F= arguments, so both forms are covered.
  auto run = test::run_tolx({"TOLVANE,SAMPLE.DAT,DBASEIII,SAMPLE.DBF"}, dir.path());
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  const auto table = test::read_bytes(dir.file("SAMPLE.DBF"));
  // Stops here on a missing or short table, since table[0] and back() need bytes to read.
  ASSERT_GT(table.size(), 32u);
  // A dBase III table without a memo file starts with 3 and ends with the 0x1A end-of-file mark.
  EXPECT_EQ(table[0], 3);
  EXPECT_EQ(table.back(), 0x1A);

  run = test::run_tolx({"T=DBASE", "I=CUST.DBF", "F=CUST.DAT"}, dir.path());
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_TRUE(test::exists(dir.file("CUST.DAT")));
  // The import also leaves a text definition in CUST.TMP, which must name the fields of the table.
  const std::string definition = test::read_text(dir.file("CUST.TMP"));
  EXPECT_NE(definition.find("NAME"), std::string::npos) << definition;
  EXPECT_NE(definition.find("JOINED"), std::string::npos) << definition;
}

}  // namespace
}  // namespace tolx
