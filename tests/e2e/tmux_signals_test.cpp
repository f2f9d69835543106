// The real binary in a real terminal when something stops it: Ctrl-C on the
// form and during a long conversion, termination signals, and a device error
// on a read-only file system answered in the device-error box. Whatever ends
// the program, the terminal is put back as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "e2e/form_screen.h"
#include "support/test_support.h"
#include "support/tmux_session.h"
#include "support/tolvane_builder.h"

namespace tolx {
namespace {

using e2e::has_text;
using e2e::row_of;
using e2e::Rows;
using e2e::type_value;
using test::TempDir;
using test::TmuxOptions;
using test::TmuxSession;

// Ctrl-C and Ctrl-\ on the form are keys that change nothing.
TEST(TmuxSignals, CtrlCOnTheFormIsAKeyThatChangesNothing) {
  REQUIRE_TMUX();
  TempDir dir;
  TmuxSession s({test::tolx_binary()}, dir.path());
  ASSERT_TRUE(s.started()) << s.error();
  ASSERT_TRUE(s.wait_for("Press Enter to Begin")) << s.dump();
  const Rows before = s.capture();
  s.key("C-c");
  s.key("C-\\");  // Ctrl-\ too
  s.type("dbase");
  s.key("C-c");
  s.key("C-\\");
  s.key("Enter");
  // Still running, and the keys after each Ctrl-C arrived as typed.
  ASSERT_TRUE(s.wait_for([](const Rows& r) {
    return type_value(r, e2e::kInputTypeRow) == "dBase" &&
           type_value(r, e2e::kOutputTypeRow) == "Tolvane";
  })) << s.dump();
  EXPECT_EQ(s.exit_status(), std::nullopt);
  EXPECT_EQ(row_of(s.capture(), e2e::kMessageRow), row_of(before, e2e::kMessageRow));
  s.key("Escape");
  EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();
  EXPECT_TRUE(s.terminal_restored()) << s.terminal_change();
}

// FNV-1a over the bytes of a file (nullopt when it cannot be read whole),
// read in large blocks: the file is big.
std::optional<std::uint64_t> file_checksum(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::uint64_t hash = 0xcbf29ce484222325u;
  std::vector<char> block(1 << 20);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    for (std::streamsize i = 0; i < in.gcount(); ++i)
      hash =
          (hash ^ static_cast<unsigned char>(block[static_cast<std::size_t>(i)])) * 0x100000001b3u;
  }
  if (!in.eof()) return std::nullopt;
  return hash;
}

// Ctrl-\ (SIGQUIT) stops a conversion as Ctrl-C does.
TEST(TmuxSignals, CtrlCStopsALongConversionAndLeavesTheInputAsItWas) {
  REQUIRE_TMUX();
  for (const std::string key : {"C-c", "C-\\"}) {
    SCOPED_TRACE(key);
    TempDir dir;
    test::write_bytes(dir.file("BIG.DAT"), e2e::big_data_file(4000000));
    const std::optional<std::uint64_t> input = file_checksum(dir.file("BIG.DAT"));
    ASSERT_TRUE(input.has_value());
    // One thread: the export must still be under way when the key arrives.
    TmuxOptions options;
    options.env = {"TOLX_THREADS=1"};
    TmuxSession s({test::tolx_binary(), "T=TOLVANE", "I=BIG.DAT", "O=BASIC", "F=BIG.BAS"},
                  dir.path(), options);
    ASSERT_TRUE(s.started()) << s.error();
    ASSERT_TRUE(s.wait_for("Converting record #")) << s.dump();
    s.key(key);
    EXPECT_EQ(s.wait_until_exit(), 130) << s.dump();
    EXPECT_TRUE(s.terminal_restored()) << s.terminal_change();
    // The message stays readable after the screen is gone.
    EXPECT_TRUE(s.wait_for("Conversion interrupted")) << s.dump();
    EXPECT_EQ(file_checksum(dir.file("BIG.DAT")), input) << "the input changed";
    // Stopped on the way: the output it was writing is gone, none is left.
    EXPECT_FALSE(std::filesystem::exists(dir.file("BIG.BAS")));
    EXPECT_EQ(test::temporaries_of(dir.file("BIG.BAS")), std::vector<std::string>{});
  }
}

TEST(TmuxSignals, TerminationSignalsOnTheFormRestoreTheTerminal) {
  REQUIRE_TMUX();
  for (int signal_number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    TempDir dir;
    TmuxSession s({test::tolx_binary()}, dir.path());
    ASSERT_TRUE(s.started()) << s.error();
    ASSERT_TRUE(s.wait_for("Press Enter to Begin")) << s.dump();
    s.type("dba");  // in the middle of an entry
    ASSERT_TRUE(s.wait_for([](const Rows& r) {
      return type_value(r, e2e::kInputTypeRow) == "dba";
    })) << s.dump();
    const int pid = e2e::process_in(test::tolx_binary(), dir.path());
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, signal_number), 0);
    EXPECT_EQ(s.wait_until_exit(), 128 + signal_number) << s.dump();
    EXPECT_TRUE(s.terminal_restored()) << s.terminal_change();
    // The full screen was left: the form is gone from the terminal.
    EXPECT_TRUE(s.wait_for([](const Rows& r) { return !has_text(r, "The TOLVANE Converter"); }))
        << s.dump();
  }
}

