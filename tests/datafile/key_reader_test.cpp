// The key-file reader on key files built from real data files: searching a
// three-level tree with duplicate key values, walking the leaves, and
// finding every kind of damage.
#include "datafile/key_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "datafile/data_file.h"
#include "datafile/keys.h"
#include "runtime/bytes.h"
#include "runtime/pool.h"
#include "support/test_support.h"
#include "support/tolvane_builder.h"

namespace tolx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Pads with blanks to the key width, or cuts longer text down to it, so the result compares byte
// for byte with the key part of an entry: "A" at width 16 becomes one letter and fifteen blanks.
Bytes text_key(const std::string& text, std::size_t width) {
  Bytes b(width, ' ');
  std::copy_n(text.begin(), std::min(width, text.size()), b.begin());
  return b;
}

// 37 and 700 share no factor, so i runs through 700 different names in scattered order before they
// repeat: 0 gives K0000, 1 gives K0037 and 700 gives K0000 again. Over 2000 records a name occurs
// two or three times. The zero padding makes text order the same as number order.
std::string name_of(int i) {
  std::string digits = std::to_string((i * 37) % 700);
  return "K" + std::string(4 - digits.size(), '0') + digits;
}

class KeyReaderTest : public ::testing::Test {
 protected:
  // After 13 bytes of count and links, a 512-byte page has room for 24 entries of 20 bytes. 2000
  // entries fill 83 leaves and leave 8 for the 84th, and 84 leaves at 24 to a page need 4 index
  // pages. The page numbers and counts in the tests depend on this value.
  static constexpr int kRecords = 2000;  // 84 leaves, 4 index pages, the root

  void SetUp() override {
    test::TolvaneFile f;
    f.record_length = 5 + 16;
    f.fields = {{3, "NAME", 0, 16}};
    f.keys = {{"BYNAME", 0x10, 0, {{3, 1, 0, 16}}, std::nullopt},
              {"EMPTY", 0x00, 0, {{3, 1, 0, 16}}, std::nullopt}};
    for (int i = 0; i < kRecords; ++i) {
      test::TolvaneRecord r;
      test::put_string(r.data, 0, 16, name_of(i));
      f.records.push_back(r);
    }
    test::write_tolvane(dir_.file("CUST.DAT"), f);
    DataFile file(host_file_system());
    file.name = "CUST.DAT";
    // The keys are skipped because build_key_file makes the key file from the open data file in
    // the next step.
    ASSERT_EQ(open_data_file(file, OpenKeys::skip), status_ok);
    ASSERT_EQ(build_key_file(1, file), 0);
    close_data_file(file, CloseKeys::keep);

    // Every name blank: the OPT key 2 has no entry.
    test::TolvaneFile blank = f;
    for (auto& r : blank.records) test::put_string(r.data, 0, 16, "");
    test::write_tolvane(dir_.file("BLANK.DAT"), blank);
    file.name = "BLANK.DAT";
    ASSERT_EQ(open_data_file(file, OpenKeys::skip), status_ok);
    ASSERT_EQ(build_key_file(2, file), 0);
    close_data_file(file, CloseKeys::keep);
  }
  std::string path(const std::string& name) const { return dir_.file(name); }

  test::TempDir dir_;
  // Must stay below dir_, whose path initialises it; members are destroyed in reverse order, so it
  // also goes before the directory does. The bare file names in SetUp rely on it.
  test::ChangeDir cd_{dir_.path()};
};

