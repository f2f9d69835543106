// Device errors handed to a handler: the faults come from a FaultyFileSystem
// over the host's files, and, where the tests may mount file systems, from a
// real read-only or full medium.
#include "platform/device_errors.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "support/faulty_file_system.h"
#include "support/test_support.h"
#include "support/tmpfs_mount.h"

namespace tolx {
namespace {

// Answers from a script (fail once it runs out) and keeps what it was asked.
class ScriptedHandler final : public DeviceErrorHandler {
 public:
  // The error is recorded first, so the count passed to before_answer starts at 1. The hook runs
  // before the answer is returned, which lets a test clear the fault in time for the retry. It
  // runs even when the script is empty.
  DeviceAnswer on_device_error(const DeviceError& error) override {
    seen.push_back(error);
    if (before_answer) before_answer(static_cast<int>(seen.size()));
    if (answers.empty()) return DeviceAnswer::fail;
    const DeviceAnswer answer = answers.front();
    answers.pop_front();
    return answer;
  }

  // Its size is the number of times the handler was asked, which the tests use to prove that a
  // call did or did not ask.
  std::vector<DeviceError> seen;
  std::deque<DeviceAnswer> answers;
  std::function<void(int call)> before_answer;  // call counts from 1
};

// Tests work in a temporary directory with a ten-byte IN.DAT. Calls pass from fs_ to faulty_,
// which can be armed to fail, and from there to the host; fs_ puts device errors to handler_.
class DeviceErrorsTest : public ::testing::Test {
 protected:
  DeviceErrorsTest() : cd_(tmp_.path()) { test::write_text(tmp_.file("IN.DAT"), "0123456789"); }

