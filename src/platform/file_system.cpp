// The helpers over a file system and the forwarding wrapper.
#include "platform/file_system.h"

#include "platform/ascii.h"

namespace tolx {

// A failed attribute lookup of whatever kind gives false, so false does not prove that the name is
// free. Anything without the directory bit counts as a file here, devices included.
bool file_exists(FileSystem& files, std::string_view path) {
  std::uint8_t attr = 0;
  return files.get_attributes(path, attr) == fs_ok && (attr & file_attr::directory) == 0;
}

bool directory_exists(FileSystem& files, std::string_view path) {
  std::uint8_t attr = 0;
  return files.get_attributes(path, attr) == fs_ok && (attr & file_attr::directory) != 0;
}

// Looks at the device bit alone, so an ordinary file gives false.
bool stream_exists(FileSystem& files, std::string_view path) {
  std::uint8_t attr = 0;
  return files.get_attributes(path, attr) == fs_ok && (attr & file_attr::device) != 0;
}

// The default for a file system that offers no streams. The handle is overwritten as well, so that
// a caller cannot go on with a stale one after the refusal.
int FileSystem::open_stream(std::string_view, OpenMode, FileHandle& handle) {
  handle = kNoHandle;
  return fs_invalid_function;
}

// Refuses in the same way, clearing both outputs so that no earlier name or handle survives the
// call.
int FileSystem::create_private_temporary(std::string_view, std::string& host_path,
                                         FileHandle& handle) {
  host_path.clear();
  handle = kNoHandle;
  return fs_invalid_function;
}

// Compares the resolved host names as text, byte for byte. Two hard links to one file therefore
// count as different here, while same_file sees them as one. A name that cannot be resolved equals
// nothing, not even itself.
bool same_file_name(FileSystem& files, std::string_view a, std::string_view b) {
  std::string host_a;
  std::string host_b;
  if (files.resolve(a, host_a) != fs_ok || files.resolve(b, host_b) != fs_ok) return false;
  return host_a == host_b;
}

// Decides in three steps: two existing files by identity, one existing and one missing as
// different, two missing ones by name. "/w/Out.txt" and "/w/OUT.TXT", both missing, share the
// slash at index 2 and the directory "/w", and the rest agrees without regard to case, so they are
// the same file.
bool same_file(FileSystem& files, std::string_view a, std::string_view b) {
  FileIdentity first;
  FileIdentity second;
  if (files.identify(a, first) != fs_ok || files.identify(b, second) != fs_ok) return false;
  // Inode numbers are unique only within one device, so both values have to agree.
  if (first.exists && second.exists)
    return first.device == second.device && first.inode == second.inode;
  // A name that exists is never the same file as one that does not. Two
  // missing names are when they lie in one directory and their names differ
  // at most in case: once the first is made, the second finds it.
  if (first.exists || second.exists) return false;
  // Both last slashes must stand at the same index, which lets the next comparison use one length
  // for both directories.
  const std::size_t slash = first.host_path.rfind('/');
  if (slash == std::string::npos || slash != second.host_path.rfind('/')) return false;
  // The directory part is compared exactly: "/w/a" and "/W/a" are different files even though
  // their last components agree.
  if (first.host_path.compare(0, slash, second.host_path, 0, slash) != 0) return false;
  for (std::size_t i = slash; i < first.host_path.size(); ++i) {
    // The length test comes first, so that a shorter second name is never indexed past its end.
    if (i >= second.host_path.size() ||
        ascii_upper(first.host_path[i]) != ascii_upper(second.host_path[i]))
      return false;
  }
  // The loop runs over the first name only. This catches a longer second one, such as "/w/ab"
  // against "/w/a".
  return first.host_path.size() == second.host_path.size();
}

// ---- FileSystemWrapper ----

int FileSystemWrapper::create(std::string_view path, FileHandle& handle) {
  // The wrapper methods hand arguments and results through unchanged, so a derived class overrides
  // just the calls it wants to alter and the others still reach the target.
  return target_.create(path, handle);
}
int FileSystemWrapper::open(std::string_view path, OpenMode mode, FileHandle& handle) {
  return target_.open(path, mode, handle);
}
int FileSystemWrapper::read(FileHandle handle, void* buffer, std::size_t n, std::size_t& got) {
  return target_.read(handle, buffer, n, got);
}
int FileSystemWrapper::write(FileHandle handle, const void* buffer, std::size_t n,
                             std::size_t& written) {
  return target_.write(handle, buffer, n, written);
}
int FileSystemWrapper::seek(FileHandle handle, std::int64_t offset, SeekFrom from,
                            std::int64_t& position) {
  return target_.seek(handle, offset, from, position);
}
int FileSystemWrapper::close(FileHandle handle) { return target_.close(handle); }
int FileSystemWrapper::remove(std::string_view path) { return target_.remove(path); }
int FileSystemWrapper::rename(std::string_view from, std::string_view to) {
  return target_.rename(from, to);
}
int FileSystemWrapper::get_attributes(std::string_view path, std::uint8_t& attributes) {
  return target_.get_attributes(path, attributes);
}
int FileSystemWrapper::find_first(std::string_view pattern, std::uint8_t attributes,
                                  FindState& state, FindData& found) {
  return target_.find_first(pattern, attributes, state, found);
}
int FileSystemWrapper::find_next(FindState& state, FindData& found) {
  return target_.find_next(state, found);
}
int FileSystemWrapper::get_current_directory(std::string& directory) {
  return target_.get_current_directory(directory);
}
int FileSystemWrapper::set_current_directory(std::string_view path) {
  return target_.set_current_directory(path);
}
char FileSystemWrapper::current_drive() { return target_.current_drive(); }
void FileSystemWrapper::disk_reset() { target_.disk_reset(); }
LocalDateTime FileSystemWrapper::local_now() { return target_.local_now(); }
int FileSystemWrapper::resolve(std::string_view path, std::string& host_path) {
  return target_.resolve(path, host_path);
}
int FileSystemWrapper::identify(std::string_view path, FileIdentity& identity) {
  return target_.identify(path, identity);
}
int FileSystemWrapper::identify_handle(FileHandle handle, FileIdentity& identity) {
  return target_.identify_handle(handle, identity);
}
int FileSystemWrapper::create_new(std::string_view path, unsigned mode, FileHandle& handle) {
  return target_.create_new(path, mode, handle);
}
int FileSystemWrapper::sync(FileHandle handle) { return target_.sync(handle); }
int FileSystemWrapper::sync_directory(std::string_view path) {
  return target_.sync_directory(path);
}
int FileSystemWrapper::copy_mode(std::string_view from, std::string_view to, unsigned keep) {
  return target_.copy_mode(from, to, keep);
}
int FileSystemWrapper::lock_exclusive(FileHandle handle) { return target_.lock_exclusive(handle); }
int FileSystemWrapper::list_directory(std::string_view path, std::vector<std::string>& names) {
  return target_.list_directory(path, names);
}
// The token is filled in by the target and means something only to it; unlock_directory must be
// given the same value back.
int FileSystemWrapper::lock_directory(std::string_view path, int& token) {
  return target_.lock_directory(path, token);
}
void FileSystemWrapper::unlock_directory(int token) { target_.unlock_directory(token); }
// The base version is no stricter than get_attributes: whatever spelling that call accepts for a
// file counts as exact.
bool FileSystem::names_file_exactly(std::string_view path) { return file_exists(*this, path); }
// Forwarded rather than inherited, since the base version would bypass a stricter rule that the
// target may have.
bool FileSystemWrapper::names_file_exactly(std::string_view path) {
  return target_.names_file_exactly(path);
}
int FileSystemWrapper::link(std::string_view existing, std::string_view new_name) {
  return target_.link(existing, new_name);
}
// Without this override the wrapper would inherit the refusal of the base class and hide the
// streams of a target that has them. The same holds for create_private_temporary.
int FileSystemWrapper::open_stream(std::string_view path, OpenMode mode, FileHandle& handle) {
  return target_.open_stream(path, mode, handle);
}
int FileSystemWrapper::create_private_temporary(std::string_view directory, std::string& host_path,
                                                FileHandle& handle) {
  return target_.create_private_temporary(directory, host_path, handle);
}

}  // namespace tolx
