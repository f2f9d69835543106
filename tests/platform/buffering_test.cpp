// Buffered handles of the host file system checked against a plain model of
// the file's bytes: every read must see every earlier write, and the disk must
// hold everything after close.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "support/test_support.h"

namespace tolx {
namespace {

using Bytes = std::vector<std::uint8_t>;
// Sizes and offsets in these tests are picked relative to this value, so that transfers fall below
// it, at it and above twice its size. A smaller value would keep the model checks true but would
// lose the large cases.
constexpr std::size_t kWindow = 64 * 1024;

// The whole file in one read (the byte-wise helper is slow on large files).
Bytes file_bytes(const std::string& path) {
  // Opening at the end makes tellg() give the file size; the seek back to 0 is then needed, or the
  // read would start at the end and get nothing. The file must exist, as a failed open gives -1,
  // which is no usable size.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  Bytes out(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return out;
}

// gtest builds a new fixture for each test, so files of one test are not seen by the next. There
// is no teardown that closes handles: a test closes what it opens.
class BufferingTest : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return tmp_.file(name); }
  FileSystem& fs_ = host_file_system();
  test::TempDir tmp_;
};

// Random reads, writes and seeks of small and large sizes on one read-write
// handle, with a reopen now and then, against a vector model.
TEST_F(BufferingTest, MixedRandomOperationsMatchTheModel) {
  // Fixed seeds make a failing run repeat with the same library; the trace and the step number in
  // the messages say where to look.
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](std::size_t lo, std::size_t hi) {
      return std::uniform_int_distribution<std::size_t>(lo, hi)(rng);
    };
    // Mostly record-sized transfers, sometimes a whole window or more.
    auto size = [&]() -> std::size_t {
      // Of 100 draws, 85 give 0 to 600 bytes, 12 give 600 to 65535 and 3 give 65536 to 131073.
      // Both bounds are inclusive, so transfers of no bytes can occur too.
      const std::size_t r = pick(0, 99);
      if (r < 85) return pick(0, 600);
      if (r < 97) return pick(600, kWindow - 1);
      return pick(kWindow, 2 * kWindow + 1);
    };
    const std::string file = path("mixed.bin");
    Bytes model;
    Bytes start(pick(0, 2 * kWindow));
    for (auto& b : start) b = static_cast<std::uint8_t>(rng());
    test::write_bytes(file, start);
    model = start;

    FileHandle h = kNoHandle;
    ASSERT_EQ(fs_.open(file, OpenMode::read_write, h), fs_ok);
    // The position the handle should have, moved by hand after each operation. Reads and writes
    // are checked through it, and a seek compares it with the position the file system reports.
    std::int64_t pos = 0;
    Bytes buf;
    for (int step = 0; step < 1200; ++step) {
      const std::size_t op = pick(0, 99);
      if (op < 40) {  // read
        const std::size_t n = size();
        // buf is shared by all steps, so the fill wipes what an earlier step left there; otherwise
        // a read that stored nothing could still match the model.
        buf.assign(n, 0xEE);
        std::size_t got = 999;
        ASSERT_EQ(fs_.read(h, buf.data(), n, got), fs_ok) << "step " << step;
        // With 100 bytes in the model, pos 90 and n 50, the read must give 10. The test for a
        // position at or past the end has to come first, since the unsigned subtraction would wrap
        // there.
        const std::size_t expect = pos >= static_cast<std::int64_t>(model.size())
                                       ? 0
                                       : std::min(n, model.size() - static_cast<std::size_t>(pos));
        ASSERT_EQ(got, expect) << "step " << step;
        ASSERT_EQ(0, std::memcmp(buf.data(), model.data() + pos, got)) << "step " << step;
        pos += static_cast<std::int64_t>(got);
      } else if (op < 80) {  // write
        const std::size_t n = size();
        buf.resize(n);
        for (auto& b : buf) b = static_cast<std::uint8_t>(rng());
        std::size_t written = 999;
        ASSERT_EQ(fs_.write(h, buf.data(), n, written), fs_ok) << "step " << step;
        ASSERT_EQ(written, n);
        // A write past the end leaves a gap that must read as zeros. With 100 bytes, pos 150 and n
        // 10 the model grows to 160, and bytes 100 to 149 are zero.
        if (model.size() < static_cast<std::size_t>(pos) + n) model.resize(pos + n, 0);
        std::memcpy(model.data() + pos, buf.data(), n);
        pos += static_cast<std::int64_t>(n);
      } else if (op < 97) {  // seek, sometimes past the end
        std::int64_t got = -1;
        const std::size_t how = pick(0, 2);
        if (how == 0) {
          // Now and then a window or more past the end, leaving a hole.
          const std::size_t beyond = pick(0, 9) == 0 ? 2 * kWindow : 100;
          const auto target = static_cast<std::int64_t>(pick(0, model.size() + beyond));
          ASSERT_EQ(fs_.seek(h, target, SeekFrom::begin, got), fs_ok);
          pos = target;
        } else if (how == 1) {
          // The offset runs from -65536 to 65536, so the move may stay near the current position
          // or leave its surroundings in either direction.
          const auto delta =
              static_cast<std::int64_t>(pick(0, 2 * kWindow)) - static_cast<std::int64_t>(kWindow);
          // A move to before the start of the file is dropped without a call, so pos and the
          // handle still agree.
          if (pos + delta < 0) continue;
          ASSERT_EQ(fs_.seek(h, delta, SeekFrom::current, got), fs_ok);
          pos += delta;
        } else {
          // At most the whole file is stepped back, so the target lies between 0 and the end.
          const auto back =
              -static_cast<std::int64_t>(pick(0, std::min<std::size_t>(model.size(), 2 * kWindow)));
          ASSERT_EQ(fs_.seek(h, back, SeekFrom::end, got), fs_ok);
          pos = static_cast<std::int64_t>(model.size()) + back;
        }
        ASSERT_EQ(got, pos) << "step " << step;
      } else {  // close and open again
        // The bytes on disk are compared only after the close, as the open handle may still hold
        // writes back.
        ASSERT_EQ(fs_.close(h), fs_ok);
        ASSERT_EQ(file_bytes(file), model) << "step " << step;
        ASSERT_EQ(fs_.open(file, OpenMode::read_write, h), fs_ok);
        std::int64_t got = -1;
        // The new handle is moved to the old position, which may be past the end, so that the
        // model's pos stays valid for the next step.
        ASSERT_EQ(fs_.seek(h, pos, SeekFrom::begin, got), fs_ok);
      }
    }
    ASSERT_EQ(fs_.close(h), fs_ok);
    EXPECT_EQ(file_bytes(file), model);
  }
}

