// A file system for tests that injects failures into chosen operations over
// a real one, so that error paths run without real faulty devices. Any error
// code can be injected, among them the device errors (fs_write_protected,
// fs_not_ready, fs_general_failure) that platform/device_errors.h answers.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace tolx {

// A fault plan: the countdown-th call of the operation (1 = the next one)
// fails with error; with persistent set, every later call fails too. hits
// counts the failures injected. An optional name filter limits the plan to
// calls on paths (or handles opened from paths) containing that text.
struct FaultPlan {
  int countdown = 0;  // 0: disarmed
  bool persistent = false;
  int error = fs_general_failure;
  std::string path_filter;
  int hits = 0;
};

// Injects failures into chosen operations without touching real devices.
// A failing write may be made partial (written = half of n): it then reports
// partial_error, a full disk unless a test chooses another code. Also counts
// open handles so tests can check that none leaks.
class FaultyFileSystem : public FileSystemWrapper {
 public:
  explicit FaultyFileSystem(FileSystem& target) : FileSystemWrapper(target) {}
  FaultPlan& plan(FsOp op) { return plans_[static_cast<int>(op)]; }
  void arm(FsOp op, int countdown, int error = fs_general_failure, bool persistent = false,
           std::string path_filter = {});
  void disarm_all();
  int total_hits() const;
  int open_handles() const { return static_cast<int>(open_.size()); }
  bool partial_writes = false;
  int partial_error = fs_disk_full;
  // When not fs_ok, every open for writing (write or read_write) fails with
  // this code while opens for reading go through: a file that can only be
  // read, as on a read-only medium or without write permission.
  int refuse_write_opens = fs_ok;

  int create(std::string_view path, FileHandle& handle) override;
  int open(std::string_view path, OpenMode mode, FileHandle& handle) override;
  int read(FileHandle handle, void* buffer, std::size_t n, std::size_t& got) override;
  int write(FileHandle handle, const void* buffer, std::size_t n, std::size_t& written) override;
  int seek(FileHandle handle, std::int64_t offset, SeekFrom from, std::int64_t& position) override;
  int close(FileHandle handle) override;
  int remove(std::string_view path) override;
  int rename(std::string_view from, std::string_view to) override;
  // create_new counts as a create, sync and sync_directory as a sync.
  int create_new(std::string_view path, unsigned mode, FileHandle& handle) override;
  int sync(FileHandle handle) override;
  int sync_directory(std::string_view path) override;

 private:
  bool fire(FsOp op, std::string_view path);
  bool fire_handle(FsOp op, FileHandle handle);
  FaultPlan plans_[static_cast<int>(FsOp::count_)];
  std::vector<std::pair<FileHandle, std::string>> open_;
};

}  // namespace tolx