  // The order of the members matters: cd_ is built from tmp_, and fs_ from faulty_ and handler_,
  // so these must be declared first.
  test::TempDir tmp_;
  test::ChangeDir cd_;
  FaultyFileSystem faulty_{host_file_system()};
  ScriptedHandler handler_;
  DeviceErrorFileSystem fs_{faulty_, handler_};
};

// Every failed attempt moves half of what it was given; each retry must send
// only the rest, or the file would hold some bytes twice.
TEST_F(DeviceErrorsTest, RetryWritesOnlyWhatIsLeftUntilTheFaultClears) {
  FileHandle h = kNoHandle;
  ASSERT_EQ(fs_.create("A:OUT.DAT", h), fs_ok);
  faulty_.partial_writes = true;
  faulty_.partial_error = fs_not_ready;
  // The fault has to persist, or the first retry would already succeed. It lasts until the third
  // question, where the hook disarms it.
  faulty_.arm(FsOp::write, 1, fs_not_ready, /*persistent=*/true);
  handler_.answers = {DeviceAnswer::retry, DeviceAnswer::retry, DeviceAnswer::retry};
  handler_.before_answer = [&](int call) {
    if (call == 3) faulty_.disarm_all();
  };
  std::size_t written = 0;
  EXPECT_EQ(fs_.write(h, "abcdefgh", 8, written), fs_ok);
  // The failed attempts move 4, 2 and 1 bytes of what is left, and the last retry moves the final
  // 1, so the total is 8 after three questions.
  EXPECT_EQ(written, 8u);
  EXPECT_EQ(handler_.seen.size(), 3u);
  ASSERT_EQ(fs_.close(h), fs_ok);
  // The drive letter serves only to name a drive to the handler; the file itself is OUT.DAT in the
  // current directory.
  EXPECT_EQ(test::read_text(tmp_.file("OUT.DAT")), "abcdefgh");
}

TEST_F(DeviceErrorsTest, RetryReadsUntilTheFaultClears) {
  FileHandle h = kNoHandle;
  ASSERT_EQ(fs_.open("IN.DAT", OpenMode::read, h), fs_ok);
  faulty_.arm(FsOp::read, 1, fs_general_failure, /*persistent=*/true);
  handler_.answers = {DeviceAnswer::retry, DeviceAnswer::retry};
  // The first retry meets the fault again and asks a second time; only then is it cleared, so two
  // questions are expected.
  handler_.before_answer = [&](int call) {
    if (call == 2) faulty_.disarm_all();
  };
  char buf[16] = {};
  std::size_t got = 0;
  EXPECT_EQ(fs_.read(h, buf, sizeof buf, got), fs_ok);
  // The buffer has room for 16 bytes, but the file ends after 10; a short read is a success and is
  // not put to the handler.
  EXPECT_EQ(std::string(buf, got), "0123456789");
  EXPECT_EQ(handler_.seen.size(), 2u);
  EXPECT_EQ(fs_.close(h), fs_ok);
}

// Fail and abort give the error back; ignore pretends the write happened,
// but only on a character device, where it is offered.
TEST_F(DeviceErrorsTest, AnswersOtherThanRetry) {
  struct Case {
    const char* name;
    const char* path;
    DeviceAnswer answer;
    int rc;
    std::size_t written;
    bool abort;
  };
  // On a disk, ignore gives the same result as fail. On the printer it returns success with the
  // full count of 4, although nothing was stored. Only abort sets the flag that abort_requested()
  // reads.
  const Case cases[] = {
      {"fail on a disk", "A:OUT.DAT", DeviceAnswer::fail, fs_write_protected, 0, false},
      {"abort on a disk", "A:OUT.DAT", DeviceAnswer::abort, fs_write_protected, 0, true},
      {"ignore on a disk is a fail", "A:OUT.DAT", DeviceAnswer::ignore, fs_write_protected, 0,
       false},
      {"fail on the printer", "PRN", DeviceAnswer::fail, fs_write_protected, 0, false},
      {"ignore on the printer", "PRN", DeviceAnswer::ignore, fs_ok, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new handler and file system for each case keep the question count and the abort flag of
    // one case out of the next.
    ScriptedHandler handler;
    handler.answers = {c.answer};
    DeviceErrorFileSystem fs(faulty_, handler);
    FileHandle h = kNoHandle;
    ASSERT_EQ(fs.create(c.path, h), fs_ok);
    // Armed after the create, so that only the write fails, and without persistence, so that the
    // close afterwards succeeds.
    faulty_.arm(FsOp::write, 1, fs_write_protected);
    std::size_t written = 99;
    EXPECT_EQ(fs.write(h, "abcd", 4, written), c.rc);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(fs.abort_requested(), c.abort);
    EXPECT_EQ(handler.seen.size(), 1u);
    EXPECT_EQ(fs.close(h), fs_ok);
    // The file must be empty in all cases, also where ignore reported 4 bytes. On the host, PRN is
    // here a plain file of that name in the temporary directory.
    EXPECT_EQ(test::read_text(tmp_.file(c.path[0] == 'A' ? "OUT.DAT" : c.path)), "");
  }
}

// Each call tells the handler its drive (from the name, or from the name the
// handle was opened with), whether it wrote and whether it was a device.
TEST_F(DeviceErrorsTest, TheHandlerLearnsWhereTheErrorHappened) {
  struct Case {
    const char* name;
    std::function<void(DeviceErrorFileSystem&, FaultyFileSystem&)> call;
    // The tables fill this by position: code, write, character device, allocation table, drive,
    // device name, operation.
    DeviceError expected;
  };
  // These helpers run before a fault is armed, so only the call under test can fail. They use
  // EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
  auto opened = [](DeviceErrorFileSystem& fs, const char* path, OpenMode mode) {
    FileHandle h = kNoHandle;
    EXPECT_EQ(fs.open(path, mode, h), fs_ok);
    return h;
  };
  auto created = [](DeviceErrorFileSystem& fs, const char* path) {
    FileHandle h = kNoHandle;
    EXPECT_EQ(fs.create(path, h), fs_ok);
    return h;
  };
  char buf[4];
  std::size_t n = 0;
  std::int64_t pos = 0;
  // The expected code follows from the error: write-protected gives 0, not ready gives 2 and
  // general failure gives 12.
  const Case cases[] = {
      {"create on A",
       [&](DeviceErrorFileSystem& fs, FaultyFileSystem& f) {
         f.arm(FsOp::create, 1, fs_write_protected);
         FileHandle h = kNoHandle;
         EXPECT_EQ(fs.create("A:NEW.DAT", h), fs_write_protected);
         EXPECT_EQ(h, kNoHandle);
       },
       {0, true, false, false, 'A', "", FsOp::create}},
      {"open for reading on b",
       [&](DeviceErrorFileSystem& fs, FaultyFileSystem& f) {
         f.arm(FsOp::open, 1, fs_not_ready);
         FileHandle h = kNoHandle;
         // The drive is reported as a capital letter even when the name has a small one.
         EXPECT_EQ(fs.open("b:IN.DAT", OpenMode::read, h), fs_not_ready);
       },
       {2, false, false, false, 'B', "", FsOp::open}},
      {"open for writing on the current drive",
       [&](DeviceErrorFileSystem& fs, FaultyFileSystem& f) {
         f.arm(FsOp::open, 1, fs_not_ready);
         FileHandle h = kNoHandle;
         // A name without a drive is reported as C, and opening for writing counts as a write
         // although no data is sent yet.
         EXPECT_EQ(fs.open("IN.DAT", OpenMode::write, h), fs_not_ready);
       },
       {2, true, false, false, 'C', "", FsOp::open}},
      {"read of a handle opened on a",
       [&](DeviceErrorFileSystem& fs, FaultyFileSystem& f) {
         // The read itself names no file, so the drive must be remembered from the open.
         const FileHandle h = opened(fs, "a:IN.DAT", OpenMode::read);
         f.arm(FsOp::read, 1, fs_general_failure);
         EXPECT_EQ(fs.read(h, buf, 4, n), fs_general_failure);
         EXPECT_EQ(fs.close(h), fs_ok);
       },
       {12, false, false, false, 'A', "", FsOp::read}},
      {"a write-protected medium was written to, whatever the call",
       [&](DeviceErrorFileSystem& fs, FaultyFileSystem& f) {
         const FileHandle h = opened(fs, "A:IN.DAT", OpenMode::read);
         f.arm(FsOp::read, 1, fs_write_protected);
         EXPECT_EQ(fs.read(h, buf, 4, n), fs_write_protected);
         EXPECT_EQ(fs.close(h), fs_ok);
       },
       {0, true, false, false, 'A', "", FsOp::read}},
      {"write to the printer",
       [&](DeviceErrorFileSystem& fs, FaultyFileSystem& f) {
         // The device name is padded with blanks to eight characters, and the drive falls back to
         // C as the name has none.
         const FileHandle h = created(fs, "PRN");
         f.arm(FsOp::write, 1, fs_not_ready);
         EXPECT_EQ(fs.write(h, "x", 1, n), fs_not_ready);
         EXPECT_EQ(fs.close(h), fs_ok);
       },
       {2, true, true, false, 'C', "PRN     ", FsOp::write}},
      {"seek on a device name with an extension",
       [&](DeviceErrorFileSystem& fs, FaultyFileSystem& f) {
         // The extension does not stop the name from being a device: it is dropped, and LPT1 is
         // reported in capitals.
         const FileHandle h = created(fs, "lpt1.txt");
         f.arm(FsOp::seek, 1, fs_general_failure);
         EXPECT_EQ(fs.seek(h, 0, SeekFrom::end, pos), fs_general_failure);
         EXPECT_EQ(fs.close(h), fs_ok);
       },
       {12, false, true, false, 'C', "LPT1    ", FsOp::seek}},
      {"close writes what is buffered",
       [&](DeviceErrorFileSystem& fs, FaultyFileSystem& f) {
         const FileHandle h = opened(fs, "A:IN.DAT", OpenMode::read_write);
         // On a handle open for read and write, a close may still have to store data, so it is
         // reported as a write.
         f.arm(FsOp::close, 1, fs_general_failure);
         EXPECT_EQ(fs.close(h), fs_general_failure);
       },
       {12, true, false, false, 'A', "", FsOp::close}},
      {"remove on D",
       [&](DeviceErrorFileSystem& fs, FaultyFileSystem& f) {
         f.arm(FsOp::remove, 1, fs_write_protected);
         EXPECT_EQ(fs.remove("D:IN.DAT"), fs_write_protected);
       },
       {0, true, false, false, 'D', "", FsOp::remove}},
      {"rename names the drive of the old name",
       [&](DeviceErrorFileSystem& fs, FaultyFileSystem& f) {
         f.arm(FsOp::rename, 1, fs_not_ready);
         EXPECT_EQ(fs.rename("E:IN.DAT", "F:OUT.DAT"), fs_not_ready);
       },
       {2, true, false, false, 'E', "", FsOp::rename}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHandler handler;
    DeviceErrorFileSystem fs(faulty_, handler);
    // The script is empty, so the handler answers fail and the call returns its error at once.
    c.call(fs, faulty_);
    // Exactly one question also shows that the successful opens and closes around the fault asked
    // nothing. It must be an ASSERT, as the next line takes the first entry.
    ASSERT_EQ(handler.seen.size(), 1u);
    const DeviceError& e = handler.seen[0];
    EXPECT_EQ(e.code, c.expected.code);
    EXPECT_EQ(e.write, c.expected.write);
    EXPECT_EQ(e.character_device, c.expected.character_device);
    EXPECT_FALSE(e.allocation_table);
    EXPECT_EQ(e.drive, c.expected.drive);
    EXPECT_EQ(e.device, c.expected.device);
    EXPECT_EQ(e.op, c.expected.op);
    // No handle may stay open underneath, not even after a create or a close that failed.
    EXPECT_EQ(faulty_.open_handles(), 0);
    // faulty_ is shared by all cases, so a fault that was left armed would hit the next one.
    faulty_.disarm_all();
  }
  // Remove and rename were refused and the writes went elsewhere, so the input file must be
  // unchanged, though it was named under several drive letters.
  EXPECT_EQ(test::read_text(tmp_.file("IN.DAT")), "0123456789");
}

// A failed close has released its handle: a retry cannot repeat it.
TEST_F(DeviceErrorsTest, AFailedCloseIsNotRepeated) {
  FileHandle h = kNoHandle;
  ASSERT_EQ(fs_.open("IN.DAT", OpenMode::read, h), fs_ok);
  faulty_.arm(FsOp::close, 1, fs_general_failure);
  // Retry is the answer given, yet the error comes back after a single question: the answer cannot
  // have led to another close.
  handler_.answers = {DeviceAnswer::retry};
  EXPECT_EQ(fs_.close(h), fs_general_failure);
  EXPECT_EQ(handler_.seen.size(), 1u);
  EXPECT_EQ(faulty_.open_handles(), 0);
  // The handle is already gone, so the second close is refused as a caller's mistake, without
  // asking the handler again.
  EXPECT_EQ(fs_.close(h), fs_invalid_handle);
  EXPECT_EQ(handler_.seen.size(), 1u);
}

// A full disk and the other ordinary failures go to the caller unasked.
TEST_F(DeviceErrorsTest, OrdinaryErrorsAreNotDeviceErrors) {
  for (const int code :
       {int{fs_disk_full}, int{fs_access_denied}, int{fs_read_fault}, int{fs_write_fault}}) {
    SCOPED_TRACE(code);
    FileHandle h = kNoHandle;
    // The printer is used because a device offers the handler the most answers; even there these
    // codes must pass straight through.
    ASSERT_EQ(fs_.create("PRN", h), fs_ok);
    faulty_.arm(FsOp::write, 1, code);
    std::size_t written = 0;
    EXPECT_EQ(fs_.write(h, "abcd", 4, written), code);
    EXPECT_EQ(fs_.close(h), fs_ok);
  }
  FileHandle h = kNoHandle;
  EXPECT_EQ(fs_.open("MISSING.DAT", OpenMode::read, h), fs_file_not_found);
  EXPECT_TRUE(handler_.seen.empty());
}

TEST(CharacterDeviceName, DosNamesAnywhereAndTheHostDeviceDirectory) {
  struct Case {
    const char* path;
    const char* device;
  };
  // Case, a trailing colon and an extension do not matter, and names are padded or cut to eight
  // characters: ttyUSB0123 gives TTYUSB01. Only the last part of a path counts, so PRN as a
  // directory is no device. Under /dev/ a name is needed, and /devices does not match.
  const Case cases[] = {
      {"PRN", "PRN     "},
      {"prn.txt", "PRN     "},
      {"C:\\DATA\\LPT1:", "LPT1    "},
      {"a:com4", "COM4    "},
      {"CLOCK$", "CLOCK$  "},
      {"/dev/lp0", "LP0     "},
      {"\\dev\\null", "NULL    "},
      {"/dev/usb/lp10", "LP10    "},
      {"/dev/ttyUSB0123", "TTYUSB01"},
      {"PRNX", ""},
      {"COM5", ""},
      {"CUST.DAT", ""},
      {"PRN\\CUST.DAT", ""},
      {"/devices/lp0", ""},
      {"/dev/", ""},
      {"A:", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(character_device_name(c.path), c.device);
  }
}

// The host's own read-only medium, put right while the handler is asked.
TEST(DeviceErrorsOnRealMedia, ReadOnlyMountAsksAndRetrySucceedsOnceWritable) {
  test::TmpfsMount medium("ro");
  if (!medium.mounted()) GTEST_SKIP() << "mounting needs root";
  ScriptedHandler handler;
  DeviceErrorFileSystem fs(host_file_system(), handler);

  FileHandle h = kNoHandle;
  // No answers are scripted yet, so this first create fails after one question. The drive letter
  // stands before an absolute host path and still reaches the handler as A.
  EXPECT_EQ(fs.create("A:" + medium.file("NEW.DAT"), h), fs_write_protected);
  ASSERT_EQ(handler.seen.size(), 1u);
  EXPECT_EQ(handler.seen[0].code, device_error_code::write_protected);
  EXPECT_TRUE(handler.seen[0].write);
  EXPECT_EQ(handler.seen[0].drive, 'A');
  EXPECT_FALSE(handler.seen[0].character_device);

  handler.answers = {DeviceAnswer::retry};
  // The medium is made writable while the question is open, so the retry that follows finds it in
  // order and the create succeeds without another question.
  handler.before_answer = [&](int) { ASSERT_TRUE(medium.remount("rw")); };
  ASSERT_EQ(fs.create(medium.file("NEW.DAT"), h), fs_ok);
  // The count goes on from the failed create: one question then and one now.
  EXPECT_EQ(handler.seen.size(), 2u);
  std::size_t written = 0;
  EXPECT_EQ(fs.write(h, "written after retry", 19, written), fs_ok);
  EXPECT_EQ(fs.close(h), fs_ok);
  EXPECT_EQ(test::read_text(medium.file("NEW.DAT")), "written after retry");
}

TEST(DeviceErrorsOnRealMedia, AFullDiskIsAShortWriteNotADeviceError) {
  test::TmpfsMount medium("size=16k");
  if (!medium.mounted()) GTEST_SKIP() << "mounting needs root";
  ScriptedHandler handler;
  DeviceErrorFileSystem fs(host_file_system(), handler);
  FileHandle h = kNoHandle;
  ASSERT_EQ(fs.create(medium.file("BIG.DAT"), h), fs_ok);
  // The 256 KiB cannot fit on a medium of 16 KiB, so the write has to stop early and report how
  // much it stored.
  const std::string data(256 * 1024, 'x');
  std::size_t written = 0;
  EXPECT_EQ(fs.write(h, data.data(), data.size(), written), fs_disk_full);
  EXPECT_LT(written, data.size());
  (void)fs.close(h);
  // The handler stays unasked through the create, the short write and the close.
  EXPECT_TRUE(handler.seen.empty());
}

}  // namespace
}  // namespace tolx
