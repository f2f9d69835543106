// The keyboard break (Ctrl-C, standing in for Ctrl-Break; Ctrl-\, which
// sends SIGQUIT, counts as the same key) while the conversion form runs.
//
// While the handler is installed, a break does not end the program: it only
// sets a flag that the program reads when it is ready to. Outside that time
// the host's previous handling is in force.
#pragma once

#include "platform/file_system.h"

namespace tolx {

// Installs the break handler, keeping the previous one. Installing twice keeps
// the first saved handler. Clears the flag.
void install_break_handler();
// Puts the previous handler back; does nothing when none is installed. The
// flag keeps its value.
void restore_break_handler();
// True when a break arrived since the flag was last cleared.
bool break_requested();
void clear_break_request();

// Once a break has arrived, every create, create_new, open, read, write,
// seek and sync fails (and every open_stream and create_private_temporary) (fs_read_fault for
// reads, fs_write_fault otherwise), so that a running conversion stops through its own failure path
// and nothing it wrote is committed; close, remove and rename still work, so that what was opened
// is closed and what was begun is removed. A file that one of them made while a break came (the
// break may have removed what was registered under that name just before the call made it anew) is
// removed again and the call fails.
class BreakableFileSystem final : public FileSystemWrapper {
 public:
  explicit BreakableFileSystem(FileSystem& target) : FileSystemWrapper(target) {}
  int create(std::string_view path, FileHandle& handle) override;
  int open(std::string_view path, OpenMode mode, FileHandle& handle) override;
  int read(FileHandle handle, void* buffer, std::size_t n, std::size_t& got) override;
  int write(FileHandle handle, const void* buffer, std::size_t n, std::size_t& written) override;
  int seek(FileHandle handle, std::int64_t offset, SeekFrom from, std::int64_t& position) override;
  int create_new(std::string_view path, unsigned mode, FileHandle& handle) override;
  int sync(FileHandle handle) override;
  int open_stream(std::string_view path, OpenMode mode, FileHandle& handle) override;
  int create_private_temporary(std::string_view directory, std::string& host_path,
                               FileHandle& handle) override;
};

}  // namespace tolx
