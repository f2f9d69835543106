/*
 * Runs file operations on a target in loops that a handler's answers can prolong. An operation
 * calls the target and gives the result code to retry_after, which passes ordinary codes through,
 * describes a device error from the path and operation, asks the handler and says whether to go
 * round again. Calls on a handle bring no path, so create, create_new and open record one in
 * paths_, later calls look it up there, and close drops it.
 */
#include "platform/device_errors.h"

#include <algorithm>
#include <array>

#include "platform/ascii.h"
#include "platform/dos_name.h"

namespace tolx {

namespace {

// DOS reports the critical error of a failed call to the program as extended
// error 19 + code, which is how the file-system codes are numbered.
constexpr int kFirstCriticalError = fs_write_protected;

constexpr std::array<std::string_view, 12> kDosDevices = {
    "CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};

constexpr std::size_t kDeviceNameLength = 8;

// Cuts, upper-cases and pads, so the result always has 8 characters: "lp0" becomes "LP0" and five
// blanks, and a name of ten characters loses its last two.
std::string device_field(std::string_view name) {
  std::string out(name.substr(0, kDeviceNameLength));
  for (char& c : out) c = ascii_upper(c);
  out.resize(kDeviceNameLength, ' ');
  return out;
}

}  // namespace

bool is_device_error(int fs_error) {
  return fs_error == fs_write_protected || fs_error == fs_not_ready ||
         fs_error == fs_general_failure;
}

int device_error_code_of(int fs_error) { return fs_error - kFirstCriticalError; }

// For "C:\work\prn.txt" the drive prefix is skipped, start ends up behind the last separator, name
// is "prn.txt", and the base before the dot gives "PRN" padded with five blanks.
std::string character_device_name(std::string_view path) {
  const std::string_view rest = path.substr(dos_drive_prefix_length(path));
  std::size_t start = 0;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (is_dos_separator(rest[i])) start = i + 1;
  }
  const std::string_view directory = rest.substr(0, start);
  std::string_view name = rest.substr(start);
  if (!name.empty() && name.back() == ':') name.remove_suffix(1);
  if (name.empty()) return {};
  // Only the host's own device directory, as the name is written: "/dev/".
  const bool under_dev = directory.size() >= 5 && is_dos_separator(directory[0]) &&
                         directory.substr(1, 3) == "dev" && is_dos_separator(directory[4]);
  // Host device names are taken whole, without the table and without a cut at a dot. Directories
  // below /dev count too, since only the first five characters of the directory were tested.
  if (under_dev) return device_field(name);
  // A name such as ".x" has an empty base and gives a field of blanks: find_last_not_of returns
  // npos, adding 1 wraps to 0, and the empty view matches no device.
  const std::string base = device_field(name.substr(0, name.find('.')));
  const std::string_view trimmed(base.data(), base.find_last_not_of(' ') + 1);
  if (std::find(kDosDevices.begin(), kDosDevices.end(), trimmed) == kDosDevices.end()) return {};
  return base;
}

DeviceError DeviceErrorFileSystem::describe(std::string_view path, FsOp op, bool write, int rc) {
  DeviceError error;
  error.code = device_error_code_of(rc);
  error.op = op;
  // Overrides a caller that passed false, as open does when the mode is read.
  error.write = write || error.code == device_error_code::write_protected;
  error.device = character_device_name(path);
  error.character_device = !error.device.empty();
  // path[0] is read only after a drive prefix was found, so the empty path from find_next or
  // get_current_directory falls to the current drive.
  error.drive = dos_drive_prefix_length(path) > 0 ? ascii_upper(path[0]) : target_.current_drive();
  return error;
}

// Callers loop while this is true, with no limit on the retries but the handler's answer. rc
// changes only on an accepted ignore. The path is not used after describe has taken what it needs
// from it.
bool DeviceErrorFileSystem::retry_after(int& rc, std::string_view path, FsOp op, bool write,
                                        bool ignorable) {
  if (!is_device_error(rc)) return false;
  const DeviceError error = describe(path, op, write, rc);
  switch (handler_.on_device_error(error)) {
    case DeviceAnswer::retry:
      return true;
    case DeviceAnswer::ignore:
      // Ignore is offered for character devices only; elsewhere it is a fail.
      if (ignorable && error.character_device) rc = fs_ok;
      return false;
    case DeviceAnswer::abort:
      abort_requested_ = true;
      return false;
    case DeviceAnswer::fail:
      return false;
  }
  // Reached only when the handler returns a value outside the enumeration, which then counts as
  // fail.
  return false;
}

// A reference, not a copy: every read, write and seek asks for it.
const std::string& DeviceErrorFileSystem::path_of(FileHandle handle) const {
  // Static, so that the reference returned for an unknown handle stays valid after the call.
  static const std::string kNone;
  for (const auto& [h, path] : paths_) {
    if (h == handle) return path;
  }
  return kNone;
}

// Removing the first match is enough, because an entry is added only after forget has run for its
// handle. A handle without an entry changes nothing.
void DeviceErrorFileSystem::forget(FileHandle handle) {
  auto it = std::find_if(paths_.begin(), paths_.end(),
                         [&](const auto& entry) { return entry.first == handle; });
  if (it != paths_.end()) paths_.erase(it);
}

int DeviceErrorFileSystem::create(std::string_view path, FileHandle& handle) {
  int rc = fs_ok;
  do {
    rc = target_.create(path, handle);
  } while (retry_after(rc, path, FsOp::create, true, false));
  if (rc == fs_ok) {
    // If the target hands out a handle value that still has an entry, the old one must go first:
    // path_of takes the first match and would report the earlier name.
    forget(handle);
    paths_.emplace_back(handle, std::string(path));
  }
  return rc;
}

int DeviceErrorFileSystem::open(std::string_view path, OpenMode mode, FileHandle& handle) {
  int rc = fs_ok;
  do {
    rc = target_.open(path, mode, handle);
  } while (retry_after(rc, path, FsOp::open, mode != OpenMode::read, false));
  if (rc == fs_ok) {
    forget(handle);
    // The entry owns a copy, since the view need not outlive this call.
    paths_.emplace_back(handle, std::string(path));
  }
  return rc;
}

int DeviceErrorFileSystem::create_new(std::string_view path, unsigned mode, FileHandle& handle) {
  int rc = fs_ok;
  do {
    rc = target_.create_new(path, mode, handle);
  } while (retry_after(rc, path, FsOp::create, true, false));
  if (rc == fs_ok) {
    forget(handle);
    paths_.emplace_back(handle, std::string(path));
  }
  return rc;
}

int DeviceErrorFileSystem::read(FileHandle handle, void* buffer, std::size_t n, std::size_t& got) {
  auto* dst = static_cast<std::uint8_t*>(buffer);
  got = 0;
  for (;;) {
    std::size_t part = 0;
    // With n = 100 and a first attempt that fails after 40 bytes, a retry asks for 60 bytes at dst
    // + 40, and got adds up across the attempts.
    int rc = target_.read(handle, dst + got, n - got, part);
    got += part;
    if (!retry_after(rc, path_of(handle), FsOp::read, false, true)) return rc;
  }
}

int DeviceErrorFileSystem::write(FileHandle handle, const void* buffer, std::size_t n,
                                 std::size_t& written) {
  const auto* src = static_cast<const std::uint8_t*>(buffer);
  written = 0;
  for (;;) {
    std::size_t part = 0;
    int rc = target_.write(handle, src + written, n - written, part);
    // Counted before the handler is asked, so that a retry goes on behind the bytes already taken
    // instead of writing them twice.
    written += part;
    if (!retry_after(rc, path_of(handle), FsOp::write, true, true)) {
      if (rc == fs_ok) written = n;  // done, or ignored: the caller sees it all written
      return rc;
    }
  }
}

int DeviceErrorFileSystem::seek(FileHandle handle, std::int64_t offset, SeekFrom from,
                                std::int64_t& position) {
  int rc = fs_ok;
  do {
    rc = target_.seek(handle, offset, from, position);
  } while (retry_after(rc, path_of(handle), FsOp::seek, false, false));
  return rc;
}

int DeviceErrorFileSystem::close(FileHandle handle) {
  // Must be a copy: path_of returns a reference into paths_, and forget erases that entry before
  // retry_after needs the name.
  const std::string path = path_of(handle);
  int rc = target_.close(handle);
  forget(handle);
  // The handle is gone whatever the outcome: a retry has nothing to repeat.
  (void)retry_after(rc, path, FsOp::close, true, true);
  return rc;
}

// Ignore is not accepted here, so a failed flush is never passed to the caller as done.
int DeviceErrorFileSystem::sync(FileHandle handle) {
  int rc = fs_ok;
  do {
    rc = target_.sync(handle);
  } while (retry_after(rc, path_of(handle), FsOp::sync, true, false));
  return rc;
}

int DeviceErrorFileSystem::sync_directory(std::string_view path) {
  int rc = fs_ok;
  do {
    rc = target_.sync_directory(path);
  } while (retry_after(rc, path, FsOp::sync, true, false));
  return rc;
}

// Errors are reported against the name in to, the file whose mode is being set.
int DeviceErrorFileSystem::copy_mode(std::string_view from, std::string_view to, unsigned keep) {
  int rc = fs_ok;
  do {
    rc = target_.copy_mode(from, to, keep);
  } while (retry_after(rc, to, FsOp::write, true, false));
  return rc;
}

int DeviceErrorFileSystem::remove(std::string_view path) {
  int rc = fs_ok;
  do {
    rc = target_.remove(path);
  } while (retry_after(rc, path, FsOp::remove, true, true));
  return rc;
}

int DeviceErrorFileSystem::rename(std::string_view from, std::string_view to) {
  int rc = fs_ok;
  do {
    rc = target_.rename(from, to);
  } while (retry_after(rc, from, FsOp::rename, true, true));
  return rc;
}

// Looking names up reads the directory: these count as reads of the medium,
// reported as the open they prepare.
int DeviceErrorFileSystem::get_attributes(std::string_view path, std::uint8_t& attributes) {
  int rc = fs_ok;
  do {
    rc = target_.get_attributes(path, attributes);
  } while (retry_after(rc, path, FsOp::open, false, false));
  return rc;
}

int DeviceErrorFileSystem::find_first(std::string_view pattern, std::uint8_t attributes,
                                      FindState& state, FindData& found) {
  int rc = fs_ok;
  do {
    rc = target_.find_first(pattern, attributes, state, found);
  } while (retry_after(rc, pattern, FsOp::open, false, false));
  return rc;
}

// A retry passes the same state to the target again.
int DeviceErrorFileSystem::find_next(FindState& state, FindData& found) {
  int rc = fs_ok;
  do {
    rc = target_.find_next(state, found);
  } while (retry_after(rc, {}, FsOp::open, false, false));
  return rc;
}

int DeviceErrorFileSystem::get_current_directory(std::string& directory) {
  int rc = fs_ok;
  do {
    rc = target_.get_current_directory(directory);
  } while (retry_after(rc, {}, FsOp::open, false, false));
  return rc;
}

int DeviceErrorFileSystem::set_current_directory(std::string_view path) {
  int rc = fs_ok;
  do {
    rc = target_.set_current_directory(path);
  } while (retry_after(rc, path, FsOp::open, false, false));
  return rc;
}

int DeviceErrorFileSystem::identify(std::string_view path, FileIdentity& identity) {
  int rc = fs_ok;
  do {
    rc = target_.identify(path, identity);
  } while (retry_after(rc, path, FsOp::open, false, false));
  return rc;
}

int DeviceErrorFileSystem::resolve(std::string_view path, std::string& host_path) {
  int rc = fs_ok;
  do {
    rc = target_.resolve(path, host_path);
  } while (retry_after(rc, path, FsOp::open, false, false));
  return rc;
}

}  // namespace tolx
