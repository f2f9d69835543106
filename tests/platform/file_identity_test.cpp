// Telling names apart on the host: identify and same_file through links,
// hard links, linked directories and case, and the operations that whole
// replacement of a file rests on (create_new, lock_exclusive, sync,
// copy_mode), on real files in a temporary directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/file_system.h"
#include "support/test_support.h"

namespace tolx {
namespace {

namespace fsys = std::filesystem;

// Gives one file many names: data/CUST.DAT is also reached by a symbolic link, a link to that
// link, a hard link and a linked directory. The tests compare what the file system says about
// these names with what the host itself reports.
class FileIdentityTest : public ::testing::Test {
 protected:
  // The canonical path matters because identify returns paths with links resolved. If the
  // temporary directory itself lay behind a link, comparing them with a plain root_ would fail.
  FileIdentityTest() : root_(fsys::canonical(tmp_.path()).string()), cd_(root_) {
    fsys::create_directory(root_ + "/data");
    test::write_text(root_ + "/data/CUST.DAT", "customers");
    test::write_text(root_ + "/other.dat", "others");
    // A relative link target is looked up from the directory that holds the link, here root_, and
    // not from the current directory.
    fsys::create_symlink("data/CUST.DAT", root_ + "/link.dat");
    fsys::create_hard_link(root_ + "/data/CUST.DAT", root_ + "/hard.dat");
    fsys::create_directory_symlink("data", root_ + "/dirlink");
    // The target does not exist, and creating a link does not require it. Tests that use
    // dangling.dat count on data/NEW.DAT staying absent.
    fsys::create_symlink("data/NEW.DAT", root_ + "/dangling.dat");
    fsys::create_symlink(root_ + "/link.dat", root_ + "/chain.dat");
  }

