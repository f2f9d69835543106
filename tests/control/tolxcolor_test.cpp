// The tolxcolor tool and the COLORS.CTL the build puts beside tolx, run and
// read back as a user would.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/colours.h"
#include "runtime/control_files.h"
#include "support/test_support.h"

namespace tolx {
namespace {

// Expected files are compared as encoded bytes, so a stored setting that differs shows up without
// a field-by-field comparison.
std::vector<std::uint8_t> encoded(const ColourTable& t) {
  std::vector<std::uint8_t> out(kColorsFileSize);
  encode_colors(t, out.data());
  return out;
}

// The binary's path is quoted so that blanks in it do not split it, while args stays bare so that
// the shell breaks it into words. Relative file names in args resolve against dir.
test::RunResult tolxcolor(const std::string& args, const std::string& dir) {
  return test::run_shell(std::string("'") + TOLXCOLOR_BINARY + "' " + args, dir);
}

TEST(ShippedColorsFile, SitsBesideTolxWithTheBuiltInColours) {
  EXPECT_EQ(encoded(colour_defaults()), encoded(ColourTable{}))
      << "derivation changes no stored attribute of the built-in table";
  EXPECT_EQ(test::read_bytes(test::source_dir() + "/control/COLORS.CTL"), encoded(ColourTable{}));
  const std::string binary = test::tolx_binary();
  // The cut keeps the slash. A path without one gives npos, and npos + 1 wraps to 0, leaving the
  // plain file name.
  const std::string beside = binary.substr(0, binary.find_last_of('/') + 1) + "COLORS.CTL";
  EXPECT_EQ(test::read_bytes(beside), encoded(ColourTable{}));
}

TEST(Tolxcolor, MakesEditsAndShowsAFile) {
  test::TempDir dir;
  ASSERT_EQ(tolxcolor("make NEW.CTL", dir.path()).exit_code, 0);
  EXPECT_EQ(test::read_bytes(dir.file("NEW.CTL")), encoded(ColourTable{}));

  // Values may be hexadecimal or decimal, so 15 must be stored as 0x0F. Index 13 is the last of
  // the fourteen further attributes; the refusal test below tries 14.
  ASSERT_EQ(
      tolxcolor("make NEW.CTL normal=0x07 frame=15 further13=0xAB sound=0", dir.path()).exit_code,
      0);
  ColourTable want;
  want.normal = 0x07;
  want.frame = 0x0F;
  want.further[13] = 0xAB;
  want.sound = false;
  EXPECT_EQ(test::read_bytes(dir.file("NEW.CTL")), encoded(want));

  // edit starts from the file and keeps what follows the 38 bytes.
  std::vector<std::uint8_t> longer = encoded(want);
  longer.push_back(0x5A);
  test::write_bytes(dir.file("NEW.CTL"), longer);
  ASSERT_EQ(tolxcolor("edit NEW.CTL insert=0 shadow=0x00", dir.path()).exit_code, 0);
  want.insert_mode = false;
  want.shadow = 0x00;
  std::vector<std::uint8_t> edited = encoded(want);
  edited.push_back(0x5A);
  EXPECT_EQ(test::read_bytes(dir.file("NEW.CTL")), edited);

  const test::RunResult shown = tolxcolor("show NEW.CTL", dir.path());
  ASSERT_EQ(shown.exit_code, 0);
  EXPECT_NE(shown.out.find("normal       0x07  window fill, texts and notices"), std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find("(white on black)"), std::string::npos);
  EXPECT_NE(shown.out.find("further      00 00 00 00 00 00 00 00 00 00 00 00 00 AB"),
            std::string::npos);
  EXPECT_NE(shown.out.find("sound        0     tones off"), std::string::npos);
  EXPECT_NE(shown.out.find("insert       0"), std::string::npos);
}

TEST(Tolxcolor, RefusesBadSettingsAndShortFilesWithoutWriting) {
  test::TempDir dir;
  struct Case {
    const char* args;
    int exit_code;
  };
  // Exit code 1 marks bad arguments and 2 a file that cannot be used. The edit and show cases
  // count on BAD.CTL not existing, which holds because the refused make cases before them must
  // leave nothing behind.
  const Case cases[] = {
      {"make BAD.CTL normal=256", 1},
      {"make BAD.CTL colour=0x10", 1},
      {"make BAD.CTL sound=2", 1},
      {"make BAD.CTL further14=1", 1},
      {"make BAD.CTL normal", 1},
      {"make BAD.CTL normal=0xG1", 1},
      {"edit BAD.CTL normal=1", 2},
      {"show BAD.CTL", 2},
      {"show", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(tolxcolor(c.args, dir.path()).exit_code, c.exit_code);
    EXPECT_FALSE(test::exists(dir.file("BAD.CTL")));
  }
  // One byte short of the 38 that a table needs, so this checks the exact lower limit.
  test::write_bytes(dir.file("SHORT.CTL"), std::vector<std::uint8_t>(37, 0x1F));
  const test::RunResult shown = tolxcolor("show SHORT.CTL", dir.path());
  EXPECT_EQ(shown.exit_code, 2);
  EXPECT_NE(shown.err.find("37 bytes"), std::string::npos) << shown.err;
}

}  // namespace
}  // namespace tolx
