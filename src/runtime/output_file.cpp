#include "runtime/output_file.h"

#include "platform/signals.h"

namespace tolx {

namespace {

// Rounds of begin(): each one that loses a race to another run (a temporary
// renamed away or removed under it) starts again, which can happen only as
// often as other runs finish.
constexpr int kBeginRounds = 16;

bool same_identity(const FileIdentity& a, const FileIdentity& b) {
  return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

// True when path still names the file the handle has open.
bool names_handle(std::string_view path, FileHandle handle) {
  FileIdentity by_name;
  FileIdentity by_handle;
  return fs().identify(path, by_name) == fs_ok &&
         fs().identify_handle(handle, by_handle) == fs_ok && same_identity(by_name, by_handle);
}

}  // namespace

OutputFile::~OutputFile() { abort(); }

int OutputFile::begin(std::string_view target, unsigned mode) { return begin(target, mode, {}); }

int OutputFile::begin(std::string_view target, unsigned mode, std::string_view temporary) {
  abort();
  FileIdentity identity;
  if (const int rc = fs().identify(target, identity); rc != fs_ok) return rc;
  if (identity.exists) {
    std::uint8_t attributes = 0;
    if (const int rc = fs().get_attributes(identity.host_path, attributes); rc != fs_ok) return rc;
    // A read-only file is not replaced, as it would not be written.
    if (attributes & (file_attr::directory | file_attr::read_only)) return fs_access_denied;
  }
  target_ = identity.host_path;
  temporary_ = target_ + std::string(kTemporarySuffix);
  if (!temporary.empty()) {
    FileIdentity chosen;
    if (const int rc = fs().identify(temporary, chosen); rc != fs_ok) {
      target_.clear();
      return rc;
    }
    const std::size_t slash = target_.rfind('/');
    if (slash == std::string::npos || chosen.host_path.rfind('/') != slash ||
        chosen.host_path.compare(0, slash, target_, 0, slash) != 0 || chosen.host_path == target_) {
      target_.clear();
      return fs_access_denied;
    }
    temporary_ = chosen.host_path;
  }
  private_ = (mode & 077) == 0;

  for (int round = 0; round < kBeginRounds; ++round) {
    FileHandle handle = kNoHandle;
    int rc = fs().create_new(temporary_, mode, handle);
    const bool created = rc == fs_ok;
    if (rc == fs_file_exists) {
      // Another run's temporary, or one a killed run left: only the lock
      // tells which. It is opened without truncating it.
      rc = fs().open(temporary_, OpenMode::read_write, handle);
      if (rc == fs_file_not_found) continue;  // gone meanwhile
    }
    if (rc != fs_ok) {
      temporary_.clear();
      target_.clear();
      return rc;
    }
    rc = fs().lock_exclusive(handle);
    if (rc != fs_ok) {
      (void)fs().close(handle);
      if (created && rc != fs_locked) (void)fs().remove(temporary_);
      temporary_.clear();
      target_.clear();
      return rc;
    }
    // The lock may have come from a run that has just renamed this file
    // over the target, or removed it as left behind: then the name names
    // another file by now, or none, and the round starts again.
    if (!names_handle(temporary_, handle)) {
      (void)fs().close(handle);
      continue;
    }
    if (!created) {
      // Left by a run that ended without removing it: removed under the
      // lock, so that no other run can be writing it, and made anew.
      (void)fs().remove(temporary_);
      (void)fs().close(handle);
      continue;
    }
    lock_ = handle;
    slot_ = register_temporary(temporary_);
    return fs_ok;
  }
  temporary_.clear();
  target_.clear();
  return fs_locked;
}

bool OutputFile::still_ours() const { return names_handle(temporary_, lock_); }

void OutputFile::release() {
  unregister_temporary(slot_);
  slot_ = -1;
  if (lock_ != kNoHandle) (void)fs().close(lock_);
  lock_ = kNoHandle;
  temporary_.clear();
  target_.clear();
}

int OutputFile::commit() {
  if (!active()) return fs_invalid_handle;
  // Every handle on one file reaches the same data: the lock's handle
  // syncs what the converter wrote through its own.
  int rc = fs().sync(lock_);
  FileIdentity existing;
  if (rc == fs_ok) rc = fs().identify(target_, existing);
  if (rc == fs_ok && existing.exists)
    rc = fs().copy_mode(target_, temporary_, private_ ? 0700u : 07777u);
  if (rc == fs_ok && !still_ours()) rc = fs_file_not_found;  // removed by a break
  if (rc != fs_ok) {
    abort();
    return rc;
  }
  // A signal between here and the rename leaves the temporary behind, never
  // a target replaced by half a file or another run's temporary removed.
  unregister_temporary(slot_);
  slot_ = -1;
  rc = fs().rename(temporary_, target_);
  if (rc != fs_ok) {
    abort();
    return rc;
  }
  rc = fs().sync_directory(target_);
  release();
  return rc;
}

void OutputFile::abort() {
  if (!active()) return;
  unregister_temporary(slot_);
  slot_ = -1;
  if (still_ours()) (void)fs().remove(temporary_);
  release();
}

}  // namespace tolx
