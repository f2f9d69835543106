// Device errors: the failures that DOS raises as critical errors, turned
// into a question to the user.
//
// On DOS a write to a write-protected floppy, a drive or printer that is not
// ready, or a failing device stops the program in its critical-error handler
// until the user answers retry, abort, ignore or fail. The host raises no such
// thing; its file system reports these failures as fs_write_protected,
// fs_not_ready and fs_general_failure. DeviceErrorFileSystem sits over the
// file system and hands each of them to a DeviceErrorHandler (the
// critical-error box of the ui layer) before the caller sees it, so every
// file operation of the program gets the same chance to be retried. A full
// disk is no device error: it stays a short write that the caller reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace tolx {

// The DOS critical error codes (the low byte of the error word).
namespace device_error_code {
inline constexpr int write_protected = 0;
inline constexpr int not_ready = 2;
inline constexpr int crc_error = 4;
inline constexpr int sector_not_found = 8;
inline constexpr int out_of_paper = 9;
inline constexpr int general_failure = 12;
}  // namespace device_error_code

// One device error as the handler sees it.
struct DeviceError {
  int code = device_error_code::general_failure;  // a device_error_code
  bool write = false;                             // the failing access wrote
  bool character_device = false;                  // a device such as PRN, not a disk
  // The failure concerns the disk's allocation table rather than the data of a
  // read or write. The host never reports this, so the file system never sets
  // it; the box still knows its texts.
  bool allocation_table = false;
  char drive = 'C';    // the drive of the name, else the current drive
  std::string device;  // the 8-character, blank-padded name of a character device
  FsOp op = FsOp::read;
};

// What the handler asks for.
enum class DeviceAnswer { ignore, retry, abort, fail };

class DeviceErrorHandler {
 public:
  virtual ~DeviceErrorHandler() = default;
  // Called once for each failed attempt; may be called again for the same
  // operation when the answer was retry and the retry failed too.
  virtual DeviceAnswer on_device_error(const DeviceError& error) = 0;
};

// True for the file-system codes that are device errors: fs_write_protected,
// fs_not_ready and fs_general_failure.
bool is_device_error(int fs_error);
// The DOS critical error code of a device error's file-system code.
// REQUIRES: is_device_error(fs_error).
int device_error_code_of(int fs_error);

// The 8-character device name (upper case, blank-padded) when path names a
// character device, else empty. A path names one when its last component,
// without extension or a trailing colon, is a DOS device name (CON, PRN, AUX,
// NUL, COM1 to COM4, LPT1 to LPT3, CLOCK$), in whatever directory, as DOS
// has it; or when it lies under the host's /dev ("/dev/lp0" gives "LP0").
std::string character_device_name(std::string_view path);

// Forwards every call to target. When a call fails with a device error, the
// handler is asked, and the answer decides:
//   retry  the call is made again (a read or write repeats only the bytes the
//          failed attempt did not move), and asked about again if it fails;
//   fail   the error goes to the caller as it came;
//   abort  the same, and abort_requested() is set from then on;
//   ignore for a character device, the call counts as done: fs_ok, a write as
//          written whole, a read with the bytes that arrived (usually none).
//          Calls that would have to make up a result (create, open, seek,
//          attributes, searches, directories) and every call on a disk treat
//          ignore as fail.
// A close that fails has released its handle all the same, so its retry
// cannot repeat it: close gives its error back after any answer but ignore.
// The drive and device of a handle's errors are those of the name it was
// created or opened with. Accesses that write are create, create_new,
// write, sync, close, remove, rename, copy_mode and an open for writing; a
// write-protected medium always counts as written to. identify counts as
// the open it prepares; identify_handle and lock_exclusive are passed on.
class DeviceErrorFileSystem : public FileSystemWrapper {
 public:
  DeviceErrorFileSystem(FileSystem& target, DeviceErrorHandler& handler)
      : FileSystemWrapper(target), handler_(handler) {}

  // True once any handler answer was abort.
  bool abort_requested() const { return abort_requested_; }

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
  int resolve(std::string_view path, std::string& host_path) override;
  int identify(std::string_view path, FileIdentity& identity) override;
  int create_new(std::string_view path, unsigned mode, FileHandle& handle) override;
  int sync(FileHandle handle) override;
  int sync_directory(std::string_view path) override;
  int copy_mode(std::string_view from, std::string_view to, unsigned keep) override;

 private:
  // Asks the handler about rc when it is a device error. True when the call
  // is to be repeated; else rc becomes what the caller gets.
  bool retry_after(int& rc, std::string_view path, FsOp op, bool write, bool ignorable);
  DeviceError describe(std::string_view path, FsOp op, bool write, int rc);
  const std::string& path_of(FileHandle handle) const;
  void forget(FileHandle handle);

  DeviceErrorHandler& handler_;
  std::vector<std::pair<FileHandle, std::string>> paths_;  // the name of each open handle
  bool abort_requested_ = false;
};

}  // namespace tolx
