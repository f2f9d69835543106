// The file selection list: a window beside the help area that lists the
// subdirectories and the matching files of a directory, lets the user walk
// the directory tree and pick a file.
//
// Entries: the subdirectories first (each shown with a leading blank; ".."
// for the parent, except at the root), then the files, both in name order
// without regard to case. The entry texts live in the memory pool as a
// VarList for as long as the window is open. Long names are shown cut, with
// a marker in their last column, and picked whole. The bar starts on the
// first file (on the first entry when there is none; after "..", on the
// directory come from).
//
// Window: as wide as the screen allows from the help area's column (at
// least kMinWidth columns: 53 beside the form's file fields, so that names of
// 49 characters show whole). When the help area's row is less than 14 it
// opens below that row (top = row + 1, height = 24 - row), else at the top
// of the screen (top = 1, height = row - 2); nothing reaches row 25. Its
// left column is the help column when the window fits within 80 columns,
// else 80 - width. The top frame line carries the title: the directory's
// path and the pattern, upper-cased, between the marks 0xB5 and 0xC6 (cut
// at the left, with a marker, when too long, so that the pattern stays in
// sight). The screen under the window is restored on every return.
//
// A directory walked into that holds nothing to list, or cannot be read,
// keeps the window open with ".." alone; for one that cannot be read the
// bottom frame line says so, with the host's reason.
//
// Keys:
//   Up, Down                 one entry (the list does not wrap)
//   PgUp, PgDn               one window of entries
//   Home, End, Ctrl-Home, Ctrl-End, Ctrl-PgUp, Ctrl-PgDn
//                            first and last entry
//   letters and digits       typed within a second of each other: the first
//                            entry from the bar on whose name starts with
//                            them (any case); a letter after a pause, or the
//                            same letter again, the next entry that starts
//                            with it, wrapping round to the first; any
//                            other key ends the beginning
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
  // The narrowest window: frame, margin, 20 text columns, margin, frame.
  static constexpr int kMinWidth = 24;
  // Letters typed within this many milliseconds of each other search as one
  // beginning.
  static constexpr std::uint64_t kTypeAheadMs = 1000;

  // area: the form's help area, read on every pick (so it follows
  // set_help_area); help: shown on F1 (nullptr: F1 does nothing); files:
  // where the directories are read.
  FileList(Console& console, const HelpArea& area, HelpProvider* help, FileSystem& files);
  ~FileList() override;
  FileList(const FileList&) = delete;
  FileList& operator=(const FileList&) = delete;

  // See SelectionList. directory may also be relative; picked is the full
  // path (full_directory_path) of the directory walked to and the file name.
  // name_nothing_to_show when the directory first listed has neither a
  // matching file nor a subdirectory (".." does not count);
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
    int width = kMinWidth;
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
  // The first entry from the bar on that starts with typed_.
  void search_typed();
  std::size_t text_columns() const { return static_cast<std::size_t>(at_.width - 4); }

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
  std::string note_;   // why the directory shows nothing, in the bottom frame line
  std::string typed_;  // the beginning typed so far
  std::uint64_t typed_at_ = 0;
};

}  // namespace tolx
