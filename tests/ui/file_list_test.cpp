// The file selection list on real directories, driven by scripted keys.
#include "ui/file_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "runtime/file_name.h"
#include "runtime/pool.h"
#include "runtime/text.h"
#include "support/pool_watch.h"
#include "support/scripted_console.h"
#include "support/test_support.h"

namespace tolx {
namespace {

using test::ScriptedKeyboard;
using test::SteppingClock;
namespace keys = test::keys;

constexpr std::uint8_t kTopLeft = 0xC9;
constexpr std::uint8_t kBottomRight = 0xBC;
// The window's width beside the form's file fields: from column 28 to 80.
const int kW = FileList::place({9, 28, 42, "FILSEL"}).width;

// Keeps a copy of every screen handed to it: one before each key the list
// reads, and the last one after it has closed.
class FrameTerminal final : public Terminal {
 public:
  void refresh(const VideoMemory& screen, bool) override { frames.push_back(screen); }
  void message(std::string_view, MessageKind) override {}
  void bell() override {}
  void shutdown() override {}
  std::vector<VideoMemory> frames;
};

class RecordingHelp final : public HelpProvider {
 public:
  void show_help(std::string_view context) override { contexts.emplace_back(context); }
  std::vector<std::string> contexts;
};

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The text columns of the window's row r on a screen.
std::string entry_text(const VideoMemory& screen, int r, int left) {
  std::string text = screen.row_text(r).substr(static_cast<std::size_t>(left + 1),
                                               static_cast<std::size_t>(kW - 4));
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// The title as it stands on the top frame line: what lies between the marks.
std::string title_of(const VideoMemory& screen, int top) {
  const std::string row = screen.row_text(top);
  const std::size_t open = row.find('\xB5');
  const std::size_t close = row.find('\xC6');
  if (open == std::string::npos || close == std::string::npos || close < open) return "?";
  return row.substr(open + 1, close - open - 1);
}

// The title the window shows for a text: whole when it fits, else its end
// behind a marker.
std::string shown_title(const std::string& text) {
  const std::size_t room = kW - 4;
  return text.size() <= room ? text : "\xAE" + text.substr(text.size() - (room - 1));
}

class FileListTest : public ::testing::Test {
 protected:
  FileListTest() : cd_(dir_.path()) {
    std::filesystem::create_directories(dir_.file("Archive"));
    std::filesystem::create_directories(dir_.file("sub/deep"));
    for (const char* name : {"ALPHA.DAT", "beta.dat", "GAMMA.DAT", "Zeta.DAT", "2024.DAT",
                             "notes.txt", "sub/IN.DAT", "sub/other.txt"}) {
      test::write_text(dir_.file(name), "x");
    }
    EXPECT_EQ(full_directory_path(host_file_system(), "", start_), fs_ok);
    // Something under every cell, so that a restored screen shows.
    for (int r = 1; r <= kScreenRows; ++r) {
      for (int c = 1; c <= kScreenColumns; ++c) {
        console_.screen().put(r, c, static_cast<std::uint8_t>('a' + (r + c) % 26),
                              static_cast<std::uint8_t>(r));
      }
    }
    before_ = console_.screen();
    console_.set_interactive(true);
  }

  // Runs one pick over directory; the script must already be typed.
  int pick(std::string_view directory, std::string_view pattern, std::string& picked) {
    FileList list(console_, area_, &help_, host_file_system());
    return list.pick(directory, pattern, picked);
  }

  void expect_screen_restored() {
    for (int r = 1; r <= kScreenRows; ++r) {
      ASSERT_EQ(console_.screen().row_text(r), before_.row_text(r)) << "row " << r;
      for (int c = 1; c <= kScreenColumns; ++c)
        ASSERT_EQ(console_.screen().cell(r, c).attr, before_.cell(r, c).attr) << r << "," << c;
    }
  }

  test::TempDir dir_;
  test::ChangeDir cd_;
  std::string start_;  // "C:\...\" of the temporary directory
  ScriptedKeyboard keyboard_;
  SteppingClock clock_;
  FrameTerminal terminal_;
  Console console_{terminal_, keyboard_, clock_, false};
  HelpArea area_{9, 28, 42, "FILSEL"};
  RecordingHelp help_;
  VideoMemory before_;
};

// Entries in the temporary directory for "*.DAT", in order.
const std::vector<std::string> kTopEntries = {" ..",       " Archive", " sub",      "2024.DAT",
                                              "ALPHA.DAT", "beta.dat", "GAMMA.DAT", "Zeta.DAT"};

TEST_F(FileListTest, ShowsDirectoriesThenMatchingFilesUnderATitle) {
  std::string picked;
  EXPECT_EQ(pick("", "*.DAT", picked), name_list_left);  // the script is empty: Esc
  ASSERT_GE(terminal_.frames.size(), 2u);
  const VideoMemory& shown = terminal_.frames.front();
  // Help row 9, column 28: rows 10..24.
  EXPECT_EQ(title_of(shown, 10), shown_title(upper(start_) + "*.DAT"));
  for (std::size_t i = 0; i < kTopEntries.size(); ++i) {
    SCOPED_TRACE(kTopEntries[i]);
    const int row = 11 + static_cast<int>(i);
    EXPECT_EQ(entry_text(shown, row, 28), kTopEntries[i]);
    const ColourTable& colours = console_.colours();
    // The bar starts on the first file.
    const std::uint8_t want = i == 3  ? colours.list_bar
                              : i < 3 ? colours.list_directory
                                      : colours.list;
    EXPECT_EQ(shown.cell(row, 30).attr, want);
  }
  EXPECT_EQ(entry_text(shown, 11 + static_cast<int>(kTopEntries.size()), 28), "");
  expect_screen_restored();
}

TEST_F(FileListTest, WindowStandsBesideTheHelpArea) {
  constexpr int kMin = FileList::kMinWidth;
  EXPECT_EQ(kW, 53);
  struct Case {
    int row, column;
    int top, left, rows;
  };
  const Case cases[] = {
      {9, 28, 10, 28, 15},
      {13, 28, 14, 28, 11},
      {14, 28, 1, 28, 12},
      {15, 28, 1, 28, 13},
      {9, 80 - kMin + 1, 10, 80 - kMin + 1, 15},
      {9, 80 - kMin + 2, 10, 80 - kMin, 15},  // would pass column 80
      {13, 75, 14, 80 - kMin, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.column));
    const FileList::Placement p = FileList::place({c.row, c.column, 42, "FILSEL"});
    EXPECT_EQ(p.top, c.top);
    EXPECT_EQ(p.left, c.left);
    EXPECT_EQ(p.rows, c.rows);
    // As wide as the screen allows from the help column, never narrower
    // than the narrowest window.
    EXPECT_EQ(p.width, std::max(81 - c.column, kMin));
    EXPECT_LE(p.top + p.rows - 1, kUsedRows);

    // And drawn there, over nothing else.
    area_ = {c.row, c.column, 42, "FILSEL"};
    terminal_.frames.clear();
    console_.set_interactive(true);
    std::string picked;
    EXPECT_EQ(pick("", "*.DAT", picked), name_list_left);
    ASSERT_FALSE(terminal_.frames.empty());
    const VideoMemory& shown = terminal_.frames.front();
    const int bottom = c.top + c.rows - 1;
    const int right = c.left + p.width - 1;
    EXPECT_EQ(shown.cell(c.top, c.left).ch, kTopLeft);
    EXPECT_EQ(shown.cell(bottom, right).ch, kBottomRight);
    EXPECT_EQ(shown.cell(c.top + 1, c.left + 2).ch, ' ');  // the blank of " .."
    EXPECT_EQ(shown.cell(c.top + 1, c.left + 3).ch, '.');
    // The cells around the window are untouched.
    for (const auto& [r, col] : {std::pair{c.top - 1, c.left}, std::pair{bottom + 1, c.left},
                                 std::pair{c.top, c.left - 1}, std::pair{bottom, right + 1}}) {
      EXPECT_EQ(shown.cell(r, col).ch, before_.cell(r, col).ch) << r << "," << col;
    }
    expect_screen_restored();
  }
}

TEST_F(FileListTest, KeysPickLeaveAndWalk) {
  struct Case {
    const char* name;
    std::vector<std::string_view> script;  // keys::esc is followed by a pause
    int result;
    std::string picked;  // below the temporary directory
  };
  const Case cases[] = {
      {"the bar starts on the first file", {keys::enter}, name_exists, "2024.DAT"},
      {"down to a file, Enter", {keys::down, keys::enter}, name_exists, "ALPHA.DAT"},
      {"Ctrl-Enter", {"g", keys::ctrl_enter}, name_picked_no_enter, "GAMMA.DAT"},
      {"Esc", {keys::down, keys::esc}, name_list_left, ""},
      {"Ctrl-Q", {keys::ctrl_q}, name_list_left, ""},
      {"input ends", {keys::down}, name_list_left, ""},
      {"Up stops at the first",
       {keys::up, keys::up, keys::up, keys::up, keys::up, keys::down, keys::down, keys::down,
        keys::down, keys::enter},
       name_exists,
       "ALPHA.DAT"},
      {"a letter, any case", {"Z", keys::enter}, name_exists, "Zeta.DAT"},
      {"a digit", {"2", keys::enter}, name_exists, "2024.DAT"},
      {"letters go on to the next and wrap",
       {"a", "a", "a", keys::down, keys::down, keys::enter},
       name_exists,
       "GAMMA.DAT"},  // ALPHA, Archive, ALPHA again
      {"letters typed together search as one beginning",
       {"g", "a", keys::enter},
       name_exists,
       "GAMMA.DAT"},
      {"a beginning that fits nothing leaves the bar",
       {"b", "x", keys::enter},
       name_exists,
       "beta.dat"},
      {"another key ends the beginning: \"l\" alone fits nothing",
       {"a", keys::down, "l", keys::enter},
       name_exists,
       "beta.dat"},
      {"into a directory",
       {"s", keys::enter, keys::down, keys::down, keys::enter},
       name_exists,
       "sub\\IN.DAT"},
      {"Ctrl-Enter walks into a directory too",
       {"s", keys::ctrl_enter, "i", keys::ctrl_enter},
       name_picked_no_enter,
       "sub\\IN.DAT"},
      {"into and back through ..",
       {"s", keys::enter, keys::home, keys::enter, "b", keys::enter},
       name_exists,
       "beta.dat"},
      {"an empty directory keeps the list with ..",
       {"s", keys::enter, "d", keys::enter, keys::enter, "i", keys::enter},
       name_exists,
       "sub\\IN.DAT"},
  };
  std::string here;
  ASSERT_EQ(host_file_system().get_current_directory(here), fs_ok);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console_.set_interactive(true);  // a script that runs out ends the user
    test::PoolWatch watch;
    for (const std::string_view k : c.script) {
      keyboard_.type(k);
      if (k == keys::esc) keyboard_.pause();
    }
    std::string picked = "unchanged";
    EXPECT_EQ(pick("", "*.DAT", picked), c.result);
    EXPECT_EQ(picked, c.picked.empty() ? "unchanged" : start_ + c.picked);
    EXPECT_TRUE(keyboard_.empty());
    expect_screen_restored();
    watch.expect_all_returned();
    std::string now;
    EXPECT_EQ(host_file_system().get_current_directory(now), fs_ok);
    EXPECT_EQ(now, here);
  }
}

TEST_F(FileListTest, WalkingShowsTheSubdirectoryAndComesBackToIt) {
  keyboard_.type("s");
  keyboard_.type(keys::enter);  // into sub
  keyboard_.type(keys::home);   // to ".."
  keyboard_.type(keys::enter);  // back through ".."
  keyboard_.type(keys::up);
  std::string picked;
  EXPECT_EQ(pick("", "*.DAT", picked), name_list_left);
  // Frames: before "s", before Enter, in sub before Home, before Enter, back
  // before Up, the moved bar before the end of input, and the restored
  // screen.
  ASSERT_EQ(terminal_.frames.size(), 7u);
  const VideoMemory& in_sub = terminal_.frames[2];
  EXPECT_EQ(title_of(in_sub, 10), shown_title(upper(start_) + "SUB\\*.DAT"));
  EXPECT_EQ(entry_text(in_sub, 11, 28), " ..");
  EXPECT_EQ(entry_text(in_sub, 12, 28), " deep");
  EXPECT_EQ(entry_text(in_sub, 13, 28), "IN.DAT");  // other.txt does not match
  EXPECT_EQ(entry_text(in_sub, 14, 28), "");
  EXPECT_EQ(in_sub.cell(13, 30).attr, console_.colours().list_bar);

  // Back in the parent the bar stands on the directory that was left.
  const VideoMemory& back = terminal_.frames[4];
  EXPECT_EQ(title_of(back, 10), shown_title(upper(start_) + "*.DAT"));
  EXPECT_EQ(back.cell(13, 30).attr, console_.colours().list_bar);
  EXPECT_EQ(entry_text(back, 13, 28), " sub");
  EXPECT_EQ(terminal_.frames[5].cell(12, 30).attr, console_.colours().list_bar);
  expect_screen_restored();
}

TEST_F(FileListTest, RootHasNoParentEntryAndAShortTitle) {
  keyboard_.type(keys::esc);
  keyboard_.pause();
  std::string picked;
  EXPECT_EQ(pick("\\", "*.QQQ", picked), name_list_left);
  ASSERT_FALSE(terminal_.frames.empty());
  const VideoMemory& shown = terminal_.frames.front();
  EXPECT_EQ(title_of(shown, 10), "C:\\*.QQQ");
  // Centred over the window's columns.
  EXPECT_EQ(shown.cell(10, 28 + (kW - 10) / 2).ch, 0xB5);
  EXPECT_NE(entry_text(shown, 11, 28), " ..");
  EXPECT_EQ(entry_text(shown, 11, 28)[0], ' ');  // a directory all the same
  expect_screen_restored();
}

TEST_F(FileListTest, NothingToShowWithoutFilesOrSubdirectories) {
  test::TempDir empty;
  test::write_text(empty.file("readme.txt"), "x");
  std::string picked = "unchanged";
  std::string directory;
  ASSERT_EQ(full_directory_path(host_file_system(), empty.path(), directory), fs_ok);
  EXPECT_EQ(pick(directory, "*.DAT", picked), name_nothing_to_show);
  EXPECT_EQ(picked, "unchanged");
  expect_screen_restored();

  // Subdirectories alone are something to show.
  std::filesystem::create_directory(empty.file("more"));
  console_.set_interactive(true);
  EXPECT_EQ(pick(directory, "*.DAT", picked), name_list_left);
}

TEST_F(FileListTest, MissingDirectoryAndNoUser) {
  std::string picked;
  EXPECT_EQ(pick("NODIR\\", "*.DAT", picked), name_bad_directory);
  expect_screen_restored();

  console_.set_interactive(false);
  const std::uint64_t generation = console_.screen().generation();
  keyboard_.type(keys::enter);
  EXPECT_EQ(pick("", "*.DAT", picked), name_invalid);
  EXPECT_EQ(console_.screen().generation(), generation);
  EXPECT_TRUE(terminal_.frames.empty());
  EXPECT_FALSE(keyboard_.empty());
}

TEST_F(FileListTest, OutOfMemoryForTheEntriesGivesNoMemory) {
  // The top directory takes eight entries; each failing allocation on the way.
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE(n);
    test::PoolWatch watch;
    pool().fail_allocation_after(n);
    std::string picked = "unchanged";
    EXPECT_EQ(pick("", "*.DAT", picked), name_no_memory);
    EXPECT_EQ(picked, "unchanged");
    pool().fail_allocation_after(0);
    expect_screen_restored();
    watch.expect_all_returned();
  }
}

