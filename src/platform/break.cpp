#include "platform/break.h"

#include <signal.h>

#include <iterator>

#include "platform/signals.h"

namespace tolx {

namespace {

volatile sig_atomic_t g_break = 0;
bool g_installed = false;
// Ctrl-C, and Ctrl-\ (SIGQUIT), which does the same here.
constexpr int kBreakSignals[] = {SIGINT, SIGQUIT};
struct sigaction g_previous[2] = {};

// A break ends a conversion: what it was writing under a temporary name
// goes at once, and the conversion fails on its next file operation.
void on_break(int) {
  remove_registered_temporaries();
  g_break = 1;
}

// A file made by a call that a break overtook: the break's handler may
// have removed what was registered under its name before the call made it
// again (a converter creating the temporary it was given), and nothing
// would remove it then. It goes, and the call fails as one after the
// break does.
int made_after_break(FileSystem& target, std::string_view path, FileHandle& handle) {
  (void)target.close(handle);
  handle = kNoHandle;
  (void)target.remove(path);
  return fs_write_fault;
}

}  // namespace

void install_break_handler() {
  g_break = 0;
  if (g_installed) return;
  struct sigaction action {};
  action.sa_handler = on_break;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kBreakSignals); ++i)
    if (sigaction(kBreakSignals[i], &action, &g_previous[i]) == 0) g_installed = true;
}

void restore_break_handler() {
  if (!g_installed) return;
  for (std::size_t i = 0; i < std::size(kBreakSignals); ++i)
    sigaction(kBreakSignals[i], &g_previous[i], nullptr);
  g_installed = false;
}

bool break_requested() { return g_break != 0; }

void clear_break_request() { g_break = 0; }

int BreakableFileSystem::create(std::string_view path, FileHandle& handle) {
  if (break_requested()) {
    handle = kNoHandle;
    return fs_write_fault;
  }
  const int rc = target_.create(path, handle);
  if (rc == fs_ok && break_requested()) return made_after_break(target_, path, handle);
  return rc;
}

int BreakableFileSystem::create_new(std::string_view path, unsigned mode, FileHandle& handle) {
  if (break_requested()) {
    handle = kNoHandle;
    return fs_write_fault;
  }
  const int rc = target_.create_new(path, mode, handle);
  if (rc == fs_ok && break_requested()) return made_after_break(target_, path, handle);
  return rc;
}

int BreakableFileSystem::open_stream(std::string_view path, OpenMode mode, FileHandle& handle) {
  if (break_requested()) {
    handle = kNoHandle;
    return mode == OpenMode::read ? fs_read_fault : fs_write_fault;
  }
  return target_.open_stream(path, mode, handle);
}

int BreakableFileSystem::create_private_temporary(std::string_view directory,
                                                  std::string& host_path, FileHandle& handle) {
  if (break_requested()) {
    host_path.clear();
    handle = kNoHandle;
    return fs_write_fault;
  }
  const int rc = target_.create_private_temporary(directory, host_path, handle);
  if (rc == fs_ok && break_requested()) {
    const int made = made_after_break(target_, host_path, handle);
    host_path.clear();
    return made;
  }
  return rc;
}

int BreakableFileSystem::sync(FileHandle handle) {
  if (break_requested()) return fs_write_fault;
  return target_.sync(handle);
}

int BreakableFileSystem::open(std::string_view path, OpenMode mode, FileHandle& handle) {
  if (break_requested()) {
    handle = kNoHandle;
    return fs_read_fault;
  }
  return target_.open(path, mode, handle);
}

int BreakableFileSystem::read(FileHandle handle, void* buffer, std::size_t n, std::size_t& got) {
  if (break_requested()) {
    got = 0;
    return fs_read_fault;
  }
  return target_.read(handle, buffer, n, got);
}

int BreakableFileSystem::write(FileHandle handle, const void* buffer, std::size_t n,
                               std::size_t& written) {
  if (break_requested()) {
    written = 0;
    return fs_write_fault;
  }
  return target_.write(handle, buffer, n, written);
}

int BreakableFileSystem::seek(FileHandle handle, std::int64_t offset, SeekFrom from,
                              std::int64_t& position) {
  if (break_requested()) return fs_write_fault;
  return target_.seek(handle, offset, from, position);
}

}  // namespace tolx
