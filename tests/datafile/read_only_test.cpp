// Data files that may only be read (no write permission, a file system
// that refuses writes, a read-only medium) open for reading and are never
// written; a locked one, which only a write could unlock, is refused as an
// invalid file. And the names of the files that belong to a data file.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "datafile/data_file.h"
#include "support/faulty_file_system.h"
#include "support/pool_watch.h"
#include "support/test_support.h"
#include "support/tolvane_builder.h"

namespace tolx {
namespace {

namespace fsys = std::filesystem;

test::TolvaneFile small_file(std::uint16_t flags = 0) {
  test::TolvaneFile f;
  f.flags = flags;
  f.record_length = 5 + 8;
  f.fields = {{3, "NAME", 0, 8, 0, 0, 0, 0}};
  for (const char* name : {"ALICE", "BOB"}) {
    test::TolvaneRecord r;
    r.status = 0x02;
    test::put_string(r.data, 0, 8, name);
    f.records.push_back(r);
  }
  return f;
}

// Opens the file as an export does, reads it, tries every write, closes it;
// the file's bytes must be what they were.
void expect_read_but_never_written(FileSystem& files, const std::string& path) {
  const std::vector<std::uint8_t> before = test::read_bytes(path);
  DataFile file(files);
  file.name = path;
  ASSERT_EQ(open_data_file(file, OpenKeys::skip), status_ok);
  EXPECT_TRUE(file.read_only);
  std::vector<std::uint8_t> record(file.header.record_length);
  ASSERT_EQ(read_record(file, 2, record.data()), 0);
  EXPECT_EQ(std::string(record.begin() + 5, record.end()), "BOB     ");
  EXPECT_EQ(add_record(file, record.data()), -1);
  EXPECT_EQ(write_header(file), -1);
  EXPECT_EQ(write_descriptors(file), -1);
  EXPECT_EQ(recompute_active(file), -1);
  EXPECT_EQ(close_data_file(file, CloseKeys::close), 0);
  EXPECT_FALSE(file.read_only);
  EXPECT_EQ(test::read_bytes(path), before);
}

class ReadOnlyTest : public ::testing::Test {
 protected:
  void SetUp() override { pool_.restart(); }
  void TearDown() override { pool_.expect_all_returned(); }

  test::TempDir dir_;
  test::ChangeDir cd_{dir_.path()};
  test::PoolWatch pool_;
};

TEST_F(ReadOnlyTest, AFileThatRefusesWritersOpensForReading) {
  for (const int refusal : {int{fs_access_denied}, int{fs_write_protected}}) {
    SCOPED_TRACE(refusal);
    test::write_tolvane(dir_.file("CUST.DAT"), small_file());
    FaultyFileSystem faulty(host_file_system());
    faulty.refuse_write_opens = refusal;
    expect_read_but_never_written(faulty, "CUST.DAT");
    EXPECT_EQ(faulty.open_handles(), 0);
  }
  // Any other failure of the open is still a file not found.
  test::write_tolvane(dir_.file("CUST.DAT"), small_file());
  FaultyFileSystem faulty(host_file_system());
  faulty.refuse_write_opens = fs_too_many_open;
  DataFile file(faulty);
  file.name = "CUST.DAT";
  EXPECT_EQ(open_data_file(file, OpenKeys::skip), status_not_found);
}

TEST_F(ReadOnlyTest, AFileWithoutWritePermissionOpensForReadingEvenForRoot) {
  test::write_tolvane(dir_.file("CUST.DAT"), small_file());
  ::chmod(dir_.file("CUST.DAT").c_str(), 0444);
  expect_read_but_never_written(host_file_system(), "CUST.DAT");
}

TEST_F(ReadOnlyTest, ALockedFileThatMayOnlyBeReadIsAnInvalidFile) {
  test::write_tolvane(dir_.file("CUST.DAT"), small_file(0x01));
  const std::vector<std::uint8_t> before = test::read_bytes(dir_.file("CUST.DAT"));
  FaultyFileSystem faulty(host_file_system());
  faulty.refuse_write_opens = fs_access_denied;
  DataFile file(faulty);
  file.name = "CUST.DAT";
  EXPECT_EQ(open_data_file(file, OpenKeys::skip), status_bad_file);
  EXPECT_EQ(unlock_data_file(file), status_bad_file);
  file.name = "NONE.DAT";
  EXPECT_EQ(unlock_data_file(file), status_not_found);
  EXPECT_EQ(faulty.open_handles(), 0);
  file.bind(host_file_system());
  EXPECT_EQ(test::read_bytes(dir_.file("CUST.DAT")), before);
  // Writable again, it is locked as before and unlocks.
  file.name = "CUST.DAT";
  EXPECT_EQ(open_data_file(file, OpenKeys::skip), status_locked);
  EXPECT_EQ(unlock_data_file(file), status_ok);
  EXPECT_EQ(open_data_file(file, OpenKeys::skip), status_ok);
  EXPECT_FALSE(file.read_only);
  EXPECT_EQ(close_data_file(file, CloseKeys::close), 0);
}

// A read-only medium: a small file system of its own, remounted read-only.
// Only root may mount one; the test is skipped where that is refused.
TEST_F(ReadOnlyTest, AFileOnAReadOnlyMediumOpensForReading) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  const std::string disk = fsys::canonical(dir_.path()).string() + "/disk";
  fsys::create_directory(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "tmpfs cannot be mounted here";
  test::write_tolvane(disk + "/CUST.DAT", small_file());
  test::write_tolvane(disk + "/LOCKED.DAT", small_file(0x01));
  if (::mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    ::umount2(disk.c_str(), MNT_DETACH);
    GTEST_SKIP() << "the file system cannot be made read-only here";
  }
  expect_read_but_never_written(host_file_system(), disk + "/CUST.DAT");
  DataFile file(host_file_system());
  file.name = disk + "/LOCKED.DAT";
  EXPECT_EQ(open_data_file(file, OpenKeys::skip), status_bad_file);
  EXPECT_EQ(unlock_data_file(file), status_bad_file);
  ::umount2(disk.c_str(), MNT_DETACH);
}

TEST_F(ReadOnlyTest, CompanionFilesAreTheMemoLogAndKeyFilesThatExist) {
  fsys::create_directory(dir_.file("sub"));
  for (const char* name :
       {"CUST.DAT", "CUST.MEM", "cust.k01", "CUST.K0A", "CUST.KTP", "CUST.K1", "CUST.K001",
        "CUST.K00", "CUST.K73", "CUST.K74", "OTHER.K01", "CUST.LOG"})
    test::write_text(dir_.file(std::string("sub/") + name), "x");
  std::vector<std::string> names = companion_files(host_file_system(), "sub\\CUST.DAT");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"sub\\CUST.K0A", "sub\\CUST.K73", "sub\\CUST.LOG",
                                             "sub\\CUST.MEM", "sub\\cust.k01"}));
  EXPECT_TRUE(companion_files(host_file_system(), "sub/OTHER.DAT").size() == 1);
  EXPECT_TRUE(companion_files(host_file_system(), "NONE.DAT").empty());
  EXPECT_TRUE(companion_files(host_file_system(), "nodir/CUST.DAT").empty());
}

}  // namespace
}  // namespace tolx
