// Whole reads and writes over fs().
#include "runtime/file_io.h"

namespace tolx {

bool read_exact(FileHandle handle, void* buffer, std::size_t n) {
  std::size_t got = 0;
  return fs().read(handle, buffer, n, got) == fs_ok && got == n;
}

bool write_exact(FileHandle handle, const void* buffer, std::size_t n) {
  std::size_t written = 0;
  return fs().write(handle, buffer, n, written) == fs_ok && written == n;
}

bool seek_to(FileHandle handle, std::uint64_t offset) {
  std::int64_t position = 0;
  return fs().seek(handle, static_cast<std::int64_t>(offset), SeekFrom::begin, position) == fs_ok;
}

bool read_at(FileHandle handle, std::uint64_t offset, void* buffer, std::size_t n) {
  return seek_to(handle, offset) && read_exact(handle, buffer, n);
}

bool write_at(FileHandle handle, std::uint64_t offset, const void* buffer, std::size_t n) {
  return seek_to(handle, offset) && write_exact(handle, buffer, n);
}

}  // namespace tolx
