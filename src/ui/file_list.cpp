/*
 * Runs a modal window that lists one directory at a time until the user picks a file or leaves.
 * Each turn of the loop in pick reads directory_ into the pool list, sets the bar, draws, and lets
 * run_keys take keys until a step ends it; walking into a directory only changes directory_ and
 * goes round again. index_ holds the addresses of the pool items, directories in front, so an
 * entry's kind follows from its position and the index is cleared together with the list. current_
 * and top_ are the bar and the first visible entry, and move_to keeps the bar inside the window.
 */
#include "ui/file_list.h"

#include <algorithm>

#include "platform/ascii.h"
#include "platform/dos_name.h"
#include "runtime/text.h"

namespace tolx {

namespace {

constexpr char kTitleOpen = '\xB5';
constexpr char kTitleClose = '\xC6';
constexpr char kCutLeft = '\xAE';   // a title cut at its start
constexpr char kCutRight = '\xAF';  // a name cut at its end

// Letters compare without case and bytes as unsigned, so characters from 0x80 up sort after the
// ASCII ones. On an equal beginning the shorter name comes first; names that differ only in case
// fall back to a plain comparison, which keeps the order fixed.
bool name_less(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(ascii_upper(a[i]));
    const auto cb = static_cast<unsigned char>(ascii_upper(b[i]));
    if (ca != cb) return ca < cb;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// Without its drive prefix a root is at most one character: "C:\" leaves "\", while "C:\A\" leaves
// "\A\".
bool is_root(std::string_view path) {
  path.remove_prefix(dos_drive_prefix_length(path));
  return path.size() <= 1;
}

// path less its last component ("C:\A\B\" gives "C:\A\").
std::string parent_of(std::string_view path) {
  std::size_t end = path.size();
  // The closing separator is stepped over first, or the scan would stop on it and return the path
  // unchanged. A root would give an empty string or lose its separator, but ".." is listed only
  // below a root.
  if (end > 0 && is_dos_separator(path[end - 1])) --end;
  while (end > 0 && !is_dos_separator(path[end - 1])) --end;
  return std::string(path.substr(0, end));
}

// The last component of a path ending in a separator.
std::string_view last_component(std::string_view path) {
  // The result is a view into path, so a caller that goes on to change the path has to copy it
  // first.
  if (!path.empty() && is_dos_separator(path.back())) path.remove_suffix(1);
  std::size_t start = path.size();
  while (start > 0 && !is_dos_separator(path[start - 1])) --start;
  return path.substr(start);
}

}  // namespace

// Console, help area and file system are held by reference and must outlive the list.
FileList::FileList(Console& console, const HelpArea& area, HelpProvider* help, FileSystem& files)
    : console_(console), area_(area), help_(help), files_(files) {
  var_list_init(list_);
}

FileList::~FileList() { free_entries(); }

// New keys go behind those still waiting. The queue is not emptied by pick, so keys left over from
// one pick are taken by the next.
void FileList::queue_keys(std::initializer_list<KeyCode> keys) {
  queued_.insert(queued_.end(), keys.begin(), keys.end());
}

// A help area on row 13 gives top 14 and 11 rows, ending on row 24; one on row 20 gives top 1 and
// 18 rows. At column 28 the window is 53 wide and starts there; at column 70 only 11 columns
// remain, so the width rises to 24 and the window moves left to column 56.
FileList::Placement FileList::place(const HelpArea& area) {
  Placement p;
  if (area.row < 14) {
    p.top = area.row + 1;
    p.rows = 24 - area.row;
  } else {
    p.top = 1;
    p.rows = area.row - 2;
  }
  // A help area outside the screen still gives a window on it.
  p.top = std::clamp(p.top, 1, kUsedRows - 2);
  // top is clamped first: being at most kUsedRows - 2, it leaves an upper bound of at least 3
  // here, as std::clamp needs.
  p.rows = std::clamp(p.rows, 3, kUsedRows - p.top + 1);
  p.width = std::clamp(kScreenColumns - area.column + 1, kMinWidth, kScreenColumns);
  p.left = area.column >= 1 && area.column + p.width - 1 <= kScreenColumns
               ? area.column
               : kScreenColumns - p.width;
  // A help column below 1 with the full width of 80 gives 80 - 80 = 0 above, which is not a screen
  // column.
  p.left = std::max(p.left, 1);
  return p;
}

// The early returns come before the screen is saved; after that, each way out of the loop passes
// through the release and restore at the end.
int FileList::pick(std::string_view directory, std::string_view pattern, std::string& picked) {
  if (!console_.interactive()) return name_invalid;
  if (full_directory_path(files_, directory, directory_) != fs_ok) return name_bad_directory;
  pattern_ = pattern.empty() ? std::string("*.*") : std::string(pattern);
  at_ = place(area_);

  SavedArea saved;
  save_area(console_, at_.top, at_.left, at_.rows, at_.width, saved);
  console_.set_cursor(at_.top, at_.left, CursorShape::hidden);
  std::string came_from;  // the directory left through "..", to stand on again
  int result = name_list_left;
  bool walked = false;
  for (;;) {
    result = read_directory();
    // A directory walked into keeps the list open with its "..", however
    // little it holds; only the first one can have nothing to show.
    if (result == name_nothing_to_show && walked && has_parent_) {
      free_entries();
      const char* parent = " ..";
      const std::uint8_t* item = var_list_insert(list_, nullptr, parent, 3);
      result = item == nullptr ? name_no_memory : name_exists;
      if (item != nullptr) {
        index_.push_back(item);
        directory_count_ = 1;
      }
    }
    if (result != name_exists) break;
    // The first file follows the last directory, so directory_count_ is its index. With
    // directories alone the bar goes to entry 0.
    current_ = index_.size() > directory_count_ ? directory_count_ : 0;
    top_ = 0;
    typed_.clear();
    // top_ is 0 here, so this scrolls the first file into sight when the directories fill more
    // than the window.
    if (current_ != 0) move_to(current_);
    if (!came_from.empty()) {
      for (std::size_t i = 0; i < directory_count_; ++i) {
        if (entry(i).substr(1) == came_from) {
          move_to(i);
          break;
        }
      }
    }
    draw_window();
    const Step step = run_keys();
    if (step == Step::leave) {
      result = name_list_left;
      break;
    }
    if (step == Step::walk) {
      walked = true;
      const std::string_view name = entry(current_).substr(1);
      if (name == "..") {
        // Copied before directory_ is shortened, since last_component returns a view into it. The
        // next turn looks for this name among the directories, comparing without the leading
        // blank.
        came_from = last_component(directory_);
        directory_ = parent_of(directory_);
      } else {
        came_from.clear();
        directory_.append(name).push_back('\\');
      }
      continue;
    }
    picked = directory_;
    // The entry's text lies in the pool, so the path is put together before the entries are
    // released.
    picked.append(entry(current_));
    result = step == Step::pick_enter ? name_exists : name_picked_no_enter;
    break;
  }
  free_entries();
  restore_area(console_, saved);
  console_.show();
  return result;
}

// name_exists when the list holds something to show.
int FileList::read_directory() {
  free_entries();
  std::vector<std::string> directories;
  std::vector<std::string> names;
  FindState state;
  FindData found;
  note_.clear();
  has_parent_ = !is_root(directory_);
  // Cleared so that a reason read below belongs to this search and not to an earlier call.
  files_.clear_last_error();
  int rc = files_.find_first(directory_ + "*.*", file_attr::directory, state, found);
  if (rc == fs_path_not_found) return name_bad_directory;
  if (rc != fs_ok && rc != fs_no_more_files && rc != fs_file_not_found) {
    const std::string reason = files_.last_error_text();
    // An unreadable directory is not an error result: with no entries it ends as
    // name_nothing_to_show, and pick then decides between closing and showing ".." with this note.
    note_ = "Cannot be read";
    if (!reason.empty()) note_ += ": " + reason;
  }
  for (; rc == fs_ok; rc = files_.find_next(state, found)) {
    // The attributes are tested again because the search may also deliver entries that are not
    // directories; "." and ".." are dropped, and the parent is added below.
    if ((found.attributes & file_attr::directory) != 0 && found.name != "." && found.name != "..")
      directories.push_back(std::move(found.name));
  }
  rc = files_.find_first(directory_ + pattern_, file_attr::normal, state, found);
  for (; rc == fs_ok; rc = files_.find_next(state, found)) {
    if ((found.attributes & file_attr::directory) == 0) names.push_back(std::move(found.name));
  }
  // Tested before ".." is added, so the parent alone does not count as something to show.
  if (directories.empty() && names.empty()) return name_nothing_to_show;
  std::stable_sort(directories.begin(), directories.end(), name_less);
  std::stable_sort(names.begin(), names.end(), name_less);

  // Inserted after the sort, so that ".." stays first whatever the other names are.
  if (has_parent_) directories.insert(directories.begin(), "..");
  index_.reserve(directories.size() + names.size());
  std::string text;
  for (const std::string& d : directories) {
    text.assign(1, ' ').append(d);
    const std::uint8_t* item =
        var_list_insert(list_, nullptr, text.data(), static_cast<std::uint32_t>(text.size()));
    if (item == nullptr) {
      free_entries();
      return name_no_memory;
    }
    index_.push_back(item);
  }
  directory_count_ = directories.size();
  for (const std::string& n : names) {
    const std::uint8_t* item =
        var_list_insert(list_, nullptr, n.data(), static_cast<std::uint32_t>(n.size()));
    if (item == nullptr) {
      free_entries();
      return name_no_memory;
    }
    index_.push_back(item);
  }
  return name_exists;
}

void FileList::free_entries() {
  var_list_free_all(list_);
  index_.clear();
  directory_count_ = 0;
}

// The view points into the pool item and ends with free_entries.
std::string_view FileList::entry(std::size_t index) const {
  const std::uint8_t* item = index_[index];
  return {reinterpret_cast<const char*>(item), var_item_size(list_, item)};
}

void FileList::draw_window() {
  const ColourTable& colours = console_.colours();
  open_window(console_, at_.top, at_.left, at_.rows, at_.width, nullptr, colours.list,
              colours.frame, {}, window_style::double_line);
  const std::size_t room = text_columns();
  std::string text = upper_cased(directory_ + pattern_);
  if (text.size() > room) {
    // Leaves room - 1 characters for the mark to complete: with 20 columns and a text of 30, 11 go
    // and 19 stay. The two title marks make it 22, which fits between the corners of a 24 column
    // window.
    text.erase(0, text.size() - (room - 1));
    text.insert(text.begin(), kCutLeft);
  }
  std::string title(1, kTitleOpen);
  title.append(text);
  title.push_back(kTitleClose);
  const int start = at_.left + (at_.width - static_cast<int>(title.size())) / 2;
  console_.screen().put_text(at_.top, start, title, colours.frame);
  if (!note_.empty()) {
    std::string note = " " + note_ + " ";
    if (note.size() > room) note = note.substr(0, room);
    const int at = at_.left + (at_.width - static_cast<int>(note.size())) / 2;
    console_.screen().put_text(at_.top + at_.rows - 1, at, note, colours.frame);
  }
  draw_rows();
}

void FileList::draw_rows() {
  const ColourTable& colours = console_.colours();
  const int visible = at_.rows - 2;
  for (int r = 0; r < visible; ++r) {
    const std::size_t i = top_ + static_cast<std::size_t>(r);
    const int row = at_.top + 1 + r;
    std::uint8_t attr = colours.list;
    std::string_view text;
    if (i < index_.size()) {
      text = entry(i);
      if (i == current_) {
        attr = colours.list_bar;
      } else if (is_directory(i)) {
        attr = colours.list_directory;
      }
    }
    const std::size_t room = text_columns();
    // The whole inside width is cleared, margins included, so the bar reaches from frame to frame
    // and no longer text is left behind.
    console_.screen().clear(row, at_.left + 1, 1, at_.width - 2, attr);
    if (text.size() > room) {
      console_.screen().put_text(row, at_.left + 2, text.substr(0, room - 1), attr);
      console_.screen().put(row, at_.left + 1 + static_cast<int>(room), kCutRight, attr);
    } else {
      console_.screen().put_text(row, at_.left + 2, text, attr);
    }
  }
}

// Scrolls no further than needed: with 9 visible rows and top_ 0, going to entry 12 sets top_ to
// 4, so the bar stands on the last row. An index past the end means the last entry.
void FileList::move_to(std::size_t index) {
  if (index_.empty()) return;
  current_ = std::min(index, index_.size() - 1);
  const auto visible = static_cast<std::size_t>(at_.rows - 2);
  if (current_ < top_) top_ = current_;
  if (current_ >= top_ + visible) top_ = current_ + 1 - visible;
}

void FileList::jump_to_letter(char letter) {
  const std::size_t n = index_.size();
  // Starts behind the bar and comes to the bar's own entry last, so a repeated letter walks
  // through its entries and stays put when there is only one.
  for (std::size_t step = 1; step <= n; ++step) {
    const std::size_t i = (current_ + step) % n;
    std::string_view name = entry(i);
    if (is_directory(i)) name.remove_prefix(1);
    if (!name.empty() && ascii_upper(name.front()) == ascii_upper(letter)) {
      move_to(i);
      return;
    }
  }
}

void FileList::search_typed() {
  const std::size_t n = index_.size();
  // Starts on the bar itself, so a further letter keeps the entry while it still fits. When
  // nothing fits, the bar does not move.
  for (std::size_t step = 0; step < n; ++step) {
    const std::size_t i = (current_ + step) % n;
    std::string_view name = entry(i);
    if (is_directory(i)) name.remove_prefix(1);
    if (name.size() < typed_.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < typed_.size() && same; ++k)
      same = ascii_upper(name[k]) == ascii_upper(typed_[k]);
    if (same) {
      move_to(i);
      return;
    }
  }
}

KeyCode FileList::next_key() {
  if (queued_.empty()) return console_.read_key();
  // A queued key bypasses read_key, so the screen is brought up to date here.
  console_.show();
  const KeyCode k = queued_.front();
  queued_.pop_front();
  return k;
}

FileList::Step FileList::run_keys() {
  // Needs at least one entry; pick calls this only after name_exists, which guarantees it.
  const std::size_t last = index_.size() - 1;
  const auto page = static_cast<std::size_t>(at_.rows - 2);
  for (;;) {
    draw_rows();
    const KeyCode k = next_key();
    const bool letter =
        k < 128 && ((k >= '0' && k <= '9') || (k >= 'A' && k <= 'Z') || (k >= 'a' && k <= 'z'));
    // Any other key ends the beginning being typed.
    if (!letter) typed_.clear();
    switch (k) {
      case key::up:
        if (current_ > 0) move_to(current_ - 1);
        break;
      case key::down:
        move_to(current_ + 1);
        break;
      case key::page_up:
        // Bar and window move together, so the bar keeps its row.
        top_ = top_ > page ? top_ - page : 0;
        // With a page of 9, top_ 20 and the bar on 23 become 11 and 14: still the fourth row.
        move_to(current_ > page ? current_ - page : 0);
        break;
      case key::page_down:
        // The window stops when the last entry is on its last row, and move_to holds the bar at
        // the end.
        top_ = std::min(top_ + page, index_.size() > page ? index_.size() - page : 0);
        move_to(current_ + page);
        break;
      case key::home:
      case key::ctrl_home:
      case key::ctrl_page_up:
        move_to(0);
        break;
      case key::end:
      case key::ctrl_end:
      case key::ctrl_page_down:
        move_to(last);
        break;
      case key::enter:
      case key::ctrl_enter:
        if (is_directory(current_)) return Step::walk;
        return k == key::enter ? Step::pick_enter : Step::pick_ctrl_enter;
      case key::esc:
      case key::ctrl_q:
        return Step::leave;
      case key::f1:
        if (help_ != nullptr) {
          help_->show_help(area_.context);
          // Help may have drawn over the window, so frame and title are drawn again too, not just
          // the rows.
          draw_window();
        }
        break;
      default:
        if (letter) {
          const char typed = static_cast<char>(k);
          const std::uint64_t now = console_.clock().monotonic_ms();
          const bool goes_on = !typed_.empty() && now - typed_at_ <= kTypeAheadMs;
          // Set on each letter, so the pause is measured from the previous letter and not from the
          // first.
          typed_at_ = now;
          // A new beginning, or the same letter again, steps to the next
          // entry with that letter; further letters narrow the search.
          if (!goes_on || (typed_.size() == 1 && ascii_upper(typed_[0]) == ascii_upper(typed))) {
            typed_.assign(1, typed);
            jump_to_letter(typed);
          } else {
            typed_.push_back(typed);
            search_typed();
          }
        }
        break;
    }
  }
}

}  // namespace tolx