TEST_F(FileListTest, HelpKeyShowsTheContextOfTheAreaAsItIsNow) {
  FileList list(console_, area_, &help_, host_file_system());
  // The area changes after the list was made; the list follows it.
  area_ = {14, 28, 42, "BASE"};
  list.queue_keys({key::f1, key::esc});
  std::string picked;
  EXPECT_EQ(list.pick("", "*.DAT", picked), name_list_left);
  EXPECT_EQ(help_.contexts, std::vector<std::string>{"BASE"});
  ASSERT_FALSE(terminal_.frames.empty());
  EXPECT_EQ(terminal_.frames.front().cell(1, 28).ch, kTopLeft);
  expect_screen_restored();
}

TEST_F(FileListTest, LongNamesAreShownCutAndPickedWhole) {
  const std::string long_name = "a-rather-long-name-for-a-list-that-goes-on-and-on-and-on.DAT";
  ASSERT_GT(long_name.size(), static_cast<std::size_t>(kW - 4));
  test::TempDir other;
  test::write_text(other.file(long_name), "x");
  std::string directory;
  ASSERT_EQ(full_directory_path(host_file_system(), other.path(), directory), fs_ok);
  keyboard_.type(keys::down);
  keyboard_.type(keys::enter);
  std::string picked;
  EXPECT_EQ(pick(directory, "*.DAT", picked), name_exists);
  EXPECT_EQ(picked, directory + long_name);
  const VideoMemory& shown = terminal_.frames.front();
  const std::string row = shown.row_text(12);
  EXPECT_EQ(row.substr(29, kW - 5), long_name.substr(0, kW - 5));
  EXPECT_EQ(shown.cell(12, 28 + kW - 3).ch, 0xAF);
  EXPECT_EQ(shown.cell(12, 28 + kW - 1).ch, 0xBA);  // the frame stays
}

