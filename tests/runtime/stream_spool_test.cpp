// Streams on real FIFOs: an output begun on a stream is written to a
// private temporary and reaches the stream only when committed;
// an input stream is copied whole into such a temporary; the temporaries
// go at every end and a FIFO is never replaced or written beside.
#include "runtime/stream_spool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "runtime/file_io.h"
#include "runtime/output_file.h"
#include "support/faulty_file_system.h"
#include "support/signal_in_call.h"
#include "support/test_support.h"

namespace tolx {
namespace {

namespace fsys = std::filesystem;

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const fsys::directory_entry& e : fsys::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

unsigned mode_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

bool is_fifo(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Reads a FIFO to its end on a thread of its own.
class FifoReader {
 public:
  explicit FifoReader(const std::string& path)
      : thread_([this, path] {
          const int fd = ::open(path.c_str(), O_RDONLY);
          if (fd < 0) return;
          char buffer[4096];
          for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            got_.append(buffer, static_cast<std::size_t>(n));
          ::close(fd);
        }) {}
  const std::string& finish() {
    thread_.join();
    return got_;
  }

 private:
  std::string got_;
  std::thread thread_;
};

class StreamSpoolTest : public ::testing::Test {
 protected:
  StreamSpoolTest() {
    fsys::create_directory(spool());
    fifo_ = dir_.file("a fifo");
    EXPECT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
  }
  // The directory of the private temporaries.
  std::string spool() const { return dir_.file("spool"); }

  test::TempDir dir_;
  std::string fifo_;
};

int write_whole(FileSystem& files, const std::string& path, const std::string& text) {
  FileHandle handle = kNoHandle;
  if (const int rc = files.create(path, handle); rc != fs_ok) return rc;
  const bool written = write_exact(files, handle, text.data(), text.size());
  const int closed = files.close(handle);
  return !written ? fs_disk_full : closed;
}

TEST_F(StreamSpoolTest, AStreamOutputReachesTheStreamOnlyWhenCommitted) {
  const std::string text(300000, 'x');
  {
    OutputFile out(host_file_system());
    ASSERT_EQ(out.begin_stream(fifo_, spool()), fs_ok);
    EXPECT_TRUE(out.stream());
    // The temporary is private and lies in the directory given, not beside
    // the FIFO.
    EXPECT_EQ(fsys::path(out.temporary()).parent_path(), fsys::path(spool()));
    EXPECT_EQ(mode_of(out.temporary()), 0600u);
    ASSERT_EQ(write_whole(host_file_system(), out.temporary(), text), fs_ok);
    FifoReader reader(fifo_);
    EXPECT_EQ(out.commit(), fs_ok);
    EXPECT_EQ(reader.finish(), text);
    EXPECT_FALSE(out.active());
  }
  {
    // Aborted, or never committed: nothing reaches the stream, nothing is left.
    OutputFile out(host_file_system());
    ASSERT_EQ(out.begin_stream(fifo_, spool()), fs_ok);
    ASSERT_EQ(write_whole(host_file_system(), out.temporary(), text), fs_ok);
    out.abort();
    OutputFile left(host_file_system());
    ASSERT_EQ(left.begin_stream(fifo_, spool()), fs_ok);
  }
  EXPECT_EQ(entries(spool()), std::vector<std::string>{});
  // A FIFO is never replaced the whole-file way, so nothing is made beside it.
  OutputFile whole(host_file_system());
  EXPECT_EQ(whole.begin(fifo_), fs_access_denied);
  EXPECT_TRUE(is_fifo(fifo_));
  EXPECT_EQ(entries(dir_.path()), (std::vector<std::string>{"a fifo", "spool"}));
}

TEST_F(StreamSpoolTest, AnInputStreamIsCopiedWholeAndRemovedWithTheSpool) {
  std::string text;
  for (int i = 0; i < 50000; ++i) text += "line " + std::to_string(i) + "\r\n";
  std::thread writer([&] {
    const int fd = ::open(fifo_.c_str(), O_WRONLY);
    if (fd < 0) return;
    for (std::size_t at = 0; at < text.size();) {
      const ssize_t n =
          ::write(fd, text.data() + at, std::min<std::size_t>(1000, text.size() - at));
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  std::string path;
  {
    InputSpool spool_file(host_file_system());
    ASSERT_EQ(spool_file.take(fifo_, spool()), fs_ok);
    writer.join();
    path = spool_file.path();
    EXPECT_EQ(fsys::path(path).parent_path(), fsys::path(spool()));
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(spool_file.size(), text.size());
    EXPECT_EQ(test::read_text(path), text);
  }
  EXPECT_FALSE(test::exists(path));
  EXPECT_TRUE(is_fifo(fifo_));
}

// SIGTERM while the copy of an input is being removed: the handlers still
// know it, so the signal that ends the child removes it.
TEST_F(StreamSpoolTest, SigtermWhileTheCopyIsRemovedLeavesNoCopy) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    test::SignalInCall signalling(host_file_system());
    InputSpool spool_file(signalling);
    if (spool_file.take(fifo_, spool()) != fs_ok) ::_exit(3);
    signalling.arm(test::SignalInCall::Call::remove, test::SignalInCall::When::before, SIGTERM);
    spool_file.release();
    ::_exit(4);  // not reached: the signal ends the child
  }
  const int fd = ::open(fifo_.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::write(fd, "a line\r\n", 8), 8);
  ::close(fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(entries(spool()), std::vector<std::string>{});
}

TEST_F(StreamSpoolTest, AFailedCopyLeavesNothingAndStreamsRefuseWhatIsNoStream) {
  FaultyFileSystem faulty(host_file_system());
  faulty.arm(FsOp::write, 1, fs_disk_full);
  std::thread writer([&] {
    const int fd = ::open(fifo_.c_str(), O_WRONLY);
    if (fd < 0) return;
    (void)!::write(fd, "abc\r\n", 5);
    ::close(fd);
  });
  InputSpool spool_file(faulty);
  EXPECT_EQ(spool_file.take(fifo_, spool()), fs_disk_full);
  writer.join();
  EXPECT_EQ(spool_file.path(), "");
  EXPECT_EQ(entries(spool()), std::vector<std::string>{});

  // A regular file or a directory is no stream; a stream does not seek.
  test::write_text(dir_.file("FILE.TXT"), "x");
  FileHandle handle = kNoHandle;
  EXPECT_EQ(host_file_system().open_stream(dir_.file("FILE.TXT"), OpenMode::read, handle),
            fs_access_denied);
  EXPECT_EQ(host_file_system().open_stream(dir_.path(), OpenMode::write, handle), fs_access_denied);
  EXPECT_EQ(handle, kNoHandle);
  ASSERT_EQ(host_file_system().open_stream("/dev/null", OpenMode::write, handle), fs_ok);
  std::int64_t position = -1;
  EXPECT_EQ(host_file_system().seek(handle, 0, SeekFrom::begin, position), fs_invalid_function);
  std::size_t written = 0;
  EXPECT_EQ(host_file_system().write(handle, "abc", 3, written), fs_ok);
  EXPECT_EQ(host_file_system().seek(handle, 0, SeekFrom::current, position), fs_ok);
  EXPECT_EQ(position, 3);
  EXPECT_EQ(host_file_system().close(handle), fs_ok);
  std::string name;
  for (const StreamDirection direction : {StreamDirection::input, StreamDirection::output}) {
    EXPECT_TRUE(names_stream(host_file_system(), "-", name, direction));
    EXPECT_EQ(name, "");
    EXPECT_TRUE(names_stream(host_file_system(), fifo_ + "  ", name, direction));
    EXPECT_EQ(name, fifo_);
    EXPECT_FALSE(names_stream(host_file_system(), dir_.file("FILE.TXT"), name, direction));
    EXPECT_FALSE(names_stream(host_file_system(), dir_.file("NONE"), name, direction));
  }
  // The standard streams by their host names, whatever they are open on.
  EXPECT_TRUE(names_stream(host_file_system(), "/dev/stdout", name, StreamDirection::output));
  EXPECT_EQ(name, "");
  EXPECT_TRUE(names_stream(host_file_system(), "/proc/self/fd/0", name, StreamDirection::input));
  EXPECT_EQ(name, "");
}

}  // namespace
}  // namespace tolx
