// Writing a file in place of another, whole or not at all.
//
// An OutputFile stands for one output of a run. begin() creates an empty
// temporary file beside the target and locks it; the converter writes the
// temporary under temporary(), closes it, and commit() puts its data on the
// medium and renames it over the target in one step. Until then the target
// is untouched: a failure, abort() or a termination signal removes the
// temporary (a signal through platform/signals.h), and a crash or kill -9
// can leave only the temporary behind, never a changed target.
//
// The temporary is named like the target's host path (links resolved, so
// the rename replaces the file a link leads to) with kTemporarySuffix and
// the run's tag added: eight capital hex digits, six drawn for the run and
// two that check them (the mark of TOLX's temporaries), so that no file a
// user made carries such a name by accident. No reader of data, dBase, DIF or
// BASIC files takes it for the output. Before it makes its temporary,
// begin() looks, under a lock on the directory, at every name of the form
// target + kTemporarySuffix + anything: a temporary of a run that still
// holds its lock means that run is writing the same target (fs_locked); one
// that nobody holds was left by a run that ended without removing it, and
// is removed; a name without a valid tag is not ours and stays, listed in
// left_alone() for the run to report.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace tolx {

inline constexpr std::string_view kTemporarySuffix = ".~TX";

class OutputFile {
 public:
  // Works on the files of files.
  explicit OutputFile(FileSystem& files) : files_(&files) {}
  ~OutputFile();  // aborts what was begun and neither committed nor aborted
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Starts the replacement of target (a DOS or host name of a file that may
  // or may not exist). mode gives the permission bits of a new file before
  // the umask (kDefaultFileMode, or kPrivateFileMode for a file only its
  // owner may read). Returns fs_ok with the temporary created empty and
  // locked, or: fs_locked when another run is writing the same target;
  // fs_access_denied when target is a directory or a file that may not be
  // written (its read-only attribute), or its directory cannot be written; fs_path_not_found for a
  // missing directory; any other code of create_new, open or lock_exclusive. On failure nothing is
  // left on disk. An OutputFile still active from before is aborted first.
  [[nodiscard]] int begin(std::string_view target, unsigned mode = kDefaultFileMode);
  // The same under a tag the caller gives (new_temporary_tag()): the files
  // of one set (OutputSet) share it.
  [[nodiscard]] int begin(std::string_view target, unsigned mode, std::string_view tag);

  // Names beside the target that look like its temporaries but are not
  // TOLX's (no valid tag), left alone by the last begin().
  const std::vector<std::string>& left_alone() const { return left_alone_; }

  // Starts an output to a stream instead: target names a FIFO or device,
  // or is empty for the standard output. A stream cannot be replaced whole,
  // so the output is written to a private temporary in directory (see
  // FileSystem::create_private_temporary and runtime/stream_spool.h) and commit()
  // copies it to the stream and removes it: a failed or interrupted
  // conversion writes nothing to the stream, and nothing is ever created
  // beside a device or renamed over it. Returns fs_ok or the code of
  // create_private_temporary.
  [[nodiscard]] int begin_stream(std::string_view target, std::string_view directory);
  bool stream() const { return stream_; }

  // The host path to write; empty when not active.
  const std::string& temporary() const { return temporary_; }
  // The host path that commit() replaces (links resolved).
  const std::string& target() const { return target_; }
  bool active() const { return lock_ != kNoHandle; }

  // REQUIRES: every handle the converter had on temporary() is closed.
  // Puts the temporary's data on the medium, gives it the permission bits
  // of a target it replaces (for a private file only the owner's), renames
  // it over the target and puts the directory on the medium. fs_ok; or a
  // failure before the rename, which leaves the target as it was and the
  // temporary removed; or a failure of the directory's sync after it, when
  // the target has been replaced all the same. fs_invalid_handle when not
  // active. Not active afterwards either way.
  [[nodiscard]] int commit();
  // The steps of commit(), for a set of outputs put in place together:
  // ready() puts the data on the medium, sets the permission bits and
  // checks that the temporary is still ours (on failure it aborts);
  // put_in_place() renames it over the target (on failure it aborts) and
  // leaves it no longer active, the directory not yet synced.
  [[nodiscard]] int ready();
  [[nodiscard]] int put_in_place();
  // True when the last commit() or put_in_place() renamed the temporary over
  // the target: a failure reported after that is the directory's sync.
  bool replaced() const { return replaced_; }
  // Removes the temporary (when it is still the one begun) and releases the
  // lock; the target stays as it was. Does nothing when not active.
  void abort();

  // The file system the output is written through.
  FileSystem& files() const;

 private:
  bool still_ours() const;
  void release();
  int commit_stream();

  FileSystem* files_;
  std::string target_;
  std::string temporary_;
  FileHandle lock_ = kNoHandle;
  int slot_ = -1;  // the signal-removal slot of the temporary
  bool private_ = false;
  bool replaced_ = false;
  std::vector<std::string> left_alone_;
  bool stream_ = false;  // target_ is a stream (empty: the standard output)
};

// A fresh tag for a run's temporaries (see OutputFile).
std::string new_temporary_tag();
// True when name (no directory part) is a temporary of the target named
// base: base + kTemporarySuffix + a tag, optionally followed by
// kBackupMark (a set's copy of a target it replaces).
bool is_temporary_of(std::string_view base, std::string_view name);
inline constexpr char kBackupMark = 'B';
// The tag of such a name.
std::string_view temporary_tag(std::string_view base, std::string_view name);
// The name of the temporary of host path target under tag.
std::string temporary_path(std::string_view target, std::string_view tag);

}  // namespace tolx
