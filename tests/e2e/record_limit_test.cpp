// The most records an output format holds, as the real binary writes it: a
// dBase II table takes the first 65,534 records and tells of the others; a
// dBase III table of the same data file takes them all.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/tolvane_builder.h"

namespace tolx {
namespace {

using test::TempDir;

TEST(RecordLimit, DbaseTwoWritesTheFirst65534RecordsAndTellsOfTheRest) {
  TempDir dir;
  test::TolvaneFile f;
  f.record_length = 6;
  f.fields = {{5, "B", 0, 1}};
  f.records.resize(65536);
  for (std::size_t i = 0; i < f.records.size(); ++i)
    test::put_byte(f.records[i].data, 0, static_cast<std::uint8_t>(i % 10));
  test::write_tolvane(dir.file("BIG.DAT"), f);

  const test::RunResult two =
      test::run_tolx({"T=TOLVANE", "I=BIG.DAT", "O=DBASEII", "F=BIG2.DBF", "/V"}, dir.path());
  EXPECT_EQ(two.exit_code, 0) << two.err;
  EXPECT_EQ(two.err,
            "tolx: BIG2.DBF: 2 records beyond the 65,534 of dBase II left out (first: record "
            "65535)\n");
  const std::vector<std::uint8_t> table = test::read_bytes(dir.file("BIG2.DBF"));
  // The header's count, then 65,534 records of a deletion flag and one
  // field of 3 characters after the 521 bytes of the header.
  ASSERT_EQ(table.size(), 521u + 65534u * 4u);
  EXPECT_EQ(table[1] | (table[2] << 8), 65534);
  EXPECT_EQ(std::string(table.end() - 4, table.end()), "   3");  // record 65,534

  const test::RunResult three =
      test::run_tolx({"T=TOLVANE", "I=BIG.DAT", "O=DBASEIII", "F=BIG3.DBF", "/V"}, dir.path());
  EXPECT_EQ(three.exit_code, 0) << three.err;
  EXPECT_EQ(three.err, "");
  const std::vector<std::uint8_t> all = test::read_bytes(dir.file("BIG3.DBF"));
  ASSERT_GE(all.size(), 8u);
  EXPECT_EQ(all[4] | (all[5] << 8) | (all[6] << 16) | (all[7] << 24), 65536);
}

}  // namespace
}  // namespace tolx
