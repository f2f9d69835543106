// Files whose records lie beyond 4 GiB: record positions are computed in 64
// bits. The files are sparse, so the test writes only a few kilobytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <vector>

#include "datafile/data_file.h"
#include "runtime/bytes.h"
#include "support/test_support.h"
#include "support/tolvane_builder.h"

namespace tolx {
namespace {

constexpr std::uint16_t kRecordLength = 60000;
constexpr std::uint32_t kRecords = 80000;  // the last one starts near 4.8 GB

// Writes record number n (1-based) of the layout into the sparse file.
void put_record(const std::string& path, std::uint32_t data_offset, std::uint32_t n,
                std::int32_t value) {
  std::vector<std::uint8_t> record(kRecordLength, ' ');
  record[0] = 0x01;
  for (int i = 1; i < 5; ++i) record[i] = 0;
  store_le32(record.data() + 5, static_cast<std::uint32_t>(value));
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(data_offset) +
            static_cast<std::streamoff>(n - 1) * kRecordLength);
  out.write(reinterpret_cast<const char*>(record.data()), kRecordLength);
}

TEST(LargeFile, RecordsBeyondFourGigabytesAreReadAndAppended) {
  test::TempDir dir;
  test::ChangeDir here(dir.path());
  test::TolvaneFile layout;
  layout.record_length = kRecordLength;
  layout.fields = {{1, "NUMBER", 0, 4}, {3, "FILLER", 4, kRecordLength - 9}};
  layout.record_count = kRecords;
  layout.first_active = 1;
  layout.last_active = kRecords;
  test::write_tolvane("BIG.DAT", layout);
  const std::uint32_t data_offset = test::tolvane_data_offset(layout);
  put_record("BIG.DAT", data_offset, 1, 11);
  put_record("BIG.DAT", data_offset, kRecords, 77);
  ASSERT_GT(static_cast<std::uint64_t>(data_offset) + std::uint64_t{kRecords} * kRecordLength,
            std::uint64_t{1} << 32);

  DataFile file(host_file_system());
  file.name = "BIG.DAT";
  ASSERT_EQ(open_data_file(file, OpenKeys::skip), status_ok);
  std::vector<std::uint8_t> record(kRecordLength);
  ASSERT_EQ(read_record(file, kRecords, record.data()), 0);
  EXPECT_EQ(load_le32s(record.data() + 5), 77);
  ASSERT_EQ(read_record(file, 1, record.data()), 0);
  EXPECT_EQ(load_le32s(record.data() + 5), 11);
  EXPECT_EQ(read_record(file, kRecords + 1, record.data()), -1);

  store_le32(record.data() + 5, 99);
  ASSERT_EQ(add_record(file, record.data()), 0);
  EXPECT_EQ(file.header.record_count, kRecords + 1);
  ASSERT_EQ(close_data_file(file, CloseKeys::keep), 0);

  file.name = "BIG.DAT";
  ASSERT_EQ(open_data_file(file, OpenKeys::skip), status_ok);
  EXPECT_EQ(file.header.record_count, kRecords + 1);
  EXPECT_EQ(file.header.last_active, kRecords + 1);
  ASSERT_EQ(read_record(file, kRecords + 1, record.data()), 0);
  EXPECT_EQ(load_le32s(record.data() + 5), 99);
  close_data_file(file, CloseKeys::keep);
}

}  // namespace
}  // namespace tolx
