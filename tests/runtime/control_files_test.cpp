// The control files and environment settings: the COLORS.CTL record, the PATH
// search, OPTIONS.CTL, TOLVID, NOLOCKS and the order start-up applies them in,
// on real files in a temporary directory.
#include "runtime/control_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "support/faulty_file_system.h"
#include "support/test_support.h"

namespace tolx {
namespace {

// Builds control files byte by byte in a temporary directory that is also the current one, loads
// them through the host or a faulty file system, and compares the result with tables made in
// memory. Bytes are written as hex text, where spaces are skipped and letters must be upper case.
// Colour tables are flattened to bytes so that two can be compared in one step, with the derived
// attributes added where those matter. The tests go from the bare record layout through the search
// on PATH to the complete start-up load, which combines the files with the environment settings.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  int high = -1;
  for (const char c : hex) {
    if (c == ' ') continue;
    const int v = c <= '9' ? c - '0' : c - 'A' + 10;
    // Digits are taken in pairs, the high one first: 3 and 4 give 3 * 16 + 4 = 0x34. An odd digit
    // at the end would be dropped.
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

std::vector<std::uint8_t> encoded(const ColourTable& t) {
  std::vector<std::uint8_t> out(kColorsFileSize);
  // The encoder gets a bare pointer and no length, so the buffer must have the full record size
  // beforehand.
  encode_colors(t, out.data());
  return out;
}

// Everything a table holds, derived attributes included, for comparisons.
std::vector<std::uint8_t> everything(const ColourTable& t) {
  std::vector<std::uint8_t> out = encoded(t);
  out.push_back(t.title);
  out.push_back(t.list_directory);
  return out;
}

// A table with a different value in every stored field.
ColourTable distinct_table() {
  ColourTable t;
  for (const ColourAttribute& a : colour_attributes()) {
    // The value follows from the offset, so a field stored in the wrong place shows at once:
    // offset 0 gets 0x21 and offset 13 gets 0x2E.
    t.*a.member = static_cast<std::uint8_t>(0x21 + a.offset);
  }
  for (std::size_t i = 0; i < t.further.size(); ++i) {
    t.further[i] = static_cast<std::uint8_t>(0xA0 + i);
  }
  // The two switches differ so that mixing them up would change the bytes.
  t.sound = true;
  t.insert_mode = false;
  t.reserved = {0x1234, 0x0000, 0xBEEF};
  return t;
}

// 14 attributes, 14 further bytes and five 16-bit words make 14 + 14 + 10 = 38 bytes. The words
// are stored low byte first: sound is 01 00, and the reserved 0x1234 becomes 34 12.
constexpr std::string_view kDistinctHex =
    "2122232425262728292A2B2C2D2E"
    "A0A1A2A3A4A5A6A7A8A9AAABACAD"
    "0100 0000 3412 0000 EFBE";

TEST(ColorsLayout, EncodesEveryFieldAtItsOffsetAndDecodesBack) {
  const std::vector<std::uint8_t> expected = from_hex(kDistinctHex);
  ASSERT_EQ(expected.size(), kColorsFileSize);
  EXPECT_EQ(encoded(distinct_table()), expected);

  // Starting from another table proves that decoding replaces every stored field, and makes it
  // visible that the title, which is not stored, keeps its old value.
  ColourTable decoded = monochrome_defaults();
  ASSERT_EQ(decode_colors(expected.data(), expected.size(), decoded), 0);
  EXPECT_EQ(encoded(decoded), expected);
  EXPECT_EQ(decoded.title, monochrome_defaults().title) << "decoding derives nothing";
}

TEST(ColorsLayout, AnyNonZeroSettingsWordIsOnAndShortInputIsRefused) {
  std::vector<std::uint8_t> bytes = from_hex(kDistinctHex);
  // The word is 0x0200, with a low byte of zero: a decoder that looked at that byte alone would
  // take the sound for off.
  bytes[colors_layout::sound] = 0x00;
  bytes[colors_layout::sound + 1] = 0x02;  // 0x0200
  bytes[colors_layout::insert_mode] = 0x00;
  ColourTable t;
  ASSERT_EQ(decode_colors(bytes.data(), bytes.size(), t), 0);
  EXPECT_TRUE(t.sound);
  EXPECT_FALSE(t.insert_mode);

  const ColourTable before = monochrome_defaults();
  ColourTable unchanged = before;
  // One byte short is refused as a whole; the table must not be left half filled.
  EXPECT_EQ(decode_colors(bytes.data(), kColorsFileSize - 1, unchanged), -1);
  EXPECT_EQ(everything(unchanged), everything(before));
}

class ControlFilesTest : public ::testing::Test {
 protected:
  void put(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    test::write_bytes(dir_.file(name), bytes);
  }
  void mkdir(const std::string& name) {
    ASSERT_EQ(test::run_shell("mkdir -p '" + dir_.file(name) + "'").exit_code, 0);
  }

  // cd_ is built from the path of dir_, so dir_ has to be declared first. Members are destroyed in
  // reverse order, so cd_ goes while dir_ still exists.
  test::TempDir dir_;
  test::ChangeDir cd_{dir_.path()};
};

TEST_F(ControlFilesTest, ColorsFileOfAtLeast38BytesIsUsed) {
  const std::vector<std::uint8_t> record = from_hex(kDistinctHex);
  struct Case {
    const char* name;
    std::size_t size;
    bool used;
  };
  const Case cases[] = {
      {"37 bytes", 37, false}, {"38 bytes", 38, true}, {"50 bytes", 50, true}, {"empty", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes = record;
    // Cuts the record down to 37 bytes or none, or pads it to 50 with 0x77; the padding must have
    // no effect on the table.
    bytes.resize(c.size, 0x77);
    put("COLORS.CTL", bytes);
    ColourTable t = colour_defaults();
    ASSERT_EQ(load_colors(host_file_system(), t, "."), c.used);
    if (c.used) {
      // Loading also derives the title and directory colours, which decoding alone does not, so
      // the expected table needs the same step.
      ColourTable expected = distinct_table();
      derive_colours(expected);
      EXPECT_EQ(everything(t), everything(expected));
    } else {
      EXPECT_EQ(everything(t), everything(colour_defaults()));
    }
  }
  ASSERT_EQ(test::run_shell("rm COLORS.CTL", dir_.path()).exit_code, 0);
  ColourTable t = colour_defaults();
  EXPECT_FALSE(load_colors(host_file_system(), t, ".")) << "no file";
  EXPECT_EQ(everything(t), everything(colour_defaults()));
}

TEST_F(ControlFilesTest, EqualForegroundAndBackgroundAreMadeVisibleAfterLoading) {
  ColourTable file;
  file.normal = 0x11;    // blue on blue -> white on blue
  file.frame = 0x44;     // red on red -> cyan on red
  file.label = 0x9E;     // bits 0-2 of yellow (6) differ from the background (1): kept
  file.list = 0xB3;      // blinking cyan on cyan: only the foreground bits flip
  file.list_bar = 0x08;  // dark grey on black: bits 0-2 are 0, as is the background
  file.shadow = 0x00;    // the shadow is meant to be black
  put("COLORS.CTL", encoded(file));

  ColourTable t;
  // An empty search path still finds the file, because it counts as one empty component, the
  // current directory.
  ASSERT_TRUE(load_colors(host_file_system(), t, ""));
  // Foreground bits 0 to 2 are compared with background bits 4 to 6, and when they are equal the
  // three foreground bits are flipped. For 0x11 both are 1, and 1 xor 7 is 6, which gives 0x16.
  // Bits 3 and 7 take no part and stay as they are, so 0x08 becomes 0x0F.
  EXPECT_EQ(t.normal, 0x16);
  EXPECT_EQ(t.frame, 0x43);
  EXPECT_EQ(t.label, 0x9E);
  EXPECT_EQ(t.list, 0xB4);
  EXPECT_EQ(t.list_bar, 0x0F);
  // The shadow is left out of the correction, although its foreground and background are both 0.
  EXPECT_EQ(t.shadow, 0x00);
  // Derived from the attributes as read: frame foreground on normal background
  // (0x14), label foreground on list background (0xBE, visible already).
  EXPECT_EQ(t.title, 0x14);
  // The high half comes from list 0xB3 and the low half from label 0x9E. The title above shows the
  // order of the steps: taken from the corrected frame 0x43 it would have been 0x13.
  EXPECT_EQ(t.list_directory, 0xBE);
}

TEST_F(ControlFilesTest, PathIsSearchedInOrderAndEmptyComponentsAreTheCurrentDirectory) {
  for (const char* d : {"A", "B", "C", "D", "A/COLORS.CTL"}) mkdir(d);  // A holds a directory
  // Each file holds the name of its place, so the test can tell which one was found without
  // relying on how the returned path is spelled.
  test::write_text(dir_.file("B/COLORS.CTL"), "b");
  test::write_text(dir_.file("C/COLORS.CTL"), "c");
  // The lower-case name is found too when COLORS.CTL is asked for.
  test::write_text(dir_.file("D/colors.ctl"), "d");
  test::write_text(dir_.file("COLORS.CTL"), "here");
  struct Case {
    std::string path;
    const char* found;  // the content of the file found; "" for none
  };
  // The first component that holds a regular file wins. In A::C, A has only a directory of that
  // name, so the empty component comes next and the current directory is used before C is reached.
  // Missing directories are passed over, and extra slashes do no harm.
  const Case cases[] = {
      {"A:B:C", "b"},
      {"C:B", "c"},
      {"A::C", "here"},
      {":C", "here"},
      {"C:", "c"},
      {"A:", "here"},
      {"", "here"},
      {"D", "d"},
      {"A:missing:nothing/here", ""},
      {"C/", "c"},
      {dir_.path() + "/B", "b"},
      {"missing:" + dir_.path() + "//C//", "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("PATH=" + c.path);
    const std::string found = find_on_path(host_file_system(), "COLORS.CTL", c.path);
    if (*c.found == '\0') {
      EXPECT_EQ(found, "");
    } else {
      ASSERT_NE(found, "");
      EXPECT_EQ(test::read_text(found), c.found);
    }
  }
}

TEST_F(ControlFilesTest, TheFirstColorsFileFoundIsTheOneUsedEvenWhenShort) {
  mkdir("A");
  mkdir("B");
  put("A/COLORS.CTL", std::vector<std::uint8_t>(37, 0x70));
  put("B/COLORS.CTL", encoded(distinct_table()));
  ColourTable t = colour_defaults();
  // The search stops at the file in A even though its 37 bytes are too few; the good file in B is
  // not tried, and the table keeps its defaults.
  EXPECT_FALSE(load_colors(host_file_system(), t, "A:B"));
  EXPECT_EQ(everything(t), everything(colour_defaults()));
  EXPECT_TRUE(load_colors(host_file_system(), t, "B:A"));
}

std::vector<std::uint8_t> options_file(std::string_view head_hex, std::size_t body_size) {
  std::vector<std::uint8_t> bytes = from_hex(head_hex);
  // The pattern ties each byte to its position, modulo 256: byte 1 is 7, and byte 37 is 259 - 256
  // = 3.
  for (std::size_t i = 0; i < body_size; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7));
  return bytes;
}

TEST_F(ControlFilesTest, OptionsAreLoadedOnlyBehindAWholeSignedHead) {
  constexpr std::size_t kBody = options_layout::body_size;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool loaded;
    std::size_t body_bytes;  // how many bytes of the table the file replaces
  };
  // The head is four bytes: the signature 86 A7 and a word that must be zero. Only the head has to
  // be complete. A body that is too short fills the front of the table, and bytes beyond the
  // table's size are ignored.
  const Case cases[] = {
      {"good", options_file("86A7 0000", kBody), true, kBody},
      {"longer than the table", options_file("86A7 0000", kBody + 9), true, kBody},
      {"short body: the front is loaded", options_file("86A7 0000", 10), true, 10},
      {"head alone", options_file("86A7 0000", 0), true, 0},
      {"second head word not zero", options_file("86A7 0100", kBody), false, 0},
      {"signature byte-swapped", options_file("A786 0000", kBody), false, 0},
      {"short head", options_file("86A7 00", 0), false, 0},
      {"empty", {}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put("OPTIONS.CTL", c.bytes);
    OptionsTable options;
    // The filler shows which bytes the file replaced: after a body of 10 bytes, those from index
    // 10 on must still be 0xEE.
    options.bytes.fill(0xEE);
    EXPECT_EQ(load_options(host_file_system(), options, "."), c.loaded);
    EXPECT_EQ(options.loaded, c.loaded);
    for (std::size_t i = 0; i < kBody; ++i) {
      const std::uint8_t want = i < c.body_bytes ? static_cast<std::uint8_t>(i * 7) : 0xEE;
      if (options.bytes[i] != want) {
        ADD_FAILURE() << "byte " << i << " is " << int{options.bytes[i]};
        // One wrong byte is enough to report; the rest of the table would only flood the output.
        break;
      }
    }
  }
}

// Each open and read of a load fails in turn: the table keeps its values and
// no handle stays open.
TEST_F(ControlFilesTest, FailedOpensAndReadsChangeNothing) {
  put("COLORS.CTL", encoded(distinct_table()));
  put("OPTIONS.CTL", options_file("86A7 0000", options_layout::body_size));
  FaultyFileSystem faulty{host_file_system()};
  for (const FsOp op : {FsOp::open, FsOp::read}) {
    // Has no upper limit of its own: n grows until neither load reaches its nth call of this kind.
    // For a load that makes two reads, rounds 1 and 2 fail and round 3 runs through.
    for (int n = 1;; ++n) {
      SCOPED_TRACE(testing::Message() << "operation " << static_cast<int>(op) << " call " << n);
      // Drops what the round before left armed, which matters when the outer loop moves on from
      // opens to reads.
      faulty.disarm_all();
      faulty.arm(op, n);
      ColourTable colours = colour_defaults();
      const bool colours_loaded = load_colors(faulty, colours, ".");
      const int colour_hits = faulty.plan(op).hits;
      // Arms the fault once more so that the options load meets its own at call n, whatever the
      // colour load has used up.
      faulty.arm(op, n);
      OptionsTable options;
      const bool options_loaded = load_options(faulty, options, ".");
      const int option_hits = faulty.plan(op).hits;
      EXPECT_EQ(faulty.open_handles(), 0);
      if (colour_hits > 0) {
        EXPECT_FALSE(colours_loaded);
        EXPECT_EQ(everything(colours), everything(colour_defaults()));
      }
      if (option_hits > 0) {
        EXPECT_FALSE(options_loaded);
        EXPECT_FALSE(options.loaded);
        // Compared with a fresh table, so a read that fails part of the way must not leave bytes
        // behind.
        EXPECT_EQ(options.bytes, OptionsTable{}.bytes);
      }
      // The only way out of the loop, and a check in itself: with no fault met, both loads have to
      // succeed, so the failures before were caused by the faults.
      if (colour_hits == 0 && option_hits == 0) {
        EXPECT_TRUE(colours_loaded);
        EXPECT_TRUE(options_loaded);
        break;
      }
    }
  }
  faulty.disarm_all();
}

TEST(TolvidWords, NameTheVideoMode) {
  struct Case {
    const char* tolvid;
    VideoMode mode;
  };
  // Case and surrounding blanks do not matter, but the whole word has to match: COLOR80 and 70
  // begin like known words and still mean automatic.
  const Case cases[] = {
      {nullptr, VideoMode::automatic},   {"", VideoMode::automatic},
      {"COLOR", VideoMode::colour},      {"colour", VideoMode::colour},
      {" CO80 ", VideoMode::colour},     {"C80", VideoMode::colour},
      {"MONO", VideoMode::monochrome},   {"bw", VideoMode::monochrome},
      {"BW80", VideoMode::monochrome},   {"MDA", VideoMode::monochrome},
      {"7", VideoMode::monochrome},      {"VGA", VideoMode::automatic},
      {"COLOR80", VideoMode::automatic}, {"70", VideoMode::automatic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tolvid == nullptr ? "(not set)" : c.tolvid);
    EXPECT_EQ(video_mode(c.tolvid), c.mode);
  }
}

TEST(TolvidWords, PickTheStartingColours) {
  struct Case {
    VideoMode mode;
    bool terminal_has_colour;
    bool no_color;
    bool colour;
  };
  // The automatic mode needs a terminal with colour and no NO_COLOR. Asking for colour overrides
  // NO_COLOR but cannot give colour to a terminal without it, and monochrome wins even on a colour
  // terminal.
  const Case cases[] = {
      {VideoMode::automatic, true, false, true},   {VideoMode::automatic, false, false, false},
      {VideoMode::automatic, true, true, false},   {VideoMode::colour, true, true, true},
      {VideoMode::colour, false, true, false},     {VideoMode::colour, false, false, false},
      {VideoMode::monochrome, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << static_cast<int>(c.mode) << c.terminal_has_colour << c.no_color);
    const ColourTable want = c.colour ? colour_defaults() : monochrome_defaults();
    EXPECT_EQ(everything(starting_colours(c.mode, c.terminal_has_colour, c.no_color)),
              everything(want));
  }
}

TEST(Nolocks, PresentInAnyFormTurnsLockingOff) {
  // The value itself is not looked at: even an empty text or 0 turns locking off, and only a null
  // pointer leaves it on.
  for (const char* value : {"", "0", "1", "NO"}) {
    SCOPED_TRACE(value);
    RuntimeSwitches s;
    apply_nolocks(s, value);
    EXPECT_FALSE(s.locking);
  }
  RuntimeSwitches s;
  apply_nolocks(s, nullptr);
  EXPECT_TRUE(s.locking);
}

TEST_F(ControlFilesTest, StartUpAppliesTheFileOverTheVideoModeAndReadsEverySetting) {
  const std::string path = "missing:" + dir_.path();
  EnvironmentView env;
  env.path = path.c_str();
  env.tolvid = "MONO";
  env.nolocks = "";

  // Neither file exists yet, so the colours come from TOLVID alone.
  ControlSettings s = load_control_files(host_file_system(), env, true);
  EXPECT_FALSE(s.colours_from_file);
  EXPECT_FALSE(s.options_from_file);
  EXPECT_EQ(everything(s.colours), everything(monochrome_defaults()));
  EXPECT_FALSE(s.switches.locking);

  put("COLORS.CTL", encoded(distinct_table()));
  put("OPTIONS.CTL", options_file("86A7 0000", options_layout::body_size));
  s = load_control_files(host_file_system(), env, true);
  ColourTable expected = distinct_table();
  derive_colours(expected);
  EXPECT_TRUE(s.colours_from_file);
  // A colours file that is found wins over TOLVID=MONO, which only picks the table to start from.
  EXPECT_EQ(everything(s.colours), everything(expected));
  EXPECT_TRUE(s.options_from_file);
  EXPECT_TRUE(s.options.loaded);
  // Byte 1 of the body pattern is 1 * 7, so the table really came from the file.
  EXPECT_EQ(s.options.bytes[1], 7);

  // Without PATH nothing is searched, not even the current directory that
  // holds both files.
  EnvironmentView bare;
  // With a null path the files are not looked for, unlike with an empty one, which means the
  // current directory.
  bare.no_color = "1";
  s = load_control_files(host_file_system(), bare, true);
  EXPECT_FALSE(s.colours_from_file);
  EXPECT_FALSE(s.options_from_file);
  EXPECT_EQ(everything(s.colours), everything(monochrome_defaults())) << "NO_COLOR is set";
  EXPECT_TRUE(s.switches.locking);

  bare.no_color = "";  // set but empty asks for nothing
  EXPECT_EQ(everything(load_control_files(host_file_system(), bare, true).colours),
            everything(colour_defaults()));

  // NO_COLOR keeps the colours of a file found on PATH away, its options
  // are still read; TOLVID=COLOR brings the file's colours back.
  EnvironmentView plain;
  plain.path = path.c_str();
  plain.no_color = "1";
  s = load_control_files(host_file_system(), plain, true);
  EXPECT_FALSE(s.colours_from_file);
  EXPECT_EQ(everything(s.colours), everything(monochrome_defaults()));
  EXPECT_TRUE(s.options_from_file);
  plain.tolvid = "COLOR";
  // The same path and NO_COLOR as before; only the explicit wish for colour differs, and it is
  // enough to let the file in again.
  EXPECT_TRUE(load_control_files(host_file_system(), plain, true).colours_from_file);
}

}  // namespace
}  // namespace tolx
