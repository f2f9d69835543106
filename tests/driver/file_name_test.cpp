// The plain-name file name entry on real files in a temporary directory.
#include "runtime/file_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "support/test_support.h"

namespace tolx {
namespace {

// Checks enter_file_name against real files, and is_dos_name_character against lists of
// characters. The fixture fills a temporary directory, makes it the current one and records its
// name in DOS form. The table cases then pass a name padded with blanks and compare both the
// result code and what the call left in the buffer. This helper builds the expected upper-case
// names and changes ASCII letters only.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

class FileNameTest : public ::testing::Test {
 protected:
  FileNameTest() : cd_(dir_.path()) {
    test::write_text(dir_.file("CUST.DBF"), "x");
    // Lower case on disk, so that the case LOWER.DAT is found only by a lookup that ignores case.
    test::write_text(dir_.file("lower.dat"), "x");
    std::filesystem::create_directory(dir_.file("SUB"));
    test::write_text(dir_.file("SUB/IN.DIF"), "x");
    // A directory named like a file: DATA is completed to DATA.DAT, which must still count as not
    // found.
    std::filesystem::create_directory(dir_.file("DATA.DAT"));
    std::string current;
    // EXPECT rather than ASSERT, because the fatal form returns from the function and cannot be
    // used in a constructor.
    EXPECT_EQ(fs().get_current_directory(current), fs_ok);
    here_ = "C:" + upper(current) + "\\";
  }
  // Must stay declared before cd_, which is constructed from its path. Members are destroyed in
  // reverse order, so cd_ goes before the directory does.
  test::TempDir dir_;
  test::ChangeDir cd_;
  std::string here_;  // "C:\...\" of the temporary directory
};

struct NameCase {
  std::string name;
  std::string extension;
  int result;
  std::string after;  // "=" for unchanged; a leading "@" stands for the full directory
};

TEST_F(FileNameTest, ChecksCompletesAndLooksUp) {
  // With .DAT added this is 64 characters, which fits the field, but not with the directory in
  // front. The 76 characters of the last case become 80 and are already too long by themselves.
  const std::string long_base(60, 'b');
  const std::vector<NameCase> cases = {
      {"CUST.DBF", ".DBF", name_exists, "="},
      {"cust", ".DBF", name_exists, "cust.DBF"},
      {"LOWER.DAT", ".DAT", name_exists, "="},
      {"C:CUST.DBF", ".DBF", name_exists, "="},
      {"SUB\\IN.DIF", ".DIF", name_exists, "="},
      {"SUB/in", ".DIF", name_exists, "SUB/in.DIF"},
      {"new", ".DBF", name_not_found, "@NEW.DBF"},
      {"new.x", ".DBF", name_not_found, "@NEW.X"},
      {"new.", ".DAT", name_not_found, "@NEW.DAT"},
      {"new", "", name_not_found, "@NEW"},
      {"sub\\new", ".DIF", name_not_found, "@SUB\\NEW.DIF"},
      // A full path too long for the field keeps the name as given.
      {long_base, ".DAT", name_not_found, upper(long_base) + ".DAT"},
      {"NODIR\\X.DIF", ".DIF", name_bad_directory, "="},
      {"CUST.DBF\\X.DIF", ".DIF", name_bad_directory, "="},
      // Characters DOS does not allow.
      {"A+B.DIF", ".DIF", name_invalid, "@A+B.DIF"},
      {"my file.dat", ".DAT", name_invalid, "@MY FILE.DAT"},
      {"A.B.C", ".DAT", name_invalid, "@A.B.C"},
      {".DAT", ".DAT", name_invalid, "@.DAT"},
      {"A.D/T", ".DAT", name_bad_directory, "="},
      // Names that would need the selection list.
      {"*.DAT", ".DAT", name_invalid, "="},
      {"CU?T.DBF", ".DBF", name_invalid, "="},
      {"", ".DAT", name_invalid, "="},
      {"C:", ".DAT", name_invalid, "="},
      {"SUB", ".DAT", name_invalid, "="},
      {"sub\\", ".DAT", name_invalid, "="},
      {"\\", ".DAT", name_invalid, "="},
      {"..", ".DAT", name_invalid, "="},
      {"DATA", ".DAT", name_not_found, "@DATA.DAT"},  // a directory is no file
      // A completed name must fit the field.
      {std::string(76, 'c'), ".DAT", name_invalid, "="},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE("name: " + c.name);
    std::string name = c.name;
    name.resize(kFileNameLength, ' ');
    EXPECT_EQ(enter_file_name(name, c.extension, false), c.result);
    // For example, with the name new, an after of @NEW.DBF expects here_ followed by NEW.DBF,
    // while = expects the name exactly as it was passed in.
    std::string expected = c.after == "=" ? c.name : c.after;
    if (!expected.empty() && expected[0] == '@') expected = here_ + expected.substr(1);
    // The call must keep the buffer at field width, padding included; the maximum matters only if
    // the expected name is longer than the field.
    EXPECT_EQ(name.size(), std::max(kFileNameLength, expected.size()));
    // For a blank buffer find_last_not_of gives npos, and adding 1 wraps to 0, so the empty name
    // compares as an empty string.
    EXPECT_EQ(name.substr(0, name.find_last_not_of(' ') + 1), expected);
  }
}

// Here the buffer is exactly as long as the name. A new file's name is replaced by the full
// upper-case path, while the name of an existing file keeps its spelling.
TEST_F(FileNameTest, AbsoluteNamesAndUnpaddedBuffers) {
  std::string dos = dir_.path();
  for (char& c : dos) {
    if (c == '/') c = '\\';
  }
  std::string name = dos + "\\new";
  EXPECT_EQ(enter_file_name(name, ".DAT", true), name_not_found);
  EXPECT_EQ(name, "C:" + upper(dos) + "\\NEW.DAT");
  name = dos + "\\cust.dbf";
  EXPECT_EQ(enter_file_name(name, ".DAT", true), name_exists);
  EXPECT_EQ(name, dos + "\\cust.dbf");
}

TEST(DosNameCharacters, FollowTheDosSet) {
  // The wildcards * and ? pass this check, although enter_file_name refuses *.DAT as a name.
  for (const char c : std::string("AZaz09!#$%&'()-@_`{}*?")) {
    EXPECT_TRUE(is_dos_name_character(c)) << c;
  }
  for (const char c : std::string(" +,;=[]<>|\"/\\.:\x01\x7f\xe9")) {
    // Printed as a number because some of these characters are not printable; \xe9 shows as
    // negative where char is signed.
    EXPECT_FALSE(is_dos_name_character(c)) << static_cast<int>(c);
  }
}

}  // namespace
}  // namespace tolx
