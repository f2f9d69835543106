// The fault-injecting file system over the host's, and the process-wide seam.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/file_system.h"
#include "support/faulty_file_system.h"
#include "support/test_support.h"

namespace tolx {
namespace {

// Runs each test in its own temporary directory, through a wrapper that forwards to the host file
// system until a plan is armed. gtest builds a new fixture for each test, so plans and hit counts
// do not carry over from one test to the next.
class FaultTest : public ::testing::Test {
 protected:
  FaultTest() : cd_(tmp_.path()) { test::write_text(tmp_.file("a.dat"), "0123456789"); }
  // Must stay ahead of cd_, which is built from its path. Members are destroyed in reverse order,
  // so cd_ ends while the directory is still there.
  test::TempDir tmp_;
  test::ChangeDir cd_;
  FaultyFileSystem faulty_{host_file_system()};
};

// Each operation, armed at countdown 2: the first call passes, the second
// fails with the chosen error, the third passes again.
TEST_F(FaultTest, EachOperationFailsOnItsCountdown) {
  struct Case {
    const char* name;
    FsOp op;
    std::function<int(FaultyFileSystem&, int)> call;  // the int numbers the call
  };
  // Puts an open and a close around body, so that a read, write or seek row makes exactly one call
  // of its armed operation per round. If the open fails, -100 comes back and body never runs
  // without a handle.
  auto with_handle = [](FaultyFileSystem& f, const std::function<int(FileHandle)>& body) {
    FileHandle h = kNoHandle;
    if (f.open("A.DAT", OpenMode::read_write, h) != fs_ok) return -100;
    const int rc = body(h);
    f.close(h);
    return rc;
  };
  const Case cases[] = {
      {"create", FsOp::create,
       [](FaultyFileSystem& f, int i) {
         FileHandle h = kNoHandle;
         // The call number makes a new name each round, so the round that fails can be told
         // afterwards by its missing file, new2.dat.
         const int rc = f.create("new" + std::to_string(i) + ".dat", h);
         if (rc == fs_ok) f.close(h);
         return rc;
       }},
      {"open", FsOp::open,
       [](FaultyFileSystem& f, int) {
         FileHandle h = kNoHandle;
         const int rc = f.open("A.DAT", OpenMode::read, h);
         if (rc == fs_ok) f.close(h);
         return rc;
       }},
      {"read", FsOp::read,
       [&](FaultyFileSystem& f, int) {
         return with_handle(f, [&](FileHandle h) {
           char buf[4];
           std::size_t got = 0;
           return f.read(h, buf, 4, got);
         });
       }},
      {"write", FsOp::write,
       [&](FaultyFileSystem& f, int) {
         return with_handle(f, [&](FileHandle h) {
           std::size_t n = 0;
           return f.write(h, "xy", 2, n);
         });
       }},
      {"seek", FsOp::seek,
       [&](FaultyFileSystem& f, int) {
         return with_handle(f, [&](FileHandle h) {
           std::int64_t pos = 0;
           return f.seek(h, 3, SeekFrom::begin, pos);
         });
       }},
      {"close", FsOp::close,
       [](FaultyFileSystem& f, int) {
         FileHandle h = kNoHandle;
         if (f.open("A.DAT", OpenMode::read, h) != fs_ok) return -100;
         // The injected error is returned, yet the handle has to be released all the same, or the
         // open_handles() check in the loop would fail after round 2.
         return f.close(h);
       }},
      {"remove", FsOp::remove,
       [](FaultyFileSystem& f, int i) {
         const std::string name = "gone" + std::to_string(i);
         // Made by the test helper and not through f, so remove is the only operation of f used in
         // this row.
         test::write_text(name, "x");
         return f.remove(name);
       }},
      {"rename", FsOp::rename,
       [](FaultyFileSystem& f, int i) {
         const std::string name = "from" + std::to_string(i);
         test::write_text(name, "x");
         return f.rename(name, "to" + std::to_string(i));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the plan of the row before. Each row expects total_hits() to be 1, so hits from
    // earlier rows must be gone by then.
    faulty_.disarm_all();
    faulty_.arm(c.op, 2, fs_access_denied);
    EXPECT_EQ(c.call(faulty_, 1), fs_ok);
    EXPECT_EQ(c.call(faulty_, 2), fs_access_denied);
    EXPECT_EQ(c.call(faulty_, 3), fs_ok);
    EXPECT_EQ(faulty_.plan(c.op).hits, 1);
    EXPECT_EQ(faulty_.total_hits(), 1);
    EXPECT_EQ(faulty_.open_handles(), 0);
  }
  // The injected failures did nothing to the files.
  EXPECT_TRUE(test::exists("gone1") == false && test::exists("gone2") &&
              test::exists("gone3") == false);
  // Only round 2 was stopped, so from2 keeps its old name while the files of rounds 1 and 3 have
  // moved.
  EXPECT_TRUE(test::exists("to1") && test::exists("from2") && test::exists("to3"));
  EXPECT_FALSE(test::exists("new2.dat"));
}

TEST_F(FaultTest, PersistentPlanFailsEveryLaterCall) {
  // The countdown of 2 lets one read pass. As the plan is persistent, the three reads in the loop
  // then all fail, which gives the 3 hits checked below.
  faulty_.arm(FsOp::read, 2, fs_read_fault, /*persistent=*/true);
  FileHandle h = kNoHandle;
  ASSERT_EQ(faulty_.open("a.dat", OpenMode::read, h), fs_ok);
  char buf[2];
  std::size_t got = 0;
  EXPECT_EQ(faulty_.read(h, buf, 2, got), fs_ok);
  for (int i = 0; i < 3; ++i) {
    // A two-byte read cannot report 99, so the check for 0 shows that a failing read resets the
    // count and leaves no stale value for its caller.
    got = 99;
    EXPECT_EQ(faulty_.read(h, buf, 2, got), fs_read_fault);
    EXPECT_EQ(got, 0u);
  }
  EXPECT_EQ(faulty_.plan(FsOp::read).hits, 3);
  faulty_.disarm_all();
  EXPECT_EQ(faulty_.read(h, buf, 2, got), fs_ok);
  // The first read took "01". The failed reads must not move the file position: had the three of
  // them advanced it by two bytes each, this read would give "89".
  EXPECT_EQ(std::string(buf, got), "23");
  EXPECT_EQ(faulty_.open_handles(), 1);
  EXPECT_EQ(faulty_.close(h), fs_ok);
  EXPECT_EQ(faulty_.open_handles(), 0);
}

TEST_F(FaultTest, PathFilterLimitsThePlan) {
  test::write_text("b.dat", "b");
  // A write is given only a handle, so the wrapper has to know which path each handle was opened
  // with. The write to a passes although the countdown is 1, and it adds no hit.
  faulty_.arm(FsOp::write, 1, fs_write_fault, true, "B.DAT");
  FileHandle a = kNoHandle;
  FileHandle b = kNoHandle;
  ASSERT_EQ(faulty_.open("A.DAT", OpenMode::write, a), fs_ok);
  ASSERT_EQ(faulty_.open("B.DAT", OpenMode::write, b), fs_ok);
  std::size_t n = 0;
  EXPECT_EQ(faulty_.write(a, "x", 1, n), fs_ok);
  EXPECT_EQ(faulty_.write(b, "x", 1, n), fs_write_fault);
  EXPECT_EQ(faulty_.open_handles(), 2);
  EXPECT_EQ(faulty_.close(a), fs_ok);
  EXPECT_EQ(faulty_.close(b), fs_ok);
  EXPECT_EQ(faulty_.plan(FsOp::write).hits, 1);
}

TEST_F(FaultTest, PartialWriteWritesHalfAndReportsFullDisk) {
  faulty_.partial_writes = true;
  // With partial_writes set, the armed write does not return the error chosen here. It writes half
  // of its bytes and returns fs_disk_full.
  faulty_.arm(FsOp::write, 2, fs_general_failure);
  FileHandle h = kNoHandle;
  ASSERT_EQ(faulty_.create("part.dat", h), fs_ok);
  std::size_t n = 0;
  ASSERT_EQ(faulty_.write(h, "abcd", 4, n), fs_ok);
  EXPECT_EQ(faulty_.write(h, "efghij", 6, n), fs_disk_full);
  // Half of 6 bytes is 3, so "efg" lands after the "abcd" of the first write and the file holds
  // "abcdefg".
  EXPECT_EQ(n, 3u);
  ASSERT_EQ(faulty_.close(h), fs_ok);
  EXPECT_EQ(test::read_text("part.dat"), "abcdefg");
}

TEST_F(FaultTest, FailedCloseStillReleasesTheHandle) {
  faulty_.arm(FsOp::close, 1, fs_write_fault);
  FileHandle h = kNoHandle;
  ASSERT_EQ(faulty_.create("c.dat", h), fs_ok);
  std::size_t n = 0;
  ASSERT_EQ(faulty_.write(h, "data", 4, n), fs_ok);
  EXPECT_EQ(faulty_.close(h), fs_write_fault);
  EXPECT_EQ(faulty_.open_handles(), 0);
  // The host no longer knows the handle, so the injected fault replaced only the result of the
  // close and did not skip the close itself.
  EXPECT_EQ(host_file_system().close(h), fs_invalid_handle);
}

TEST_F(FaultTest, AnArmedOpenFailsAndTheWrapperForwardsTheRest) {
  // Calls go through the base type, the way code that knows only FileSystem would meet an injected
  // fault.
  FileSystem& files = faulty_;
  faulty_.arm(FsOp::open, 1, fs_too_many_open);
  FileHandle h = kNoHandle;
  EXPECT_EQ(files.open("A.DAT", OpenMode::read, h), fs_too_many_open);
  EXPECT_EQ(h, kNoHandle);
  // The wrapper forwards everything else.
  EXPECT_TRUE(directory_exists(files, "."));
  FileSystemWrapper wrapper(host_file_system());
  std::string a;
  std::string b;
  // A.DAT and a.dat resolve to the same host path because the file exists and is found whatever
  // the case.
  ASSERT_EQ(wrapper.resolve("A.DAT", a), fs_ok);
  ASSERT_EQ(host_file_system().resolve("a.dat", b), fs_ok);
  EXPECT_EQ(a, b);
  EXPECT_EQ(wrapper.current_drive(), 'C');
}

}  // namespace
}  // namespace tolx
