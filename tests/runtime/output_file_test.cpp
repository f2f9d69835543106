// Whole replacement of an output on real files: the target changes only by
// the commit's rename, keeps its permission bits, and stays as it was after
// an abort, a failure, a break, SIGTERM or kill -9 of a child process in the
// middle of writing, a full disk, and while another run holds the target.
#include "runtime/output_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/break.h"
#include "runtime/file_io.h"
#include "support/faulty_file_system.h"
#include "support/signal_in_call.h"
#include "support/test_support.h"

namespace tolx {
namespace {

namespace fsys = std::filesystem;

unsigned mode_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// What a converter does with the name it is given: create, write, close.
int write_whole(FileSystem& files, const std::string& path, const std::string& text) {
  FileHandle handle = kNoHandle;
  if (const int rc = files.create(path, handle); rc != fs_ok) return rc;
  const bool written = write_exact(files, handle, text.data(), text.size());
  const int closed = files.close(handle);
  return !written ? fs_disk_full : closed;
}

class OutputFileTest : public ::testing::Test {
 protected:
  OutputFileTest() : root_(fsys::canonical(tmp_.path()).string()), cd_(root_) {
    test::write_text(target(), "old contents");
  }
  std::string target() const { return root_ + "/OUT.DBF"; }
  // The temporary of a run with the given tag.
  std::string temporary(const std::string& tag) const { return temporary_path(target(), tag); }
  // True when path is one run's temporary of target.
  bool is_temporary(const std::string& path) const {
    const std::string prefix = root_ + "/";
    return path.compare(0, prefix.size(), prefix) == 0 &&
           is_temporary_of("OUT.DBF", path.substr(prefix.size()));
  }
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : fsys::directory_iterator(root_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir tmp_;
  std::string root_;
  test::ChangeDir cd_;
};

TEST_F(OutputFileTest, CommitReplacesTheTargetWholeAndKeepsItsMode) {
  ::chmod(target().c_str(), 0640);
  OutputFile out(host_file_system());
  ASSERT_EQ(out.begin("out.dbf"), fs_ok);  // found as DOS names are
  EXPECT_EQ(out.target(), target());
  EXPECT_TRUE(is_temporary(out.temporary())) << out.temporary();
  ASSERT_EQ(write_whole(host_file_system(), out.temporary(), "new contents, longer"), fs_ok);
  EXPECT_EQ(test::read_text(target()), "old contents");  // untouched until the commit
  ASSERT_EQ(out.commit(), fs_ok);
  EXPECT_FALSE(out.active());
  EXPECT_EQ(test::read_text(target()), "new contents, longer");
  EXPECT_EQ(mode_of(target()), 0640u);
  EXPECT_EQ(listing(), std::vector<std::string>{"OUT.DBF"});
}

TEST_F(OutputFileTest, ANewFileFollowsTheUmaskAndAPrivateOneIsTheOwnersAlone) {
  const mode_t old_mask = ::umask(027);
  struct Case {
    const char* name;
    unsigned mode;
    unsigned before;  // 0: no file before
    unsigned after;
  };
  const Case cases[] = {
      {"NEW.DIF", kDefaultFileMode, 0, 0640},
      {"NEW.TMP", kPrivateFileMode, 0, 0600},
      {"OLD.TMP", kPrivateFileMode, 0664, 0600},  // a replaced file loses what others had
      {"OLD.BAS", kDefaultFileMode, 0604, 0604},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = root_ + "/" + c.name;
    if (c.before != 0) {
      test::write_text(path, "before");
      ::chmod(path.c_str(), c.before);
    }
    OutputFile out(host_file_system());
    ASSERT_EQ(out.begin(c.name, c.mode), fs_ok);
    ASSERT_EQ(write_whole(host_file_system(), out.temporary(), "after"), fs_ok);
    ASSERT_EQ(out.commit(), fs_ok);
    EXPECT_EQ(test::read_text(path), "after");
    EXPECT_EQ(mode_of(path), c.after);
  }
  ::umask(old_mask);
}

TEST_F(OutputFileTest, AbortAndTheDestructorLeaveTheTargetAsItWas) {
  {
    OutputFile out(host_file_system());
    ASSERT_EQ(out.begin("OUT.DBF"), fs_ok);
    ASSERT_EQ(write_whole(host_file_system(), out.temporary(), "half"), fs_ok);
    out.abort();
    EXPECT_FALSE(out.active());
    EXPECT_EQ(out.commit(), fs_invalid_handle);
  }
  {
    OutputFile out(host_file_system());
    ASSERT_EQ(out.begin("OUT.DBF"), fs_ok);
    ASSERT_EQ(write_whole(host_file_system(), out.temporary(), "half"), fs_ok);
  }
  EXPECT_EQ(test::read_text(target()), "old contents");
  EXPECT_EQ(listing(), std::vector<std::string>{"OUT.DBF"});
}

TEST_F(OutputFileTest, ASecondWriterOfTheSameTargetIsRefusedWhileTheFirstHoldsIt) {
  fsys::create_symlink("OUT.DBF", root_ + "/alias.dbf");
  OutputFile first(host_file_system());
  ASSERT_EQ(first.begin("OUT.DBF"), fs_ok);
  ASSERT_EQ(write_whole(host_file_system(), first.temporary(), "first"), fs_ok);
  OutputFile second(host_file_system());
  EXPECT_EQ(second.begin("OUT.DBF"), fs_locked);
  EXPECT_EQ(second.begin("alias.dbf"), fs_locked);  // the same file under another name
  EXPECT_FALSE(second.active());
  EXPECT_EQ(test::read_text(first.temporary()), "first");  // the refused run took nothing
  EXPECT_EQ(test::temporaries_of(target()), std::vector<std::string>{first.temporary()});
  OutputFile elsewhere(host_file_system());
  EXPECT_EQ(elsewhere.begin("OTHER.DBF"), fs_ok);
  ASSERT_EQ(first.commit(), fs_ok);
  ASSERT_EQ(second.begin("OUT.DBF"), fs_ok);
  ASSERT_EQ(write_whole(host_file_system(), second.temporary(), "second"), fs_ok);
  ASSERT_EQ(second.commit(), fs_ok);
  EXPECT_EQ(test::read_text(target()), "second");
  EXPECT_TRUE(fsys::is_symlink(root_ + "/alias.dbf"));
}

TEST_F(OutputFileTest, ALinkedTargetHasTheFileItLeadsToReplaced) {
  fsys::create_directory(root_ + "/real");
  test::write_text(root_ + "/real/DATA.DIF", "old");
  fsys::create_symlink("real/DATA.DIF", root_ + "/LINK.DIF");
  OutputFile out(host_file_system());
  ASSERT_EQ(out.begin("LINK.DIF"), fs_ok);
  const std::string prefix = root_ + "/real/DATA.DIF" + std::string(kTemporarySuffix);
  EXPECT_EQ(out.temporary().substr(0, prefix.size()), prefix);
  ASSERT_EQ(write_whole(host_file_system(), out.temporary(), "new"), fs_ok);
  ASSERT_EQ(out.commit(), fs_ok);
  EXPECT_TRUE(fsys::is_symlink(root_ + "/LINK.DIF"));
  EXPECT_EQ(test::read_text(root_ + "/LINK.DIF"), "new");
}

// Only what carries a run's tag is a temporary: one that nobody holds is a
// dead run's and goes (with a set's copy of it), every other name beside the
// target stays as it is and is listed.
TEST_F(OutputFileTest, ATemporaryLeftBehindIsRemovedAndAUsersFileIsLeftAlone) {
  const std::string dead = temporary(new_temporary_tag());
  test::write_text(dead, "left by a killed run");
  test::write_text(dead + "B", "a killed run's copy of the old target");
  const std::vector<std::string> users = {
      target() + ".~TX", target() + ".~TX12345678",
      target() + ".~TX" + new_temporary_tag().substr(0, 6) + "ZZ", target() + ".~TXnotes"};
  for (const std::string& u : users) test::write_text(u, "the user's own");
  OutputFile out(host_file_system());
  ASSERT_EQ(out.begin("OUT.DBF"), fs_ok);
  EXPECT_FALSE(test::exists(dead));
  EXPECT_FALSE(test::exists(dead + "B"));
  EXPECT_NE(out.temporary(), dead);
  std::vector<std::string> left = out.left_alone();
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = users;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  out.abort();
  for (const std::string& u : users) EXPECT_EQ(test::read_text(u), "the user's own") << u;
  EXPECT_EQ(listing().size(), 1 + users.size());
}

// A tag may end in the letter that marks a set's copy: such a temporary is
// still judged by its lock (a live one refuses the second run and stays), and
// only the name one letter longer is a copy.
TEST_F(OutputFileTest, ATagEndingInTheCopysMarkIsJudgedByItsLock) {
  const auto tag_ending_in_mark = [] {
    for (int i = 0; i < 100000; ++i)
      if (const std::string tag = new_temporary_tag(); tag.back() == kBackupMark) return tag;
    return std::string();
  };
  const std::string live_tag = tag_ending_in_mark();
  ASSERT_FALSE(live_tag.empty());
  OutputFile first(host_file_system());
  ASSERT_EQ(first.begin("OUT.DBF", kDefaultFileMode, live_tag), fs_ok);
  ASSERT_EQ(first.temporary().back(), kBackupMark);
  ASSERT_EQ(write_whole(host_file_system(), first.temporary(), "first"), fs_ok);
  OutputFile second(host_file_system());
  EXPECT_EQ(second.begin("OUT.DBF"), fs_locked);
  EXPECT_EQ(test::read_text(first.temporary()), "first");
  ASSERT_EQ(first.commit(), fs_ok);
  EXPECT_EQ(test::read_text(target()), "first");

  const std::string dead = temporary(tag_ending_in_mark());
  test::write_text(dead, "left by a killed run");
  test::write_text(dead + "B", "a killed run's copy of the old target");
  ASSERT_EQ(second.begin("OUT.DBF"), fs_ok);
  EXPECT_FALSE(test::exists(dead));
  EXPECT_FALSE(test::exists(dead + "B"));
  second.abort();
  EXPECT_EQ(listing(), std::vector<std::string>{"OUT.DBF"});
}

// Tags are drawn per run: of many drawn one after the other hardly any
// repeats (six random hex digits; begin() draws again on a clash), and each
// is recognised as TOLX's.
TEST(TemporaryTag, EveryTagIsFreshAndCarriesItsCheck) {
  std::vector<std::string> tags;
  for (int i = 0; i < 2000; ++i) tags.push_back(new_temporary_tag());
  for (std::size_t i = 1; i < tags.size(); ++i) EXPECT_NE(tags[i], tags[i - 1]);
  std::vector<std::string> sorted = tags;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_GT(std::unique(sorted.begin(), sorted.end()) - sorted.begin(), 1990);
  for (const std::string& tag : tags) {
    EXPECT_TRUE(is_temporary_of("A.DAT", "A.DAT.~TX" + tag));
    EXPECT_TRUE(is_temporary_of("A.DAT", "A.DAT.~TX" + tag + "B"));
    EXPECT_FALSE(is_temporary_of("B.DAT", "A.DAT.~TX" + tag));
    std::string wrong = tag;
    wrong[7] = wrong[7] == '0' ? '1' : '0';
    EXPECT_FALSE(is_temporary_of("A.DAT", "A.DAT.~TX" + wrong));
  }
}

TEST_F(OutputFileTest, BeginRefusesWhatCannotBeReplacedAndLeavesNothing) {
  fsys::create_directory(root_ + "/DIR.DBF");
  ::chmod(target().c_str(), 0444);
  OutputFile out(host_file_system());
  EXPECT_EQ(out.begin("DIR.DBF"), fs_access_denied);
  EXPECT_EQ(out.begin("OUT.DBF"), fs_access_denied);  // read-only: not written, not replaced
  EXPECT_EQ(out.begin("NODIR/OUT.DBF"), fs_path_not_found);
  EXPECT_FALSE(out.active());
  EXPECT_TRUE(out.temporary().empty());
  EXPECT_EQ(listing(), (std::vector<std::string>{"DIR.DBF", "OUT.DBF"}));
}

TEST_F(OutputFileTest, AFailureOnTheWayToTheRenameLeavesTheTarget) {
  FaultyFileSystem faulty(host_file_system());
  for (const FsOp op : {FsOp::sync, FsOp::rename}) {
    SCOPED_TRACE(static_cast<int>(op));
    OutputFile out(faulty);
    ASSERT_EQ(out.begin("OUT.DBF"), fs_ok);
    ASSERT_EQ(write_whole(faulty, out.temporary(), "new"), fs_ok);
    faulty.arm(op, 1, fs_general_failure);
    EXPECT_EQ(out.commit(), fs_general_failure);
    faulty.disarm_all();
    EXPECT_FALSE(out.active());
    EXPECT_EQ(test::read_text(target()), "old contents");
    EXPECT_EQ(listing(), std::vector<std::string>{"OUT.DBF"});
    EXPECT_EQ(faulty.open_handles(), 0);
  }
  // Creating the temporary fails: nothing is begun.
  OutputFile out(faulty);
  faulty.arm(FsOp::create, 1, fs_access_denied);
  EXPECT_EQ(out.begin("OUT.DBF"), fs_access_denied);
  faulty.disarm_all();
  EXPECT_EQ(faulty.open_handles(), 0);
}

TEST_F(OutputFileTest, ABreakRemovesTheTemporaryAndTheCommitFails) {
  BreakableFileSystem breakable(host_file_system());
  install_break_handler();
  OutputFile out(breakable);
  ASSERT_EQ(out.begin("OUT.DBF"), fs_ok);
  ASSERT_EQ(write_whole(breakable, out.temporary(), "half"), fs_ok);
  const std::string temporary = out.temporary();
  ::raise(SIGINT);
  EXPECT_TRUE(break_requested());
  EXPECT_FALSE(test::exists(temporary));
  EXPECT_NE(out.commit(), fs_ok);
  restore_break_handler();
  clear_break_request();
  EXPECT_EQ(test::read_text(target()), "old contents");
  EXPECT_EQ(listing(), std::vector<std::string>{"OUT.DBF"});
}

// A break that comes while a file is being made: while the temporary is
// made, and while the converter creates the temporary it was given (the
// break's handler removes the registered name just before the create makes
// it anew). Either way the conversion fails and nothing stays beside the
// target.
TEST_F(OutputFileTest, ABreakWhileAFileIsMadeLeavesNoTemporary) {
  using Call = test::SignalInCall::Call;
  struct Case {
    const char* what;
    Call call;
  };
  const Case cases[] = {
      {"the temporary made by begin", Call::create_new},
      {"the temporary created by the converter", Call::create},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::SignalInCall signalling(host_file_system());
    BreakableFileSystem breakable(signalling);
    install_break_handler();
    signalling.arm(c.call, test::SignalInCall::When::before, SIGINT);
    {
      OutputFile out(breakable);
      if (out.begin("OUT.DBF") == fs_ok) {
        EXPECT_NE(write_whole(breakable, out.temporary(), "half"), fs_ok);
        EXPECT_NE(out.commit(), fs_ok);
      }
    }
    EXPECT_TRUE(signalling.fired());
    EXPECT_TRUE(break_requested());
    restore_break_handler();
    clear_break_request();
    EXPECT_EQ(test::read_text(target()), "old contents");
    EXPECT_EQ(listing(), std::vector<std::string>{"OUT.DBF"});
  }
}

// SIGTERM at the two moments a temporary changes hands with the signal
// handlers: just after a stream output's spool is made (before the begin
// registers it) and just before the commit's rename (after the commit
// forgot it). The handler finds it registered, or it is in place: the
// signal ends the child and nothing stays behind.
TEST_F(OutputFileTest, SigtermWhereATemporaryChangesHandsLeavesNoTemporary) {
  using Call = test::SignalInCall::Call;
  using When = test::SignalInCall::When;
  struct Case {
    const char* what;
    Call call;
    When when;
    const char* target_after;
  };
  const Case cases[] = {
      {"the spool of a stream output just made", Call::private_temporary, When::after,
       "old contents"},
      {"the rename of the commit", Call::rename, When::before, "new contents"},
  };
  const std::string spool = root_ + "/spool";
  fsys::create_directory(spool);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t pid = ::fork();
    if (pid == 0) {
      test::SignalInCall signalling(host_file_system());
      OutputFile out(signalling);
      signalling.arm(c.call, c.when, SIGTERM);
      const int begun =
          c.call == Call::private_temporary ? out.begin_stream("-", spool) : out.begin("OUT.DBF");
      if (begun != fs_ok) ::_exit(3);
      if (write_whole(signalling, out.temporary(), "new contents") != fs_ok) ::_exit(4);
      (void)out.commit();
      ::_exit(5);  // not reached: the signal ends the child
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(test::read_text(target()), c.target_after);
    EXPECT_EQ(listing(), (std::vector<std::string>{"OUT.DBF", "spool"}));
    EXPECT_TRUE(fsys::is_empty(spool));
    test::write_text(target(), "old contents");
  }
}

// A child begins the replacement, writes part of the new file and tells
// the parent, which then sends it the signal.
int killed_mid_write(int signal_number) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    OutputFile out(host_file_system());
    if (out.begin("OUT.DBF") != fs_ok) ::_exit(3);
    FileHandle handle = kNoHandle;
    if (host_file_system().create(out.temporary(), handle) != fs_ok) ::_exit(4);
    const std::string block(100000, 'n');
    if (!write_exact(host_file_system(), handle, block.data(), block.size())) ::_exit(5);
    host_file_system().disk_reset();
    const char byte = 1;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(6);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  const bool told = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  ::kill(pid, told ? signal_number : SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return told ? status : -1;
}

TEST_F(OutputFileTest, SigtermInTheMiddleOfWritingLeavesTheOldTargetAndNoTemporary) {
  for (const int signal_number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    const int status = killed_mid_write(signal_number);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_EQ(test::read_text(target()), "old contents");
    EXPECT_EQ(listing(), std::vector<std::string>{"OUT.DBF"});
  }
}

TEST_F(OutputFileTest, KillNineLeavesTheTargetUnchangedAndTheNextRunTakesOver) {
  const int status = killed_mid_write(SIGKILL);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(test::read_text(target()), "old contents");
  OutputFile out(host_file_system());
  ASSERT_EQ(out.begin("OUT.DBF"), fs_ok);  // the dead run's lock went with it
  ASSERT_EQ(write_whole(host_file_system(), out.temporary(), "after"), fs_ok);
  ASSERT_EQ(out.commit(), fs_ok);
  EXPECT_EQ(test::read_text(target()), "after");
  EXPECT_EQ(listing(), std::vector<std::string>{"OUT.DBF"});
}

// A small file system of its own, for a disk that really fills up: only
// root may mount one, and the test is skipped where that is refused.
class FullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    mount_ = fsys::canonical(tmp_.path()).string() + "/disk";
    fsys::create_directory(mount_);
    if (::mount("tmpfs", mount_.c_str(), "tmpfs", 0, "size=64k") != 0)
      GTEST_SKIP() << "tmpfs cannot be mounted here";
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(mount_.c_str(), MNT_DETACH);
  }

  test::TempDir tmp_;
  std::string mount_;
  bool mounted_ = false;
};

TEST_F(FullDiskTest, AFullDiskFailsTheWriteAndLeavesTheTarget) {
  const std::string target = mount_ + "/OUT.DAT";
  const std::string old(20000, 'o');
  test::write_text(target, old);
  OutputFile out(host_file_system());
  ASSERT_EQ(out.begin(target), fs_ok);
  EXPECT_EQ(write_whole(host_file_system(), out.temporary(), std::string(200000, 'n')),
            fs_disk_full);
  out.abort();
  EXPECT_EQ(test::read_text(target), old);
  EXPECT_FALSE(test::exists(target + std::string(kTemporarySuffix)));
  // What fits is replaced as usual.
  ASSERT_EQ(out.begin(target), fs_ok);
  ASSERT_EQ(write_whole(host_file_system(), out.temporary(), "small"), fs_ok);
  ASSERT_EQ(out.commit(), fs_ok);
  EXPECT_EQ(test::read_text(target), "small");
}

}  // namespace
}  // namespace tolx
