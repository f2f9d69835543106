// The entry sorter on its own: every key length and entry count against a
// plain stable sort, with areas large enough to sort in memory and small
// enough to force runs and merge passes in a real run file.
#include "datafile/key_sort.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "runtime/bytes.h"
#include "runtime/output_set.h"
#include "support/faulty_file_system.h"
#include "support/test_support.h"

namespace tolx {
namespace {

using Bytes = std::vector<std::uint8_t>;

class Collect : public KeyEntrySink {
 public:
  explicit Collect(std::uint32_t size) : size_(size) {}
  int put(const std::uint8_t* block, std::size_t count) override {
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* entry = block + i * size_;
      entries.emplace_back(entry, entry + size_);
      if (stop_after != 0 && entries.size() >= stop_after) return 7;
    }
    return 0;
  }
  std::vector<Bytes> entries;
  std::size_t stop_after = 0;

 private:
  std::uint32_t size_;
};

// Entries in record order with keys drawn from a small alphabet, so that
// equal key values are common and long keys share long prefixes.
// Seed 0 gives the same key value to every entry.
std::vector<Bytes> make_entries(std::size_t count, std::uint32_t key_length, std::uint32_t seed) {
  std::vector<Bytes> entries;
  std::uint32_t state = seed;
  for (std::size_t i = 0; i < count; ++i) {
    Bytes e(4 + key_length);
    store_le32(e.data(), static_cast<std::uint32_t>(i + 1));
    for (std::uint32_t k = 0; k < key_length; ++k) {
      state = state * 1664525u + 1013904223u;
      // Later bytes vary more, the first bytes little: long common prefixes.
      e[4 + k] =
          seed == 0 ? 'A'
                    : static_cast<std::uint8_t>(k < key_length / 2 ? (state >> 30) : (state >> 24));
    }
    entries.push_back(e);
  }
  return entries;
}

std::vector<Bytes> expected_order(std::vector<Bytes> entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const Bytes& a, const Bytes& b) {
    return std::lexicographical_compare(a.begin() + 4, a.end(), b.begin() + 4, b.end());
  });
  return entries;
}

class KeySortTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  test::ChangeDir cd_{dir_.path()};
};

