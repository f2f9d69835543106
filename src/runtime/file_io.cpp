// Whole reads and writes over a file system.
#include "runtime/file_io.h"

namespace tolx {

bool read_exact(FileSystem& files, FileHandle handle, void* buffer, std::size_t n) {
  std::size_t got = 0;
  // A successful read that stops early, say 3 of 8 bytes, fails on the count.
  return files.read(handle, buffer, n, got) == fs_ok && got == n;
}

bool write_exact(FileSystem& files, FileHandle handle, const void* buffer, std::size_t n) {
  std::size_t written = 0;
  return files.write(handle, buffer, n, written) == fs_ok && written == n;
}

bool seek_to(FileSystem& files, FileHandle handle, std::uint64_t offset) {
  // Filled by the seek but not looked at; only the return code decides.
  std::int64_t position = 0;
  return files.seek(handle, static_cast<std::int64_t>(offset), SeekFrom::begin, position) == fs_ok;
}

bool read_at(FileSystem& files, FileHandle handle, std::uint64_t offset, void* buffer,
             std::size_t n) {
  // The handle's position is not put back, so a following read_exact goes on from where this one
  // ended.
  return seek_to(files, handle, offset) && read_exact(files, handle, buffer, n);
}

bool write_at(FileSystem& files, FileHandle handle, std::uint64_t offset, const void* buffer,
              std::size_t n) {
  // On false, part of the data may already be written; nothing is undone here.
  return seek_to(files, handle, offset) && write_exact(files, handle, buffer, n);
}

}  // namespace tolx