  // Order matters: root_ is computed from tmp_ and cd_ from root_.
  test::TempDir tmp_;
  std::string root_;
  test::ChangeDir cd_;
};

TEST_F(FileIdentityTest, SameFileSeesThroughLinksAndCase) {
  struct Case {
    const char* a;
    const char* b;
    // False does not prove that the files differ: missing/A.DAT is not even the same as itself,
    // because its directory cannot be found.
    bool same;
  };
  // Two names without a file are the same when they lead to the same directory and the last parts
  // differ at most in case. dangling.dat and dirlink/new.dat both end at NEW.DAT in data, so they
  // match, while NEW.DAT in the root does not.
  const Case cases[] = {
      {"data\\cust.dat", "DATA/CUST.DAT", true},  // case, and either separator
      {"link.dat", "data/CUST.DAT", true},
      {"chain.dat", "data/CUST.DAT", true},  // a link to a link
      {"hard.dat", "data/CUST.DAT", true},
      {"dirlink/CUST.DAT", "data/CUST.DAT", true},
      {"data/../link.dat", "hard.dat", true},
      {"other.dat", "data/CUST.DAT", false},
      // Files still to be made: the same when one would find the other.
      {"dirlink/NEW.DAT", "data/NEW.DAT", true},
      {"dangling.dat", "data/NEW.DAT", true},
      {"dangling.dat", "dirlink/new.dat", true},
      {"data/new.dat", "data/NEW.DAT", true},
      {"data/NEW.DAT", "NEW.DAT", false},
      {"data/NEW.DAT", "data/NEW.DBF", false},
      {"data/NEW.DAT", "data/CUST.DAT", false},   // one exists, one not
      {"missing/A.DAT", "missing/A.DAT", false},  // cannot be identified
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(same_file(host_file_system(), c.a, c.b), c.same);
    // Asked the other way round as well, since the answer must not depend on the order of the
    // names.
    EXPECT_EQ(same_file(host_file_system(), c.b, c.a), c.same);
  }
}

TEST_F(FileIdentityTest, IdentifyGivesTheFileOrTheDirectoryItWouldBeMadeIn) {
  FileSystem& files = host_file_system();
  FileIdentity link;
  ASSERT_EQ(files.identify("LINK.DAT", link), fs_ok);
  EXPECT_TRUE(link.exists);
  EXPECT_EQ(link.host_path, root_ + "/data/CUST.DAT");
  struct stat st {};
  ASSERT_EQ(::stat((root_ + "/data/CUST.DAT").c_str(), &st), 0);
  // Device and inode are needed together, as inode numbers are unique only within one file system.
  EXPECT_EQ(link.device, st.st_dev);
  EXPECT_EQ(link.inode, st.st_ino);

  FileIdentity dangling;
  ASSERT_EQ(files.identify("dangling.dat", dangling), fs_ok);
  EXPECT_FALSE(dangling.exists);
  EXPECT_EQ(dangling.host_path, root_ + "/data/NEW.DAT");
  // With no file there is no inode of its own to give, so the directory's is reported. It is that
  // of data, where the link points, and not that of root_, where the link lies.
  ASSERT_EQ(::stat((root_ + "/data").c_str(), &st), 0);
  EXPECT_EQ(dangling.inode, st.st_ino);

  FileIdentity missing;
  // A missing directory is an error, unlike a missing file, because nothing is left to identify.
  EXPECT_EQ(files.identify("nodir/X.DAT", missing), fs_path_not_found);
  EXPECT_EQ(files.identify("", missing), fs_file_not_found);

  FileHandle handle = kNoHandle;
  ASSERT_EQ(files.open("hard.dat", OpenMode::read, handle), fs_ok);
  FileIdentity open;
  ASSERT_EQ(files.identify_handle(handle, open), fs_ok);
  EXPECT_TRUE(open.exists);
  // hard.dat is another name for the inode that link.dat leads to, so identifying by handle and by
  // name agree.
  EXPECT_EQ(open.inode, link.inode);
  EXPECT_EQ(files.close(handle), fs_ok);
  EXPECT_EQ(files.identify_handle(handle, open), fs_invalid_handle);
}

TEST_F(FileIdentityTest, CreateNewTakesOnlyAFreeNameWithTheModeGiven) {
  FileSystem& files = host_file_system();
  // The umask takes bits away from the mode of a new file. Fixing it at 022 makes the 0644
  // expected below independent of the user's setting. It belongs to the whole process, so it is
  // put back after the last create.
  const mode_t old_mask = ::umask(022);
  FileHandle handle = kNoHandle;
  EXPECT_EQ(files.create_new("other.dat", kDefaultFileMode, handle), fs_file_exists);
  EXPECT_EQ(handle, kNoHandle);
  EXPECT_EQ(files.create_new("dangling.dat", kDefaultFileMode, handle), fs_file_exists);
  EXPECT_FALSE(fsys::exists(root_ + "/data/NEW.DAT"));  // the link is not followed
  EXPECT_EQ(files.create_new("nodir/X.DAT", kDefaultFileMode, handle), fs_path_not_found);

  ASSERT_EQ(files.create_new("OPEN.DAT", kDefaultFileMode, handle), fs_ok);
  std::size_t written = 0;
  EXPECT_EQ(files.write(handle, "abc", 3, written), fs_ok);
  // Written data may still sit in a buffer. The read on the next line opens the file separately
  // and would miss whatever had not been pushed out.
  EXPECT_EQ(files.sync(handle), fs_ok);
  EXPECT_EQ(test::read_text(root_ + "/OPEN.DAT"), "abc");  // on disk before the close
  EXPECT_EQ(files.close(handle), fs_ok);
  EXPECT_EQ(fsys::status(root_ + "/OPEN.DAT").permissions() & fsys::perms::all, fsys::perms(0644));

  ASSERT_EQ(files.create_new("SECRET.TMP", kPrivateFileMode, handle), fs_ok);
  EXPECT_EQ(files.close(handle), fs_ok);
  EXPECT_EQ(fsys::status(root_ + "/SECRET.TMP").permissions() & fsys::perms::all,
            fsys::perms(0600));
  ::umask(old_mask);

  // Takes the name of a file and syncs the directory holding it, so nodir/X.DAT fails on its
  // directory part.
  EXPECT_EQ(files.sync_directory("OPEN.DAT"), fs_ok);
  EXPECT_EQ(files.sync_directory("nodir/X.DAT"), fs_path_not_found);
  EXPECT_EQ(files.sync(kNoHandle), fs_invalid_handle);
}

TEST_F(FileIdentityTest, CopyModeGivesTheBitsOfAnotherFileLessThoseNotKept) {
  FileSystem& files = host_file_system();
  fsys::permissions(root_ + "/other.dat", fsys::perms(0640));
  ASSERT_EQ(files.copy_mode("other.dat", "data/CUST.DAT", 07777), fs_ok);
  EXPECT_EQ(fsys::status(root_ + "/data/CUST.DAT").permissions() & fsys::perms::all,
            fsys::perms(0640));
  // The last argument is a mask: 0640 & 0700 = 0600. The target already has 0640 from the call
  // before, so the group's read bit must really be cleared, not just left unset.
  ASSERT_EQ(files.copy_mode("other.dat", "data/CUST.DAT", 0700), fs_ok);
  EXPECT_EQ(fsys::status(root_ + "/data/CUST.DAT").permissions() & fsys::perms::all,
            fsys::perms(0600));
  EXPECT_EQ(files.copy_mode("none.dat", "other.dat", 07777), fs_file_not_found);
}

TEST_F(FileIdentityTest, AnExclusiveLockIsHeldUntilItsHandleCloses) {
  FileSystem& files = host_file_system();
  FileHandle first = kNoHandle;
  FileHandle second = kNoHandle;
  ASSERT_EQ(files.open("other.dat", OpenMode::read_write, first), fs_ok);
  ASSERT_EQ(files.open("OTHER.DAT", OpenMode::read, second), fs_ok);
  EXPECT_EQ(files.lock_exclusive(first), fs_ok);
  // This has to return at once. A lock that waited would hang the test, since first is closed only
  // further down in the same thread.
  EXPECT_EQ(files.lock_exclusive(second), fs_locked);  // another open of the same file
  EXPECT_EQ(files.close(first), fs_ok);
  // The close released the lock. A handle opened only for reading can take it too.
  EXPECT_EQ(files.lock_exclusive(second), fs_ok);
  EXPECT_EQ(files.close(second), fs_ok);
  EXPECT_EQ(files.lock_exclusive(second), fs_invalid_handle);
}

}  // namespace
}  // namespace tolx
