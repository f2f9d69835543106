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
// the rename replaces the file a link leads to) with kTemporarySuffix
// added: no reader of data, dBase, DIF or BASIC files takes it for the
// output, and a later run into the same target removes one left behind.
// The lock on the temporary is what keeps two runs from writing one target
// at once: the second begin() gets fs_locked.
#pragma once

#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace tolx {

inline constexpr std::string_view kTemporarySuffix = ".~TX";

class OutputFile {
 public:
  OutputFile() = default;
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
  // The same with the temporary under a name the caller chooses, in the
  // target's directory (the version 1 upgrade names its key files after
  // the data file it writes, so that one keeps its extension form):
  // fs_access_denied when it lies elsewhere. A file left under that name
  // by an earlier run is removed as any temporary would be.
  [[nodiscard]] int begin(std::string_view target, unsigned mode, std::string_view temporary);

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
  // Removes the temporary (when it is still the one begun) and releases the
  // lock; the target stays as it was. Does nothing when not active.
  void abort();

 private:
  bool still_ours() const;
  void release();

  std::string target_;
  std::string temporary_;
  FileHandle lock_ = kNoHandle;
  int slot_ = -1;  // the signal-removal slot of the temporary
  bool private_ = false;
};

}  // namespace tolx