TEST_F(FileListTest, ThousandsOfEntriesScrollByPageAndEnd) {
  test::TempDir big;
  for (int i = 0; i < 3000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d.DAT", i);
    test::write_text(big.file(name), "");
  }
  std::string directory;
  ASSERT_EQ(full_directory_path(host_file_system(), big.path(), directory), fs_ok);
  // Help row 9: 13 entries show, rows 11..23. Entry 0 is "..", the last 3000.
  FileList list(console_, area_, &help_, host_file_system());
  list.queue_keys({key::end, key::page_up, key::page_up, key::page_down, key::ctrl_home,
                   key::ctrl_end, key::home, key::page_down, key::up, key::enter});
  std::string picked;
  EXPECT_EQ(list.pick(directory, "*.DAT", picked), name_exists);
  EXPECT_EQ(picked, directory + "F0011.DAT");
  ASSERT_EQ(terminal_.frames.size(), 11u);
  struct Shown {
    int frame;
    std::string first;  // the entry on row 11
    int bar_row;
    std::string bar;
  };
  const Shown shown[] = {
      {0, " ..", 12, "F0000.DAT"},        // the bar starts on the first file
      {1, "F2987.DAT", 23, "F2999.DAT"},  // End
      {2, "F2974.DAT", 23, "F2986.DAT"},  // PgUp: bar and window one page up
      {3, "F2961.DAT", 23, "F2973.DAT"},  // PgUp
      {4, "F2974.DAT", 23, "F2986.DAT"},  // PgDn
      {5, " ..", 11, " .."},              // Ctrl-Home
      {6, "F2987.DAT", 23, "F2999.DAT"},  // Ctrl-End
      {7, " ..", 11, " .."},              // Home
      {8, "F0012.DAT", 11, "F0012.DAT"},  // PgDn
      {9, "F0011.DAT", 11, "F0011.DAT"},  // Up
  };
  for (const Shown& s : shown) {
    SCOPED_TRACE(s.frame);
    const VideoMemory& screen = terminal_.frames[static_cast<std::size_t>(s.frame)];
    EXPECT_EQ(entry_text(screen, 11, 28), s.first);
    EXPECT_EQ(entry_text(screen, s.bar_row, 28), s.bar);
    EXPECT_EQ(screen.cell(s.bar_row, 30).attr, console_.colours().list_bar);
  }
  expect_screen_restored();
}

