// Outputs put in place together on real files: every target is replaced or
// none, whatever rename fails on the way, and a second run into any of them
// is refused while the set is written.
#include "runtime/output_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/file_io.h"
#include "support/faulty_file_system.h"
#include "support/test_support.h"

namespace tolx {
namespace {

namespace fsys = std::filesystem;

void write_whole(FileSystem& files, const std::string& path, const std::string& text) {
  FileHandle handle = kNoHandle;
  ASSERT_EQ(files.create(path, handle), fs_ok);
  ASSERT_TRUE(write_exact(files, handle, text.data(), text.size()));
  ASSERT_EQ(files.close(handle), fs_ok);
}

class OutputSetTest : public ::testing::Test {
 protected:
  OutputSetTest() : root_(fsys::canonical(tmp_.path()).string()), cd_(root_) {}
  std::string file(const std::string& name) const { return root_ + "/" + name; }
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : fsys::directory_iterator(root_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // A data file with two key files and a scratch file, all written.
  void fill(FileSystem& files, OutputSet& set) {
    ASSERT_EQ(set.begin("A.DAT"), fs_ok);
    std::size_t k1 = 0, k2 = 0, scratch = 0;
    ASSERT_EQ(set.add("A.K01", kDefaultFileMode, OutputSet::Order::first, k1), fs_ok);
    ASSERT_EQ(set.add("A.K02", kDefaultFileMode, OutputSet::Order::first, k2), fs_ok);
    ASSERT_EQ(set.add_scratch("A.KTP", scratch), fs_ok);
    write_whole(files, set.temporary(0), "new data");
    write_whole(files, set.temporary(k1), "new key 1");
    write_whole(files, set.temporary(k2), "new key 2");
    write_whole(files, set.temporary(scratch), "runs");
    // Every temporary carries the set's one tag.
    for (std::size_t i = 0; i < set.size(); ++i)
      EXPECT_EQ(set.temporary(i), set.target(i) + set.suffix());
  }

  test::TempDir tmp_;
  std::string root_;
  test::ChangeDir cd_;
};

TEST_F(OutputSetTest, CommitPutsEveryFileInPlaceAndRemovesTheScratch) {
  test::write_text(file("A.DAT"), "old data");
  OutputSet set(host_file_system());
  fill(host_file_system(), set);
  EXPECT_EQ(test::read_text(file("A.DAT")), "old data");
  ASSERT_EQ(set.commit(), fs_ok);
  EXPECT_FALSE(set.active());
  EXPECT_EQ(test::read_text(file("A.DAT")), "new data");
  EXPECT_EQ(test::read_text(file("A.K01")), "new key 1");
  EXPECT_EQ(test::read_text(file("A.K02")), "new key 2");
  EXPECT_EQ(listing(), (std::vector<std::string>{"A.DAT", "A.K01", "A.K02"}));
}

// A rename that fails at any point of the commit: the files already renamed
// get their old contents back (a new one goes), and nothing else is left.
TEST_F(OutputSetTest, AFailedRenameAnywhereLeavesTheOldSet) {
  for (int failing = 1; failing <= 3; ++failing) {
    SCOPED_TRACE("rename " + std::to_string(failing));
    for (const auto& e : fsys::directory_iterator(root_)) fsys::remove(e.path());
    test::write_text(file("A.DAT"), "old data");
    test::write_text(file("A.K02"), "old key 2");  // A.K01 is new
    FaultyFileSystem faulty(host_file_system());
    OutputSet set(faulty);
    fill(faulty, set);
    faulty.arm(FsOp::rename, failing, fs_general_failure);
    EXPECT_EQ(set.commit(), fs_general_failure);
    EXPECT_EQ(test::read_text(file("A.DAT")), "old data");
    EXPECT_EQ(test::read_text(file("A.K02")), "old key 2");
    EXPECT_EQ(listing(), (std::vector<std::string>{"A.DAT", "A.K02"}));
  }
}

TEST_F(OutputSetTest, ASyncFailureBeforeTheRenamesLeavesEveryTarget) {
  test::write_text(file("A.DAT"), "old data");
  FaultyFileSystem faulty(host_file_system());
  OutputSet set(faulty);
  fill(faulty, set);
  faulty.arm(FsOp::sync, 2, fs_disk_full);
  EXPECT_EQ(set.commit(), fs_disk_full);
  EXPECT_EQ(listing(), std::vector<std::string>{"A.DAT"});
  EXPECT_EQ(test::read_text(file("A.DAT")), "old data");
}

TEST_F(OutputSetTest, ASecondRunIntoAnyFileOfTheSetIsRefused) {
  OutputSet set(host_file_system());
  fill(host_file_system(), set);
  for (const char* name : {"A.DAT", "a.k01", "A.K02", "A.KTP"}) {
    OutputFile second(host_file_system());
    EXPECT_EQ(second.begin(name), fs_locked) << name;
  }
  OutputSet other(host_file_system());
  EXPECT_EQ(other.begin("A.DAT"), fs_locked);
  set.abort();
  EXPECT_EQ(listing(), std::vector<std::string>{});
}

// The same for a set whose tag ends in the letter of a copy: every file of
// it is still another run's while the set lives.
TEST_F(OutputSetTest, ASetWhoseTagEndsInTheCopysMarkIsStillRefused) {
  OutputSet set(host_file_system());
  for (int i = 0; i < 100000; ++i) {
    ASSERT_EQ(set.begin("A.DAT"), fs_ok);
    if (set.tag().back() == kBackupMark) break;
  }
  ASSERT_EQ(set.tag().back(), kBackupMark);
  std::size_t index = 0;
  ASSERT_EQ(set.add("A.K01", kDefaultFileMode, OutputSet::Order::first, index), fs_ok);
  ASSERT_EQ(set.add("A.K02", kDefaultFileMode, OutputSet::Order::first, index), fs_ok);
  ASSERT_EQ(set.add_scratch("A.KTP", index), fs_ok);
  for (std::size_t i = 0; i < set.size(); ++i)
    write_whole(host_file_system(), set.temporary(i), "written");
  for (const char* name : {"A.DAT", "a.k01", "A.K02", "A.KTP"}) {
    OutputFile second(host_file_system());
    EXPECT_EQ(second.begin(name), fs_locked) << name;
  }
  for (std::size_t i = 0; i < set.size(); ++i)
    EXPECT_EQ(test::read_text(set.temporary(i)), "written") << set.temporary(i);
  ASSERT_EQ(set.commit(), fs_ok);
  EXPECT_EQ(listing(), (std::vector<std::string>{"A.DAT", "A.K01", "A.K02"}));
}

// Two outputs begun one by one and put in place together: the same rule.
TEST_F(OutputSetTest, CommitTogetherKeepsBothOrNeither) {
  test::write_text(file("D.DAT"), "old data");
  test::write_text(file("D.TMP"), "old definition");
  FaultyFileSystem faulty(host_file_system());
  for (const bool fail : {true, false}) {
    OutputFile data(faulty);
    OutputFile definition(faulty);
    ASSERT_EQ(data.begin("D.DAT"), fs_ok);
    ASSERT_EQ(definition.begin("D.TMP"), fs_ok);
    write_whole(faulty, data.temporary(), "new data");
    write_whole(faulty, definition.temporary(), "new definition");
    if (fail) faulty.arm(FsOp::rename, 2, fs_general_failure);
    EXPECT_EQ(commit_together({&data, &definition}), fail ? fs_general_failure : fs_ok);
    EXPECT_EQ(test::read_text(file("D.DAT")), fail ? "old data" : "new data");
    EXPECT_EQ(test::read_text(file("D.TMP")), fail ? "old definition" : "new definition");
    EXPECT_EQ(listing(), (std::vector<std::string>{"D.DAT", "D.TMP"}));
  }
}

}  // namespace
}  // namespace tolx
