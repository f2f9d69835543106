// The file selection list: a window beside the help area that lists the
// subdirectories and the matching files of a directory, lets the user walk
// the directory tree and pick a file.
//
// Entries: the subdirectories first (each shown with a leading blank; ".."
// for the parent, except at the root), then the files, both in name order
// without regard to case. The entry texts live in the memory pool as a
// VarList for as long as the window is open. Long names are shown cut, with
// a marker in their last column, and picked whole.
//
// Window (kWidth columns): when the help area's row is less than 14 it opens
// below that row (top = row + 1, height = 24 - row), else at the top of the
// screen (top = 1, height = row - 2); its left column is the help column when
// the window fits within 80 columns, else 80 - kWidth. The top frame line
// carries the title: the directory's path and the pattern, upper-cased,
// between the marks 0xB5 and 0xC6 (cut at the left, with a marker, when too
// long). The screen under the window is restored on every return.
//
// Keys:
//   Up, Down                 one entry (the list does not wrap)
//   PgUp, PgDn               one window of entries
//   Home, End, Ctrl-Home, Ctrl-End, Ctrl-PgUp, Ctrl-PgDn
//                            first and last entry
//   a letter or digit        the next entry whose name starts with it (any
//                            case), wrapping round to the first
//   Enter, Ctrl-Enter        pick the entry: a directory is walked into (".."
//                            goes to the parent) and listed; a file ends the
//                            list with name_exists (Enter) or
//                            name_picked_no_enter (Ctrl-Enter)
//   Esc, Ctrl-Q              leave: name_list_left
//   F1                       help for the help area's context
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "runtime/file_name.h"
#include "runtime/pool.h"
#include "ui/console.h"
#include "ui/form.h"
#include "ui/window.h"

namespace tolx {

class FileList final : public SelectionList {
 public:
  static constexpr int kWidth = 24;  // frame, margin, 20 text columns, margin, frame

  // area: the form's help area, read on every pick (so it follows
  // set_help_area); help: shown on F1 (nullptr: F1 does nothing).
  FileList(Console& console, const HelpArea& area, HelpProvider* help, FileSystem& files = fs());
  ~FileList() override;
  FileList(const FileList&) = delete;
  FileList& operator=(const FileList&) = delete;

  // See SelectionList. directory may also be relative; picked is the full
  // path (full_directory_path) of the directory walked to and the file name.
  // name_nothing_to_show when a directory read has neither a matching file
  // nor a subdirectory (".." does not count), also after walking into one;
  // name_no_memory when the pool cannot hold the entries; name_invalid
  // without drawing anything when no user can answer on the console;
  // name_bad_directory when directory names none.
  int pick(std::string_view directory, std::string_view pattern, std::string& picked) override;

  // Keys taken before the console's keyboard (for keys a terminal cannot be
  // scripted to send).
  void queue_keys(std::initializer_list<KeyCode> keys);

  // Where the window of the current help area stands.
  struct Placement {
    int top = 0;
    int left = 0;
    int rows = 0;
  };
  static Placement place(const HelpArea& area);

 private:
  enum class Step { pick_enter, pick_ctrl_enter, walk, leave };
  // Fills the list from directory_; name_no_memory when the pool runs out.
  int read_directory();
  void free_entries();
  void draw_window();
  void draw_rows();
  Step run_keys();
  KeyCode next_key();
  // The entry's text (directories with their leading blank).
  std::string_view entry(std::size_t index) const;
  bool is_directory(std::size_t index) const { return index < directory_count_; }
  void move_to(std::size_t index);
  void jump_to_letter(char letter);

  Console& console_;
  const HelpArea& area_;
  HelpProvider* help_;
  FileSystem& files_;
  std::deque<KeyCode> queued_;

  // The state of one pick.
  Placement at_;
  std::string directory_;  // full path, ending in a separator
  std::string pattern_;
  VarList list_{};
  std::vector<const std::uint8_t*> index_;  // the list's items in order
  std::size_t directory_count_ = 0;
  bool has_parent_ = false;
  std::size_t current_ = 0;
  std::size_t top_ = 0;
};

}  // namespace tolx
