// The file name entry on real files in a temporary directory: plain names,
// and the names that go to the selection list (a recording stand-in here).
#include "runtime/file_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "runtime/text.h"
#include "support/test_support.h"

namespace tolx {
namespace {

// Changes only ASCII letters and ignores the locale, so the bytes of a UTF-8 name pass through
// unaltered.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Gives each test a fresh directory as the current one, filled with files in mixed case and two
// subdirectories, so that relative names and lookups regardless of case can be tried on real
// entries.
class FileNameTest : public ::testing::Test {
 protected:
  FileNameTest() : cd_(dir_.path()) {
    test::write_text(dir_.file("CUST.DBF"), "x");
    test::write_text(dir_.file("lower.dat"), "x");
    test::write_text(dir_.file("Client List.csv"), "x");
    std::filesystem::create_directory(dir_.file("SUB"));
    test::write_text(dir_.file("SUB/IN.DIF"), "x");
    // A directory with a file-like name: it must not count as an existing file when "DATA" is
    // completed to it.
    std::filesystem::create_directory(dir_.file("DATA.DAT"));
    std::string current;
    EXPECT_EQ(host_file_system().get_current_directory(current), fs_ok);
    // The current directory comes without a drive or a closing backslash, so both are added. It is
    // in upper case because a new DOS name is returned as a full upper-case path.
    here_ = "C:" + upper(current) + "\\";
  }
  // Must stay declared before cd_: members are initialized in declaration order, and cd_ is built
  // from this directory's path.
  test::TempDir dir_;
  test::ChangeDir cd_;
  std::string here_;  // "C:\...\" of the temporary directory
};

// One row of the name tables: what is typed, the default extension, the expected return code and
// the name left in the buffer.
struct NameCase {
  std::string name;
  std::string extension;
  int result;
  std::string after;  // "=" for unchanged; a leading "@" stands for the full directory
};

TEST_F(FileNameTest, ChecksCompletesAndLooksUp) {
  const std::string long_base(60, 'b');
  // Seven components of 8 characters and six slashes make 62 characters; "/NEW.DAT" brings that to
  // 70, so with the temporary directory in front the full path no longer fits the field.
  std::string deep = "d2345678";
  for (int i = 0; i < 6; ++i) deep += "/d2345678";
  std::filesystem::create_directories(dir_.file(deep));
  // A name that is found keeps its typed case and at most gains the extension: "cust" becomes
  // "cust.DBF". A new DOS name is returned as a full upper-case path instead, so "new" becomes the
  // directory plus NEW.DBF. A closing dot counts as having no extension. With a missing directory
  // the name stays as typed.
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
      // A name longer than DOS allows is a host name, used as written.
      {long_base, ".DAT", name_not_found, long_base + ".DAT"},
      {"customers.csv", ".CSV", name_not_found, "customers.csv"},
      {"cust.data", ".DAT", name_not_found, "cust.data"},
      {"custom", ".DAT", name_not_found, "@CUSTOM.DAT"},  // a DOS name once completed
      // A full path too long for the field keeps the DOS name as given.
      {deep + "/new", ".DAT", name_not_found, upper(deep) + "/NEW.DAT"},
      {"NODIR\\X.DIF", ".DIF", name_bad_directory, "="},
      {"CUST.DBF\\X.DIF", ".DIF", name_bad_directory, "="},
      // Characters DOS does not allow, but the host does: the name as
      // written, with the default extension only when it has no dot.
      {"A+B.DIF", ".DIF", name_not_found, "A+B.DIF"},
      {"client list.CSV", ".CSV", name_exists, "="},  // found whatever its case
      {"Client List", ".CSV", name_exists, "Client List.CSV"},
      {"my file.dat", ".DAT", name_not_found, "my file.dat"},
      {"my file", ".DAT", name_not_found, "my file.DAT"},
      {"A.B.C", ".DAT", name_not_found, "A.B.C"},
      {".DAT", ".DAT", name_not_found, ".DAT"},
      {"M\xC3\xBCller.csv", ".CSV", name_not_found, "M\xC3\xBCller.csv"},
      {"SUB/2024.report.v2.dif", ".DIF", name_not_found, "SUB/2024.report.v2.dif"},
      {"Cust.dbf.old", ".DBF", name_not_found, "Cust.dbf.old"},
      {"NODIR/my file.dat", ".DAT", name_bad_directory, "="},
      // Neither a DOS nor a host name.
      {" lead.dat", ".DAT", name_invalid, "@ LEAD.DAT"},
      {"A\x01"
       "B.DAT",
       ".DAT", name_invalid,
       "@A\x01"
       "B.DAT"},
      {"SUB / x.dat", ".DAT", name_invalid, "@SUB / X.DAT"},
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
    // The name is handed over as a fixed-length field filled up with blanks, so blanks at the end
    // are not part of it.
    name.resize(kFileNameLength, ' ');
    EXPECT_EQ(enter_file_name(host_file_system(), name, c.extension, false), c.result);
    std::string expected = c.after == "=" ? c.name : c.after;
    if (!expected.empty() && expected[0] == '@') expected = here_ + expected.substr(1);
    // The field keeps its length unless the result is longer, which can happen with a refused name
    // that comes back with the full directory in front.
    EXPECT_EQ(name.size(), std::max(kFileNameLength, expected.size()));
    // For an all-blank field find_last_not_of gives npos, and npos + 1 wraps to 0, so the name
    // compares as empty.
    EXPECT_EQ(name.substr(0, name.find_last_not_of(' ') + 1), expected);
  }
}

// The reasons the plain line gives for a refused name; none for a name the
// entry takes.
TEST_F(FileNameTest, RefusedNamesSayWhy) {
  // The length is judged after completion: 76 characters plus ".DAT" make 80 and are refused,
  // while 76 plus the ".D" already typed make exactly 78 and pass. Blanks at the end of the whole
  // name are taken as padding, but a leading one is an error.
  const struct {
    std::string name;
    std::string extension;
    std::string reason;
  } cases[] = {
      {" lead.dat", ".DAT", "blank at the start or end of a name"},
      {"SUB / x.dat", ".DAT", "blank at the start or end of a name"},
      {"A\x01"
       "B.DAT",
       ".DAT", "control character in name"},
      {"*.DAT", ".DAT", "wildcard in name"},
      {std::string(79, 'a'), ".DAT", "name longer than 78 characters"},
      {std::string(76, 'c'), ".DAT", "name longer than 78 characters"},  // once completed
      {std::string(76, 'c') + ".D", ".DAT", ""},
      {"Client List.csv", ".CSV", ""},
      {"CUST.DBF   ", ".DBF", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No file system is passed, so the reason follows from the text and the extension alone.
    EXPECT_EQ(invalid_name_reason(c.name, c.extension), c.reason);
  }
}

TEST_F(FileNameTest, AbsoluteNamesAndUnpaddedBuffers) {
  // The host path with its slashes turned round serves as an absolute DOS-style name without a
  // drive.
  std::string dos = dir_.path();
  for (char& c : dos) {
    if (c == '/') c = '\\';
  }
  std::string name = dos + "\\new";
  EXPECT_EQ(enter_file_name(host_file_system(), name, ".DAT", true), name_not_found);
  // The new name gains the drive and upper case. The buffer was not filled up with blanks
  // beforehand, and the exact comparison shows that none are added.
  EXPECT_EQ(name, "C:" + upper(dos) + "\\NEW.DAT");
  name = dos + "\\cust.dbf";
  EXPECT_EQ(enter_file_name(host_file_system(), name, ".DAT", true), name_exists);
  // A found file leaves even an absolute name as typed, with no drive added; the lower-case name
  // matches CUST.DBF on disk.
  EXPECT_EQ(name, dos + "\\cust.dbf");
}

// Records what the entry asks of the list and answers as told.
class RecordingList final : public SelectionList {
 public:
  // The views are copied into strings, so the tests can look at them after the call, when what
  // they pointed to may be gone. The directory has to be recorded before picked is built, because
  // a leading "@" in the answer is replaced by it. picked is filled in whatever the answer code,
  // which lets a test show that it is ignored after name_list_left.
  int pick(std::string_view directory, std::string_view pattern, std::string& picked) override {
    ++calls;
    this->directory = directory;
    this->pattern = pattern;
    picked = !answer_name.empty() && answer_name[0] == '@' ? this->directory + answer_name.substr(1)
                                                           : answer_name;
    return answer;
  }
  int answer = name_list_left;
  std::string answer_name;  // a leading "@" stands for the directory given
  int calls = 0;
  std::string directory;
  std::string pattern;
};

struct ListCase {
  std::string name;
  std::string extension;
  std::string directory;  // what the list is given; a leading "@" stands for the directory
  std::string pattern;
};

TEST_F(FileNameTest, NamesForTheListGiveItTheFullDirectoryAndAPattern) {
  // Unlike here_, this keeps the case used on disk, because the list is given the directory in
  // that spelling.
  std::string start;  // as the disk spells it
  ASSERT_EQ(full_directory_path(host_file_system(), "", start), fs_ok);
  // The search starts one character before the closing backslash and so finds the one in front of
  // the last component: "C:\A\B\" gives "C:\A\".
  const std::string parent = start.substr(0, start.find_last_of('\\', start.size() - 2) + 1);
  // A wildcard part goes to the list as typed, completed with the extension only if it has no dot.
  // An empty name or a directory gives "*" plus the extension, or "*.*" when there is none.
  // Directories are resolved to their spelling on disk, so "sub/" and "SUB\..\sub\." both end in
  // "SUB\".
  const std::vector<ListCase> cases = {
      {"*.DAT", ".DAT", "@", "*.DAT"},
      {"cu?t.dbf", ".DAT", "@", "cu?t.dbf"},
      {"*", ".DBF", "@", "*.DBF"},  // completed like a plain name
      {"A*", "", "@", "A*"},
      {"*.", ".DAT", "@", "*."},
      {"sub\\*.D?F", ".DAT", "@SUB\\", "*.D?F"},
      {"", ".DAT", "@", "*.DAT"},
      {"", "", "@", "*.*"},
      {"C:", ".DIF", "@", "*.DIF"},
      {"SUB", ".DIF", "@SUB\\", "*.DIF"},
      {"sub/", ".DIF", "@SUB\\", "*.DIF"},
      {"SUB\\..\\sub\\.", ".DIF", "@SUB\\", "*.DIF"},
      {"DATA.DAT", ".DAT", "@DATA.DAT\\", "*.DAT"},
      {"..", ".DAT", parent, "*.DAT"},
      {"\\", ".DAT", "C:\\", "*.DAT"},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE("name: " + c.name);
    // A new list for each row, so the call count starts from zero.
    RecordingList list;
    std::string name = c.name;
    name.resize(kFileNameLength, ' ');
    EXPECT_EQ(enter_file_name(host_file_system(), name, c.extension, &list), name_list_left);
    EXPECT_EQ(list.calls, 1);
    EXPECT_EQ(list.directory, c.directory[0] == '@' ? start + c.directory.substr(1) : c.directory);
    EXPECT_EQ(list.pattern, c.pattern);
    EXPECT_EQ(name, padded(c.name, kFileNameLength));  // left without a pick: unchanged
  }
}

TEST_F(FileNameTest, NamesTheListCannotTakeAreRefusedBeforeIt) {
  const std::vector<NameCase> cases = {
      {"NODIR\\*.DAT", ".DAT", name_bad_directory, "="},
      {"S*\\X.DAT", ".DAT", name_bad_directory, "="},
      {"CUST.DBF\\", ".DAT", name_bad_directory, "="},
      {"A+*.DAT", ".DAT", name_invalid, "="},
      {"*.D.T", ".DAT", name_invalid, "="},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE("name: " + c.name);
    RecordingList list;
    // Set to answer with success and another name, so a call made by mistake would change both the
    // result and the name.
    list.answer = name_exists;
    list.answer_name = "C:\\X.DAT";
    std::string name = c.name;
    EXPECT_EQ(enter_file_name(host_file_system(), name, c.extension, &list), c.result);
    EXPECT_EQ(list.calls, 0);
    EXPECT_EQ(name, c.name);
  }
}

TEST_F(FileNameTest, TheListsAnswerReachesTheName) {
  std::string start;
  ASSERT_EQ(full_directory_path(host_file_system(), "", start), fs_ok);
  struct Case {
    std::string name;
    int answer;
    std::string picked;  // a leading "@" stands for the directory given to the list
    int result;
    std::string after;  // "=" for unchanged
  };
  // Together with "C:\" this fills the field exactly; the row with one more character must be
  // refused and leave the name alone.
  const std::string long_name(kFileNameLength - 3, 'L');
  // A pick below the directory shown is written back in the form that was typed: for "sub" the
  // list gets the full path, but the name becomes "sub\IN.DIF", and "C:" becomes "C:CUST.DAT". A
  // pick elsewhere is kept as a full path. For the codes without a pick the name stays unchanged.
  const std::vector<Case> cases = {
      {"*.DAT", name_exists, "@CUST.DAT", name_exists, "CUST.DAT"},
      {"", name_picked_no_enter, "@CUST.DAT", name_picked_no_enter, "CUST.DAT"},
      {"C:", name_exists, "@CUST.DAT", name_exists, "C:CUST.DAT"},
      {"sub", name_exists, "@IN.DIF", name_exists, "sub\\IN.DIF"},
      {"sub\\*.*", name_exists, "@deep\\X.DIF", name_exists, "sub\\deep\\X.DIF"},
      // Walked above where it started: the full path.
      {"sub", name_exists, "C:\\ELSE\\X.DIF", name_exists, "C:\\ELSE\\X.DIF"},
      {"*.DAT", name_exists, "C:\\" + long_name, name_exists, "C:\\" + long_name},
      {"*.DAT", name_exists, "C:\\" + long_name + "X", name_invalid, "="},
      {"*.DAT", name_list_left, "@IGNORED", name_list_left, "="},
      {"*.DAT", name_no_memory, "", name_no_memory, "="},
      {"*.DAT", name_nothing_to_show, "", name_nothing_to_show, "="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name: " + c.name + " picked: " + c.picked);
    RecordingList list;
    list.answer = c.answer;
    list.answer_name = c.picked;
    std::string name = c.name;
    name.resize(kFileNameLength, ' ');
    EXPECT_EQ(enter_file_name(host_file_system(), name, ".DAT", &list), c.result);
    EXPECT_EQ(name, padded(c.after == "=" ? c.name : c.after, kFileNameLength));
  }
}

TEST_F(FileNameTest, FullDirectoryPaths) {
  std::string start;
  ASSERT_EQ(full_directory_path(host_file_system(), "", start), fs_ok);
  std::string current;
  ASSERT_EQ(host_file_system().get_current_directory(current), fs_ok);
  // An empty directory means the current one, in the disk's own case and with a closing backslash.
  EXPECT_EQ(start, "C:" + current + "\\");
  struct Case {
    std::string directory;
    int rc;
    std::string path;  // a leading "@" stands for start
  };
  const std::vector<Case> cases = {
      {"C:", fs_ok, "@"},
      {".", fs_ok, "@"},
      {"sub", fs_ok, "@SUB\\"},
      {"sub\\", fs_ok, "@SUB\\"},
      {"c:SUB/.", fs_ok, "@SUB\\"},
      {"\\", fs_ok, "C:\\"},
      {"NODIR", fs_path_not_found, ""},
      {"CUST.DBF", fs_path_not_found, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    std::string path;
    EXPECT_EQ(full_directory_path(host_file_system(), c.directory, path), c.rc);
    // After a failure only the return code is checked; what path holds then is left open.
    if (c.rc == fs_ok) {
      EXPECT_EQ(path, c.path[0] == '@' ? start + c.path.substr(1) : c.path);
    }
  }
}

TEST(DosNameCharacters, FollowTheDosSet) {
  // The wildcards * and ? count as name characters here, so code that needs a plain name has to
  // look for them separately.
  for (const char c : std::string("AZaz09!#$%&'()-@_`{}*?")) {
    EXPECT_TRUE(is_dos_name_character(c)) << c;
  }
  // The separators, the dot and the colon are not name characters, so a name must be split before
  // its parts are checked. \xe9 is negative where char is signed and must still be refused.
  for (const char c : std::string(" +,;=[]<>|\"/\\.:\x01\x7f\xe9")) {
    EXPECT_FALSE(is_dos_name_character(c)) << static_cast<int>(c);
  }
}

}  // namespace
}  // namespace tolx