// A tmpfs mounted read-only on a directory for as long as the object lives.
class ReadOnlyMount {
 public:
  explicit ReadOnlyMount(const std::string& path) : path_(path) {
    std::filesystem::create_directory(path_);
    mounted_ = run("mount -t tmpfs -o ro,size=1m tmpfs '" + path_ + "'");
  }
  ~ReadOnlyMount() {
    if (mounted_) run("umount '" + path_ + "'");
  }
  ReadOnlyMount(const ReadOnlyMount&) = delete;
  ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;
  bool mounted() const { return mounted_; }
  bool writable(bool on) {
    return run("mount -o remount," + std::string(on ? "rw" : "ro") + " '" + path_ + "'");
  }

 private:
  static bool run(const std::string& command) {
    return test::run_shell(command + " 2>&1").exit_code == 0;
  }
  std::string path_;
  bool mounted_ = false;
};

TEST(TmuxSignals, AWriteProtectedDiskAsksToRetryOrAbort) {
  REQUIRE_TMUX();
  if (geteuid() != 0) GTEST_SKIP() << "mounting a read-only file system needs root";
  TempDir dir;
  e2e::copy_sample("SAMPLE.DAT", dir.file("SAMPLE.DAT"));
  ASSERT_EQ(test::run_tolx({"T=TOLVANE", "I=SAMPLE.DAT", "O=DIF", "F=EXPECTED.DIF"}, dir.path())
                .exit_code,
            0);
  const std::vector<std::uint8_t> expected = test::read_bytes(dir.file("EXPECTED.DIF"));
  ReadOnlyMount disk(dir.file("RO"));
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";

  auto box_shown = [](const Rows& r) {
    return has_text(r, "Error on disk C: during write") &&
           has_text(r, "Write to write protected disk") && has_text(r, "Action:") &&
           has_text(r, "(R)etry  - After correcting error") &&
           has_text(r, "(A)bort  - End this program!");
  };
  struct Case {
    const char* key;
    int exit_code;
    bool written;
  };
  for (const Case& c : {Case{"R", 0, true}, Case{"A", 2, false}}) {
    SCOPED_TRACE(c.key);
    ASSERT_TRUE(disk.writable(false));
    TmuxSession s({test::tolx_binary(), "T=TOLVANE", "I=SAMPLE.DAT", "O=DIF", "F=RO/OUT.DIF"},
                  dir.path());
    ASSERT_TRUE(s.started()) << s.error();
    ASSERT_TRUE(s.wait_for(box_shown)) << s.dump();
    // A disk offers neither Fail nor Ignore.
    EXPECT_FALSE(has_text(s.capture(), "(F)ail"));
    EXPECT_FALSE(has_text(s.capture(), "(I)gnore"));
    // Other keys leave the box as it is.
    s.type("x");
    EXPECT_TRUE(box_shown(s.capture())) << s.dump();
    EXPECT_EQ(s.exit_status(), std::nullopt);

    if (c.written) {
      ASSERT_TRUE(disk.writable(true));
    }
    s.type(c.key);
    EXPECT_EQ(s.wait_until_exit(), c.exit_code) << s.dump();
    EXPECT_TRUE(s.terminal_restored()) << s.terminal_change();
    if (c.written) {
      EXPECT_EQ(test::read_bytes(dir.file("RO/OUT.DIF")), expected);
      std::filesystem::remove(dir.file("RO/OUT.DIF"));
    } else {
      EXPECT_FALSE(test::exists(dir.file("RO/OUT.DIF")));
      // The conversion's status does not stay behind on the terminal.
      EXPECT_FALSE(has_text(s.capture(), "Converting")) << s.dump();
    }
  }
}

// Ctrl-Z or Ctrl-C typed while TOLX leaves the form, at points spread over
// the moment the terminal is given back: the program ends as Esc asked,
// with exit code 0, and nothing crashes in the terminal library.
TEST(TmuxSignals, CtrlZOrCtrlCTypedWhileTheFormClosesChangeNothing) {
  REQUIRE_TMUX();
  TempDir dir;
  for (int i = 0; i < 12; ++i) {
    const char* key = i % 3 == 2 ? "C-c" : "C-z";
    // Past the Esc timeout (the key would else be read with it), around
    // the moment the form closes.
    const int after_ms = 52 + (i * 3) % 12;
    SCOPED_TRACE(std::string(key) + " " + std::to_string(after_ms) + " ms after Esc");
    TmuxSession s({test::tolx_binary()}, dir.path());
    ASSERT_TRUE(s.started()) << s.error();
    ASSERT_TRUE(s.wait_for("Press Enter to Begin")) << s.dump();
    s.key("Escape");
    ::usleep(static_cast<useconds_t>(after_ms) * 1000);
    // A burst, so that some of them come while the terminal is given back.
    s.keys(std::vector<std::string>(20, key));
    std::optional<int> status = s.wait_until_exit(std::chrono::milliseconds(3000));
    if (!status) {
      // The machine was slow and the first key came within the Esc
      // timeout, read with it as one sequence: the form is still there.
      s.key("Escape");
      status = s.wait_until_exit();
    }
    const std::string screen = s.dump();
    EXPECT_EQ(status, 0) << screen;
    EXPECT_EQ(screen.find("Sanitizer"), std::string::npos) << screen;
  }
}

}  // namespace
}  // namespace tolx
