// The host's file system: DOS names resolved on the Linux tree, buffered
// handles over pread/pwrite, and directory searches. This is the only file of
// the program that calls the host's file interfaces directly (but for the
// unlink of temporaries by a signal handler, platform/signals.cpp).
//
// Buffering: each handle owns one window of kBufferSize bytes that mirrors the
// file bytes [window_start_, window_start_ + window_len_) as the caller sees
// them. Part of the window, [dirty_lo_, dirty_hi_), may hold written data not
// yet on disk; that part is always one contiguous run. The rules:
//   - seek moves only the logical position;
//   - a read inside the window copies from it; a read outside first writes
//     the dirty run back, then refills the window at the position (or, for a
//     read of a whole window or more, reads straight into the caller's buffer);
//   - a write that lands inside the window (or right at its end) without a gap
//     is copied into it; when it does not touch the dirty run, that run is
//     written back first, so the dirty run stays contiguous;
//   - any other write writes the dirty run back and starts a new window at the
//     position, or goes straight to disk when it is a whole window or more;
//   - close, disk_reset, and create, open, remove or rename of the same file
//     write the dirty run back.
// A write-back that fails drops the run and the window (the disk is then the
// truth), and its error is given by the next read, write or seek on the handle
// and again by close.
//
// Handles do not see each other's unwritten data; opening a file writes back
// the runs of other handles on it, so a file written and then opened again
// reads what was written.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>

#include "platform/ascii.h"
#include "platform/dos_name.h"
#include "platform/file_system.h"
#include "platform/video.h"

namespace tolx {

namespace {

constexpr std::size_t kBufferSize = std::size_t{64} * 1024;
constexpr FileHandle kFirstHandle = 5;  // DOS gives a program its first file handle as 5
constexpr std::size_t kMaxHandles = 250;

// The only translation of host error numbers into file-system codes. ENOENT
// during a create means a directory of the path is missing. The errors that
// DOS raises as critical device errors (a read-only medium, a device that is
// not there, an input/output failure) get their own codes, so that the layer
// above can ask the user; a full disk is an ordinary failure. So is any
// other host error: asking to retry what no user can put right would only
// trap the program, so it becomes a read or write fault, or access denied.
// The last errno turned into a code, for the host's words on it.
int g_last_errno = 0;

int fs_error_from_errno(int err, FsOp op) {
  g_last_errno = err;
  switch (err) {
    case ENOENT:
      return op == FsOp::create ? fs_path_not_found : fs_file_not_found;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return fs_path_not_found;
    case EMFILE:
    case ENFILE:
      return fs_too_many_open;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
    case ENOTEMPTY:
      return fs_access_denied;
    case EEXIST:
      return fs_file_exists;
    case EBADF:
      return fs_invalid_handle;
    case ENOSPC:
    case EFBIG:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return fs_disk_full;
    case EROFS:
      return fs_write_protected;
    case ENXIO:
    case ENODEV:
#ifdef ENOMEDIUM
    case ENOMEDIUM:
#endif
      return fs_not_ready;
    case EIO:
      return fs_general_failure;
    default:  // also 0: a failure without a reason is still a failure
      if (op == FsOp::read) return fs_read_fault;
      if (op == FsOp::write || op == FsOp::sync) return fs_write_fault;
      return fs_access_denied;
  }
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

std::string join_path(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out.append(name);
  return out;
}

// Drops the last component of an absolute host path ("/" stays "/").
void drop_last_component(std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) {
    path.assign(1, '/');
  } else {
    path.resize(slash);
  }
}

bool current_host_directory(std::string& out) {
  std::string buf(512, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      out.assign(buf.c_str());
      return !out.empty() && out.front() == '/';
    }
    if (errno != ERANGE || buf.size() > (1u << 20)) return false;
    buf.resize(buf.size() * 2);
  }
}

// The name in directory dir that equals name without regard to ASCII case:
// the first in byte order when several do. Empty when none does.
std::string find_ignoring_case(const std::string& dir, std::string_view name) {
  std::string best;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    // Kept as the host's words for what fails next (too few descriptors).
    if (errno != ENOENT && errno != ENOTDIR) g_last_errno = errno;
    return best;
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string_view entry(e->d_name);
    if (entry == "." || entry == "..") continue;
    if (equal_ignoring_case(entry, name) && (best.empty() || entry < best)) best = entry;
  }
  ::closedir(d);
  return best;
}