// The 4000 records of 37 bytes make 148000 bytes, more than two windows of 65536. As 37 does not
// divide 65536, some records lie across a window boundary.
TEST_F(BufferingTest, RecordByRecordUpdateInPlace) {
  const std::string file = path("records.bin");
  constexpr std::size_t kRecord = 37;
  constexpr std::size_t kCount = 4000;  // well over one window
  FileHandle h = kNoHandle;
  ASSERT_EQ(fs_.create(file, h), fs_ok);
  std::size_t n = 0;
  for (std::size_t r = 0; r < kCount; ++r) {
    // The fill byte is the record number modulo 256, so record 256 holds zeros again, like record
    // 0.
    const Bytes rec(kRecord, static_cast<std::uint8_t>(r));
    ASSERT_EQ(fs_.write(h, rec.data(), rec.size(), n), fs_ok);
  }
  // Read each record, step back and rewrite it, then go on with the next.
  std::int64_t pos = 0;
  ASSERT_EQ(fs_.seek(h, 0, SeekFrom::begin, pos), fs_ok);
  for (std::size_t r = 0; r < kCount; ++r) {
    Bytes rec(kRecord);
    ASSERT_EQ(fs_.read(h, rec.data(), kRecord, n), fs_ok);
    ASSERT_EQ(n, kRecord);
    ASSERT_EQ(rec[0], static_cast<std::uint8_t>(r)) << r;
    // Only the first byte changes. The others must come back as they were read, which the check on
    // disk tests with the second byte.
    rec[0] = static_cast<std::uint8_t>(rec[0] + 1);
    // The read left the position at 37 * (r + 1); this goes back to 37 * r, and the write returns
    // it to the next record, so the loop needs no other seek.
    ASSERT_EQ(fs_.seek(h, -static_cast<std::int64_t>(kRecord), SeekFrom::current, pos), fs_ok);
    ASSERT_EQ(fs_.write(h, rec.data(), kRecord, n), fs_ok);
  }
  ASSERT_EQ(fs_.seek(h, 0, SeekFrom::end, pos), fs_ok);
  EXPECT_EQ(pos, static_cast<std::int64_t>(kRecord * kCount));
  ASSERT_EQ(fs_.close(h), fs_ok);
  const Bytes disk = test::read_bytes(file);
  ASSERT_EQ(disk.size(), kRecord * kCount);
  for (std::size_t r = 0; r < kCount; ++r) {
    // The cast wraps just as the update did: record 255 now starts with 0.
    ASSERT_EQ(disk[r * kRecord], static_cast<std::uint8_t>(r + 1)) << r;
    ASSERT_EQ(disk[r * kRecord + 1], static_cast<std::uint8_t>(r)) << r;
  }
}