TEST_F(KeyReaderTest, SeekFindsTheFirstEntryAtOrAboveAKeyValue) {
  KeyFileReader reader(host_file_system());
  ASSERT_EQ(reader.open(path("CUST.K01")), status_ok);
  std::string problem;
  ASSERT_EQ(reader.verify(problem), 0) << problem;
  EXPECT_EQ(reader.header().levels, 3);
  EXPECT_EQ(reader.header().page_count, 89u);

  // The lowest record of each group of equal names.
  std::vector<std::pair<std::string, std::uint32_t>> sorted;
  for (int i = 0; i < kRecords; ++i)
    sorted.push_back({name_of(i), static_cast<std::uint32_t>(i + 1)});
  // Pairs sort by name, then by record number, so the first pair of a group holds the record seek
  // must land on: K0000 belongs to records 1, 701 and 1401, and 1 is expected.
  std::sort(sorted.begin(), sorted.end());
  const std::uint32_t size = reader.header().entry_size;

  struct Case {
    std::string key;
    int result;
    std::size_t position;  // in sorted, for results 0 and 1
  };
  // Result 0 is an equal entry, 1 the next higher one, 2 none at or above. Empty text becomes
  // sixteen blanks, which sort below K0000 just as "A" does.
  std::vector<Case> cases = {{"A", 1, 0}, {"Z", 2, 0}, {"", 1, 0}};
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0 && sorted[i].first == sorted[i - 1].first) continue;
    cases.push_back({sorted[i].first, 0, i});
    cases.push_back({sorted[i].first + "a", 1, i});  // position set below
  }
  for (Case& c : cases) {
    // Six characters single out the names with an added "a"; exact names have five, and the fixed
    // cases fewer.
    if (c.result != 1 || c.key.size() != 6) continue;
    // The first name above "Knnnn" + "a" is the next group.
    auto next = std::upper_bound(sorted.begin(), sorted.end(),
                                 std::make_pair(c.key, std::uint32_t{0xFFFFFFFF}));
    // Nothing sorts above K0699a, so that case changes to result 2. K0000a moves to position 3,
    // the first K0001, behind the three K0000 entries.
    if (next == sorted.end()) {
      c.result = 2;
    } else {
      c.position = static_cast<std::size_t>(next - sorted.begin());
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.key + "'");
    KeyCursor cursor;
    const Bytes key = text_key(c.key, 16);
    ASSERT_EQ(reader.seek(key.data(), cursor), c.result);
    if (c.result == 2) continue;
    EXPECT_EQ(cursor.record(size), sorted[c.position].second);
    // An entry is a four-byte record number followed by the key value, so the comparison starts at
    // byte 4.
    EXPECT_EQ(Bytes(cursor.entry(size) + 4, cursor.entry(size) + size),
              text_key(sorted[c.position].first, 16));
  }

  // From the first entry the leaves give every entry in order.
  KeyCursor cursor;
  std::size_t n = 0;
  for (int r = reader.first(cursor); r == 0; r = reader.next(cursor), ++n)
    ASSERT_EQ(cursor.record(size), sorted[n].second) << n;
  // Catches a walk that stops early, which the loop alone would accept.
  EXPECT_EQ(n, sorted.size());
}

TEST_F(KeyReaderTest, AnEmptyKeyFileHasNoEntries) {
  KeyFileReader reader(host_file_system());
  ASSERT_EQ(reader.open(path("BLANK.K02")), status_ok);
  std::string problem;
  EXPECT_EQ(reader.verify(problem), 0) << problem;
  KeyCursor cursor;
  const Bytes key = text_key("A", 16);
  EXPECT_EQ(reader.seek(key.data(), cursor), 2);
  EXPECT_EQ(reader.first(cursor), 2);
  EXPECT_EQ(reader.open(path("NONE.K01")), status_key_not_found);
}

