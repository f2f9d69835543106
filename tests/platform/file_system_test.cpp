// The host file system on real files in a temporary directory: DOS names,
// directory searches, rename, remove, attributes and the current directory.
#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tolx {
namespace {

namespace fsys = std::filesystem;

// Changes the separators only and adds no drive, so callers put "C:" in front where they want one.
std::string dos_form(std::string host) {
  std::replace(host.begin(), host.end(), '/', '\\');
  return host;
}

// Runs the host file system in a temporary directory that is also the current one. Tests reach
// files through fs_ by DOS names, but set them up and check them mostly by host paths with
// std::filesystem and the test helpers, so the code under test is not judged by its own answers
// alone.
class HostFileSystemTest : public ::testing::Test {
 protected:
  // The canonical path lets resolved names and the current directory be compared with root_ as
  // plain text.
  HostFileSystemTest() : root_(fsys::canonical(tmp_.path()).string()), cd_(root_) {}

  void make_file(const std::string& name, const std::string& text = "x") {
    // Makes the parent directories first, so "SUB/x.dat" needs no make_dir. For a bare name the
    // parent is root_, and create_directories accepts a directory that exists.
    fsys::create_directories(fsys::path(root_ + "/" + name).parent_path());
    test::write_text(root_ + "/" + name, text);
  }
  void make_dir(const std::string& name) { fsys::create_directories(root_ + "/" + name); }
  std::string host(const std::string& name) const {
    // An empty name gives root_ without a trailing slash, which is what the "C:" row expects for
    // the current directory itself.
    return name.empty() ? root_ : root_ + "/" + name;
  }
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : fsys::directory_iterator(root_)) names.push_back(e.path().filename());
    // directory_iterator promises no order. Sorting by bytes puts capitals first, so expected
    // lists have "Data" ahead of "cust.dbf".
    std::sort(names.begin(), names.end());
    return names;
  }

  FileSystem& fs_ = host_file_system();
  test::TempDir tmp_;
  std::string root_;
  test::ChangeDir cd_;
};