TEST_F(FileListTest, FileNameEntryPicksThroughTheList) {
  FileList list(console_, area_, &help_, host_file_system());
  struct Case {
    std::string name;
    std::vector<std::string_view> script;
    int result;
    std::string after;
  };
  const Case cases[] = {
      {"*.DAT", {"b", keys::enter}, name_exists, "beta.dat"},
      {"", {"g", keys::ctrl_enter}, name_picked_no_enter, "GAMMA.DAT"},
      {"sub", {"i", keys::enter}, name_exists, "sub\\IN.DAT"},
      {"sub\\*.txt", {"o", keys::enter}, name_exists, "sub\\other.txt"},
      {"C:", {"z", keys::enter}, name_exists, "C:Zeta.DAT"},
      {"*", {keys::esc}, name_list_left, "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console_.set_interactive(true);
    for (const std::string_view k : c.script) {
      keyboard_.type(k);
      if (k == keys::esc) keyboard_.pause();
    }
    std::string name = c.name;
    name.resize(kFileNameLength, ' ');
    EXPECT_EQ(enter_file_name(host_file_system(), name, ".DAT", &list), c.result);
    EXPECT_EQ(name, padded(c.after, kFileNameLength));
    expect_screen_restored();
  }
}

}  // namespace
}  // namespace tolx