bool writable(const std::string& path, const struct stat& st) {
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  return ::access(path.c_str(), W_OK) == 0;
}

std::uint8_t attributes_of(const std::string& path, const struct stat& st) {
  std::uint8_t attr = file_attr::normal;
  if (S_ISDIR(st.st_mode)) attr |= file_attr::directory;
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) attr |= file_attr::device;
  if (!writable(path, st)) attr |= file_attr::read_only;
  return attr;
}

// Reads until n bytes or end of file; got is what arrived.
int pread_all(int fd, std::uint8_t* dst, std::size_t n, std::int64_t offset, std::size_t& got) {
  got = 0;
  while (got < n) {
    const ssize_t r =
        ::pread(fd, dst + got, n - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return fs_error_from_errno(errno, FsOp::read);
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return fs_ok;
}

// Writes all n bytes; a write that makes no progress counts as a full disk.
int pwrite_all(int fd, const std::uint8_t* src, std::size_t n, std::int64_t offset,
               std::size_t& written) {
  written = 0;
  while (written < n) {
    const ssize_t r = ::pwrite(fd, src + written, n - written,
                               static_cast<off_t>(offset) + static_cast<off_t>(written));
    if (r < 0) {
      if (errno == EINTR) continue;
      return fs_error_from_errno(errno, FsOp::write);
    }
    if (r == 0) return fs_disk_full;
    written += static_cast<std::size_t>(r);
  }
  return fs_ok;
}

class OpenFile {
 public:
  OpenFile(int fd, bool can_read, bool can_write, std::string path, std::int64_t size)
      : fd_(fd),
        can_read_(can_read),
        can_write_(can_write),
        path_(std::move(path)),
        disk_size_(size) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  const std::string& path() const { return path_; }
  void set_path(std::string path) { path_ = std::move(path); }
  int fd() const { return fd_; }
  // A stream reads and writes straight through, in order, without a window.
  void set_stream() { stream_ = true; }

  int read(void* buffer, std::size_t n, std::size_t& got);
  int write(const void* buffer, std::size_t n, std::size_t& written);
  int seek(std::int64_t offset, SeekFrom from, std::int64_t& position);
  // Writes the dirty run back and releases the host file.
  int close();
  // Writes the dirty run back and has the host put the data on the medium.
  int sync();
  // Writes the dirty run back; a failure is kept for the next operation.
  void flush_deferred() {
    const int rc = write_back();
    if (rc != fs_ok) pending_error_ = rc;
  }

 private:
  int write_back();
  int take_pending() {
    const int rc = pending_error_;
    pending_error_ = fs_ok;
    return rc;
  }
  void fail(int rc) {
    if (first_error_ == fs_ok) first_error_ = rc;
  }
  std::uint8_t* window() {
    if (!window_) window_ = std::make_unique<std::uint8_t[]>(kBufferSize);
    return window_.get();
  }
  bool dirty() const { return dirty_hi_ > dirty_lo_; }
  std::int64_t window_end() const { return window_start_ + static_cast<std::int64_t>(window_len_); }
  std::int64_t logical_size() const {
    return dirty() ? std::max(disk_size_, window_start_ + static_cast<std::int64_t>(dirty_hi_))
                   : disk_size_;
  }
  void note_on_disk(std::int64_t end) { disk_size_ = std::max(disk_size_, end); }

  int fd_;
  bool can_read_;
  bool can_write_;
  std::string path_;
  std::int64_t position_ = 0;
  std::int64_t disk_size_;
  std::unique_ptr<std::uint8_t[]> window_;
  std::int64_t window_start_ = 0;
  std::size_t window_len_ = 0;
  std::size_t dirty_lo_ = 0;
  std::size_t dirty_hi_ = 0;
  int pending_error_ = fs_ok;  // given by the next operation
  int first_error_ = fs_ok;    // given by close
  bool stream_ = false;
};

// Reads of a stream: what the host has, up to n bytes; got is 0 at its end.
int read_stream(int fd, std::uint8_t* dst, std::size_t n, std::size_t& got) {
  got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, dst + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return fs_error_from_errno(errno, FsOp::read);
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return fs_ok;
}

int write_stream(int fd, const std::uint8_t* src, std::size_t n, std::size_t& written) {
  written = 0;
  while (written < n) {
    const ssize_t r = ::write(fd, src + written, n - written);
    if (r < 0) {
      if (errno == EINTR) continue;
      return fs_error_from_errno(errno, FsOp::write);
    }
    if (r == 0) return fs_disk_full;
    written += static_cast<std::size_t>(r);
  }
  return fs_ok;
}

int OpenFile::write_back() {
  if (!dirty()) return fs_ok;
  std::size_t written = 0;
  const std::int64_t at = window_start_ + static_cast<std::int64_t>(dirty_lo_);
  const int rc = pwrite_all(fd_, window_.get() + dirty_lo_, dirty_hi_ - dirty_lo_, at, written);
  if (written > 0) note_on_disk(at + static_cast<std::int64_t>(written));
  dirty_lo_ = dirty_hi_ = 0;
  if (rc != fs_ok) {
    window_len_ = 0;  // the window no longer matches the disk
    fail(rc);
  }
  return rc;
}

int OpenFile::read(void* buffer, std::size_t n, std::size_t& got) {
  got = 0;
  if (const int rc = take_pending(); rc != fs_ok) return rc;
  if (!can_read_) return fs_access_denied;
  auto* dst = static_cast<std::uint8_t*>(buffer);
  if (stream_) {
    const int rc = read_stream(fd_, dst, n, got);
    position_ += static_cast<std::int64_t>(got);
    return rc;
  }
  while (got < n) {
    if (window_len_ > 0 && position_ >= window_start_ && position_ < window_end()) {
      const std::size_t offset = static_cast<std::size_t>(position_ - window_start_);
      const std::size_t k = std::min(n - got, window_len_ - offset);
      std::memcpy(dst + got, window_.get() + offset, k);
      got += k;
      position_ += static_cast<std::int64_t>(k);
      continue;
    }
    if (const int rc = write_back(); rc != fs_ok) return rc;
    const std::size_t remaining = n - got;
    std::size_t arrived = 0;
    if (remaining >= kBufferSize) {
      const int rc = pread_all(fd_, dst + got, remaining, position_, arrived);
      got += arrived;
      position_ += static_cast<std::int64_t>(arrived);
      if (arrived > 0) note_on_disk(position_);
      return rc;
    }
    const int rc = pread_all(fd_, window(), kBufferSize, position_, arrived);
    if (rc != fs_ok) {
      window_len_ = 0;
      return rc;
    }
    window_start_ = position_;
    window_len_ = arrived;
    if (arrived == 0) break;  // end of file
    note_on_disk(window_end());
  }
  return fs_ok;
}

int OpenFile::write(const void* buffer, std::size_t n, std::size_t& written) {
  written = 0;
  if (const int rc = take_pending(); rc != fs_ok) return rc;
  if (!can_write_) return fs_access_denied;
  if (n == 0) return fs_ok;
  if (position_ > std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(n)) {
    return fs_disk_full;
  }
  const auto* src = static_cast<const std::uint8_t*>(buffer);
  if (stream_) {
    const int rc = write_stream(fd_, src, n, written);
    position_ += static_cast<std::int64_t>(written);
    if (rc != fs_ok) fail(rc);
    return rc;
  }
  // Inside the window, or continuing it, without a gap.
  if (window_ && position_ >= window_start_ && position_ <= window_end() &&
      static_cast<std::uint64_t>(position_ - window_start_) + n <= kBufferSize) {
    const std::size_t lo = static_cast<std::size_t>(position_ - window_start_);
    const std::size_t hi = lo + n;
    if (dirty() && (hi < dirty_lo_ || lo > dirty_hi_)) {
      if (const int rc = write_back(); rc != fs_ok) return rc;
    }
    if (window_len_ >= lo) {  // still true unless the write-back dropped the window
      std::memcpy(window_.get() + lo, src, n);
      window_len_ = std::max(window_len_, hi);
      if (dirty()) {
        dirty_lo_ = std::min(dirty_lo_, lo);
        dirty_hi_ = std::max(dirty_hi_, hi);
      } else {
        dirty_lo_ = lo;
        dirty_hi_ = hi;
      }
      position_ += static_cast<std::int64_t>(n);
      written = n;
      return fs_ok;
    }
  }
  if (const int rc = write_back(); rc != fs_ok) return rc;
  if (n >= kBufferSize) {
    const std::int64_t at = position_;
    const int rc = pwrite_all(fd_, src, n, at, written);
    position_ += static_cast<std::int64_t>(written);
    if (written > 0) note_on_disk(position_);
    if (window_len_ > 0 && at < window_end() && position_ > window_start_) window_len_ = 0;
    if (rc != fs_ok) fail(rc);
    return rc;
  }
  std::memcpy(window(), src, n);
  window_start_ = position_;
  window_len_ = n;
  dirty_lo_ = 0;
  dirty_hi_ = n;
  position_ += static_cast<std::int64_t>(n);
  written = n;
  return fs_ok;
}

int OpenFile::seek(std::int64_t offset, SeekFrom from, std::int64_t& position) {
  if (const int rc = take_pending(); rc != fs_ok) return rc;
  if (stream_) {
    if (from != SeekFrom::current || offset != 0) return fs_invalid_function;
    position = position_;
    return fs_ok;
  }
  std::int64_t base = 0;
  switch (from) {
    case SeekFrom::begin:
      base = 0;
      break;
    case SeekFrom::current:
      base = position_;
      break;
    case SeekFrom::end:
      base = logical_size();
      break;
    default:
      return fs_invalid_function;
  }
  std::int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return fs_invalid_function;
  position_ = target;
  position = target;
  return fs_ok;
}

int OpenFile::sync() {
  if (const int rc = take_pending(); rc != fs_ok) return rc;
  if (const int rc = write_back(); rc != fs_ok) return rc;
  if (stream_) return fs_ok;
  while (::fsync(fd_) != 0) {
    if (errno == EINTR) continue;
    const int rc = fs_error_from_errno(errno, FsOp::sync);
    fail(rc);
    return rc;
  }
  return fs_ok;
}

int OpenFile::close() {
  const int flushed = write_back();
  int closed = fs_ok;
  if (::close(fd_) != 0 && errno != EINTR) closed = fs_error_from_errno(errno, FsOp::close);
  fd_ = -1;
  if (first_error_ != fs_ok) return first_error_;
  if (flushed != fs_ok) return flushed;
  return closed;
}

class HostFileSystem final : public FileSystem {
 public:
  ~HostFileSystem() override {
    for (auto& f : files_) {
      if (f) (void)f->close();
    }
  }

  int create(std::string_view path, FileHandle& handle) override {
    return open_file(path, O_RDWR | O_CREAT | O_TRUNC, true, true, FsOp::create, handle);
  }

  int open(std::string_view path, OpenMode mode, FileHandle& handle) override {
    switch (mode) {
      case OpenMode::read:
        return open_file(path, O_RDONLY, true, false, FsOp::open, handle);
      case OpenMode::write:
        return open_file(path, O_WRONLY, false, true, FsOp::open, handle);
      case OpenMode::read_write:
        return open_file(path, O_RDWR, true, true, FsOp::open, handle);
    }
    handle = kNoHandle;
    return fs_invalid_access;
  }

  int read(FileHandle handle, void* buffer, std::size_t n, std::size_t& got) override {
    got = 0;
    OpenFile* f = lookup(handle);
    return f ? f->read(buffer, n, got) : fs_invalid_handle;
  }

  int write(FileHandle handle, const void* buffer, std::size_t n, std::size_t& written) override {
    written = 0;
    OpenFile* f = lookup(handle);
    return f ? f->write(buffer, n, written) : fs_invalid_handle;
  }

  int seek(FileHandle handle, std::int64_t offset, SeekFrom from, std::int64_t& position) override {
    OpenFile* f = lookup(handle);
    return f ? f->seek(offset, from, position) : fs_invalid_handle;
  }

  int close(FileHandle handle) override {
    OpenFile* f = lookup(handle);
    if (f == nullptr) return fs_invalid_handle;
    const int rc = f->close();
    files_[static_cast<std::size_t>(handle - kFirstHandle)].reset();
    return rc;
  }

  int remove(std::string_view path) override {
    std::string host;
    if (const int rc = resolve(path, host); rc != fs_ok) return rc;
    flush_path(host);
    struct stat st {};
    if (::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fs_access_denied;
    if (::unlink(host.c_str()) != 0) return fs_error_from_errno(errno, FsOp::remove);
    return fs_ok;
  }

  int rename(std::string_view from, std::string_view to) override {
    std::string host_from;
    std::string host_to;
    if (const int rc = resolve(from, host_from); rc != fs_ok) return rc;
    if (const int rc = resolve(to, host_to); rc != fs_ok) return rc;
    flush_path(host_from);
    flush_path(host_to);
    if (::rename(host_from.c_str(), host_to.c_str()) != 0) {
      return fs_error_from_errno(errno, FsOp::rename);
    }
    for (auto& f : files_) {
      if (f && f->path() == host_from) f->set_path(host_to);
    }
    return fs_ok;
  }

  int get_attributes(std::string_view path, std::uint8_t& attributes) override {
    attributes = 0;
    std::string host;
    if (const int rc = resolve(path, host); rc != fs_ok) return rc;
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0) return fs_error_from_errno(errno, FsOp::open);
    attributes = attributes_of(host, st);
    return fs_ok;
  }

  int find_first(std::string_view pattern, std::uint8_t attributes, FindState& state,
                 FindData& found) override;

  int find_next(FindState& state, FindData& found) override {
    if (state.next >= state.matches.size()) return fs_no_more_files;
    found = state.matches[state.next++];
    return fs_ok;
  }

  int get_current_directory(std::string& directory) override {
    std::string host;
    if (!current_host_directory(host)) return fs_path_not_found;
    directory = host;
    std::replace(directory.begin(), directory.end(), '/', '\\');
    return fs_ok;
  }

  int set_current_directory(std::string_view path) override {
    std::string host;
    if (const int rc = resolve(path, host); rc != fs_ok) return fs_path_not_found;
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fs_path_not_found;
    if (::chdir(host.c_str()) != 0) return fs_error_from_errno(errno, FsOp::open);
    return fs_ok;
  }

  char current_drive() override { return 'C'; }

  void disk_reset() override {
    for (auto& f : files_) {
      if (f) f->flush_deferred();
    }
  }

  LocalDateTime local_now() override { return host_local_now(); }

  std::string last_error_text() override {
    return g_last_errno != 0 ? std::string(std::strerror(g_last_errno)) : std::string();
  }
  void clear_last_error() override { g_last_errno = 0; }

  int resolve(std::string_view path, std::string& host_path) override;
  int identify(std::string_view path, FileIdentity& identity) override;

  int identify_handle(FileHandle handle, FileIdentity& identity) override {
    identity = FileIdentity{};
    OpenFile* f = lookup(handle);
    if (f == nullptr) return fs_invalid_handle;
    struct stat st {};
    if (::fstat(f->fd(), &st) != 0) return fs_error_from_errno(errno, FsOp::open);
    identity.exists = true;
    identity.device = static_cast<std::uint64_t>(st.st_dev);
    identity.inode = static_cast<std::uint64_t>(st.st_ino);
    identity.host_path = f->path();
    return fs_ok;
  }

  int create_new(std::string_view path, unsigned mode, FileHandle& handle) override {
    return open_file(path, O_RDWR | O_CREAT | O_EXCL, true, true, FsOp::create, handle,
                     static_cast<mode_t>(mode & 07777));
  }

  int sync(FileHandle handle) override {
    OpenFile* f = lookup(handle);
    return f ? f->sync() : fs_invalid_handle;
  }

  int sync_directory(std::string_view path) override {
    std::string host;
    if (const int rc = resolve(path, host); rc != fs_ok) return rc;
    drop_last_component(host);
    const int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fs_error_from_errno(errno, FsOp::sync);
    int rc = fs_ok;
    while (::fsync(fd) != 0) {
      if (errno == EINTR) continue;
      // A file system that cannot sync a directory has nothing to sync.
      if (errno != EINVAL) rc = fs_error_from_errno(errno, FsOp::sync);
      break;
    }
    ::close(fd);
    return rc;
  }

  int copy_mode(std::string_view from, std::string_view to, unsigned keep) override {
    std::string host_from;
    std::string host_to;
    if (const int rc = resolve(from, host_from); rc != fs_ok) return rc;
    if (const int rc = resolve(to, host_to); rc != fs_ok) return rc;
    struct stat st {};
    if (::stat(host_from.c_str(), &st) != 0) return fs_error_from_errno(errno, FsOp::open);
    if (::chmod(host_to.c_str(), st.st_mode & keep & 07777) != 0)
      return fs_error_from_errno(errno, FsOp::write);
    return fs_ok;
  }

  int open_stream(std::string_view path, OpenMode mode, FileHandle& handle) override;
  int create_private_temporary(std::string_view directory, std::string& host_path,
                               FileHandle& handle) override;

  int lock_exclusive(FileHandle handle) override {
    OpenFile* f = lookup(handle);
    if (f == nullptr) return fs_invalid_handle;
    while (::flock(f->fd(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) return fs_locked;
      return fs_error_from_errno(errno, FsOp::open);
    }
    return fs_ok;
  }

  int list_directory(std::string_view path, std::vector<std::string>& names) override {
    names.clear();
    std::string host;
    if (const int rc = resolve(path, host); rc != fs_ok) return rc;
    DIR* dir = ::opendir(host.c_str());
    if (dir == nullptr) return errno == ENOENT || errno == ENOTDIR ? fs_path_not_found
                                                                   : fs_error_from_errno(errno, FsOp::open);
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return fs_ok;
  }

  int lock_directory(std::string_view path, int& token) override {
    token = -1;
    std::string host;
    if (const int rc = resolve(path, host); rc != fs_ok) return rc;
    const int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? fs_path_not_found
                                                           : fs_error_from_errno(errno, FsOp::open);
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fs_error_from_errno(err, FsOp::open);
    }
    token = fd;
    return fs_ok;
  }

  void unlock_directory(int token) override {
    if (token >= 0) ::close(token);
  }

  bool names_file_exactly(std::string_view path) override {
    struct stat st {};
    return ::stat(std::string(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  int link(std::string_view existing, std::string_view new_name) override {
    std::string host_from;
    std::string host_to;
    if (const int rc = resolve(existing, host_from); rc != fs_ok) return rc;
    if (const int rc = resolve(new_name, host_to); rc != fs_ok) return rc;
    flush_path(host_from);
    if (::link(host_from.c_str(), host_to.c_str()) != 0)
      return errno == EEXIST ? fs_file_exists : fs_error_from_errno(errno, FsOp::rename);
    return fs_ok;
  }

 private:
  OpenFile* lookup(FileHandle handle) {
    if (handle < kFirstHandle) return nullptr;
    const auto index = static_cast<std::size_t>(handle - kFirstHandle);
    return index < files_.size() ? files_[index].get() : nullptr;
  }

  void flush_path(const std::string& host) {
    for (auto& f : files_) {
      if (f && f->path() == host) f->flush_deferred();
    }
  }

  int open_file(std::string_view path, int flags, bool can_read, bool can_write, FsOp op,
                FileHandle& handle, mode_t mode = 0666);
  // Gives fd (open on a file of size size) a handle.
  int add_file(int fd, bool can_read, bool can_write, std::string host, std::int64_t size,
               FileHandle& handle);

  std::vector<std::unique_ptr<OpenFile>> files_;
};

int HostFileSystem::resolve(std::string_view path, std::string& host_path) {
  DosPath parts;
  if (!parse_dos_path(path, parts)) return fs_file_not_found;
  if (!parts.has_drive && !parts.absolute && parts.components.empty()) return fs_file_not_found;
  std::string current;
  if (parts.absolute) {
    current = "/";
  } else if (!current_host_directory(current)) {
    return fs_path_not_found;
  }
  const std::size_t count = parts.components.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view name = parts.components[i];
    const bool last = i + 1 == count;
    if (name == ".") continue;
    if (name == "..") {
      drop_last_component(current);
      continue;
    }
    std::string candidate = join_path(current, name);
    struct stat st {};
    bool exists = ::stat(candidate.c_str(), &st) == 0;
    if (!exists) {
      if (errno == ENOTDIR) return fs_path_not_found;
      const std::string other = find_ignoring_case(current, name);
      if (!other.empty()) {
        candidate = join_path(current, other);
        exists = ::stat(candidate.c_str(), &st) == 0;
      } else if (!last) {
        return fs_path_not_found;
      }
    }
    // Every component before the last must be a directory.
    if (!last && (!exists || !S_ISDIR(st.st_mode))) return fs_path_not_found;
    current = std::move(candidate);
  }
  host_path = std::move(current);
  return fs_ok;
}

// The host path with every link resolved; empty when the host cannot say.
std::string real_host_path(const std::string& host) {
  char* real = ::realpath(host.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string out(real);
  std::free(real);
  return out;
}

// A missing file, or a link that leads to one: the links of the last
// component are followed by hand (realpath refuses a dangling one), so that
// a dangling link and the name it leads to are the same file to be.
int HostFileSystem::identify(std::string_view path, FileIdentity& identity) {
  identity = FileIdentity{};
  std::string host;
  if (const int rc = resolve(path, host); rc != fs_ok) return rc;
  struct stat st {};
  if (::stat(host.c_str(), &st) == 0) {
    identity.exists = true;
    identity.device = static_cast<std::uint64_t>(st.st_dev);
    identity.inode = static_cast<std::uint64_t>(st.st_ino);
    identity.host_path = real_host_path(host);
    if (identity.host_path.empty()) identity.host_path = host;
    return fs_ok;
  }
  if (errno != ENOENT) return fs_error_from_errno(errno, FsOp::open);
  constexpr int kMaxLinks = 40;  // as the host gives up on a loop
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    struct stat link {};
    if (::lstat(host.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(host.c_str(), target.data(), target.size());
    if (n <= 0) break;
    target.resize(static_cast<std::size_t>(n));
    if (target.front() == '/') {
      host = target;
    } else {
      drop_last_component(host);
      host = join_path(host, target);
    }
  }
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  const std::size_t slash = host.rfind('/');
  const std::string name = host.substr(slash + 1);
  drop_last_component(host);
  struct stat dir {};
  if (name.empty() || ::stat(host.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode))
    return fs_path_not_found;
  const std::string real_dir = real_host_path(host);
  if (real_dir.empty()) return fs_path_not_found;
  identity.device = static_cast<std::uint64_t>(dir.st_dev);
  identity.inode = static_cast<std::uint64_t>(dir.st_ino);
  identity.host_path = join_path(real_dir, name);
  return fs_ok;
}

int HostFileSystem::open_file(std::string_view path, int flags, bool can_read, bool can_write,
                              FsOp op, FileHandle& handle, mode_t mode) {
  handle = kNoHandle;
  std::string host;
  if (const int rc = resolve(path, host); rc != fs_ok) {
    return (op == FsOp::create && rc == fs_file_not_found) ? fs_path_not_found : rc;
  }
  std::size_t slot = 0;
  while (slot < files_.size() && files_[slot]) ++slot;
  if (slot >= kMaxHandles) return fs_too_many_open;
  flush_path(host);
  // O_NONBLOCK keeps a FIFO from blocking the open; only regular files are accepted.
  const int fd = ::open(host.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) return fs_error_from_errno(errno, op);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fs_access_denied;
  }
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return add_file(fd, can_read, can_write, std::move(host), static_cast<std::int64_t>(st.st_size),
                  handle);
}

int HostFileSystem::add_file(int fd, bool can_read, bool can_write, std::string host,
                             std::int64_t size, FileHandle& handle) {
  handle = kNoHandle;
  std::size_t slot = 0;
  while (slot < files_.size() && files_[slot]) ++slot;
  if (slot >= kMaxHandles) {
    ::close(fd);
    return fs_too_many_open;
  }
  auto file = std::make_unique<OpenFile>(fd, can_read, can_write, std::move(host), size);
  if (slot == files_.size()) {
    files_.push_back(std::move(file));
  } else {
    files_[slot] = std::move(file);
  }
  handle = kFirstHandle + static_cast<FileHandle>(slot);
  return fs_ok;
}

int HostFileSystem::open_stream(std::string_view path, OpenMode mode, FileHandle& handle) {
  handle = kNoHandle;
  if (mode == OpenMode::read_write) return fs_access_denied;
  const bool reading = mode == OpenMode::read;
  int fd = -1;
  std::string host;
  if (path.empty()) {
    // A copy of the standard stream, so that closing the handle keeps it.
    fd = ::fcntl(reading ? STDIN_FILENO : STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return fs_error_from_errno(errno, FsOp::open);
    host = reading ? "/dev/stdin" : "/dev/stdout";
  } else {
    if (const int rc = resolve(path, host); rc != fs_ok) return rc;
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0) return fs_error_from_errno(errno, FsOp::open);
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return fs_access_denied;
    fd = ::open(host.c_str(), (reading ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
    if (fd < 0) return fs_error_from_errno(errno, FsOp::open);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fs_access_denied;
  }
  if (const int rc = add_file(fd, reading, !reading, std::move(host), 0, handle); rc != fs_ok)
    return rc;
  lookup(handle)->set_stream();
  return fs_ok;
}

int HostFileSystem::create_private_temporary(std::string_view directory, std::string& host_path,
                                             FileHandle& handle) {
  host_path.clear();
  handle = kNoHandle;
  const std::string folder =
      !directory.empty() && directory.front() == '/' ? std::string(directory) : "/tmp";
  if (folder.find('\0') != std::string::npos) return fs_path_not_found;
  std::string name = join_path(folder, "tolx-XXXXXX");
  // mkostemp makes the file with the permission bits 0600 whatever the umask.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fs_error_from_errno(errno, FsOp::create);
  if (const int rc = add_file(fd, true, true, name, 0, handle); rc != fs_ok) {
    ::unlink(name.c_str());
    return rc;
  }
  host_path = std::move(name);
  return fs_ok;
}

int HostFileSystem::find_first(std::string_view pattern, std::uint8_t attributes, FindState& state,
                               FindData& found) {
  state = FindState{};
  // Split into the directory part (up to the last separator, or the drive)
  // and the name pattern.
  std::size_t split = dos_drive_prefix_length(pattern);
  for (std::size_t i = split; i < pattern.size(); ++i) {
    if (is_dos_separator(pattern[i])) split = i + 1;
  }
  const std::string_view dir_part = pattern.substr(0, split);
  const std::string_view name_part = pattern.substr(split);
  std::string dir;
  if (dir_part.empty()) {
    if (pattern.find('\0') != std::string_view::npos) return fs_path_not_found;
    if (!current_host_directory(dir)) return fs_path_not_found;
  } else {
    if (resolve(dir_part, dir) != fs_ok) return fs_path_not_found;
  }
  struct stat dir_st {};
  if (::stat(dir.c_str(), &dir_st) != 0 || !S_ISDIR(dir_st.st_mode)) return fs_path_not_found;
  if (name_part.empty()) return fs_no_more_files;

  const bool want_dirs = (attributes & file_attr::directory) != 0;
  const bool at_root = dir == "/";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return fs_error_from_errno(errno, FsOp::open);
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    const bool dots = name == "." || name == "..";
    if (dots && (at_root || !want_dirs)) continue;
    if (!dos_name_matches(name_part, name)) continue;
    const std::string host = join_path(dir, name);
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0) continue;
    const bool is_dir = S_ISDIR(st.st_mode);
    if (is_dir ? !want_dirs : !S_ISREG(st.st_mode)) continue;
    FindData data;
    data.name = std::string(name);
    data.attributes = attributes_of(host, st);
    data.size = is_dir ? 0 : static_cast<std::uint64_t>(st.st_size);
    state.matches.push_back(std::move(data));
  }
  ::closedir(d);
  // "." and ".." first, then by name without regard to case (byte order breaks ties).
  auto rank = [](const std::string& n) { return n == "." ? 0 : n == ".." ? 1 : 2; };
  std::sort(state.matches.begin(), state.matches.end(), [&](const FindData& a, const FindData& b) {
    const int ra = rank(a.name);
    const int rb = rank(b.name);
    if (ra != rb) return ra < rb;
    const std::size_t n = std::min(a.name.size(), b.name.size());
    for (std::size_t i = 0; i < n; ++i) {
      const char ca = ascii_upper(a.name[i]);
      const char cb = ascii_upper(b.name[i]);
      if (ca != cb) {
        return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb);
      }
    }
    if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
    return a.name < b.name;
  });
  return find_next(state, found);
}

}  // namespace

FileSystem& host_file_system() {
  static HostFileSystem host;
  return host;
}

bool standard_output_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace tolx
