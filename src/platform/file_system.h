// File services: the program's only way to the host's files.
//
// Every operation returns 0 on success or one of the small error codes below;
// none throws and none prints. Names are DOS names: "\" and "/" both separate
// components, a leading separator is the root of the host file system, a drive
// prefix such as "C:" is accepted and ignored (the host has one drive, C), and
// existing files and directories are found case-insensitively, component by
// component, so "CUST.DBF" opens cust.dbf. A new file takes the name exactly as
// the caller formed it. "." and ".." have their usual meaning. Where several
// entries differ only in case, the exact spelling wins, else the first in byte
// order. A missing directory on the way gives fs_path_not_found.
//
// Handles are small non-negative integers (the first is 5, as DOS numbers
// them); -1 is "no handle". Only regular files open; a directory or a device
// gives fs_access_denied. Reads and writes are buffered inside the file system
// (one 64 KiB window per handle), so callers that move record by record do not
// pay a system call per record; seek only moves the logical position. Buffered
// data reaches the disk when the handle reads or writes elsewhere, at close,
// at disk_reset, and when the same file is created, opened, removed or
// renamed. A write-back that fails is reported by the next read, write or seek
// on that handle and again by close, so a caller that checks close sees every
// lost write. Handles do not see data another handle has not yet written back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace tolx {

using FileHandle = int;
inline constexpr FileHandle kNoHandle = -1;

// Error codes, numbered as DOS numbers them where DOS has one.
enum FsError : int {
  fs_ok = 0,
  fs_invalid_function = 1,
  fs_file_not_found = 2,
  fs_path_not_found = 3,
  fs_too_many_open = 4,
  fs_access_denied = 5,
  fs_invalid_handle = 6,
  fs_invalid_access = 12,
  fs_no_more_files = 18,
  fs_write_protected = 19,  // the medium cannot be written (a read-only mount)
  fs_not_ready = 21,        // the device or medium is not there
  fs_write_fault = 29,
  fs_read_fault = 30,
  fs_general_failure = 31,  // the device failed (an input/output error)
  fs_locked = 33,           // another program holds a lock (DOS's lock violation)
  fs_disk_full = 39,
  fs_file_exists = 80,
};

enum class OpenMode : int { read = 0, write = 1, read_write = 2 };
enum class SeekFrom : int { begin = 0, current = 1, end = 2 };

// DOS file attribute bits.
namespace file_attr {
inline constexpr std::uint8_t read_only = 0x01;
inline constexpr std::uint8_t hidden = 0x02;
inline constexpr std::uint8_t system = 0x04;
inline constexpr std::uint8_t volume = 0x08;
inline constexpr std::uint8_t directory = 0x10;
inline constexpr std::uint8_t archive = 0x20;
// Not a file but a stream: a FIFO, a terminal or another device. It is read
// or written from start to end, and never replaced.
inline constexpr std::uint8_t device = 0x40;
inline constexpr std::uint8_t normal = 0x00;
}  // namespace file_attr

// One directory entry as find-first / find-next report it.
struct FindData {
  std::string name;  // the host name of the entry (no directory part)
  std::uint8_t attributes = 0;
  std::uint64_t size = 0;
};

// The state of one directory search; opaque to callers.
struct FindState {
  std::vector<FindData> matches;
  std::size_t next = 0;
};

// The operations that fault plans and device errors name.
// sync covers sync() and sync_directory().
enum class FsOp : int { create, open, read, write, seek, close, remove, rename, sync, count_ };

// What makes a file the file it is on the host, so that two names (a link
// and its target, two hard links, names through a linked directory, names
// that differ in case) can be told to be the same file.
struct FileIdentity {
  bool exists = false;       // the name names an existing file or directory
  std::uint64_t device = 0;  // of the file; of its directory when it does not exist
  std::uint64_t inode = 0;
  // The absolute host path with every link resolved: of the file, or of the
  // directory it would be created in followed by the name it would get.
  std::string host_path;
};