TEST_F(KeyReaderTest, EveryKindOfDamageIsFound) {
  const Bytes good = test::read_bytes(path("CUST.K01"));
  constexpr std::size_t P = 512;
  // Root page 1, index pages 2 to 5, leaves 6 to 89; entries of 20 bytes.
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    bool refused_at_open;
  };
  auto set32 = [](Bytes& b, std::size_t at, std::uint32_t v) { store_le32(&b[at], v); };
  // The last member separates damage that open must refuse from damage left for verify to find. 84
  // leaves hold at most 2016 entries, so a count of 2001 keeps the page layout while 2017 would
  // need an 85th leaf. In a page the count is at byte 0, next at 1, previous at 5, parent at 9,
  // and the entries start at 13.
  const Case cases[] = {
      {"entry count, same shape", [&](Bytes& b) { set32(b, 4, 2001); }, false},
      {"entry count, other shape", [&](Bytes& b) { set32(b, 4, 2017); }, true},
      {"levels", [](Bytes& b) { b[33] = 2; }, true},
      {"entry size", [](Bytes& b) { b[31] = 21; }, true},
      {"first word", [](Bytes& b) { b[0] = 2; }, true},
      {"file one page short", [](Bytes& b) { b.erase(b.end() - P, b.end()); }, true},
      {"file one byte long", [](Bytes& b) { b.push_back(0); }, true},
      {"first record", [&](Bytes& b) { set32(b, 20, 5); }, false},
      {"last record", [&](Bytes& b) { set32(b, 16, 5); }, false},
      {"last page", [&](Bytes& b) { set32(b, 12, 88); }, false},
      {"header tail byte", [](Bytes& b) { b[100] = 1; }, false},
      {"leaf count", [](Bytes& b) { b[6 * P] = 23; }, false},
      {"leaf next", [&](Bytes& b) { set32(b, 6 * P + 1, 8); }, false},
      {"leaf previous", [&](Bytes& b) { set32(b, 7 * P + 5, 0); }, false},
      {"leaf parent", [&](Bytes& b) { set32(b, 6 * P + 9, 3); }, false},
      {"last leaf next", [&](Bytes& b) { set32(b, 89 * P + 1, 6); }, false},
      {"index child", [&](Bytes& b) { set32(b, 2 * P + 13, 7); }, false},
      {"index key value", [](Bytes& b) { b[2 * P + 13 + 4 + 3] ^= 1; }, false},
      {"root key value", [](Bytes& b) { b[P + 13 + 4 + 4] ^= 1; }, false},
      {"root parent", [&](Bytes& b) { set32(b, P + 9, 1); }, false},
      {"entries swapped",
       [](Bytes& b) {
         // The first two entries of page 6 are both K0000, with records 1 and 701. The key values
         // stay in order after the swap, so verify has to check record order among equal values
         // too.
         std::swap_ranges(b.begin() + 6 * P + 13, b.begin() + 6 * P + 33, b.begin() + 6 * P + 33);
       },
       false},
      {"entry key value", [](Bytes& b) { b[40 * P + 13 + 20 * 5 + 4 + 4] = 'Z'; }, false},
      {"byte behind the entries", [](Bytes& b) { b[89 * P + 511] = 1; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = good;
    c.damage(bad);
    // Guards against a case that writes the value already there and so would test an intact file.
    ASSERT_NE(bad, good);
    test::write_bytes(path("BAD.K01"), bad);
    KeyFileReader reader(host_file_system());
    const int opened = reader.open(path("BAD.K01"));
    if (c.refused_at_open) {
      EXPECT_EQ(opened, status_key_unreadable);
      continue;
    }
    ASSERT_EQ(opened, status_ok);
    std::string problem;
    EXPECT_EQ(reader.verify(problem), -1);
    EXPECT_FALSE(problem.empty());
    // Searching damaged files never reads out of bounds.
    KeyCursor cursor;
    const Bytes key = text_key("K0350", 16);
    // The result is left unchecked, since the damage may or may not lie on the path to this name.
    reader.seek(key.data(), cursor);
  }
  // Damage in the empty file's zero page.
  Bytes empty = test::read_bytes(path("BLANK.K02"));
  empty[P + 7] = 1;
  test::write_bytes(path("BAD.K02"), empty);
  KeyFileReader reader(host_file_system());
  ASSERT_EQ(reader.open(path("BAD.K02")), status_ok);
  std::string problem;
  EXPECT_EQ(reader.verify(problem), -1);
}

}  // namespace
}  // namespace tolx