TEST_F(KeySortTest, EveryKeyLengthSortsLikeAStableSortInMemoryAndThroughRuns) {
  struct Case {
    std::uint32_t key_length;
    std::size_t entries;
    bool same_keys;
    std::size_t area;
    bool runs;
    bool passes;  // runs first merged into longer runs
  };
  const Case cases[] = {
      {0, 0, false, 4096, false, false},       {4, 1, false, 4096, false, false},
      {4, 2, false, 100, false, false},        {0, 500, false, 2000, true, false},
      {2, 3000, false, 1 << 20, false, false}, {4, 3000, false, 4000, true, false},
      {5, 3000, false, 1 << 20, false, false}, {5, 20000, false, 6000, true, true},
      {20, 20000, false, 12000, true, true},   {20, 20000, false, 1 << 22, false, false},
      {3, 20000, false, 2200, true, true},     {495, 40, false, 2200, true, true},
      {40, 5000, true, 1 << 20, false, false}, {40, 5000, true, 12000, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("key length " + std::to_string(c.key_length) + ", " + std::to_string(c.entries) +
                 " entries, area " + std::to_string(c.area));
    const std::vector<Bytes> input =
        make_entries(c.entries, c.key_length, c.same_keys ? 0 : 17 + c.key_length);
    std::vector<std::uint8_t> area(c.area);
    KeyRunFile runs(KeyFiles(host_file_system()), "RUNS.KTP");
    KeySorter sorter;
    ASSERT_TRUE(sorter.init(area.data(), area.size(), 4 + c.key_length, runs));
    for (const Bytes& e : input) ASSERT_EQ(sorter.add(e.data()), 0);
    EXPECT_EQ(sorter.count(), c.entries);
    Collect out(4 + c.key_length);
    ASSERT_EQ(sorter.finish(out), 0);
    EXPECT_EQ(out.entries, expected_order(input));
    EXPECT_EQ(sorter.runs_written() > 0, c.runs) << sorter.runs_written();
    EXPECT_EQ(sorter.merge_passes() > 0, c.passes) << sorter.merge_passes();
    EXPECT_EQ(test::exists(dir_.file("RUNS.KTP")), c.runs);
    EXPECT_EQ(runs.discard(), 0);
    EXPECT_FALSE(test::exists(dir_.file("RUNS.KTP")));
  }
}

TEST_F(KeySortTest, AreasTooSmallForTwoEntriesAreRefused) {
  std::vector<std::uint8_t> area(100);
  KeyRunFile runs(KeyFiles(host_file_system()), "RUNS.KTP");
  KeySorter sorter;
  EXPECT_FALSE(sorter.init(area.data(), 30, 8, runs));
  EXPECT_FALSE(sorter.init(area.data(), 100, 3, runs));
  EXPECT_FALSE(sorter.init(nullptr, 100, 8, runs));
}

TEST_F(KeySortTest, ASinkResultStopsTheMergeAndRunFileFailuresAreReported) {
  const std::vector<Bytes> input = make_entries(2000, 6, 3);
  {
    std::vector<std::uint8_t> area(3000);
    KeyRunFile runs(KeyFiles(host_file_system()), "RUNS.KTP");
    KeySorter sorter;
    ASSERT_TRUE(sorter.init(area.data(), area.size(), 10, runs));
    for (const Bytes& e : input) ASSERT_EQ(sorter.add(e.data()), 0);
    Collect out(10);
    out.stop_after = 100;
    EXPECT_EQ(sorter.finish(out), 7);
  }
  // The run file's destructor removed it.
  EXPECT_FALSE(test::exists(dir_.file("RUNS.KTP")));

  FaultyFileSystem faulty(host_file_system());
  faulty.arm(FsOp::create, 1);
  std::vector<std::uint8_t> area(3000);
  KeyRunFile runs(KeyFiles(faulty), "RUNS.KTP");
  KeySorter sorter;
  ASSERT_TRUE(sorter.init(area.data(), area.size(), 10, runs));
  int result = 0;
  for (const Bytes& e : input)
    if ((result = sorter.add(e.data())) != 0) break;
  EXPECT_EQ(result, -1);
  EXPECT_EQ(runs.discard(), 0);
  EXPECT_EQ(faulty.open_handles(), 0);
}

// A set's scratch file as the run file of one build after another: each
// build opens the file the set made and holds, and leaves it there, so a
// second run into the scratch's name is refused between the builds too and
// the set's end removes it. One that is gone is not made again.
TEST_F(KeySortTest, AKeptRunFileStaysTheFileItsSetHolds) {
  const auto inode = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
  };
  OutputSet set(host_file_system());
  ASSERT_EQ(set.begin("RUNS.DAT"), fs_ok);
  std::size_t scratch = 0;
  ASSERT_EQ(set.add_scratch("RUNS.KTP", scratch), fs_ok);
  const std::string path = set.temporary(scratch);
  const ino_t held = inode(path);
  ASSERT_NE(held, ino_t{0});
  for (const std::uint32_t seed : {3u, 5u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::vector<Bytes> input = make_entries(2000, 6, seed);
    std::vector<std::uint8_t> area(3000);
    KeyRunFile runs(KeyFiles(host_file_system()), path, KeyRunFile::Made::kept);
    KeySorter sorter;
    ASSERT_TRUE(sorter.init(area.data(), area.size(), 10, runs));
    for (const Bytes& e : input) ASSERT_EQ(sorter.add(e.data()), 0);
    Collect out(10);
    ASSERT_EQ(sorter.finish(out), 0);
    EXPECT_EQ(out.entries, expected_order(input));
    EXPECT_GT(sorter.runs_written(), 0u);
    EXPECT_EQ(runs.discard(), 0);
    EXPECT_EQ(inode(path), held);
    OutputFile second(host_file_system());
    EXPECT_EQ(second.begin("RUNS.KTP"), fs_locked);
  }
  set.abort();
  EXPECT_FALSE(test::exists(path));

  std::vector<std::uint8_t> area(3000);
  KeyRunFile gone(KeyFiles(host_file_system()), path, KeyRunFile::Made::kept);
  KeySorter sorter;
  ASSERT_TRUE(sorter.init(area.data(), area.size(), 10, gone));
  int result = 0;
  for (const Bytes& e : make_entries(2000, 6, 3))
    if ((result = sorter.add(e.data())) != 0) break;
  EXPECT_EQ(result, -1);
  EXPECT_EQ(gone.discard(), 0);
  EXPECT_FALSE(test::exists(path));
}

}  // namespace
}  // namespace tolx