TEST_F(HostFileSystemTest, ResolvesDosNamesCaseInsensitively) {
  make_file("cust.dbf");
  make_file("Data/Sub/File.TXT");
  // This name and the next differ only in case, so the test needs a host file system that keeps
  // them as two files.
  make_file("both.dat");
  make_file("BOTH.DAT");
  // The last part of root_, used to leave the directory by ".." and come back into it by name.
  const std::string base = fsys::path(root_).filename();
  struct Case {
    std::string name;
    int rc;
    std::string host;  // relative to the temporary directory
  };
  // Parts that exist take their spelling from the disk. "Both.Dat" has no exact match, and "B"
  // (0x42) sorts before "b" (0x62), so BOTH.DAT is chosen. A file used as a directory, as in
  // CUST.DBF\X, fails in the same way as a missing directory.
  const Case cases[] = {
      {"CUST.DBF", fs_ok, "cust.dbf"},
      {"cust.dbf", fs_ok, "cust.dbf"},
      {"C:CUST.DBF", fs_ok, "cust.dbf"},
      {"c:" + dos_form(root_) + "\\CUST.DBF", fs_ok, "cust.dbf"},
      {root_ + "/CUST.DBF", fs_ok, "cust.dbf"},
      {"..\\" + base + "\\Cust.Dbf", fs_ok, "cust.dbf"},
      {"data\\sub\\file.txt", fs_ok, "Data/Sub/File.TXT"},
      {"DATA/SUB\\FILE.TXT", fs_ok, "Data/Sub/File.TXT"},
      {".\\DATA\\..\\CUST.DBF", fs_ok, "cust.dbf"},
      {"DATA\\\\SUB\\FILE.TXT", fs_ok, "Data/Sub/File.TXT"},
      {"DATA", fs_ok, "Data"},
      {"data\\", fs_ok, "Data"},
      {"C:", fs_ok, ""},
      // A new file keeps its name exactly; its directories are found.
      {"DATA\\SUB\\NEW.Dat", fs_ok, "Data/Sub/NEW.Dat"},
      {"new.DAT", fs_ok, "new.DAT"},
      // The exact name wins; otherwise the first in byte order.
      {"both.dat", fs_ok, "both.dat"},
      {"BOTH.DAT", fs_ok, "BOTH.DAT"},
      {"Both.Dat", fs_ok, "BOTH.DAT"},
      {"NOPE\\X.DAT", fs_path_not_found, ""},
      {"CUST.DBF\\X", fs_path_not_found, ""},
      {"", fs_file_not_found, ""},
      {std::string("A\0B", 3), fs_file_not_found, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string resolved;
    ASSERT_EQ(fs_.resolve(c.name, resolved), c.rc);
    // The output is compared only after success; these rows promise nothing about it after an
    // error.
    if (c.rc == fs_ok) {
      EXPECT_EQ(resolved, host(c.host));
    }
  }
  std::string resolved;
  ASSERT_EQ(fs_.resolve("\\", resolved), fs_ok);
  EXPECT_EQ(resolved, "/");
  // Going up from the root stays at the root.
  ASSERT_EQ(fs_.resolve("C:\\..", resolved), fs_ok);
  EXPECT_EQ(resolved, "/");
}

TEST_F(HostFileSystemTest, ExistenceAndSameName) {
  make_file("cust.dbf");
  make_dir("Data");
  EXPECT_TRUE(file_exists(fs_, "CUST.DBF"));
  EXPECT_FALSE(file_exists(fs_, "DATA"));
  EXPECT_TRUE(directory_exists(fs_, "data"));
  EXPECT_FALSE(directory_exists(fs_, "CUST.DBF"));
  EXPECT_FALSE(file_exists(fs_, "MISSING.DBF"));
  EXPECT_TRUE(same_file_name(fs_, "CUST.DBF", "cust.dbf"));
  // An absolute name with a drive and a relative one that goes through DATA and back are the same,
  // because the host paths they resolve to are compared and not their text.
  EXPECT_TRUE(same_file_name(fs_, "C:" + dos_form(root_) + "\\Cust.DBF", ".\\DATA\\..\\CUST.DBF"));
  EXPECT_FALSE(same_file_name(fs_, "CUST.DBF", "CUST.DAT"));
  // Equal text is not enough: neither name resolves, as the directory is missing, so the answer is
  // false.
  EXPECT_FALSE(same_file_name(fs_, "NOPE\\CUST.DBF", "NOPE\\CUST.DBF"));
}

TEST_F(HostFileSystemTest, FindFirstAndNextListMatchesInNameOrder) {
  make_file("A.DAT", "12345");
  make_file("b.dat");
  make_file("c.dbf");
  make_file("noext");
  make_file("long.name.dat");
  make_file("SUB/x.dat");
  make_dir("zdir.dat");
  using V = std::vector<std::string>;
  struct Case {
    const char* pattern;
    // The directory bit adds directories to the files and does not select them alone: "*.dat" with
    // it gives the three files and zdir.dat.
    std::uint8_t attributes;
    int rc;
    V names;
  };
  const std::uint8_t dir = file_attr::directory;
  // Names are expected in an order that ignores case: SUB comes after noext, where byte order
  // would put it before b.dat. "SUB\" ends in a separator and leaves no name to look for, so it
  // finds nothing, although "SUB" with the same attributes does.
  const Case cases[] = {
      {"*.DAT", 0, fs_ok, V{"A.DAT", "b.dat", "long.name.dat"}},
      {"*.dat", dir, fs_ok, V{"A.DAT", "b.dat", "long.name.dat", "zdir.dat"}},
      {"*.*", 0, fs_ok, V{"A.DAT", "b.dat", "c.dbf", "long.name.dat", "noext"}},
      {"*", 0, fs_ok, V{"noext"}},
      {"?.DAT", 0, fs_ok, V{"A.DAT", "b.dat"}},
      {"*.*", dir, fs_ok,
       V{".", "..", "A.DAT", "b.dat", "c.dbf", "long.name.dat", "noext", "SUB", "zdir.dat"}},
      {"sub\\*.*", dir, fs_ok, V{".", "..", "x.dat"}},
      {"C:SUB/X.DAT", 0, fs_ok, V{"x.dat"}},
      {"SUB", dir, fs_ok, V{"SUB"}},
      {"SUB", 0, fs_no_more_files, V{}},
      {"SUB\\", dir, fs_no_more_files, V{}},
      {"*.XYZ", dir, fs_no_more_files, V{}},
      {"NOPE\\*.*", 0, fs_path_not_found, V{}},
      {"c.dbf\\*.*", 0, fs_path_not_found, V{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    FindState state;
    FindData found;
    V names;
    int rc = fs_.find_first(c.pattern, c.attributes, state, found);
    EXPECT_EQ(rc, c.rc);
    while (rc == fs_ok) {
      names.push_back(found.name);
      rc = fs_.find_next(state, found);
    }
    // A search that found something must end with fs_no_more_files. The loop stops at any other
    // code too, so without this check an error halfway could pass for the end.
    if (c.rc == fs_ok) {
      EXPECT_EQ(rc, fs_no_more_files);
    }
    EXPECT_EQ(names, c.names);
  }

  FindState state;
  FindData found;
  ASSERT_EQ(fs_.find_first("a.dat", 0, state, found), fs_ok);
  // A.DAT was made with the text "12345", hence 5 bytes.
  EXPECT_EQ(found.size, 5u);
  EXPECT_EQ(found.attributes & file_attr::directory, 0);
  // The search for a.dat was not run to its end; find_first starts over with the same state.
  ASSERT_EQ(fs_.find_first("sub", dir, state, found), fs_ok);
  EXPECT_NE(found.attributes & file_attr::directory, 0);
  // The root has no "." or "..".
  ASSERT_EQ(fs_.find_first("\\*.*", dir, state, found), fs_ok);
  // Looking at the first entry is enough, since "." and ".." head the list wherever they appear,
  // as in the "*.*" rows above.
  EXPECT_NE(found.name, ".");
  EXPECT_NE(found.name, "..");
}

TEST_F(HostFileSystemTest, RenameReplacesTheTargetInOneStep) {
  make_file("a.txt", "old a");
  make_file("b.txt", "old b");
  // B.TXT finds the existing b.txt, so the result keeps that spelling. New.Txt below finds nothing
  // and is therefore spelled as given.
  ASSERT_EQ(fs_.rename("A.TXT", "B.TXT"), fs_ok);
  EXPECT_EQ(listing(), (std::vector<std::string>{"b.txt"}));
  EXPECT_EQ(test::read_text(host("b.txt")), "old a");
  ASSERT_EQ(fs_.rename("b.txt", "New.Txt"), fs_ok);
  EXPECT_EQ(listing(), (std::vector<std::string>{"New.Txt"}));
  EXPECT_EQ(fs_.rename("MISSING.TXT", "X.TXT"), fs_file_not_found);
  EXPECT_EQ(fs_.rename("NEW.TXT", "NOPE\\X.TXT"), fs_path_not_found);

  // A renamed file takes its buffered data along.
  FileHandle h = kNoHandle;
  ASSERT_EQ(fs_.create("c.txt", h), fs_ok);
  std::size_t written = 0;
  ASSERT_EQ(fs_.write(h, "buffered", 8, written), fs_ok);
  ASSERT_EQ(fs_.rename("C.TXT", "D.TXT"), fs_ok);
  // Read while h is still open, so the rename itself must have written out the buffer.
  EXPECT_EQ(test::read_text(host("D.TXT")), "buffered");
  // The handle follows the file and not its old name: these bytes go to D.TXT, right after the
  // first eight.
  ASSERT_EQ(fs_.write(h, "+more", 5, written), fs_ok);
  ASSERT_EQ(fs_.close(h), fs_ok);
  EXPECT_EQ(test::read_text(host("D.TXT")), "buffered+more");
}

TEST_F(HostFileSystemTest, RemoveAndAttributes) {
  make_file("cust.dbf");
  make_file("locked.dbf");
  make_dir("Data");
  ::chmod(host("locked.dbf").c_str(), 0444);
  struct Case {
    const char* name;
    int rc;
    std::uint8_t attributes;
  };
  const Case cases[] = {
      {"CUST.DBF", fs_ok, file_attr::normal},   {"LOCKED.DBF", fs_ok, file_attr::read_only},
      {"DATA", fs_ok, file_attr::directory},    {"MISSING.DBF", fs_file_not_found, 0},
      {"NOPE\\CUST.DBF", fs_path_not_found, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts with all bits set, so a call that returned fs_ok without filling it in would fail the
    // comparison.
    std::uint8_t attributes = 0xFF;
    EXPECT_EQ(fs_.get_attributes(c.name, attributes), c.rc);
    if (c.rc == fs_ok) {
      EXPECT_EQ(attributes, c.attributes);
    }
  }
  // remove takes files only; a directory is refused even when it is empty, as Data is here.
  EXPECT_EQ(fs_.remove("DATA"), fs_access_denied);
  EXPECT_EQ(fs_.remove("MISSING.DBF"), fs_file_not_found);
  EXPECT_EQ(fs_.remove("Cust.Dbf"), fs_ok);
  EXPECT_FALSE(test::exists(host("cust.dbf")));
}

TEST_F(HostFileSystemTest, CurrentDirectoryInDosForm) {
  make_dir("Sub/Deeper");
  make_file("file.txt");
  std::string dir;
  ASSERT_EQ(fs_.get_current_directory(dir), fs_ok);
  // The directory comes without a drive letter, which is asked for separately through
  // current_drive.
  EXPECT_EQ(dir, dos_form(root_));
  EXPECT_EQ(fs_.current_drive(), 'C');
  ASSERT_EQ(fs_.set_current_directory("SUB\\deeper"), fs_ok);
  ASSERT_EQ(fs_.get_current_directory(dir), fs_ok);
  // The parts come back as spelled on disk, not as typed in the call above.
  EXPECT_EQ(dir, dos_form(root_) + "\\Sub\\Deeper");
  ASSERT_EQ(fs_.set_current_directory(".."), fs_ok);
  ASSERT_EQ(fs_.get_current_directory(dir), fs_ok);
  EXPECT_EQ(dir, dos_form(root_) + "\\Sub");
  ASSERT_EQ(fs_.set_current_directory("C:\\"), fs_ok);
  ASSERT_EQ(fs_.get_current_directory(dir), fs_ok);
  EXPECT_EQ(dir, "\\");
  // Goes back to the temporary directory, so that FILE.TXT below is found and refused for being a
  // file, not for being missing.
  ASSERT_EQ(fs_.set_current_directory(dos_form(root_)), fs_ok);
  EXPECT_EQ(fs_.set_current_directory("NOPE"), fs_path_not_found);
  EXPECT_EQ(fs_.set_current_directory("FILE.TXT"), fs_path_not_found);
  EXPECT_EQ(fs_.set_current_directory(""), fs_path_not_found);
}

TEST_F(HostFileSystemTest, OpenCreateAndHandleErrors) {
  make_file("cust.dbf", "old contents");
  make_dir("Data");
  FileHandle h = kNoHandle;
  // create truncates the existing file that the name finds.
  ASSERT_EQ(fs_.create("CUST.DBF", h), fs_ok);
  ASSERT_EQ(fs_.close(h), fs_ok);
  EXPECT_EQ(test::read_text(host("cust.dbf")), "");
  // One entry shows that create reused cust.dbf and did not put a CUST.DBF beside it.
  EXPECT_EQ(listing(), (std::vector<std::string>{"Data", "cust.dbf"}));

  struct Case {
    const char* what;
    int rc;
    int expected;
  };
  // The calls run while the table is being built, from top to bottom and all on the same h. The
  // loop only compares the stored codes, and the check after it needs h to be kNoHandle once the
  // last call has failed.
  const Case cases[] = {
      {"open missing", fs_.open("MISSING.DBF", OpenMode::read, h), fs_file_not_found},
      {"open in missing dir", fs_.open("NOPE\\X.DBF", OpenMode::read, h), fs_path_not_found},
      {"create in missing dir", fs_.create("NOPE\\X.DBF", h), fs_path_not_found},
      {"open a directory", fs_.open("DATA", OpenMode::read, h), fs_access_denied},
      {"create over a directory", fs_.create("DATA", h), fs_access_denied},
      {"create empty name", fs_.create("", h), fs_path_not_found},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.rc, c.expected);
  }
  EXPECT_EQ(h, kNoHandle);

  char byte = 'x';
  std::size_t n = 0;
  std::int64_t pos = 0;
  ASSERT_EQ(fs_.open("CUST.DBF", OpenMode::write, h), fs_ok);
  // The open mode is enforced both ways: a handle opened for writing cannot read, and the one
  // opened for reading below cannot write.
  EXPECT_EQ(fs_.read(h, &byte, 1, n), fs_access_denied);
  ASSERT_EQ(fs_.write(h, "abc", 3, n), fs_ok);
  ASSERT_EQ(fs_.close(h), fs_ok);
  ASSERT_EQ(fs_.open("cust.DBF", OpenMode::read, h), fs_ok);
  EXPECT_EQ(fs_.write(h, &byte, 1, n), fs_access_denied);
  // A position before the start of the file is refused. The handle stays usable, and the seek to
  // the end then gives 3, the length of "abc".
  EXPECT_EQ(fs_.seek(h, -1, SeekFrom::begin, pos), fs_invalid_function);
  ASSERT_EQ(fs_.seek(h, 0, SeekFrom::end, pos), fs_ok);
  EXPECT_EQ(pos, 3);
  ASSERT_EQ(fs_.close(h), fs_ok);
  // The variable still has to be refused after its handle is closed, just like kNoHandle and a
  // number that belongs to no open file.
  EXPECT_EQ(fs_.close(h), fs_invalid_handle);
  EXPECT_EQ(fs_.read(kNoHandle, &byte, 1, n), fs_invalid_handle);
  EXPECT_EQ(fs_.write(12345, &byte, 1, n), fs_invalid_handle);
  EXPECT_EQ(test::read_text(host("cust.dbf")), "abc");
}

TEST_F(HostFileSystemTest, LocalTimeIsInRange) {
  const LocalDateTime t = fs_.local_now();
  // The clock cannot be predicted, so only ranges are checked. Seconds stop at 59, so a leap
  // second must not show up as 60.
  EXPECT_GE(t.year, 2000);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12);
  EXPECT_TRUE(t.day >= 1 && t.day <= 31);
  EXPECT_TRUE(t.hour >= 0 && t.hour <= 23);
  EXPECT_TRUE(t.minute >= 0 && t.minute <= 59);
  EXPECT_TRUE(t.second >= 0 && t.second <= 59);
  EXPECT_TRUE(t.hundredths >= 0 && t.hundredths <= 99);
}

}  // namespace
}  // namespace tolx
