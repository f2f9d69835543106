#include "runtime/output_file.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>

#include "platform/signals.h"
#include "runtime/stream_spool.h"
#include "runtime/text.h"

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
bool names_handle(FileSystem& files, std::string_view path, FileHandle handle) {
  FileIdentity by_name;
  FileIdentity by_handle;
  return files.identify(path, by_name) == fs_ok &&
         files.identify_handle(handle, by_handle) == fs_ok && same_identity(by_name, by_handle);
}

constexpr std::size_t kTagRandomDigits = 6;
constexpr std::size_t kTagDigits = 8;
constexpr char kHexDigits[] = "0123456789ABCDEF";

// The two check digits of a tag's random digits.
std::string tag_check(std::string_view random) {
  std::uint32_t h = 2166136261u ^ 0x54u;
  auto mix = [&](char c) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  };
  for (const char c : random) mix(c);
  const std::uint32_t check = (h ^ (h >> 8) ^ (h >> 16) ^ (h >> 24)) & 0xFFu;
  return {kHexDigits[check >> 4], kHexDigits[check & 0xFu]};
}

// The tag: its random digits and their check digits.
std::string full_tag(std::string_view random) { return std::string(random) + tag_check(random); }

std::string_view name_part(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string directory_part(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

// Holds the lock on a directory for one look and one file made in it.
class DirectoryLock {
 public:
  DirectoryLock(FileSystem& files, const std::string& directory) : files_(files) {
    rc_ = files_.lock_directory(directory, token_);
  }
  ~DirectoryLock() {
    if (token_ >= 0) files_.unlock_directory(token_);
  }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  // fs_invalid_function: the file system has no directory locks; the look
  // then goes on without one.
  int result() const { return rc_ == fs_invalid_function ? fs_ok : rc_; }

 private:
  FileSystem& files_;
  int token_ = -1;
  int rc_ = fs_ok;
};

// The random digits of a tag whose check is wrong for base, or one the
// test of a name cannot take apart: empty.
std::string_view tag_random(std::string_view base, std::string_view name) {
  const std::string prefix = std::string(base) + std::string(kTemporarySuffix);
  if (name.size() < prefix.size() + kTagDigits || name.compare(0, prefix.size(), prefix) != 0)
    return {};
  const std::string_view rest = name.substr(prefix.size());
  if (rest.size() != kTagDigits && !(rest.size() == kTagDigits + 1 && rest.back() == kBackupMark))
    return {};
  for (std::size_t i = 0; i < kTagDigits; ++i) {
    const char c = rest[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return {};
  }
  const std::string_view random = rest.substr(0, kTagRandomDigits);
  if (tag_check(random) != rest.substr(kTagRandomDigits, kTagDigits - kTagRandomDigits)) return {};
  return rest.substr(0, kTagDigits);
}

}  // namespace

std::string new_temporary_tag() {
  // Drawn afresh for every tag: two runs started at once draw different
  // ones, and a clash only costs begin() another round.
  static std::uint64_t counter = 0;
  std::random_device device;
  std::uint64_t value =
      (std::uint64_t{device()} << 32) ^ device() ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (++counter * 0x9E3779B97F4A7C15ull);
  std::string random;
  for (std::size_t i = 0; i < kTagRandomDigits; ++i, value >>= 4)
    random += kHexDigits[value & 0xFu];
  return full_tag(random);
}

bool is_temporary_of(std::string_view base, std::string_view name) {
  return !tag_random(base, name).empty();
}

std::string_view temporary_tag(std::string_view base, std::string_view name) {
  return tag_random(base, name);
}

std::string temporary_path(std::string_view target, std::string_view tag) {
  const std::string_view random = tag.substr(0, std::min(tag.size(), kTagRandomDigits));
  return std::string(target) + std::string(kTemporarySuffix) + full_tag(random);
}

OutputFile::~OutputFile() { abort(); }

FileSystem& OutputFile::files() const { return *files_; }

int OutputFile::begin(std::string_view target, unsigned mode) {
  return begin(target, mode, std::string_view());
}

int OutputFile::begin(std::string_view target, unsigned mode, std::string_view tag) {
  abort();
  left_alone_.clear();
  FileIdentity identity;
  if (const int rc = files().identify(target, identity); rc != fs_ok) return rc;
  if (identity.exists) {
    std::uint8_t attributes = 0;
    if (const int rc = files().get_attributes(identity.host_path, attributes); rc != fs_ok)
      return rc;
    // A read-only file is not replaced, as it would not be written; a
    // device or FIFO is written as a stream (begin_stream), never replaced.
    if (attributes & (file_attr::directory | file_attr::read_only | file_attr::device))
      return fs_access_denied;
  }
  const std::string host = identity.host_path;
  const std::string directory = directory_part(host);
  const std::string base(name_part(host));
  private_ = (mode & 077) == 0;
  const bool own_tag = tag.empty();
  std::string random(tag.substr(0, std::min(tag.size(), kTagRandomDigits)));

  for (int round = 0; round < kBeginRounds; ++round) {
    DirectoryLock held(files(), directory);
    if (held.result() != fs_ok) return held.result();
    // What earlier runs left beside the target, and whether one of them is
    // still writing it. Nothing is removed before all have been seen.
    std::vector<std::string> names;
    if (const int rc = files().list_directory(directory, names);
        rc != fs_ok && rc != fs_invalid_function)
      return rc;
    const std::string prefix = base + std::string(kTemporarySuffix);
    std::vector<std::string> dead;
    std::vector<std::string> copies;
    bool in_use = false;
    left_alone_.clear();
    for (const std::string& name : names) {
      // Names are found whatever their case: so are the temporaries.
      if (name.size() < prefix.size() ||
          upper_cased(std::string_view(name).substr(0, prefix.size())) != upper_cased(prefix))
        continue;
      const std::string path = directory + (directory == "/" ? "" : "/") + name;
      if (!is_temporary_of(name.substr(0, base.size()), name)) {
        left_alone_.push_back(path);
        continue;
      }
      // A set's copy is the tag and the mark, one character longer than a
      // temporary; a tag may itself end in the mark's letter, so the length
      // alone tells them apart.
      if (name.size() == prefix.size() + kTagDigits + 1) {
        copies.push_back(path);  // judged by the temporary of its tag below
        continue;
      }
      // A temporary of TOLX that cannot be proved dead (it cannot be opened,
      // or its lock not be tried) is taken for one a run is writing.
      FileHandle handle = kNoHandle;
      if (files().open(path, OpenMode::read_write, handle) != fs_ok) {
        in_use = true;
        continue;
      }
      const int locked = files().lock_exclusive(handle);
      (void)files().close(handle);
      if (locked == fs_ok) {
        dead.push_back(path);
      } else {
        in_use = true;
      }
    }
    if (in_use) return fs_locked;
    // A copy belongs to the run of its tag: kept while that run lives. Its
    // temporary is looked at before the dead are removed, as one judged
    // dead here is gone then.
    for (const std::string& path : copies) {
      const std::string owner = path.substr(0, path.size() - 1);
      FileHandle handle = kNoHandle;
      if (files().open(owner, OpenMode::read_write, handle) == fs_ok) {
        const int locked = files().lock_exclusive(handle);
        (void)files().close(handle);
        if (locked != fs_ok) continue;
      }
      dead.push_back(path);
    }
    for (const std::string& path : dead) (void)files().remove(path);

    if (random.size() != kTagRandomDigits) random = new_temporary_tag().substr(0, kTagRandomDigits);
    temporary_ = host + std::string(kTemporarySuffix) + full_tag(random);
    // Made and registered for a signal with the termination signals held,
    // so that no moment leaves it made and unknown to the signal's handler,
    // and none has the handler know a name that is another's (one that
    // exists already).
    FileHandle handle = kNoHandle;
    hold_termination_signals();
    int rc = files().create_new(temporary_, mode, handle);
    if (rc == fs_ok) slot_ = register_temporary(temporary_);
    release_termination_signals();
    if (rc == fs_file_exists) {
      if (own_tag) {
        // Another run drew the same digits: draw again.
        random.clear();
        continue;
      }
    }
    if (rc == fs_ok) rc = files().lock_exclusive(handle);
    if (rc != fs_ok) {
      if (handle != kNoHandle) {
        (void)files().close(handle);
        (void)files().remove(temporary_);
      }
      unregister_temporary(slot_);
      slot_ = -1;
      temporary_.clear();
      return rc;
    }
    target_ = host;
    lock_ = handle;
    return fs_ok;
  }
  temporary_.clear();
  return fs_locked;
}

int OutputFile::begin_stream(std::string_view target, std::string_view directory) {
  abort();
  left_alone_.clear();
  replaced_ = false;
  FileHandle handle = kNoHandle;
  std::string spool;
  // A signal between the spool's creation and its registration would leave
  // it behind: the two happen with the termination signals held.
  hold_termination_signals();
  const int rc = files().create_private_temporary(directory, spool, handle);
  if (rc == fs_ok) slot_ = register_temporary(spool);
  release_termination_signals();
  if (rc != fs_ok) return rc;
  temporary_ = std::move(spool);
  target_.assign(target);
  lock_ = handle;
  stream_ = true;
  private_ = true;
  return fs_ok;
}

int OutputFile::commit_stream() {
  const int rc = still_ours() ? copy_to_stream(files(), temporary_, target_) : fs_file_not_found;
  abort();
  return rc;
}

bool OutputFile::still_ours() const { return names_handle(files(), temporary_, lock_); }

void OutputFile::release() {
  unregister_temporary(slot_);
  slot_ = -1;
  if (lock_ != kNoHandle) (void)files().close(lock_);
  lock_ = kNoHandle;
  temporary_.clear();
  target_.clear();
  stream_ = false;
}

int OutputFile::ready() {
  if (!active()) return fs_invalid_handle;
  if (stream_) return fs_ok;  // nothing to prepare: the copy is the commit
  // Every handle on one file reaches the same data: the lock's handle
  // syncs what the converter wrote through its own.
  int rc = files().sync(lock_);
  FileIdentity existing;
  if (rc == fs_ok) rc = files().identify(target_, existing);
  if (rc == fs_ok && existing.exists)
    rc = files().copy_mode(target_, temporary_, private_ ? 0700u : 07777u);
  if (rc == fs_ok && !still_ours()) rc = fs_file_not_found;  // removed by a break
  if (rc != fs_ok) abort();
  return rc;
}

int OutputFile::put_in_place() {
  replaced_ = false;
  if (!active()) return fs_invalid_handle;
  if (stream_) return commit_stream();
  // The handlers forget the temporary and it takes the target's name with
  // the termination signals held: a signal finds it registered under its
  // own name or in place, never forgotten beside the target (and never has
  // the handler remove the target, or another run's file, by its name).
  hold_termination_signals();
  unregister_temporary(slot_);
  slot_ = -1;
  const int rc = files().rename(temporary_, target_);
  if (rc != fs_ok) {
    abort();
  } else {
    release();
    replaced_ = true;
  }
  release_termination_signals();
  return rc;
}

int OutputFile::commit() {
  replaced_ = false;
  if (active() && stream_) return commit_stream();
  if (const int rc = ready(); rc != fs_ok) return rc;
  const std::string target = target_;
  if (const int rc = put_in_place(); rc != fs_ok) return rc;
  return files().sync_directory(target);
}

void OutputFile::abort() {
  if (!active()) return;
  // Removed before it is forgotten by the signal handlers: a signal in
  // between then removes a name that is gone, never leaves the file.
  if (still_ours()) (void)files().remove(temporary_);
  unregister_temporary(slot_);
  slot_ = -1;
  release();
}

}  // namespace tolx
