// Reading the conversion form off a terminal capture: cells by column (the
// rows of a capture are UTF-8, the frames take three bytes a character), the
// field values, the message line, the file list, the names the program shows
// cut at their start, and the process that runs the program.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/tmux_session.h"

#define REQUIRE_TMUX() TOLX_REQUIRE_TOOL(::tolx::test::tmux_available(), "tmux 3.3 or later")

namespace tolx::e2e {

using Rows = std::vector<std::string>;

inline std::string trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// width characters of a UTF-8 row from the 1-based column; a row that ends
// earlier gives what there is.
inline std::string columns(const std::string& row, int column, int width) {
  std::size_t at = 0;
  auto step = [&row](std::size_t i) {
    const unsigned char c = static_cast<unsigned char>(row[i]);
    std::size_t n = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
    return std::min(i + n, row.size());
  };
  for (int c = 1; c < column && at < row.size(); ++c) at = step(at);
  std::size_t end = at;
  for (int c = 0; c < width && end < row.size(); ++c) end = step(end);
  return row.substr(at, end - at);
}

// True when text appears within one row.
inline bool has_text(const Rows& rows, const std::string& text) {
  for (const std::string& row : rows)
    if (row.find(text) != std::string::npos) return true;
  return false;
}

// Row n (1-based) of a capture; empty when the capture has no such row.
inline std::string row_of(const Rows& rows, int n) {
  return n >= 1 && static_cast<std::size_t>(n) <= rows.size()
             ? rows[static_cast<std::size_t>(n - 1)]
             : std::string();
}

// Form rows and the first column of every field.
inline constexpr int kMessageRow = 7;
inline constexpr int kInputTypeRow = 8;
inline constexpr int kInputFileRow = 9;
inline constexpr int kDelimiterRow = 10;
inline constexpr int kSeparatorRow = 11;
inline constexpr int kOutputTypeRow = 12;
inline constexpr int kOutputFileRow = 13;
inline constexpr int kSourceFileRow = 15;
inline constexpr int kFieldColumn = 28;

// The value shown in the field of a form row (the 42 columns of a file field
// hold every other field too), blanks cut.
inline std::string field_value(const Rows& rows, int row) {
  return trim(columns(row_of(rows, row), kFieldColumn, 42));
}

// The message line inside the form's frame, blanks cut.
inline std::string message_line(const Rows& rows) {
  return trim(columns(row_of(rows, kMessageRow), 10, 62));
}

// A shipped sample copied to the path to.
inline void copy_sample(const std::string& name, const std::string& to) {
  test::write_bytes(to, test::read_bytes(test::source_dir() + "/samples/" + name));
}

// True when shown is full, or full with its start given up for "...".
inline bool shows_name(const std::string& shown, const std::string& full) {
  if (shown == full) return true;
  return shown.size() > 3 && shown.compare(0, 3, "...") == 0 && full.size() >= shown.size() - 3 &&
         full.compare(full.size() - (shown.size() - 3), std::string::npos, shown, 3) == 0;
}

// The value of a type field and the words beside it.
inline std::string type_value(const Rows& rows, int row) {
  return trim(columns(row_of(rows, row), 28, 8));
}
inline std::string choice_words(const Rows& rows, int row) {
  // From the column after a type field to the frame's inside (36 to 71).
  return trim(columns(row_of(rows, row), 36, 36));
}

// A file field shows a name whole, or of a long one the end after the mark
// "«" while the field is not being edited, its start while it is.
inline bool field_shows(const Rows& rows, int row, const std::string& name) {
  const std::string shown = field_value(rows, row);
  if (name.size() <= 42) return shown == name;
  return shown == "«" + name.substr(name.size() - 41) || shown == name.substr(0, 42);
}

// The title of the list window: the text between its two box marks, or ""
// when no list is open.
inline std::string list_title(const Rows& rows) {
  for (const std::string& row : rows) {
    const std::size_t open = row.find("╡");
    const std::size_t close = row.find("╞");
    if (open != std::string::npos && close != std::string::npos && close > open)
      return row.substr(open + std::string("╡").size(), close - open - std::string("╡").size());
  }
  return {};
}

// The title shows directory and pattern, or their end after a mark.
inline bool title_is(const Rows& rows, const std::string& directory_and_pattern) {
  const std::string title = list_title(rows);
  if (title == directory_and_pattern) return true;
  const std::string mark = "«";
  return title.compare(0, mark.size(), mark) == 0 &&
         shows_name("..." + title.substr(mark.size()), directory_and_pattern);
}

// The character columns of a UTF-8 row before byte offset at, plus one.
inline int column_at(const std::string& row, std::size_t at) {
  int column = 1;
  for (std::size_t i = 0; i < at && i < row.size(); ++i)
    if ((static_cast<unsigned char>(row[i]) & 0xc0) != 0x80) ++column;
  return column;
}

// Where the list window stands: its top row, left and right frame columns
// (1-based); top 0 when no list is open.
struct ListFrame {
  int top = 0;
  int left = 0;
  int right = 0;
  int bottom = 0;
};
inline ListFrame list_frame(const Rows& rows) {
  ListFrame f;
  for (std::size_t top = 0; top < rows.size(); ++top) {
    const std::size_t title = rows[top].find("╡");
    if (title == std::string::npos) continue;
    const std::size_t corner = rows[top].rfind("╔", title);
    const std::size_t right = rows[top].find("╗", title);
    if (corner == std::string::npos || right == std::string::npos) continue;
    f.top = static_cast<int>(top) + 1;
    f.left = column_at(rows[top], corner);
    f.right = column_at(rows[top], right);
    for (std::size_t r = top + 1; r < rows.size(); ++r) {
      if (columns(rows[r], f.left, 1) == "╚") {
        f.bottom = static_cast<int>(r) + 1;
        break;
      }
    }
    return f;
  }
  return f;
}

// The text of the list window's rows (below its title, inside its frame),
// blanks cut.
inline std::vector<std::string> list_entries(const Rows& rows) {
  std::vector<std::string> out;
  const ListFrame f = list_frame(rows);
  if (f.top == 0) return out;
  for (int r = f.top + 1; r <= static_cast<int>(rows.size()); ++r) {
    if (columns(row_of(rows, r), f.left, 1) != "║") break;  // the bottom of the frame
    out.push_back(trim(columns(row_of(rows, r), f.left + 1, f.right - f.left - 1)));
  }
  return out;
}

// True when a row of the list window reads text.
inline bool has_entry(const Rows& rows, const std::string& text) {
  const std::vector<std::string> entries = list_entries(rows);
  return std::find(entries.begin(), entries.end(), text) != entries.end();
}

// The pid of the process that runs program with dir as its working
// directory, 0 when there is none (or more than one).
inline int process_in(const std::string& program, const std::string& dir) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::canonical(program, ec);
  const std::filesystem::path cwd = std::filesystem::canonical(dir, ec);
  int found = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  while (const dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string base = "/proc/" + name;
    if (std::filesystem::read_symlink(base + "/exe", ec) != exe || ec) continue;
    if (std::filesystem::read_symlink(base + "/cwd", ec) != cwd || ec) continue;
    found = found == 0 ? std::stoi(name) : -1;
  }
  closedir(proc);
  return found > 0 ? found : 0;
}

}  // namespace tolx::e2e
