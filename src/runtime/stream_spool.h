// Streams as files: what a stream holds copied into a private temporary
// file, and a file copied out to a stream.
//
// The standard input and output, FIFOs and devices can be read or written
// only once, from start to end. The importers read their input twice (they
// analyse it first) and some outputs are only whole at the end, so a stream
// input is first copied into a file only its owner may read, in the host's
// directory for temporary files, and a stream output is written to such a
// file and copied out once it is whole (see OutputFile::begin_stream). The
// temporary goes when the spool does, and with a termination signal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace tolx {

// The name that stands for the standard input or output in a file slot.
inline constexpr std::string_view kStandardStreamName = "-";

// Which standard stream a name may stand for.
enum class StreamDirection { input, output };

// True when name (trailing blanks ignored) stands for a stream: "-" or the
// host's name of the standard stream ("/dev/stdout", "/dev/fd/1",
// "/proc/self/fd/1" for an output; the same of 0 and stdin for an input),
// whatever it is open on, a file included (path is set empty: the standard
// stream); or the name of an existing FIFO or device (path: the name).
bool names_stream(FileSystem& files, std::string_view name, std::string& path,
                  StreamDirection direction);

class InputSpool {
 public:
  // Works on the files of files.
  explicit InputSpool(FileSystem& files) : files_(&files) {}
  ~InputSpool() { release(); }
  InputSpool(const InputSpool&) = delete;
  InputSpool& operator=(const InputSpool&) = delete;

  // Copies the stream (the standard input when source is empty, else the
  // FIFO or device it names) to its end into a new private temporary in
  // directory (see FileSystem::create_private_temporary); a spool taken
  // before is released first. fs_ok, or the code of the failure, with
  // nothing left on disk.
  [[nodiscard]] int take(std::string_view source, std::string_view directory);
  // The host path of the copy; empty when none is held.
  const std::string& path() const { return path_; }
  std::uint64_t size() const { return size_; }
  // Removes the copy.
  void release();

 private:
  FileSystem& files() const;

  FileSystem* files_;
  std::string path_;
  std::uint64_t size_ = 0;
  int slot_ = -1;
};

// Copies the file at path to the stream target (the standard output when
// empty, else the FIFO or device it names). fs_ok, or the first failure.
[[nodiscard]] int copy_to_stream(FileSystem& files, std::string_view path, std::string_view target);

}  // namespace tolx
