// Several outputs that replace their targets together: a data file with its
// key files, or a data file with its definition.
//
// Each file of the set is an OutputFile under the set's one tag, begun (and
// locked) when it is added, so a second run into any of the targets stops
// with fs_locked and a run's leftovers are known by their tag. commit()
// first puts every temporary on the medium; then, with the termination
// signals held, it gives each target that exists a second name (the set's
// copy, the temporary's name with kBackupMark), renames the temporaries over
// the targets in the set's order, and syncs their directories. Should one
// rename fail, the targets already renamed get their old files back from the
// copies (a new one is removed), so the set stays as it was; at the end the
// copies go. A failure before the renames, abort(), a signal or the
// destructor removes every temporary and leaves every target as it was.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/output_file.h"

namespace tolx {

class OutputSet {
 public:
  // Where a file's rename falls: the files put first, then the first file
  // of the set, then the files put last, each group in the order added.
  enum class Order { first, last };

  // The files of the set are written through files.
  explicit OutputSet(FileSystem& files) : files_given_(&files) {}
  ~OutputSet() { abort(); }
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // Starts the set with its main file (index 0). As OutputFile::begin.
  [[nodiscard]] int begin(std::string_view target, unsigned mode = kDefaultFileMode);
  // Adds a file to the set begun; index is its number. As OutputFile::begin.
  [[nodiscard]] int add(std::string_view target, unsigned mode, Order order, std::size_t& index);
  // Adds a scratch file under the set's tag: locked and removed like the
  // others, but never put in place (commit removes it).
  [[nodiscard]] int add_scratch(std::string_view target, std::size_t& index);

  bool active() const { return !files_.empty() && files_[0].file->active(); }
  std::size_t size() const { return files_.size(); }
  const std::string& temporary(std::size_t index) const { return files_[index].file->temporary(); }
  const std::string& target(std::size_t index) const { return files_[index].file->target(); }
  // The name the set was begun with, as the caller gave it.
  const std::string& name() const { return name_; }
  const std::string& tag() const { return tag_; }
  // What a file's name gets as the set's temporary: kTemporarySuffix and the tag.
  std::string suffix() const { return std::string(kTemporarySuffix) + tag_; }
  // What the begins left alone (OutputFile::left_alone), all files together.
  std::vector<std::string> left_alone() const;

  // REQUIRES: every handle on the temporaries is closed. See above. fs_ok,
  // or the first failure with every target as it was (but see the
  // directory sync: a failed sync after all renames is reported with the
  // targets replaced). Not active afterwards either way.
  // replaced, when given, tells whether the targets were replaced (a
  // failure then is that of a directory's sync).
  [[nodiscard]] int commit(bool* replaced = nullptr);
  void abort();

 private:
  struct Entry {
    std::unique_ptr<OutputFile> file;
    int rank = 1;  // 0 first, 1 the main file, 2 last, -1 scratch
    std::vector<std::string> left_alone;
  };
  std::unique_ptr<OutputFile> make_file() const;

  FileSystem* files_given_;
  std::vector<Entry> files_;
  std::string name_;
  std::string tag_;
};

// The renames of OutputSet::commit over outputs begun one by one, in the
// order given: fs_ok, or the first failure with every target as it was.
// None of them active afterwards.
[[nodiscard]] int commit_together(const std::vector<OutputFile*>& files, bool* replaced = nullptr);

}  // namespace tolx
