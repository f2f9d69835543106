/*
 * Decides for a file call whether to inject a failure or pass it on to target_. An operation first
 * asks fire, or fire_handle when it has only a handle, and on true returns the error stored in its
 * plan. Successful opens and creates enter the handle and path in open_, which lets a path filter
 * apply to later calls on that handle; close takes the entry out again.
 */
#include "support/faulty_file_system.h"

#include <algorithm>

namespace tolx {

void FaultyFileSystem::arm(FsOp op, int countdown, int error, bool persistent,
                           std::string path_filter) {
  FaultPlan& p = plan(op);
  p.countdown = countdown;
  p.error = error;
  p.persistent = persistent;
  p.path_filter = std::move(path_filter);
  // Arming again starts the hit count afresh, so hits covers only the failures since the last arm.
  p.hits = 0;
}

void FaultyFileSystem::disarm_all() {
  // This also wipes the hit counts, so total_hits has to be read before. The entries in open_
  // stay, since those handles are still open.
  for (FaultPlan& p : plans_) p = FaultPlan{};
  partial_writes = false;
  partial_error = fs_disk_full;
  refuse_write_opens = fs_ok;
}

int FaultyFileSystem::total_hits() const {
  int total = 0;
  for (const FaultPlan& p : plans_) total += p.hits;
  return total;
}

// Counts the call against the plan; true when this call is to fail.
bool FaultyFileSystem::fire(FsOp op, std::string_view path) {
  FaultPlan& p = plan(op);
  if (p.countdown <= 0) return false;
  // The filter comes before the countdown, so calls on other paths do not use it up.
  if (!p.path_filter.empty() && path.find(p.path_filter) == std::string_view::npos) return false;
  // With a countdown of 3 two matching calls pass, taking it to 1, and the third fails. A
  // persistent plan then stays at 1 and keeps failing; otherwise it drops to 0, which is disarmed.
  if (p.countdown > 1) {
    --p.countdown;
    return false;
  }
  ++p.hits;
  if (!p.persistent) p.countdown = 0;
  return true;
}

bool FaultyFileSystem::fire_handle(FsOp op, FileHandle handle) {
  auto it = std::find_if(open_.begin(), open_.end(),
                         [&](const auto& entry) { return entry.first == handle; });
  // A handle not in open_ counts as an empty path: a plan without a filter can still hit it, one
  // with a filter cannot.
  return fire(op, it == open_.end() ? std::string_view{} : std::string_view(it->second));
}

int FaultyFileSystem::create(std::string_view path, FileHandle& handle) {
  if (fire(FsOp::create, path)) {
    handle = kNoHandle;
    return plan(FsOp::create).error;
  }
  const int rc = target_.create(path, handle);
  if (rc == fs_ok) open_.emplace_back(handle, std::string(path));
  return rc;
}

int FaultyFileSystem::open(std::string_view path, OpenMode mode, FileHandle& handle) {
  if (fire(FsOp::open, path)) {
    handle = kNoHandle;
    return plan(FsOp::open).error;
  }
  // Checked after the plan, so an armed error wins. A refusal here is not counted in hits.
  if (refuse_write_opens != fs_ok && mode != OpenMode::read) {
    handle = kNoHandle;
    return refuse_write_opens;
  }
  const int rc = target_.open(path, mode, handle);
  if (rc == fs_ok) open_.emplace_back(handle, std::string(path));
  return rc;
}

int FaultyFileSystem::create_new(std::string_view path, unsigned mode, FileHandle& handle) {
  if (fire(FsOp::create, path)) {
    handle = kNoHandle;
    return plan(FsOp::create).error;
  }
  const int rc = target_.create_new(path, mode, handle);
  if (rc == fs_ok) open_.emplace_back(handle, std::string(path));
  return rc;
}

int FaultyFileSystem::sync(FileHandle handle) {
  if (fire_handle(FsOp::sync, handle)) return plan(FsOp::sync).error;
  return target_.sync(handle);
}

int FaultyFileSystem::sync_directory(std::string_view path) {
  if (fire(FsOp::sync, path)) return plan(FsOp::sync).error;
  return target_.sync_directory(path);
}

int FaultyFileSystem::read(FileHandle handle, void* buffer, std::size_t n, std::size_t& got) {
  if (fire_handle(FsOp::read, handle)) {
    got = 0;
    return plan(FsOp::read).error;
  }
  return target_.read(handle, buffer, n, got);
}

int FaultyFileSystem::write(FileHandle handle, const void* buffer, std::size_t n,
                            std::size_t& written) {
  if (fire_handle(FsOp::write, handle)) {
    written = 0;
    if (!partial_writes) return plan(FsOp::write).error;
    // Half of the data arrives, as on a disk that fills up.
    const int rc = target_.write(handle, buffer, n / 2, written);
    return rc != fs_ok ? rc : partial_error;
  }
  return target_.write(handle, buffer, n, written);
}

int FaultyFileSystem::seek(FileHandle handle, std::int64_t offset, SeekFrom from,
                           std::int64_t& position) {
  if (fire_handle(FsOp::seek, handle)) return plan(FsOp::seek).error;
  return target_.seek(handle, offset, from, position);
}

int FaultyFileSystem::close(FileHandle handle) {
  // A failing close still releases the handle, as a real one does.
  const bool fail = fire_handle(FsOp::close, handle);
  const int rc = target_.close(handle);
  auto it = std::find_if(open_.begin(), open_.end(),
                         [&](const auto& entry) { return entry.first == handle; });
  // A stale entry would be found first if the target gave out the same handle value again, and
  // would supply the wrong path.
  if (it != open_.end()) open_.erase(it);
  return fail ? plan(FsOp::close).error : rc;
}

int FaultyFileSystem::remove(std::string_view path) {
  if (fire(FsOp::remove, path)) return plan(FsOp::remove).error;
  return target_.remove(path);
}

int FaultyFileSystem::rename(std::string_view from, std::string_view to) {
  // The filter matches either name.
  FaultPlan& p = plan(FsOp::rename);
  const bool to_matches =
      !p.path_filter.empty() && to.find(p.path_filter) != std::string_view::npos;
  // One call to fire covers both names, so a rename counts once even when both match.
  if (fire(FsOp::rename, to_matches ? to : from)) return p.error;
  return target_.rename(from, to);
}

}  // namespace tolx