TEST_F(BufferingTest, DataReachesTheDiskAtDiskResetAndForOtherHandles) {
  const std::string file = path("shared.bin");
  FileHandle w = kNoHandle;
  ASSERT_EQ(fs_.create(file, w), fs_ok);
  std::size_t n = 0;
  ASSERT_EQ(fs_.write(w, "first", 5, n), fs_ok);
  // w stays open, so the text can only be on disk because the reset wrote it out.
  fs_.disk_reset();
  EXPECT_EQ(test::read_text(file), "first");
  ASSERT_EQ(fs_.write(w, "+second", 7, n), fs_ok);
  // Opening the file again shows what the other handle wrote so far.
  FileHandle r = kNoHandle;
  ASSERT_EQ(fs_.open(file, OpenMode::read, r), fs_ok);
  char text[32] = {};
  // 32 bytes are asked for and 12 come back, 5 from before the reset and 7 from after it.
  ASSERT_EQ(fs_.read(r, text, sizeof text, n), fs_ok);
  EXPECT_EQ(std::string(text, n), "first+second");
  ASSERT_EQ(fs_.close(r), fs_ok);
  ASSERT_EQ(fs_.close(w), fs_ok);
}

TEST_F(BufferingTest, SparseFileBeyondFourGigabytes) {
  const std::string file = path("sparse.bin");
  // This is 5368709243, above 2^32, so an offset cut to 32 bits anywhere would land elsewhere. The
  // shift must be done in 64 bits, since it would overflow an int.
  const std::int64_t far = (std::int64_t{5} << 30) + 123;
  FileHandle h = kNoHandle;
  ASSERT_EQ(fs_.create(file, h), fs_ok);
  std::int64_t pos = 0;
  std::size_t n = 0;
  ASSERT_EQ(fs_.seek(h, far, SeekFrom::begin, pos), fs_ok);
  EXPECT_EQ(pos, far);
  ASSERT_EQ(fs_.write(h, "tail", 4, n), fs_ok);
  ASSERT_EQ(fs_.close(h), fs_ok);

  ASSERT_EQ(fs_.open(file, OpenMode::read, h), fs_ok);
  ASSERT_EQ(fs_.seek(h, 0, SeekFrom::end, pos), fs_ok);
  EXPECT_EQ(pos, far + 4);
  ASSERT_EQ(fs_.seek(h, far - 2, SeekFrom::begin, pos), fs_ok);
  char got[8] = {};
  ASSERT_EQ(fs_.read(h, got, sizeof got, n), fs_ok);
  // Two zeros from the hole and the four bytes written, 6 of the 8 asked for. The length is given
  // because a plain literal would end at its first zero byte.
  EXPECT_EQ(std::string(got, n), std::string("\0\0tail", 6));
  // 4 GiB exactly, inside the hole.
  ASSERT_EQ(fs_.seek(h, std::int64_t{1} << 32, SeekFrom::begin, pos), fs_ok);
  ASSERT_EQ(fs_.read(h, got, 2, n), fs_ok);
  EXPECT_EQ(std::string(got, n), std::string("\0\0", 2));
  ASSERT_EQ(fs_.close(h), fs_ok);
}

