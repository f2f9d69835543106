/*
 * Carries a group of outputs from creation to a joint replacement of their targets. Beginning a
 * set draws one tag and locks the main file; further files join under that tag, and each entry's
 * rank decides whether and when it is renamed. Committing drops the scratch entries, sorts the
 * rest and hands them to a free function that also serves outputs begun singly. That function
 * readies every file before it renames the first, and keeps enough about each step to undo it.
 */
#include "runtime/output_set.h"

#include <algorithm>

#include "platform/signals.h"

namespace tolx {

std::unique_ptr<OutputFile> OutputSet::make_file() const {
  return std::make_unique<OutputFile>(*files_given_);
}

int OutputSet::begin(std::string_view target, unsigned mode) {
  abort();
  name_ = std::string(target);
  tag_ = new_temporary_tag();
  Entry entry;
  entry.file = make_file();
  const int rc = entry.file->begin(target, mode, tag_);
  entry.left_alone = entry.file->left_alone();
  files_.push_back(std::move(entry));
  if (rc != fs_ok) abort();
  return rc;
}

int OutputSet::add(std::string_view target, unsigned mode, Order order, std::size_t& index) {
  if (!active()) return fs_invalid_handle;
  Entry entry;
  entry.file = make_file();
  entry.rank = order == Order::first ? 0 : 2;
  const int rc = entry.file->begin(target, mode, tag_);
  entry.left_alone = entry.file->left_alone();
  if (rc != fs_ok) {
    // The failed entry is dropped on return, so the names it left alone move to the main file's
    // list to stay reportable. index is not written.
    files_[0].left_alone.insert(files_[0].left_alone.end(), entry.left_alone.begin(),
                                entry.left_alone.end());
    return rc;
  }
  index = files_.size();
  files_.push_back(std::move(entry));
  return fs_ok;
}

int OutputSet::add_scratch(std::string_view target, std::size_t& index) {
  const int rc = add(target, kPrivateFileMode, Order::last, index);
  // add() gave it rank 2; a negative rank makes commit() abort it instead of renaming it.
  if (rc == fs_ok) files_[index].rank = -1;
  return rc;
}

std::vector<std::string> OutputSet::left_alone() const {
  std::vector<std::string> all;
  for (const Entry& e : files_) all.insert(all.end(), e.left_alone.begin(), e.left_alone.end());
  return all;
}

void OutputSet::abort() {
  for (Entry& e : files_) e.file->abort();
  files_.clear();
}

int OutputSet::commit(bool* replaced) {
  if (!active()) return fs_invalid_handle;
  std::vector<Entry*> order;
  for (Entry& e : files_) {
    if (e.rank < 0) {
      e.file->abort();  // scratch
      continue;
    }
    order.push_back(&e);
  }
  // The sort must be stable to keep the order of adding within a rank. Main M, then A (last), B
  // (first), C (first) have ranks 1, 2, 0, 0 and come out as B, C, M, A.
  std::stable_sort(order.begin(), order.end(),
                   [](const Entry* a, const Entry* b) { return a->rank < b->rank; });
  std::vector<OutputFile*> files;
  for (Entry* e : order) files.push_back(e->file.get());
  const int rc = commit_together(files, replaced);
  abort();
  return rc;
}

int commit_together(const std::vector<OutputFile*>& files, bool* replaced) {
  if (replaced != nullptr) *replaced = false;
  auto abort_all = [&] {
    for (OutputFile* f : files) f->abort();
  };
  for (OutputFile* f : files) {
    if (const int rc = f->ready(); rc != fs_ok) {
      abort_all();
      return rc;
    }
  }

  struct Step {
    FileSystem* files = nullptr;  // the file system of the output
    std::string target;
    std::string copy;  // empty: the target did not exist, or has no copy
    bool renamed = false;
    bool stream = false;  // written to a stream: nothing to take back or sync
  };
  std::vector<Step> steps;
  for (OutputFile* f : files) steps.push_back({&f->files(), f->target(), {}, false, f->stream()});

  hold_termination_signals();
  int rc = fs_ok;
  for (std::size_t i = 0; i < files.size() && rc == fs_ok; ++i) {
    Step& step = steps[i];
    if (step.stream) continue;
    FileIdentity existing;
    rc = step.files->identify(step.target, existing);
    if (rc != fs_ok || !existing.exists) continue;
    step.copy = files[i]->temporary() + kBackupMark;
    rc = step.files->link(step.target, step.copy);
    // A file system without second names: the files are put in place
    // without the way back.
    if (rc != fs_ok) step.copy.clear();
    // These three codes count as links being unavailable. Any other failure stays in rc, ends the
    // loop and skips the renames.
    if (rc == fs_invalid_function || rc == fs_access_denied || rc == fs_invalid_access) rc = fs_ok;
  }
  // A single file needs no way back: its rename replaces it or not.
  if (files.size() == 1 && !steps[0].copy.empty()) {
    (void)steps[0].files->remove(steps[0].copy);
    steps[0].copy.clear();
  }
  for (std::size_t i = 0; i < files.size() && rc == fs_ok; ++i) {
    rc = files[i]->put_in_place();
    // The loop stops at the first failure, so later steps keep renamed false and the undo passes
    // them by.
    steps[i].renamed = rc == fs_ok;
  }
  if (rc != fs_ok) {
    // Back to the old files: each target renamed gets its old file again.
    for (Step& step : steps) {
      if (!step.renamed || step.stream) continue;
      if (!step.copy.empty()) {
        // A successful rename uses up the copy, so its name is cleared and the cleanup below skips
        // it.
        if (step.files->rename(step.copy, step.target) == fs_ok) step.copy.clear();
      } else {
        (void)step.files->remove(step.target);
      }
    }
  }
  for (const Step& step : steps)
    if (!step.copy.empty()) (void)step.files->remove(step.copy);
  int synced = fs_ok;
  std::vector<std::string> directories;
  for (const Step& step : steps) {
    if (step.stream) continue;
    // The slash is kept: /d/A.DBF gives /d/, and a name without one gives an empty string, since
    // npos + 1 wraps to 0. Each directory is synced once.
    const std::string directory = step.target.substr(0, step.target.rfind('/') + 1);
    if (std::find(directories.begin(), directories.end(), directory) != directories.end()) continue;
    directories.push_back(directory);
    if (const int s = step.files->sync_directory(step.target); s != fs_ok && synced == fs_ok)
      synced = s;
  }
  abort_all();
  release_termination_signals();
  // Looks at rc alone, so a failed sync still reports the targets as replaced.
  if (replaced != nullptr) *replaced = rc == fs_ok;
  return rc != fs_ok ? rc : synced;
}

}  // namespace tolx