// Permission bits for create_new: what a file gets before the umask.
inline constexpr unsigned kDefaultFileMode = 0666;
inline constexpr unsigned kPrivateFileMode = 0600;

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Creates (truncating an existing file) and opens for read-write. A missing
  // directory gives fs_path_not_found. handle is kNoHandle on failure.
  virtual int create(std::string_view path, FileHandle& handle) = 0;
  // Opens an existing file: fs_file_not_found, fs_path_not_found,
  // fs_access_denied, fs_too_many_open. handle is kNoHandle on failure.
  virtual int open(std::string_view path, OpenMode mode, FileHandle& handle) = 0;
  // Reads up to n bytes; got < n only at end of file. got is 0 at end of file.
  // fs_access_denied on a handle opened for writing only.
  virtual int read(FileHandle handle, void* buffer, std::size_t n, std::size_t& got) = 0;
  // Writes n bytes; a short write (written < n) is reported as fs_disk_full.
  // A buffered write reports written = n; its failure comes later (above).
  // Writing past the end leaves a gap that reads as zero bytes. fs_access_denied
  // on a handle opened for reading only. Writing 0 bytes changes nothing.
  virtual int write(FileHandle handle, const void* buffer, std::size_t n, std::size_t& written) = 0;
  // Sets the position (64-bit; beyond the end is allowed) and returns it.
  // A position before the start gives fs_invalid_function and changes nothing.
  virtual int seek(FileHandle handle, std::int64_t offset, SeekFrom from,
                   std::int64_t& position) = 0;
  // Flushes buffered data and closes. A failed flush is reported, the handle is
  // released all the same.
  virtual int close(FileHandle handle) = 0;
  // Deletes a file; a directory gives fs_access_denied.
  virtual int remove(std::string_view path) = 0;
  // Renames, replacing an existing target in one step.
  virtual int rename(std::string_view from, std::string_view to) = 0;
  // file_attr::directory for a directory, file_attr::read_only for what the
  // program may not write; fs_file_not_found / fs_path_not_found.
  virtual int get_attributes(std::string_view path, std::uint8_t& attributes) = 0;
  // Searches the directory part of pattern for entries whose name matches the
  // name part with DOS wildcards ("*", "?"; name and extension matched
  // separately, see dos_name_matches in platform/dos_name.h). Directories are
  // reported only when attributes includes file_attr::directory; a search for
  // directories in a directory other than the root also reports "." and ".."
  // (when the pattern matches them). Only regular files and directories are
  // reported, "." and ".." first, then in name order without regard to case.
  // fs_path_not_found when the directory part names no directory;
  // fs_no_more_files when nothing (more) matches (also for an empty name part).
  virtual int find_first(std::string_view pattern, std::uint8_t attributes, FindState& state,
                         FindData& found) = 0;
  virtual int find_next(FindState& state, FindData& found) = 0;
  // The current directory as a DOS path without drive, e.g. "\DATA\2024" or "\".
  virtual int get_current_directory(std::string& directory) = 0;
  // fs_path_not_found unless path names a directory.
  virtual int set_current_directory(std::string_view path) = 0;
  virtual char current_drive() = 0;  // always 'C'
  // Flushes every buffer to the host; failures go to the handles (above).
  virtual void disk_reset() = 0;
  virtual LocalDateTime local_now() = 0;
  // The absolute host path that a DOS name resolves to (existing components
  // matched case-insensitively, a missing last component kept as given). Two
  // names name the same file when their resolved paths are equal.
  // fs_path_not_found for a missing directory, fs_file_not_found for an empty
  // name.
  virtual int resolve(std::string_view path, std::string& host_path) = 0;
  // The host's own words for the last failure it reported since
  // clear_last_error() ("No space left on device"); empty when it gave none.
  virtual std::string last_error_text() { return {}; }
  virtual void clear_last_error() {}

  // The identity of the file a name names, links followed (see
  // FileIdentity). A missing file is no failure: exists is false and the
  // identity is its directory's. fs_path_not_found when a directory on the
  // way is missing, fs_file_not_found for an empty name.
  virtual int identify(std::string_view path, FileIdentity& identity) = 0;
  // The identity of the file an open handle reads and writes; host_path is
  // the name it was opened (or last renamed) under. fs_invalid_handle.
  virtual int identify_handle(FileHandle handle, FileIdentity& identity) = 0;
  // Creates a file that must not exist yet, for read-write, with the
  // permission bits mode less the umask: fs_file_exists when the name is
  // taken (by anything, a dangling link included), fs_path_not_found for a
  // missing directory. handle is kNoHandle on failure.
  virtual int create_new(std::string_view path, unsigned mode, FileHandle& handle) = 0;
  // Writes the handle's buffered data back and has the host put the file's
  // data on the medium before it returns.
  virtual int sync(FileHandle handle) = 0;
  // Has the host put the directory that holds path (the entry, not the
  // file) on the medium, so that a rename in it survives a crash.
  virtual int sync_directory(std::string_view path) = 0;
  // Gives the file to the permission bits of the file from, less those not
  // in keep. fs_file_not_found when either is missing.
  virtual int copy_mode(std::string_view from, std::string_view to, unsigned keep) = 0;
  // Takes an exclusive advisory lock on the open file without waiting:
  // fs_locked when another open of it (in this or another process) holds
  // one. The lock goes with the handle's close.
  virtual int lock_exclusive(FileHandle handle) = 0;
  // The names of the entries of the directory path names ("." and ".."
  // left out), in no particular order. fs_path_not_found when it is none.
  virtual int list_directory(std::string_view path, std::vector<std::string>& names) {
    (void)path;
    names.clear();
    return fs_invalid_function;
  }
  // Waits for an exclusive advisory lock on the directory path names and
  // takes it; token then holds it until unlock_directory(token). Short
  // steps (a look at the directory, then a file made in it) hold it, so
  // that two programs take those steps one after the other.
  virtual int lock_directory(std::string_view path, int& token) {
    (void)path;
    token = -1;
    return fs_invalid_function;
  }
  virtual void unlock_directory(int token) { (void)token; }
  // True when path, a host path (relative to the current directory or
  // absolute), names a regular file under exactly that spelling: no
  // directory is searched for another case.
  virtual bool names_file_exactly(std::string_view path);
  // Gives the existing file a second name in the same file system (a hard
  // link): fs_file_exists when the name is taken.
  virtual int link(std::string_view existing, std::string_view new_name) {
    (void)existing;
    (void)new_name;
    return fs_invalid_function;
  }

  // Streams (the standard input and output, FIFOs and devices): read or
  // written in order from start to end. Opens the standard input (mode
  // read) or the standard output (mode write) when path is empty, else the
  // FIFO or device path names (waiting, as the host does, until a FIFO has
  // its other end): fs_access_denied for a regular file or a directory, or
  // for mode read_write. The handle reads and writes straight through to
  // the host; seek gives fs_invalid_function but for asking the position
  // (offset 0 from current); sync does nothing. Closing the handle of a
  // standard stream leaves the stream itself open.
  virtual int open_stream(std::string_view path, OpenMode mode, FileHandle& handle);
  // Creates an empty file that only its owner may read or write, under a
  // new name in directory (an absolute host path; "/tmp" when empty or
  // relative), opened for read-write. host_path is its absolute host path.
  virtual int create_private_temporary(std::string_view directory, std::string& host_path,
                                       FileHandle& handle);
};

