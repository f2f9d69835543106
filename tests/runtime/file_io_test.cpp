// Whole reads and writes over a file system handed in, on a real file in a temporary directory
// with faults injected at the platform seam.
#include "runtime/file_io.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "support/faulty_file_system.h"
#include "support/test_support.h"

namespace tolx {
namespace {

class FileIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_text(dir_.file("A.DAT"), "0123456789");
    ASSERT_EQ(faulty_.open("A.DAT", OpenMode::read_write, handle_), fs_ok);
  }
  void TearDown() override {
    faulty_.disarm_all();
    EXPECT_EQ(faulty_.close(handle_), fs_ok);
    EXPECT_EQ(faulty_.open_handles(), 0);
  }

  test::TempDir dir_;
  test::ChangeDir cd_{dir_.path()};
  FaultyFileSystem faulty_{host_file_system()};
  FileHandle handle_ = kNoHandle;
};

TEST_F(FileIoTest, ReadsAndWritesWholeRangesAtAnOffset) {
  std::array<char, 4> got{};
  ASSERT_TRUE(read_at(faulty_, handle_, 3, got.data(), got.size()));
  EXPECT_EQ(std::string(got.data(), got.size()), "3456");
  ASSERT_TRUE(read_exact(faulty_, handle_, got.data(), 2));  // goes on where the last read ended
  EXPECT_EQ(std::string(got.data(), 2), "78");

  ASSERT_TRUE(write_at(faulty_, handle_, 8, "AB", 2));
  ASSERT_TRUE(seek_to(faulty_, handle_, 12));  // beyond the end: the gap reads as zero bytes
  ASSERT_TRUE(write_exact(faulty_, handle_, "Z", 1));
  ASSERT_EQ(faulty_.close(handle_), fs_ok);
  ASSERT_EQ(faulty_.open("A.DAT", OpenMode::read_write, handle_), fs_ok);
  EXPECT_EQ(test::read_text(dir_.file("A.DAT")), std::string("01234567AB\0\0Z", 13));
}

TEST_F(FileIoTest, ShortReadsAndFailuresAreFalse) {
  std::array<char, 8> got{};
  EXPECT_FALSE(read_at(faulty_, handle_, 6, got.data(), got.size())) << "only four bytes are left";
  EXPECT_EQ(std::string(got.data(), 4), "6789");
  EXPECT_FALSE(read_exact(faulty_, handle_, got.data(), 1)) << "at the end of the file";
  EXPECT_FALSE(seek_to(faulty_, handle_, 0x8000000000000000ull)) << "no signed 64-bit offset";

  faulty_.partial_writes = true;
  faulty_.arm(FsOp::write, 1);
  EXPECT_FALSE(write_exact(faulty_, handle_, "ABCD", 4));
  faulty_.arm(FsOp::read, 1);
  EXPECT_FALSE(read_at(faulty_, handle_, 0, got.data(), 2));
}

// A failed seek stops read_at and write_at before they read or write.
TEST_F(FileIoTest, NothingMovesAfterAFailedSeek) {
  faulty_.arm(FsOp::seek, 1);
  faulty_.arm(FsOp::read, 1);
  std::array<char, 2> got{};
  EXPECT_FALSE(read_at(faulty_, handle_, 0, got.data(), got.size()));
  EXPECT_EQ(faulty_.plan(FsOp::read).hits, 0);
  faulty_.arm(FsOp::seek, 1);
  faulty_.arm(FsOp::write, 1);
  EXPECT_FALSE(write_at(faulty_, handle_, 0, "XY", 2));
  EXPECT_EQ(faulty_.plan(FsOp::write).hits, 0);
  faulty_.disarm_all();
  EXPECT_TRUE(read_at(faulty_, handle_, 0, got.data(), got.size()));
  EXPECT_EQ(std::string(got.data(), got.size()), "01");
}

}  // namespace
}  // namespace tolx
