#include "ui/critical_error_box.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/device_errors.h"
#include "platform/file_system.h"
#include "runtime/exit_procedures.h"
#include "support/faulty_file_system.h"
#include "support/scripted_console.h"
#include "support/test_support.h"
#include "ui/console.h"

namespace tolx {
namespace {

// Keeps every frame the console hands over, to see the box while it waits
// and the chosen line shown again.
class FrameTerminal final : public Terminal {
 public:
  void refresh(const VideoMemory& screen, bool) override { frames.push_back(screen); }
  void message(std::string_view, MessageKind) override {}
  void bell() override { ++bells; }
  void shutdown() override {}

  std::vector<VideoMemory> frames;
  int bells = 0;
};

// Characters of row r, columns from..to (1-based, inclusive).
std::string text(const VideoMemory& screen, int r, int from, int to) {
  return screen.row_text(r).substr(static_cast<std::size_t>(from - 1),
                                   static_cast<std::size_t>(to - from + 1));
}

// The inside of a box row from column 14 to the frame: the text, then blanks.
std::string inner(const std::string& s) { return s + std::string(54 - s.size(), ' '); }
// The same from column 30, where the choices stand.
std::string choice(const std::string& s) { return s + std::string(38 - s.size(), ' '); }

bool same_screen(const VideoMemory& a, const VideoMemory& b) {
  for (int r = 1; r <= kScreenRows; ++r) {
    for (int c = 1; c <= kScreenColumns; ++c) {
      if (a.cell(r, c).ch != b.cell(r, c).ch || a.cell(r, c).attr != b.cell(r, c).attr) {
        ADD_FAILURE() << "cell " << r << "," << c << " differs";
        return false;
      }
    }
  }
  return true;
}

DeviceError disk_error(int code, char drive, bool write) {
  DeviceError e;
  e.code = code;
  e.drive = drive;
  e.write = write;
  return e;
}

DeviceError device_error(int code, const char* device) {
  DeviceError e;
  e.code = code;
  e.character_device = true;
  e.device = device;
  e.write = true;
  return e;
}

class CriticalErrorBoxTest : public ::testing::Test {
 protected:
  CriticalErrorBoxTest() {
    console_.set_interactive(true);
    // Every cell different from its neighbours, so that a restore that is off
    // by one cell shows.
    for (int r = 1; r <= kScreenRows; ++r) {
      for (int c = 1; c <= kScreenColumns; ++c) {
        console_.screen().put(r, c, static_cast<std::uint8_t>('!' + (r * 7 + c) % 90),
                              static_cast<std::uint8_t>(r * 3 + c));
      }
    }
    before_ = console_.screen();
  }

  // The frame that showed the box while it waited for the first key.
  const VideoMemory& waiting() const { return terminal_.frames.at(0); }

