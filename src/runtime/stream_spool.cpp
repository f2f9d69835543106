/*
 * Moves bytes between streams and files through one copy loop, copy_all, which take uses to fill a
 * private temporary and copy_to_stream uses to send a file out. names_stream tells whether a name
 * is a stream at all and yields the path both of them accept, empty for the standard one. The
 * spool's path, size and signal slot are set together only after a whole copy, so a failed take
 * leaves it empty.
 */
#include "runtime/stream_spool.h"

#include <vector>

#include "platform/signals.h"
#include "runtime/text.h"

namespace tolx {

namespace {

constexpr std::size_t kChunk = std::size_t{256} * 1024;

// Copies from one open handle to the other until the first one ends.
int copy_all(FileSystem& files, FileHandle from, FileHandle to, std::uint64_t& copied) {
  copied = 0;
  std::vector<char> buffer(kChunk);
  for (;;) {
    std::size_t got = 0;
    if (const int rc = files.read(from, buffer.data(), buffer.size(), got); rc != fs_ok) return rc;
    if (got == 0) return fs_ok;
    std::size_t written = 0;
    if (const int rc = files.write(to, buffer.data(), got, written); rc != fs_ok) return rc;
    // A write can succeed and still take fewer bytes than given; that counts as a full disk, so a
    // short copy is not reported as whole.
    if (written != got) return fs_disk_full;
    copied += got;
  }
}

}  // namespace

bool names_stream(FileSystem& files, std::string_view name, std::string& path,
                  StreamDirection direction) {
  static constexpr std::string_view kOutputNames[] = {"/dev/stdout", "/dev/fd/1",
                                                      "/proc/self/fd/1"};
  static constexpr std::string_view kInputNames[] = {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"};
  name = trimmed(name);
  bool standard = name == kStandardStreamName;
  // Only the names of the asked direction count here: "/dev/stdin" given for an output goes on to
  // the stream_exists test below.
  for (const std::string_view own :
       direction == StreamDirection::output ? kOutputNames : kInputNames)
    if (name == own) standard = true;
  if (standard) {
    path.clear();
    return true;
  }
  if (name.empty() || !stream_exists(files, name)) return false;
  path.assign(name);
  return true;
}

FileSystem& InputSpool::files() const { return *files_; }

int InputSpool::take(std::string_view source, std::string_view directory) {
  release();
  FileHandle in = kNoHandle;
  if (const int rc = files().open_stream(source, OpenMode::read, in); rc != fs_ok) return rc;
  FileHandle out = kNoHandle;
  std::string path;
  // A signal between the copy's creation and its registration would leave
  // it behind: the two happen with the termination signals held.
  hold_termination_signals();
  int rc = files().create_private_temporary(directory, path, out);
  const int slot = rc == fs_ok ? register_temporary(path) : -1;
  release_termination_signals();
  if (rc != fs_ok) {
    (void)files().close(in);
    return rc;
  }
  std::uint64_t copied = 0;
  rc = copy_all(files(), in, out, copied);
  const int closed_in = files().close(in);
  const int closed_out = files().close(out);
  // The first failure wins, and the closes count too, since a delayed write error may show only
  // there.
  if (rc == fs_ok) rc = closed_in != fs_ok ? closed_in : closed_out;
  if (rc != fs_ok) {
    // Removed before the handlers forget it: a signal in between finds a
    // name that is gone, never leaves the copy.
    (void)files().remove(path);
    unregister_temporary(slot);
    return rc;
  }
  path_ = std::move(path);
  size_ = copied;
  slot_ = slot;
  return fs_ok;
}

void InputSpool::release() {
  // This also runs on an empty spool, from take and the destructor. The file goes before its slot
  // is given up, as on take's failure path.
  if (!path_.empty()) (void)files().remove(path_);
  unregister_temporary(slot_);
  slot_ = -1;
  path_.clear();
  size_ = 0;
}

int copy_to_stream(FileSystem& files, std::string_view path, std::string_view target) {
  FileHandle in = kNoHandle;
  if (const int rc = files.open(path, OpenMode::read, in); rc != fs_ok) return rc;
  FileHandle out = kNoHandle;
  if (const int rc = files.open_stream(target, OpenMode::write, out); rc != fs_ok) {
    (void)files.close(in);
    return rc;
  }
  std::uint64_t copied = 0;
  int rc = copy_all(files, in, out, copied);
  const int closed_out = files.close(out);
  (void)files.close(in);
  if (rc == fs_ok) rc = closed_out;
  return rc;
}

}  // namespace tolx