// A write-back that fails: with the file size limit set, the host refuses the
// data only when it is written back, so the failure is given late.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    // By default SIGXFSZ ends the process; ignored, it lets the write over the limit fail with an
    // error that the file system can report.
    previous_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the soft
    // one again without privileges.
    rlimit lower = previous_;
    lower.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  // The limit goes back before the signal handling, so the low limit is not in force while the
  // signal could end the process. Both hold for the whole process, which is why a guard lives only
  // for one block.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, previous_signal_);
  }

 private:
  rlimit previous_{};
  void (*previous_signal_)(int) = nullptr;
};

// Each block creates its file first, then sets a limit of 1000 bytes against 3000 or more to
// write. The guard ends with the block, after the close, so the limits do not stack.
TEST_F(BufferingTest, DeferredWriteFailureIsReportedByNextOperationAndClose) {
  const Bytes data(3000, 'd');
  std::size_t n = 0;
  std::int64_t pos = 0;
  {
    SCOPED_TRACE("reported by close");
    FileHandle h = kNoHandle;
    ASSERT_EQ(fs_.create(path("close.bin"), h), fs_ok);
    FileSizeLimit limit(1000);
    ASSERT_EQ(fs_.write(h, data.data(), data.size(), n), fs_ok);  // buffered
    EXPECT_EQ(fs_.close(h), fs_disk_full);
  }
  {
    SCOPED_TRACE("reported by the read that writes back, and again by close");
    FileHandle h = kNoHandle;
    ASSERT_EQ(fs_.create(path("read.bin"), h), fs_ok);
    FileSizeLimit limit(1000);
    ASSERT_EQ(fs_.write(h, data.data(), data.size(), n), fs_ok);
    // The seek only moves the position and succeeds. The read at 200000 lies far from the 3000
    // bytes held back, so it has to write them out first and meets the limit.
    ASSERT_EQ(fs_.seek(h, 200000, SeekFrom::begin, pos), fs_ok);
    char c = 0;
    EXPECT_EQ(fs_.read(h, &c, 1, n), fs_disk_full);
    EXPECT_EQ(fs_.close(h), fs_disk_full);
  }
  {
    SCOPED_TRACE("a disk reset failure goes to the next operation");
    FileHandle h = kNoHandle;
    ASSERT_EQ(fs_.create(path("reset.bin"), h), fs_ok);
    FileSizeLimit limit(1000);
    ASSERT_EQ(fs_.write(h, data.data(), data.size(), n), fs_ok);
    // The reset gives no result here, so its failure is kept for the handle. The first seek
    // reports it and the second succeeds, yet the close fails again because the data did not reach
    // the disk.
    fs_.disk_reset();
    EXPECT_EQ(fs_.seek(h, 0, SeekFrom::begin, pos), fs_disk_full);
    EXPECT_EQ(fs_.seek(h, 0, SeekFrom::begin, pos), fs_ok);
    EXPECT_EQ(fs_.close(h), fs_disk_full);
  }
  {
    SCOPED_TRACE("a large write goes straight to disk and fails at once");
    FileHandle h = kNoHandle;
    ASSERT_EQ(fs_.create(path("large.bin"), h), fs_ok);
    FileSizeLimit limit(1000);
    const Bytes big(3 * kWindow, 'b');
    EXPECT_EQ(fs_.write(h, big.data(), big.size(), n), fs_disk_full);
    // The count tells how much was stored before the limit, even though the call fails: 1000 of
    // 196608 bytes.
    EXPECT_EQ(n, 1000u);
    EXPECT_EQ(fs_.close(h), fs_disk_full);
  }
}

}  // namespace
}  // namespace tolx