// The host's file system. Every part is handed the file system it works
// on; main hands this one on.
FileSystem& host_file_system();

// Convenience over a file system.
// exists and is not a directory
bool file_exists(FileSystem& files, std::string_view path);
// exists and is a directory
bool directory_exists(FileSystem& files, std::string_view path);
// exists and is a stream (file_attr::device: a FIFO or a device)
bool stream_exists(FileSystem& files, std::string_view path);
// Both resolved and compared; false when either cannot be resolved.
bool same_file_name(FileSystem& files, std::string_view a, std::string_view b);
// True when both names name one file: both exist and are the same file
// (through links, hard links, linked directories or case), or neither
// exists and they would be made in one directory under names that differ
// at most in case (the second then finds the first). False when either
// cannot be identified.
bool same_file(FileSystem& files, std::string_view a, std::string_view b);

// Forwards every call; tests derive from it and override what they need.
class FileSystemWrapper : public FileSystem {
 public:
  explicit FileSystemWrapper(FileSystem& target) : target_(target) {}
  int create(std::string_view path, FileHandle& handle) override;
  int open(std::string_view path, OpenMode mode, FileHandle& handle) override;
  int read(FileHandle handle, void* buffer, std::size_t n, std::size_t& got) override;
  int write(FileHandle handle, const void* buffer, std::size_t n, std::size_t& written) override;
  int seek(FileHandle handle, std::int64_t offset, SeekFrom from, std::int64_t& position) override;
  int close(FileHandle handle) override;
  int remove(std::string_view path) override;
  int rename(std::string_view from, std::string_view to) override;
  int get_attributes(std::string_view path, std::uint8_t& attributes) override;
  int find_first(std::string_view pattern, std::uint8_t attributes, FindState& state,
                 FindData& found) override;
  int find_next(FindState& state, FindData& found) override;
  int get_current_directory(std::string& directory) override;
  int set_current_directory(std::string_view path) override;
  char current_drive() override;
  void disk_reset() override;
  LocalDateTime local_now() override;
  int resolve(std::string_view path, std::string& host_path) override;
  std::string last_error_text() override { return target_.last_error_text(); }
  void clear_last_error() override { target_.clear_last_error(); }
  int identify(std::string_view path, FileIdentity& identity) override;
  int identify_handle(FileHandle handle, FileIdentity& identity) override;
  int create_new(std::string_view path, unsigned mode, FileHandle& handle) override;
  int sync(FileHandle handle) override;
  int sync_directory(std::string_view path) override;
  int copy_mode(std::string_view from, std::string_view to, unsigned keep) override;
  int lock_exclusive(FileHandle handle) override;
  int list_directory(std::string_view path, std::vector<std::string>& names) override;
  int lock_directory(std::string_view path, int& token) override;
  void unlock_directory(int token) override;
  int link(std::string_view existing, std::string_view new_name) override;
  bool names_file_exactly(std::string_view path) override;
  int open_stream(std::string_view path, OpenMode mode, FileHandle& handle) override;
  int create_private_temporary(std::string_view directory, std::string& host_path,
                               FileHandle& handle) override;

 protected:
  FileSystem& target_;
};

// Reports one fixed local time and forwards everything else to target: for
// files whose bytes must not depend on when they were written (tests, the
// sample files).
class FixedClockFileSystem : public FileSystemWrapper {
 public:
  FixedClockFileSystem(FileSystem& target, const LocalDateTime& now)
      : FileSystemWrapper(target), now_(now) {}
  LocalDateTime local_now() override { return now_; }

 private:
  LocalDateTime now_;
};

}  // namespace tolx
