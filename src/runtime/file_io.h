// Whole reads and writes over a file system given: each helper moves exactly the bytes asked for or
// reports failure, so that callers need not compare byte counts. They make the same file-system
// calls a caller would make by hand (one seek, then one read or write), so faults injected per call
// land where they did before.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file_system.h"

namespace tolx {

// Reads n bytes at the current position. false on an error or a short read
// (end of file); the bytes read so far are in buffer.
bool read_exact(FileSystem& files, FileHandle handle, void* buffer, std::size_t n);
// Writes n bytes at the current position (0 bytes still calls the write).
// false on an error or a short write.
bool write_exact(FileSystem& files, FileHandle handle, const void* buffer, std::size_t n);
// Moves to offset from the start. false when the file system refuses (an
// offset beyond the signed 64-bit range counts as negative and is refused).
bool seek_to(FileSystem& files, FileHandle handle, std::uint64_t offset);
// seek_to(offset), then read_exact / write_exact; the read or write is not
// attempted when the seek fails.
bool read_at(FileSystem& files, FileHandle handle, std::uint64_t offset, void* buffer,
             std::size_t n);
bool write_at(FileSystem& files, FileHandle handle, std::uint64_t offset, const void* buffer,
              std::size_t n);

}  // namespace tolx