  test::ScriptedKeyboard keyboard_;
  test::SteppingClock clock_;
  FrameTerminal terminal_;
  Console console_{terminal_, keyboard_, clock_, false};
  VideoMemory before_;
  ExitProcedures exits_;
  std::vector<int> terminated_;
  CriticalErrorBox box_{console_, exits_, [this](int status) { terminated_.push_back(status); }};
};

// The write-protected floppy in drive A, reached through the file system:
// the box offers Retry and Abort only, and R repeats the write.
TEST_F(CriticalErrorBoxTest, WriteProtectedDiskInDriveA) {
  test::TempDir tmp;
  test::ChangeDir cd(tmp.path());
  FaultyFileSystem faulty(host_file_system());
  DeviceErrorFileSystem fs(faulty, box_);
  FileHandle h = kNoHandle;
  ASSERT_EQ(fs.create("A:OUT.DAT", h), fs_ok);
  faulty.arm(FsOp::write, 1, fs_write_protected);
  keyboard_.type("xfi");
  keyboard_.type(test::keys::esc);
  keyboard_.pause();
  keyboard_.type("r");
  std::size_t written = 0;
  EXPECT_EQ(fs.write(h, "data", 4, written), fs_ok);
  EXPECT_EQ(fs.close(h), fs_ok);
  EXPECT_EQ(test::read_text(tmp.file("OUT.DAT")), "data");

  const VideoMemory& shown = waiting();
  EXPECT_EQ(text(shown, 9, 14, 67), inner("Error on disk A: during write"));
  EXPECT_EQ(text(shown, 10, 14, 67), inner("Write to write protected disk"));
  EXPECT_EQ(text(shown, 11, 14, 29), inner("Action:").substr(0, 16));
  EXPECT_EQ(text(shown, 11, 30, 67), choice("(R)etry  - After correcting error"));
  EXPECT_EQ(text(shown, 12, 30, 67), choice("(A)bort  - End this program!"));
  for (int r = 13; r <= 21; ++r) EXPECT_EQ(text(shown, r, 13, 67), std::string(55, ' ')) << r;
  const ColourTable& colours = console_.colours();
  EXPECT_EQ(shown.cell(9, 14).attr, colours.message);
  EXPECT_EQ(shown.cell(11, 30).attr, colours.message);
  EXPECT_EQ(shown.cell(11, 31).attr, colours.message_key);
  EXPECT_EQ(shown.cell(11, 32).attr, colours.message);
  EXPECT_EQ(shown.cell(12, 31).attr, colours.message_key);
  // The frame, and the screen outside it untouched.
  EXPECT_EQ(shown.cell(8, 12).ch, 0xC9);
  EXPECT_EQ(shown.cell(22, 68).ch, 0xBC);
  EXPECT_EQ(shown.cell(8, 12).attr, colours.message);
  EXPECT_EQ(shown.row_text(7), before_.row_text(7));
  EXPECT_EQ(shown.row_text(23), before_.row_text(23));
  EXPECT_EQ(text(shown, 15, 1, 11), text(before_, 15, 1, 11));
  EXPECT_EQ(text(shown, 15, 69, 80), text(before_, 15, 69, 80));

  EXPECT_EQ(terminal_.bells, 4) << "x, f, i and Esc are not offered on a disk";
  // The chosen line once more at row 21, then the screen as it was.
  ASSERT_GE(terminal_.frames.size(), 2u);
  const VideoMemory& echo = terminal_.frames[terminal_.frames.size() - 2];
  EXPECT_EQ(text(echo, 21, 30, 67), choice("(R)etry  - After correcting error"));
  EXPECT_EQ(echo.cell(21, 31).attr, colours.message_key);
  EXPECT_TRUE(same_screen(terminal_.frames.back(), before_));
  EXPECT_TRUE(same_screen(console_.screen(), before_));
  EXPECT_TRUE(terminated_.empty());
}

// Abort: the screen is back, the exit procedures run the last registered
// first, then the program ends with status 2.
TEST_F(CriticalErrorBoxTest, AbortRunsTheExitProceduresThenEnds) {
  std::vector<std::string> log;
  for (const char* name : {"first", "second", "third"}) {
    exits_.add([&, name] {
      log.push_back(name);
      EXPECT_TRUE(same_screen(console_.screen(), before_));
    });
  }
  CriticalErrorBox box(console_, exits_,
                       [&](int status) { log.push_back("end " + std::to_string(status)); });
  keyboard_.type("a");
  EXPECT_EQ(box.on_device_error(disk_error(device_error_code::not_ready, 'B', false)),
            DeviceAnswer::abort);
  EXPECT_EQ(log, (std::vector<std::string>{"third", "second", "first", "end 2"}));
  EXPECT_EQ(exits_.size(), 0u);
  EXPECT_EQ(text(waiting(), 9, 14, 67), inner("Error on disk B: during read"));
  EXPECT_EQ(text(waiting(), 10, 14, 67), inner("Device not ready"));
  EXPECT_EQ(terminal_.bells, 0);
}

TEST_F(CriticalErrorBoxTest, EachChoiceGivesItsAnswer) {
  struct Case {
    const char* keys;
    bool character_device;
    DeviceAnswer answer;
    int bells;
  };
  const Case cases[] = {
      {"R", false, DeviceAnswer::retry, 0}, {"r", true, DeviceAnswer::retry, 0},
      {"f", true, DeviceAnswer::fail, 0},   {"I", true, DeviceAnswer::ignore, 0},
      {"?a", true, DeviceAnswer::abort, 1}, {"1iR", false, DeviceAnswer::retry, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    terminated_.clear();
    terminal_.frames.clear();
    terminal_.bells = 0;
    keyboard_.type(c.keys);
    const DeviceError e = c.character_device ? device_error(device_error_code::not_ready, "COM1")
                                             : disk_error(device_error_code::not_ready, 'C', true);
    EXPECT_EQ(box_.on_device_error(e), c.answer);
    EXPECT_EQ(terminal_.bells, c.bells);
    EXPECT_EQ(terminated_.size(), c.answer == DeviceAnswer::abort ? 1u : 0u);
    EXPECT_TRUE(keyboard_.empty());
    EXPECT_TRUE(same_screen(console_.screen(), before_));
  }
}

// Character devices: the device's name, the printer's own texts, and four
// choices. A disk's error that is not a read or write of its data names the
// allocation table.
TEST_F(CriticalErrorBoxTest, TextsByDeviceAndCode) {
  struct Case {
    const char* name;
    DeviceError error;
    const char* where;
    const char* what;
  };
  DeviceError table = disk_error(device_error_code::general_failure, 'A', false);
  table.allocation_table = true;
  const Case cases[] = {
      {"printer not ready", device_error(2, "PRN     "), "Error on Printer ", "Printer off-line"},
      {"printer out of paper", device_error(9, "PRN     "), "Error on Printer ",
       "Printer out of paper"},
      {"printer failure", device_error(12, "PRN     "), "Error on Printer ", "Printer off-line"},
      {"printer, other code", device_error(10, "PRN     "), "Error on Printer ",
       "Printer off-line"},
      {"printer, CRC", device_error(4, "PRN     "), "Error on Printer ", "CRC data error"},
      {"a name beginning with PRN", device_error(2, "PRNX    "), "Error on Printer ",
       "Printer off-line"},
      {"another device", device_error(2, "LPT1    "), "Error on LPT1    ", "Device not ready"},
      {"another device failing", device_error(12, "COM1    "), "Error on COM1    ",
       "General failure"},
      {"a short device name", device_error(9, "AUX"), "Error on AUX     ", "Printer out of paper"},
      {"disk CRC", disk_error(4, 'C', false), "Error on disk C: during read", "CRC data error"},
      {"disk sector", disk_error(8, 'D', true), "Error on disk D: during write",
       "Sector not found"},
      {"disk, other code", disk_error(7, 'C', false), "Error on disk C: during read",
       "General failure"},
      {"allocation table", table, "File allocation table", "Memory image corrupt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    terminal_.frames.clear();
    keyboard_.type("r");
    EXPECT_EQ(box_.on_device_error(c.error), DeviceAnswer::retry);
    const VideoMemory& shown = waiting();
    EXPECT_EQ(text(shown, 9, 14, 67), inner(c.where));
    EXPECT_EQ(text(shown, 10, 14, 67), inner(c.what));
    EXPECT_EQ(text(shown, 11, 14, 20), "Action:");
    EXPECT_EQ(text(shown, 11, 30, 67), choice("(R)etry  - After correcting error"));
    EXPECT_EQ(text(shown, 12, 30, 67), choice("(A)bort  - End this program!"));
    if (c.error.character_device) {
      EXPECT_EQ(text(shown, 13, 30, 67), choice("(F)ail   - Return error to program"));
      EXPECT_EQ(text(shown, 14, 30, 67), choice("(I)gnore - Error is not important"));
      EXPECT_EQ(shown.cell(13, 31).attr, console_.colours().message_key);
      EXPECT_EQ(shown.cell(14, 31).attr, console_.colours().message_key);
    } else {
      EXPECT_EQ(text(shown, 13, 13, 67), std::string(55, ' '));
      EXPECT_EQ(text(shown, 14, 13, 67), std::string(55, ' '));
    }
    EXPECT_TRUE(same_screen(console_.screen(), before_));
  }
}

// Without a user the box is never drawn; input that ends while it waits
// counts as fail.
// A help viewer that, the first time it is asked, meets a device error of
// its own (as reading the help file from the failing disk would).
class FailingHelp final : public HelpProvider {
 public:
  explicit FailingHelp(CriticalErrorBox& box) : box_(box) {}
  void show_help(std::string_view context) override {
    contexts.emplace_back(context);
    if (contexts.size() == 1) inner = box_.on_device_error(disk_error(2, 'C', false));
  }
  std::vector<std::string> contexts;
  DeviceAnswer inner = DeviceAnswer::abort;

 private:
  CriticalErrorBox& box_;
};

TEST_F(CriticalErrorBoxTest, FOneShowsTheDeviceErrorHelpButNotFromInsideIt) {
  FailingHelp help(box_);
  box_.set_help(&help);
  // F1 in the box; in the box the help meets, F1 is a key like the others;
  // R there, R in the first box.
  keyboard_.type("OPOPrr");
  EXPECT_EQ(box_.on_device_error(disk_error(0, 'A', true)), DeviceAnswer::retry);
  EXPECT_EQ(help.contexts, std::vector<std::string>{"DEVERR"});
  EXPECT_EQ(help.inner, DeviceAnswer::retry);
  EXPECT_EQ(terminal_.bells, 1);
  EXPECT_TRUE(keyboard_.empty());
  EXPECT_TRUE(same_screen(console_.screen(), before_));
}

TEST_F(CriticalErrorBoxTest, NoUserMeansFail) {
  for (const bool quiet : {true, false}) {
    SCOPED_TRACE(quiet ? "quiet" : "no terminal");
    console_.set_quiet(quiet);
    console_.set_interactive(quiet);
    keyboard_.type("a");
    EXPECT_EQ(box_.on_device_error(device_error(2, "PRN     ")), DeviceAnswer::fail);
    EXPECT_EQ(keyboard_.reads, 0);
    EXPECT_TRUE(terminal_.frames.empty());
    EXPECT_TRUE(same_screen(console_.screen(), before_));
    keyboard_.read_byte(0);  // drop the unread key
    keyboard_.reads = 0;
  }

  console_.set_quiet(false);
  console_.set_interactive(true);
  EXPECT_EQ(box_.on_device_error(disk_error(0, 'A', true)), DeviceAnswer::fail);
  EXPECT_GT(keyboard_.reads, 0);
  EXPECT_FALSE(console_.interactive());
  EXPECT_EQ(terminal_.bells, 0);
  EXPECT_TRUE(terminated_.empty());
  EXPECT_TRUE(same_screen(terminal_.frames.back(), before_));
  EXPECT_TRUE(same_screen(console_.screen(), before_));
}

}  // namespace
}  // namespace tolx
