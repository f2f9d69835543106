// Key building against real data files in a temporary directory: the key
// value encoding, the tree shapes and page bytes, the duplicates report,
// OPT keys, encrypted records, builds through sorted runs with a small pool,
// and every failure path with injected faults. Every file built is walked and
// checked by the key-file reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "datafile/data_file.h"
#include "datafile/key_reader.h"
#include "datafile/keys.h"
#include "platform/file_system.h"
#include "platform/video.h"
#include "runtime/bytes.h"
#include "runtime/pool.h"
#include "runtime/progress.h"
#include "support/faulty_file_system.h"
#include "support/key_file_check.h"
#include "support/pool_watch.h"
#include "support/test_support.h"
#include "support/tolvane_builder.h"

namespace tolx {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::TolvaneField;
using test::TolvaneFile;
using test::TolvaneKey;
using test::TolvaneKeyPart;
using test::TolvaneRecord;

// Records every path the build creates.
class CreateRecorder : public FileSystemWrapper {
 public:
  // Wraps the host file system, so files are really created on disk while their paths are noted
  // for the test.
  CreateRecorder() : FileSystemWrapper(host_file_system()) {}
  int create(std::string_view path, FileHandle& handle) override {
    // Noted before the call goes on, so a create that fails is recorded too. The path arrives as a
    // view and is copied into a string, because the list outlives the call.
    created.emplace_back(path);
    return FileSystemWrapper::create(path, handle);
  }
  bool created_with(std::string_view ext) const {
    // A case-sensitive match on the end of the path. The size test comes first because p.size() -
    // ext.size() is unsigned and would wrap for a path shorter than ext.
    return std::any_of(created.begin(), created.end(), [&](const std::string& p) {
      return p.size() >= ext.size() && p.compare(p.size() - ext.size(), ext.size(), ext) == 0;
    });
  }
  std::vector<std::string> created;
};

// Fixture for the tests that build real files. A test describes a data file, open_fixture writes
// and opens it, build_key_files is run on file_, and the results are read back by name from the
// temporary directory. After each test the pool must have all its memory back, so a build that
// leaks fails even when its output is right.
class KeyBuildTest : public ::testing::Test {
 protected:
  void SetUp() override { pool_.restart(); }
  void TearDown() override {
    // The file is closed before the pool is checked, so that memory an open file still holds is
    // not counted as lost. Closing here also covers tests that end with the file open, as it stays
    // after a successful build.
    close_data_file(file_, CloseKeys::keep);
    pool_.expect_all_returned();
  }
  // A fresh pool of the given size for the rest of the test.
  void use_pool(std::uint32_t size) {
    // The file must let go of its memory while the pool it came from is still in use, so the close
    // comes before the switch.
    close_data_file(file_, CloseKeys::keep);
    pool_.use_pool(size);
  }
  std::string path(const std::string& name) const { return dir_.file(name); }
  bool exists(const std::string& name) const { return test::exists(path(name)); }
  Bytes bytes(const std::string& name) const { return test::read_bytes(path(name)); }

  // Writes the fixture as CUST.DAT and opens it, ready for a build. It can be called repeatedly in
  // one test. Key files, reports and run files of earlier builds stay in the directory, so a test
  // that must not see them removes them itself. It has to return void because it uses ASSERT_EQ.
  void open_fixture(const TolvaneFile& fixture, const std::string& owner = "") {
    close_data_file(file_, CloseKeys::keep);
    test::write_tolvane(path("CUST.DAT"), fixture);
    // A bare name, unlike the full path written above: it is found because cd_ has made the
    // temporary directory the current one.
    file_.name = "CUST.DAT";
    file_.owner_id = owner;
    // The keys are skipped on opening, since the key files do not exist before the first build.
    ASSERT_EQ(open_data_file(file_, OpenKeys::skip), status_ok);
  }

  // A build that a fault stopped: it failed, closed the data file and every
  // file it opened, and left no run file behind.
  void expect_failed_cleanly(int result, const FaultyFileSystem& faulty) {
    EXPECT_EQ(result, -1);
    // The status does not depend on the injected error: the tests inject both a full disk and a
    // general failure and expect this one value.
    EXPECT_EQ(file_.status, status_key_unreadable);
    EXPECT_EQ(file_.handle, kNoHandle);
    // This counts the data file as well only because the tests bind file_ to the faulty file
    // system before they open it.
    EXPECT_EQ(faulty.open_handles(), 0);
    EXPECT_FALSE(exists("CUST.KTP"));
  }

  // The order of these members matters. cd_ is built from dir_ and file_ from recorder_, so each
  // must be declared after the one it uses; destruction runs the other way, and file_ goes before
  // the file system it refers to.
  test::TempDir dir_;
  test::ChangeDir cd_{dir_.path()};
  CreateRecorder recorder_;
  test::PoolWatch pool_;
  DataFile file_{recorder_};
};

// ---- Independent key values of the test ---------------------------------

Bytes long_key(std::int32_t v) {
  // Flipping the sign bit moves negative numbers below positive ones when compared as unsigned: -5
  // is FFFFFFFB and becomes 7FFFFFFB, 5 becomes 80000005. With the high byte first, comparing byte
  // by byte then gives numeric order. It is worked out here without the encoder under test, so
  // that a mistake there cannot hide in the expected values.
  const auto u = static_cast<std::uint32_t>(v) ^ 0x80000000u;
  return {static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16),
          static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)};
}
Bytes text_key(const std::string& text, std::size_t width) {
  Bytes b(width, ' ');
  // Text longer than width is cut and shorter text keeps the blanks from the line above. Letters
  // are not folded, so expected values for NOCASE keys must be passed in upper case.
  std::copy_n(text.begin(), std::min(width, text.size()), b.begin());
  return b;
}
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Entries of a key file whose whole tree the reader has checked.
using Entry = test::KeyEntry;
using test::read_checked_key_file;

std::vector<Entry> sorted(std::vector<Entry> v) {
  // Uses the ordering of KeyEntry itself. The tests rely on it matching the key files: by key
  // value, and equal values by record number.
  std::sort(v.begin(), v.end());
  return v;
}

// A file of STRING(width) NAME at 0 and LONG NUMBER behind it, one key per
// entry of keys.
TolvaneFile name_number_file(std::uint16_t width, std::vector<TolvaneKey> keys) {
  TolvaneFile f;
  // The record length counts 5 bytes besides the field data, while field offsets start at 0 behind
  // them. A width of 16 gives 25.
  f.record_length = static_cast<std::uint16_t>(5 + width + 4);
  f.fields = {{3, "NAME", 0, width}, {1, "NUMBER", width, 4}};
  f.keys = std::move(keys);
  return f;
}
// The flag values used in these tests: 0x10 allows duplicates, 0x20 is NOCASE, 0x40 turns off the
// leaving out of blank records, and 0x11 makes an INDEX. A key without 0x40 is therefore an OPT
// key, even with flags 0.
TolvaneKey name_key(std::uint16_t width, std::uint8_t flags) {
  // A key part is type, field number, offset and length. The length is narrowed to one byte, so
  // width must not exceed 255 here.
  return {"BYNAME", flags, 0, {{3, 1, 0, static_cast<std::uint8_t>(width)}}, std::nullopt};
}
TolvaneKey number_key(std::uint16_t width, std::uint8_t flags) {
  // Field 2 starts right behind the name, so its offset is the width of the name.
  return {"BYNUMBER", flags, 0, {{1, 2, width, 4}}, std::nullopt};
}
// Status 0x01 is a live record and 0x11 a deleted one, which gets no entry in a key file. Record
// numbers are not stored here: they follow from the position in TolvaneFile::records, counted from
// 1.
TolvaneRecord name_number(std::uint16_t width, const std::string& name, std::int32_t number,
                          std::uint8_t status = 0x01) {
  TolvaneRecord r;
  r.status = status;
  test::put_string(r.data, 0, width, name);
  test::put_long(r.data, width, number);
  return r;
}

// Deterministic pseudo-random numbers.
struct Lcg {
  std::uint32_t state;
  std::uint32_t next() {
    // The multiplication wraps modulo 2^32, which is well defined for unsigned numbers, so a seed
    // gives the same records on each platform and a failing case can be repeated.
    state = state * 1664525u + 1013904223u;
    return state;
  }
};

// ---- Key values ----------------------------------------------------------

TEST(KeyValue, EveryTypeOrdersAsUnsignedBytes) {
  struct Case {
    const char* name;
    int type;
    std::vector<Bytes> ascending;  // stored values in ascending value order
  };
  // These helpers turn values into the bytes a record stores. Each value starts from an empty
  // vector, which the put function extends to the size of the type.
  auto longs = [](std::initializer_list<std::int32_t> vs) {
    std::vector<Bytes> out;
    for (std::int32_t v : vs) {
      Bytes b;
      test::put_long(b, 0, v);
      out.push_back(b);
    }
    return out;
  };
  auto shorts = [](std::initializer_list<std::int16_t> vs) {
    std::vector<Bytes> out;
    for (std::int16_t v : vs) {
      Bytes b;
      test::put_short(b, 0, v);
      out.push_back(b);
    }
    return out;
  };
  auto reals = [](std::initializer_list<double> vs) {
    std::vector<Bytes> out;
    for (double v : vs) {
      Bytes b;
      test::put_real(b, 0, v);
      out.push_back(b);
    }
    return out;
  };
  auto decimals = [](std::initializer_list<const char*> vs) {
    std::vector<Bytes> out;
    for (const char* v : vs) {
      Bytes b;
      // Three bytes with two decimals: a sign digit and five number digits, so 999.99 is the
      // largest value that fits and -123.45 is stored as 81 23 45.
      test::put_decimal(b, 0, 3, 2, v);
      out.push_back(b);
    }
    return out;
  };
  const Case cases[] = {
      {"LONG", 1, longs({INT32_MIN, -65536, -256, -1, 0, 1, 255, 256, 65536, INT32_MAX})},
      {"SHORT", 6, shorts({INT16_MIN, -256, -1, 0, 1, 255, 256, INT16_MAX})},
      {"REAL", 2,
       reals({-1e300, -2.5, -1.0, -0.5, -1e-300, -0.0, 0.0, 1e-300, 0.5, 1.0, 2.5, 1e300})},
      {"DECIMAL", 8,
       decimals(
           {"-999.99", "-123.45", "-99.99", "-0.01", "0", "0.01", "99.99", "123.45", "999.99"})},
      {"BYTE", 5, {{0}, {1}, {127}, {128}, {255}}},
      {"STRING", 3, {{'A', ' ', ' '}, {'A', 'B', ' '}, {'B', ' ', ' '}, {'a', ' ', ' '}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts empty for each type, so the first value has nothing to be compared with and values of
    // different types never meet.
    Bytes previous;
    for (const Bytes& value : c.ascending) {
      // The encoding keeps the length, so the output needs exactly the size of the stored value.
      Bytes out(value.size());
      encode_key_component(c.type, value.data(), static_cast<std::uint32_t>(value.size()), false,
                           out.data());
      if (!previous.empty()) {
        // Strictly less, so neighbours may not share a key value. This also covers -0.0 and 0.0:
        // the first has all its bits inverted to 7F FF ... FF and the second becomes 80 00 ... 00.
        // Comparing vectors of bytes is the unsigned comparison the key values are made for.
        EXPECT_LT(previous, out);
      }
      previous = out;
    }
  }
}

// LONG, SHORT and REAL are stored low byte first and are reversed; DECIMAL already has its high
// digits first. The sign bit is then flipped, and negative REAL and DECIMAL values have the other
// bits inverted too, because they are stored as sign and magnitude: -1.0 is BF F0 00 ... with the
// high byte first and becomes 40 0F FF ..., so larger magnitudes sort lower. BYTE and GROUP are
// copied as they are.
TEST(KeyValue, StoredBytesFollowTheSignAndByteOrderRules) {
  struct Case {
    const char* name;
    int type;
    Bytes stored;
    Bytes key;
  };
  const Case cases[] = {
      {"LONG 1", 1, {0x01, 0x00, 0x00, 0x00}, {0x80, 0x00, 0x00, 0x01}},
      {"LONG -1", 1, {0xFF, 0xFF, 0xFF, 0xFF}, {0x7F, 0xFF, 0xFF, 0xFF}},
      {"LONG 0x12345678", 1, {0x78, 0x56, 0x34, 0x12}, {0x92, 0x34, 0x56, 0x78}},
      {"SHORT -2", 6, {0xFE, 0xFF}, {0x7F, 0xFE}},
      {"SHORT 258", 6, {0x02, 0x01}, {0x81, 0x02}},
      {"REAL 1.0", 2, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, {0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
      {"REAL -1.0",
       2,
       {0, 0, 0, 0, 0, 0, 0xF0, 0xBF},
       {0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"DECIMAL -123.45", 8, {0x81, 0x23, 0x45}, {0x7E, 0xDC, 0xBA}},
      {"DECIMAL 123.45", 8, {0x01, 0x23, 0x45}, {0x81, 0x23, 0x45}},
      {"BYTE 200", 5, {200}, {200}},
      {"GROUP bytes", 7, {0x00, 'a', 0xFF}, {0x00, 'a', 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out(c.stored.size());
    encode_key_component(c.type, c.stored.data(), static_cast<std::uint32_t>(c.stored.size()),
                         false, out.data());
    EXPECT_EQ(out, c.key);
  }
}

TEST(KeyValue, NocaseUpperCasesOnlyLettersOfTextParts) {
  // The brace follows 'z' directly in ASCII, so it catches a range that is one too long. The NUL
  // shows that the text is not ended early, and 0xE4 that bytes above ASCII are left alone.
  const Bytes text = {'a', 'z', '{', 0, 'q', 'M', 0xE4, '1'};
  Bytes out(text.size());
  encode_key_component(3, text.data(), 8, true, out.data());
  EXPECT_EQ(out, (Bytes{'A', 'Z', '{', 0, 'Q', 'M', 0xE4, '1'}));
  encode_key_component(4, text.data(), 8, false, out.data());
  EXPECT_EQ(out, text);
  // A number is never touched by NOCASE.
  const Bytes number = {0x61, 0x62, 0x63, 0x64};
  // These bytes would be the letters a to d in a text part. As a LONG they are only reversed to 64
  // 63 62 61 and get the sign bit flipped, which turns 64 into E4.
  encode_key_component(1, number.data(), 4, true, out.data());
  // The buffer still has the 8 bytes of the text above, and a LONG fills the first four.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0xE4, 0x63, 0x62, 0x61}));
}

// The check works on stored bytes, before any encoding. Zero counts as blank for numbers,
// including negative zero in REAL and DECIMAL, whose sign bit makes a plain search for non-zero
// bytes give the wrong answer. In text, NULs and blanks both count, in any mixture.
TEST(KeyValue, BlankComponentsForOptKeys) {
  struct Case {
    const char* name;
    int type;
    Bytes value;
    bool blank;
  };
  Bytes minus_zero;
  test::put_real(minus_zero, 0, -0.0);
  Bytes tiny;
  // Very small but not zero: blank means equal to zero, not close to it.
  test::put_real(tiny, 0, 1e-300);
  const Case cases[] = {
      {"LONG 0", 1, {0, 0, 0, 0}, true},
      {"LONG 256", 1, {0, 1, 0, 0}, false},
      {"SHORT -1", 6, {0xFF, 0xFF}, false},
      {"BYTE 0", 5, {0}, true},
      {"REAL -0.0", 2, minus_zero, true},
      {"REAL 1e-300", 2, tiny, false},
      {"DECIMAL -0.00", 8, {0x80, 0x00, 0x00}, true},
      {"DECIMAL 0.01", 8, {0x00, 0x00, 0x10}, false},
      {"STRING blanks", 3, {' ', ' ', ' '}, true},
      {"STRING NULs and blanks", 3, {0, ' ', 0}, true},
      {"STRING text", 3, {' ', 'x', ' '}, false},
      {"GROUP blanks", 7, {' ', ' '}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        key_component_is_blank(c.type, c.value.data(), static_cast<std::uint32_t>(c.value.size())),
        c.blank);
  }
}

TEST(KeyValue, KeyLengthIsTheSumOfThePartsWithTextAtMost250) {
  // The limit of 250 applies to a single text part, whether STRING or GROUP. It does not limit the
  // whole key, which may join several parts.
  EXPECT_EQ(key_part_width({3, 1, 0, 255}), 250u);
  EXPECT_EQ(key_part_width({7, 1, 0, 251}), 250u);
  EXPECT_EQ(key_part_width({3, 1, 0, 250}), 250u);
  EXPECT_EQ(key_part_width({5, 1, 0, 255}), 255u);  // BYTE is not text
  EXPECT_EQ(key_part_width({1, 1, 0, 4}), 4u);
  // The argument is the size of an entry, the key value plus 4 bytes for the record number. A page
  // of 512 bytes has 13 bytes in front of its entries, which leaves 499: 499 / 20 gives 24, and an
  // entry of 500 bytes does not fit at all.
  EXPECT_EQ(key_entries_per_page(20), 24u);
  EXPECT_EQ(key_entries_per_page(4), 124u);
  EXPECT_EQ(key_entries_per_page(499), 1u);
  EXPECT_EQ(key_entries_per_page(500), 0u);
}

// Each level needs one page for every per_page pages or entries below it, rounded up, until a
// single root is left. 577 entries at 24 per page need 25 leaves, 2 pages above them and 1 root.
// Pages are numbered from 1 at the root downwards, so the second level starts at page 2 and the
// leaves at page 4. No entries still give one page.
TEST(KeyTree, ShapesFollowTheEntryCount) {
  struct Case {
    std::uint64_t entries;
    std::uint32_t per_page;
    std::vector<std::uint32_t> pages;  // leaves first
    std::vector<std::uint32_t> first;
  };
  const Case cases[] = {
      {0, 24, {1}, {1}},          {1, 24, {1}, {1}},
      {24, 24, {1}, {1}},         {25, 24, {2, 1}, {2, 1}},
      {576, 24, {24, 1}, {2, 1}}, {577, 24, {25, 2, 1}, {4, 2, 1}},
      {1, 1, {1}, {1}},           {7, 2, {4, 2, 1}, {4, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    KeyTreeShape shape;
    ASSERT_TRUE(key_tree_shape(c.entries, c.per_page, shape));
    EXPECT_EQ(shape.pages, c.pages);
    EXPECT_EQ(shape.first, c.first);
    std::uint32_t total = 0;
    for (std::uint32_t p : c.pages) total += p;
    EXPECT_EQ(shape.page_count, total);
    // The leaves are the last pages.
    EXPECT_EQ(shape.first[0], shape.page_count - shape.pages[0] + 1);
  }
  KeyTreeShape shape;
  // With one entry per page a level has as many pages as the one below it, so two leaves never
  // come together under a root. A single entry works, because its leaf is the root.
  EXPECT_FALSE(key_tree_shape(2, 1, shape));
  EXPECT_FALSE(key_tree_shape(1, 0, shape));
  // Entries that do not fit a page are refused even when there are none to store.
  EXPECT_FALSE(key_tree_shape(0, 0, shape));
}

// ---- Whole key files -------------------------------------------------------

TEST_F(KeyBuildTest, TwentyFiveEntriesOfSizeTwentyGiveTwoLeavesAndARoot) {
  TolvaneFile f = name_number_file(16, {name_key(16, 0x10)});
  std::vector<Entry> expected;
  for (int i = 0; i < 25; ++i) {
    // The names fall from 'Y' to 'A' while the record numbers rise, so the file order is exactly
    // the reverse of the key order and the build cannot pass without sorting.
    const std::string name = std::string(1, static_cast<char>('Y' - i)) + "name";
    f.records.push_back(name_number(16, name, i));
    expected.push_back({static_cast<std::uint32_t>(i + 1), text_key(name, 16)});
  }
  open_fixture(f);
  KeyBuildFindings found;
  ASSERT_EQ(build_key_files(file_, no_progress(), processor_count(), &found), 0);
  EXPECT_EQ(file_.status, status_ok);
  // A successful build leaves the data file open; a failed one closes it.
  EXPECT_NE(file_.handle, kNoHandle);

  const Bytes k = bytes("CUST.K01");
  // The header takes one page of its own, followed by the root and two leaves.
  ASSERT_EQ(k.size(), 4u * 512u);
  // The expected header is complete, so bytes not set below must be 0 in the file. Offset 4 holds
  // the number of entries, 16 and 20 the records of the last and the first entry, 28 the key
  // flags, 29 the entries per page, 31 the entry size (16 + 4) and 33 the number of levels.
  Bytes header(512, 0);
  store_le16(&header[0], 1);
  store_le32(&header[4], 25);
  store_le32(&header[8], 3);
  store_le32(&header[12], 3);
  store_le32(&header[16], 1);   // 'Y' sorts last
  store_le32(&header[20], 25);  // 'A' first
  header[28] = 0x10;
  header[29] = 24;
  header[30] = 1;
  store_le16(&header[31], 20);
  store_le16(&header[33], 2);
  EXPECT_EQ(Bytes(k.begin(), k.begin() + 512), header);

  const std::vector<Entry> want = sorted(expected);
  // Root: two references, each the child page and its last key value.
  const std::uint8_t* root = &k[512];
  EXPECT_EQ(root[0], 2);
  EXPECT_EQ(load_le32(root + 1), 0u);
  EXPECT_EQ(load_le32(root + 5), 0u);
  EXPECT_EQ(load_le32(root + 9), 0u);
  EXPECT_EQ(load_le32(root + 13), 2u);
  // Index 23 is the 24th entry, the last one that fits the first leaf. The 25th is alone in the
  // second leaf and so is its last entry as well.
  EXPECT_EQ(Bytes(root + 17, root + 33), want[23].key);
  EXPECT_EQ(load_le32(root + 33), 3u);
  EXPECT_EQ(Bytes(root + 37, root + 53), want[24].key);
  // Two references of 20 bytes behind the 13 bytes in front end at 53. The rest of the page must
  // be zero, so leftovers of a reused buffer would show.
  EXPECT_TRUE(std::all_of(root + 53, root + 512, [](std::uint8_t b) { return b == 0; }));
  // Leaves: count, next, previous, parent.
  const std::uint8_t* leaf1 = &k[1024];
  const std::uint8_t* leaf2 = &k[1536];
  EXPECT_EQ(leaf1[0], 24);
  // Links are page numbers, and 0 means there is no such page.
  EXPECT_EQ(load_le32(leaf1 + 1), 3u);
  EXPECT_EQ(load_le32(leaf1 + 5), 0u);
  EXPECT_EQ(load_le32(leaf1 + 9), 1u);
  EXPECT_EQ(leaf2[0], 1);
  EXPECT_EQ(load_le32(leaf2 + 1), 0u);
  EXPECT_EQ(load_le32(leaf2 + 5), 2u);
  EXPECT_EQ(load_le32(leaf2 + 9), 1u);
  // An entry is the record number followed by the key value. Record 25 has the lowest name and
  // comes first.
  EXPECT_EQ(load_le32(leaf1 + 13), 25u);
  EXPECT_EQ(Bytes(leaf1 + 17, leaf1 + 33), text_key("Aname", 16));

  EXPECT_EQ(read_checked_key_file(path("CUST.K01")), want);
  EXPECT_FALSE(exists("CUST.BLD"));
  EXPECT_FALSE(found.duplicates);
}

// The record counts lie on both sides of the points where the tree grows. 576 is 24 * 24, the most
// that two levels hold, and 13825 is one more than 24 * 24 * 24: it needs 577 leaves, then 25, 2
// and 1 pages, which makes 605.
TEST_F(KeyBuildTest, TreesOfOneToFourLevelsHoldEveryEntryInOrder) {
  struct Case {
    int records;
    std::uint16_t levels;
    std::uint32_t pages;
  };
  // STRING(16): 24 entries per page.
  const Case cases[] = {{1, 1, 1},    {24, 1, 1},   {25, 2, 3},
                        {576, 2, 25}, {577, 3, 28}, {13825, 4, 605}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    TolvaneFile f = name_number_file(16, {name_key(16, 0x10), number_key(16, 0x10)});
    std::vector<Entry> by_name;
    std::vector<Entry> by_number;
    Lcg rng{static_cast<std::uint32_t>(c.records)};
    for (int i = 0; i < c.records; ++i) {
      // There are at most 5000 different names, so the largest case must contain duplicates and
      // also checks that equal values stay in record order.
      const std::string name = "N" + std::to_string(rng.next() % 5000);
      // The number key is an OPT key here, so a record whose number came out as 0 would have no
      // entry while the expected list has one. Keep this in mind when changing the seeds.
      const auto number = static_cast<std::int32_t>(rng.next());
      f.records.push_back(name_number(16, name, number));
      by_name.push_back({static_cast<std::uint32_t>(i + 1), text_key(name, 16)});
      by_number.push_back({static_cast<std::uint32_t>(i + 1), long_key(number)});
    }
    open_fixture(f);
    ASSERT_EQ(build_key_files(file_, no_progress(), processor_count()), 0);
    KeyFileHeader h;
    EXPECT_EQ(read_checked_key_file(path("CUST.K01"), &h), sorted(by_name));
    EXPECT_EQ(h.levels, c.levels);
    EXPECT_EQ(h.page_count, c.pages);
    // The page count leaves out the header, hence the one added.
    EXPECT_EQ(bytes("CUST.K01").size(), (c.pages + 1) * 512u);
    EXPECT_EQ(read_checked_key_file(path("CUST.K02")), sorted(by_number));
    if (c.records == 1) {
      // The root is the only leaf: no parent.
      const Bytes k = bytes("CUST.K01");
      EXPECT_EQ(load_le32(&k[512 + 9]), 0u);
    }
  }
}

TEST_F(KeyBuildTest, AllRecordsDeletedGiveTheHeaderAndOneZeroPage) {
  TolvaneFile f = name_number_file(16, {name_key(16, 0x00)});
  f.records = {name_number(16, "A", 1, 0x11), name_number(16, "B", 2, 0x11)};
  open_fixture(f);
  ASSERT_EQ(build_key_files(file_, no_progress(), processor_count()), 0);
  const Bytes k = bytes("CUST.K01");
  ASSERT_EQ(k.size(), 1024u);
  // The number of entries and the first and last records at offsets 4, 16 and 20 stay 0. There is
  // still one page and one level, so a reader finds a root even in an empty key file.
  Bytes header(512, 0);
  store_le16(&header[0], 1);
  store_le32(&header[8], 1);
  store_le32(&header[12], 1);
  header[28] = 0x00;
  header[29] = 24;
  header[30] = 1;
  store_le16(&header[31], 20);
  store_le16(&header[33], 1);
  EXPECT_EQ(Bytes(k.begin(), k.begin() + 512), header);
  EXPECT_TRUE(std::all_of(k.begin() + 512, k.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(read_checked_key_file(path("CUST.K01")).empty());
}

TEST_F(KeyBuildTest, KeyNumbersNameTheFilesAndAnIndexGetsNone) {
  TolvaneFile f = name_number_file(8, {});
  for (int n = 1; n <= 12; ++n) {
    TolvaneKey key = number_key(8, 0x10);
    // The number goes into the file name as two hexadecimal digits, so keys 9 to 12 are 09, 0A, 0B
    // and 0C. The INDEX in place 10 gets no file but still uses up its number: the next key is 0B,
    // not 0A.
    if (n == 10) key.flags = 0x11;  // INDEX
    f.keys.push_back(key);
  }
  f.records = {name_number(8, "A", 5), name_number(8, "B", -5)};
  open_fixture(f);
  ASSERT_EQ(build_key_files(file_, no_progress(), processor_count()), 0);
  const char* built[] = {"CUST.K01", "CUST.K02", "CUST.K09", "CUST.K0B", "CUST.K0C"};
  for (const char* name : built) {
    SCOPED_TRACE(name);
    // Record 2 comes first because the sign bit puts -5 below 5.
    EXPECT_EQ(read_checked_key_file(path(name)),
              (std::vector<Entry>{{2, long_key(-5)}, {1, long_key(5)}}));
  }
  EXPECT_FALSE(exists("CUST.K0A"));
  EXPECT_FALSE(exists("CUST.K0D"));
}

TEST_F(KeyBuildTest, DuplicatesReportListsEachGroupOfEveryKeyWithoutDup) {
  // Key 1 NAME without DUP, key 2 NAME with DUP, key 3 NUMBER without DUP.
  TolvaneFile f = name_number_file(8, {name_key(8, 0x00), name_key(8, 0x10), number_key(8, 0x40)});
  f.records = {name_number(8, "B", 7),       name_number(8, "A", 7), name_number(8, "B", 1),
               name_number(8, "Z", 9, 0x11), name_number(8, "B", 2), name_number(8, "A", 3),
               name_number(8, "C", 7)};
  open_fixture(f);
  KeyBuildFindings found;
  ASSERT_EQ(build_key_files(file_, no_progress(), processor_count(), &found), 0);
  EXPECT_TRUE(found.duplicates);
  // Groups come in key order and records in record order within a group: "A" with records 2 and 6
  // stands before "B" with 1, 3 and 5. "C" occurs once and is not listed, nor is the deleted
  // record 4. Key 2 allows duplicates, so the report goes straight on to CUST.K03, where only the
  // number 7 is repeated.
  EXPECT_EQ(test::read_text(path("CUST.BLD")),
            "The Following record numbers are duplicates for:\r\n"
            "CUST.K01\r\n"
            "\r\nRECORD NUMBER: 2\r\n"
            "RECORD NUMBER: 6\r\n"
            "\r\nRECORD NUMBER: 1\r\n"
            "RECORD NUMBER: 3\r\n"
            "RECORD NUMBER: 5\r\n"
            "\r\nThe Following record numbers are duplicates for:\r\n"
            "CUST.K03\r\n"
            "\r\nRECORD NUMBER: 1\r\n"
            "RECORD NUMBER: 2\r\n"
            "RECORD NUMBER: 7\r\n");
  // Duplicates stay in the key files, in record order.
  EXPECT_EQ(read_checked_key_file(path("CUST.K01")).size(), 6u);
}

TEST_F(KeyBuildTest, DupKeyWritesNoReport) {
  TolvaneFile f = name_number_file(8, {name_key(8, 0x10)});
  f.records = {name_number(8, "SAME", 1), name_number(8, "SAME", 2)};
  open_fixture(f);
  KeyBuildFindings found;
  ASSERT_EQ(build_key_files(file_, no_progress(), processor_count(), &found), 0);
  EXPECT_FALSE(found.duplicates);
  EXPECT_FALSE(exists("CUST.BLD"));
  EXPECT_EQ(read_checked_key_file(path("CUST.K01")),
            (std::vector<Entry>{{1, text_key("SAME", 8)}, {2, text_key("SAME", 8)}}));
  // The same data under a key without DUP is reported.
  f.keys[0].flags = 0x00;
  open_fixture(f);
  ASSERT_EQ(build_key_files(file_, no_progress(), processor_count(), &found), 0);
  EXPECT_TRUE(found.duplicates);
  EXPECT_EQ(test::read_text(path("CUST.BLD")),
            "The Following record numbers are duplicates for:\r\nCUST.K01\r\n"
            "\r\nRECORD NUMBER: 1\r\nRECORD NUMBER: 2\r\n");
}

TEST_F(KeyBuildTest, OptKeysLeaveOutRecordsWhoseEveryComponentIsBlank) {
  // A two-part key NAME + NUMBER.
  TolvaneKey two{"BOTH", 0x10, 0, {{3, 1, 0, 8}, {1, 2, 8, 4}}, std::nullopt};
  TolvaneFile f = name_number_file(8, {two});
  // Records 1 and 4 are blank in both parts and get no entry. Record 2 has only a blank number and
  // record 3 only a blank name; one part with a value is enough to keep a record.
  f.records = {name_number(8, "", 0), name_number(8, "A", 0), name_number(8, "", 3),
               name_number(8, "", 0)};
  f.records[3].data[2] = 0;  // NULs count as blanks too
  open_fixture(f);
  ASSERT_EQ(build_key_files(file_, no_progress(), processor_count()), 0);
  const std::vector<Entry> non_blank = {{3, cat(text_key("", 8), long_key(3))},
                                        {2, cat(text_key("A", 8), long_key(0))}};
  EXPECT_EQ(read_checked_key_file(path("CUST.K01")), non_blank);

  // Without OPT every record has an entry.
  f.keys[0].flags = 0x50;
  open_fixture(f);
  ASSERT_EQ(build_key_files(file_, no_progress(), processor_count()), 0);
  // The NUL counts as blank for the OPT decision but goes into the key value unchanged. It sorts
  // below a blank, so record 4 comes before record 1 although both names look empty.
  Bytes nul_blank = text_key("", 8);
  nul_blank[2] = 0;
  EXPECT_EQ(read_checked_key_file(path("CUST.K01")),
            (std::vector<Entry>{{4, cat(nul_blank, long_key(0))},
                                {1, cat(text_key("", 8), long_key(0))},
                                {3, cat(text_key("", 8), long_key(3))},
                                {2, cat(text_key("A", 8), long_key(0))}}));
}

TEST_F(KeyBuildTest, NocaseKeysCompareUpperCasedText) {
  TolvaneFile f = name_number_file(8, {name_key(8, 0x30)});
  f.records = {name_number(8, "beta", 1), name_number(8, "Alpha", 2), name_number(8, "ALPHA", 3),
               name_number(8, "gamma", 4)};
  open_fixture(f);
  ASSERT_EQ(build_key_files(file_, no_progress(), processor_count()), 0);
  // The key file holds the upper-cased text itself, not the spelling of the record. "Alpha" and
  // "ALPHA" thus become equal and stay in record order.
  EXPECT_EQ(read_checked_key_file(path("CUST.K01")),
            (std::vector<Entry>{{2, text_key("ALPHA", 8)},
                                {3, text_key("ALPHA", 8)},
                                {1, text_key("BETA", 8)},
                                {4, text_key("GAMMA", 8)}}));
}

TEST_F(KeyBuildTest, ATextPartContributesAtMost250Bytes) {
  TolvaneFile f;
  f.record_length = 5 + 255;
  f.fields = {{3, "NAME", 0, 255}};
  f.keys = {{"BYNAME", 0x30, 0, {{3, 1, 0, 255}}, std::nullopt}};
  TolvaneRecord r;
  // The field is full at 255 bytes. The five at the end lie past the limit for a text part, so a Z
  // in the key value would mean that the limit was not kept.
  test::put_string(r.data, 0, 255, std::string(250, 'b') + "ZZZZZ");
  f.records = {r};
  open_fixture(f);
  ASSERT_EQ(build_key_files(file_, no_progress(), processor_count()), 0);
  KeyFileHeader h;
  EXPECT_EQ(read_checked_key_file(path("CUST.K01"), &h),
            (std::vector<Entry>{{1, Bytes(250, 'B')}}));
  // 250 bytes of key value and 4 of record number make 254, and only one such entry fits in the
  // 499 bytes of a page.
  EXPECT_EQ(h.entry_size, 254);
  EXPECT_EQ(h.per_page, 1);
}

TEST_F(KeyBuildTest, KeysTooLongForAPageFailWithoutLeavingARunFile) {
  struct Case {
    const char* name;
    std::vector<TolvaneKeyPart> parts;
    int records;
    int result;
  };
  // Two parts of 250 bytes make entries of 504 bytes, more than the 499 a page can hold, so the
  // build fails even without records. One part makes 254, or one entry per page: that works for up
  // to one entry, but two would need a root over two leaves, which such a key cannot form.
  const Case cases[] = {
      {"no entry fits a page", {{3, 1, 0, 250}, {3, 1, 0, 250}}, 0, -1},
      {"one per page, two entries", {{3, 1, 0, 250}}, 2, -1},
      {"one per page, one entry", {{3, 1, 0, 250}}, 1, 0},
      {"one per page, no entry", {{3, 1, 0, 250}}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TolvaneFile f;
    f.record_length = 5 + 250;
    f.fields = {{3, "NAME", 0, 250}};
    f.keys = {{"LONGKEY", 0x10, 0, c.parts, std::nullopt}};
    for (int i = 0; i < c.records; ++i) {
      TolvaneRecord r;
      test::put_string(r.data, 0, 250, "R" + std::to_string(i));
      f.records.push_back(r);
    }
    open_fixture(f);
    EXPECT_EQ(build_key_files(file_, no_progress(), processor_count()), c.result);
    EXPECT_FALSE(exists("CUST.KTP"));
    if (c.result == 0) {
      EXPECT_EQ(file_.status, status_ok);
      EXPECT_EQ(read_checked_key_file(path("CUST.K01")).size(),
                static_cast<std::size_t>(c.records));
    } else {
      EXPECT_EQ(file_.status, status_key_unreadable);
      EXPECT_EQ(file_.handle, kNoHandle);
    }
  }
}

TEST_F(KeyBuildTest, EncryptedRecordsGiveTheSameKeyFileAsPlainOnes) {
  TolvaneKey two{"BOTH", 0x30, 0, {{3, 1, 0, 9}, {1, 2, 9, 4}}, std::nullopt};
  // The number key allows no duplicates, and 300 records share the 100 values from -50 to 49, so
  // there must be a report to compare as well as the key files.
  TolvaneFile f = name_number_file(9, {two, number_key(9, 0x00)});
  Lcg rng{7};
  for (int i = 0; i < 300; ++i)
    f.records.push_back(name_number(9, "name" + std::to_string(rng.next() % 40),
                                    static_cast<std::int32_t>(rng.next() % 100) - 50));
  open_fixture(f);
  ASSERT_EQ(build_key_files(file_, no_progress(), processor_count()), 0);
  const Bytes plain1 = bytes("CUST.K01");
  const Bytes plain2 = bytes("CUST.K02");
  const std::string plain_report = test::read_text(path("CUST.BLD"));

  f.flags = file_flag::owner | file_flag::encrypt;
  f.owner_id = "SECRET";
  // The same owner id goes into the fixture and into file_, so that the records can be decrypted
  // when they are read.
  open_fixture(f, "SECRET");
  ASSERT_EQ(build_key_files(file_, no_progress(), processor_count()), 0);
  EXPECT_EQ(bytes("CUST.K01"), plain1);
  EXPECT_EQ(bytes("CUST.K02"), plain2);
  EXPECT_EQ(test::read_text(path("CUST.BLD")), plain_report);
  // Guards against the comparison above passing because both builds wrote empty key files.
  EXPECT_FALSE(read_checked_key_file(path("CUST.K01")).empty());
}

// A file with the three kinds of key the benchmarks time.
TolvaneFile mixed_keys_file(int records, std::uint32_t seed) {
  TolvaneFile f;
  f.record_length = 5 + 20 + 4 + 2;
  f.fields = {{3, "NAME", 0, 20}, {1, "NUMBER", 20, 4}, {6, "YEAR", 24, 2}};
  f.keys = {{"BYNUMBER", 0x10, 0, {{1, 2, 20, 4}}, std::nullopt},
            {"BYNAME", 0x30, 0, {{3, 1, 0, 20}}, std::nullopt},
            {"BYYEAR", 0x10, 0, {{6, 3, 24, 2}, {3, 1, 0, 20}}, std::nullopt}};
  Lcg rng{seed};
  f.records.reserve(static_cast<std::size_t>(records));
  for (int i = 0; i < records; ++i) {
    TolvaneRecord r;
    // About one record in 50 is deleted.
    r.status = (rng.next() % 50 == 0) ? 0x11 : 0x01;
    std::string name;
    const std::uint32_t n = rng.next();
    // Six letters from one random number, taken in turn from A to G and a to g, so a name looks
    // like "AbCdEf". Both cases occur, which gives the NOCASE key something to fold.
    for (int k = 0; k < 6; ++k) name += static_cast<char>((k % 2 ? 'a' : 'A') + (n >> (3 * k)) % 7);
    test::put_string(r.data, 0, 20, name);
    test::put_long(r.data, 20, static_cast<std::int32_t>(rng.next() % 100000) - 50000);
    test::put_short(r.data, 24, static_cast<std::int16_t>(1900 + rng.next() % 150));
    f.records.push_back(std::move(r));
  }
  return f;
}

TEST_F(KeyBuildTest, SmallPoolsBuildThroughRunsAndGiveTheSameBytes) {
  const TolvaneFile f = mixed_keys_file(60000, 11);
  open_fixture(f);
  ASSERT_EQ(build_key_files(file_, no_progress(), processor_count()), 0);
  // With the usual pool the entries of each key fit in memory, so these files come from the build
  // without runs and serve as the reference for the smaller pools.
  EXPECT_FALSE(recorder_.created_with(".KTP"));
  const Bytes in_memory[3] = {bytes("CUST.K01"), bytes("CUST.K02"), bytes("CUST.K03")};
  for (int k = 1; k <= 3; ++k) {
    const std::string name = "CUST.K0" + std::to_string(k);
    EXPECT_FALSE(read_checked_key_file(path(name)).empty()) << name;
  }
  // About 7000, 3000 and 1300 entries per run, so that the merge of the
  // smallest pool first merges groups of runs into longer ones.
  for (std::uint32_t pool_size : {180000u, 120000u, 80000u}) {
    SCOPED_TRACE(pool_size);
    use_pool(pool_size);
    // Emptied for each pool size, so that a run file of an earlier round cannot satisfy the check
    // below.
    recorder_.created.clear();
    // Without this the comparison could read the files of the previous round, which hold the same
    // bytes.
    for (int k = 1; k <= 3; ++k) std::filesystem::remove(path("CUST.K0" + std::to_string(k)));
    open_fixture(f);
    ASSERT_EQ(build_key_files(file_, no_progress(), processor_count()), 0);
    EXPECT_TRUE(recorder_.created_with(".KTP"));
    // The run file was created, as the recorder shows, but must be gone once the build is done.
    EXPECT_FALSE(exists("CUST.KTP"));
    EXPECT_EQ(bytes("CUST.K01"), in_memory[0]);
    EXPECT_EQ(bytes("CUST.K02"), in_memory[1]);
    EXPECT_EQ(bytes("CUST.K03"), in_memory[2]);
    close_data_file(file_, CloseKeys::keep);
    EXPECT_EQ(pool_total_free(), pool_.free_before());
  }
}

// ---- Builds side by side ---------------------------------------------------

// Buckets and parts for files of some thousand records.
constexpr KeyBuildLimits kSmallFileLimits{4096, 2048};

// The mixed keys with the name key not allowing duplicates, so that there is
// a report; `kind` shapes the values: 0 mixed, 1 every record the same
// values, 2 values rising with the record number, 3 the same name and year
// for most records, other values only in short runs of records spread over
// the file (where a sample of the records is likely to be taken), so that one
// bucket gets far more than its share.
TolvaneFile reported_keys_file(int records, std::uint32_t seed, int kind) {
  TolvaneFile f = mixed_keys_file(records, seed);
  f.keys[1].flags = 0x20;  // NOCASE, no DUP
  for (int i = 0; i < records; ++i) {
    TolvaneRecord& r = f.records[static_cast<std::size_t>(i)];
    if (kind == 1) {
      test::put_string(r.data, 0, 20, "Same");
      test::put_long(r.data, 20, 7);
      test::put_short(r.data, 24, 1999);
    } else if (kind == 2) {
      // Starting at 1000000 gives each name the same number of digits, so text order is also
      // number order. Names counted from 0 would put "N10" before "N9".
      test::put_string(r.data, 0, 20, "N" + std::to_string(1000000 + i));
      test::put_long(r.data, 20, i);
      // The year goes up by one for every 1000 records, so 20000 records run from 1900 to 1919.
      test::put_short(r.data, 24, static_cast<std::int16_t>(1900 + i / 1000));
    } else if (kind == 3 && (i * 32 / records) * records / 32 + 200 < i) {
      // The file is seen as 32 equal stretches, 1875 records each for 60000. The first 201 records
      // of a stretch keep their mixed values and the other 1674 get this name and year. The number
      // is left alone, so only the two keys with the name in them become lopsided.
      test::put_string(r.data, 0, 20, "Most");
      test::put_short(r.data, 24, 2000);
    }
  }
  return f;
}

TEST_F(KeyBuildTest, KeysBuiltSideBySideGiveTheBytesOfTheBuildOneAfterAnother) {
  // Each case against the build on one thread with the usual pool: small
  // files whose keys each fit a thread's share (built whole, side by side);
  // pools too small for that, so that keys are built whole through runs, or
  // dealt into buckets (in one part or several), with every key value
  // equal, rising values and one bucket far over its share; and a pool too
  // small to share, which the build leaves to one thread.
  struct Case {
    const char* name;
    int records;
    int kind;
    unsigned threads;
    std::uint32_t pool;
    bool buckets;  // the limits for small files, else the usual ones
  };
  const Case cases[] = {
      {"whole keys", 3000, 0, 4, kDefaultPoolSize, true},
      {"one thread per key", 3000, 0, 2, kDefaultPoolSize, true},
      {"whole keys through runs", 20000, 0, 3, 1500000, false},
      {"buckets", 20000, 0, 4, 400000, true},
      {"buckets in parts", 40000, 0, 9, 700000, true},
      {"many buckets", 40000, 0, 16, 1000000, true},
      {"equal values", 20000, 1, 4, 400000, true},
      {"rising values", 20000, 2, 6, 400000, true},
      {"a bucket over its share", 60000, 3, 4, 600000, true},
      {"a pool too small to share", 20000, 0, 3, 150000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TolvaneFile f = reported_keys_file(c.records, 17, c.kind);
    // A report of the previous case would otherwise be taken for one of this build, as exists()
    // below decides whether there is one.
    std::filesystem::remove(path("CUST.BLD"));
    use_pool(kDefaultPoolSize);
    open_fixture(f);
    KeyBuildFindings one_after_another;
    ASSERT_EQ(build_key_files(file_, no_progress(), 1, &one_after_another), 0);
    const bool reported = one_after_another.duplicates;
    // A build without a report is kept as empty bytes, so all cases can be compared in the same
    // way.
    const Bytes one[4] = {bytes("CUST.K01"), bytes("CUST.K02"), bytes("CUST.K03"),
                          exists("CUST.BLD") ? bytes("CUST.BLD") : Bytes{}};
    // Only the name key refuses duplicates, and rising values give each record a name of its own.
    // The other kinds repeat names.
    EXPECT_EQ(reported, c.kind != 2);
    for (int k = 1; k <= 3; ++k) {
      const std::string name = "CUST.K0" + std::to_string(k);
      EXPECT_FALSE(read_checked_key_file(path(name)).empty()) << name;
      // Removed after they have been read, so that the second build must write the files itself to
      // pass.
      std::filesystem::remove(path(name));
    }
    std::filesystem::remove(path("CUST.BLD"));
    close_data_file(file_, CloseKeys::keep);

    use_pool(c.pool);
    open_fixture(f);
    KeyBuildFindings side_by_side;
    ASSERT_EQ(build_key_files(file_, no_progress(), c.threads,
                              c.buckets ? kSmallFileLimits : KeyBuildLimits{}, &side_by_side),
              0);
    EXPECT_EQ(side_by_side.duplicates, reported);
    EXPECT_EQ(file_.status, status_ok);
    EXPECT_NE(file_.handle, kNoHandle);
    EXPECT_EQ(bytes("CUST.K01"), one[0]);
    EXPECT_EQ(bytes("CUST.K02"), one[1]);
    EXPECT_EQ(bytes("CUST.K03"), one[2]);
    EXPECT_EQ(bytes("CUST.BLD"), one[3]);
    EXPECT_FALSE(exists("CUST.KTP"));
    close_data_file(file_, CloseKeys::keep);
    EXPECT_EQ(pool_total_free(), pool_.free_before());
  }
}

TEST_F(KeyBuildTest, EmptyAndDeletedFilesBuildTheSameSideBySide) {
  for (const int live : {0, 1, 5}) {
    SCOPED_TRACE(live);
    // The first records keep the status that the generator gave them. The count at the end needs
    // the first five to be live, which holds for this seed and has to be checked again for
    // another.
    TolvaneFile f = reported_keys_file(30000, 3, 0);
    for (std::size_t i = static_cast<std::size_t>(live); i < f.records.size(); ++i)
      f.records[i].status = 0x11;
    use_pool(kDefaultPoolSize);
    open_fixture(f);
    ASSERT_EQ(build_key_files(file_, no_progress(), 1), 0);
    const Bytes one[3] = {bytes("CUST.K01"), bytes("CUST.K02"), bytes("CUST.K03")};
    close_data_file(file_, CloseKeys::keep);
    use_pool(400000);
    open_fixture(f);
    ASSERT_EQ(build_key_files(file_, no_progress(), 4, kSmallFileLimits), 0);
    EXPECT_EQ(bytes("CUST.K01"), one[0]);
    EXPECT_EQ(bytes("CUST.K02"), one[1]);
    EXPECT_EQ(bytes("CUST.K03"), one[2]);
    // The third key starts with the year, which is never 0 in these records, so no live record can
    // be left out as blank and the count is exact.
    EXPECT_EQ(read_checked_key_file(path("CUST.K03")).size(), static_cast<std::size_t>(live));
  }
}

// Keeps the status texts that the build reports.
class StatusRecorder : public Progress {
 public:
  // The text is copied, since the view need not stay valid after the call.
  void status(std::string_view text) override { texts.emplace_back(text); }
  void record(std::uint32_t) override {}
  void clear() override {}
  std::vector<std::string> texts;
};

// A file with one key gets the plain text. With several, the number is the place in the file's
// list of keys: the INDEX in place 2 reports nothing, yet the key behind it is still #3.
TEST_F(KeyBuildTest, StatusTextNamesTheKeyNumberWhenTheFileHasSeveralKeys) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> kinds;  // key flags
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"one key", {0x10}, {"Building key file"}},
      {"an index and keys", {0x10, 0x11, 0x10}, {"Building key file #1", "Building key file #3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TolvaneFile f = name_number_file(8, {});
    for (std::uint8_t flags : c.kinds) f.keys.push_back(number_key(8, flags));
    f.records = {name_number(8, "A", 1)};
    open_fixture(f);
    StatusRecorder recorder;
    const int result = build_key_files(file_, recorder, processor_count());
    EXPECT_EQ(result, 0);
    EXPECT_EQ(recorder.texts, c.texts);
  }
}

// ---- Failures ----------------------------------------------------------------

TEST_F(KeyBuildTest, EveryFailingFileOperationFailsTheBuildAndLeavesNothingOpen) {
  // With the smallest pool that passes the free-memory check the name key
  // (entries of 44 bytes) goes through runs and has duplicates, so the run
  // file and the report are written too.
  TolvaneFile f = name_number_file(40, {name_key(40, 0x20), number_key(40, 0x10)});
  Lcg rng{5};
  for (int i = 0; i < 1000; ++i)
    f.records.push_back(
        name_number(40, "name " + std::to_string(i % 983), static_cast<std::int32_t>(rng.next())));
  struct Case {
    const char* name;
    FsOp op;
    const char* filter;
    bool partial;
    int stride;  // countdowns tried: 1, 1 + stride, ...
  };
  const Case cases[] = {
      {"every write", FsOp::write, "", false, 1},
      {"full disk", FsOp::write, "", true, 7},
      {"run file reads", FsOp::read, ".KTP", false, 1},
      {"data file reads", FsOp::read, ".DAT", false, 997},
      {"run file seeks", FsOp::seek, ".KTP", false, 1},
      {"key file seeks", FsOp::seek, ".K0", false, 5},
      {"data file seeks", FsOp::seek, ".DAT", false, 997},
      {"create", FsOp::create, "", false, 1},
      {"close key file", FsOp::close, ".K0", false, 1},
      {"close report", FsOp::close, ".BLD", false, 1},
  };
  use_pool(kKeyBuildMinFree + 2000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int failures = 0;
    // Fails the first matching call, then a later one in each round, until a build makes fewer
    // such calls than the countdown and succeeds. The number of calls need not be known, so the
    // test still fits when the build does more or less work.
    for (int countdown = 1;; countdown += c.stride) {
      SCOPED_TRACE(countdown);
      FaultyFileSystem faulty(host_file_system());
      // Bound while the file is closed and before it is opened, so that the data file's own handle
      // goes through the faulty file system and is counted there.
      file_.bind(faulty);
      open_fixture(f);
      faulty.partial_writes = c.partial;
      // Armed after the open, so the countdown covers only calls made by the build itself.
      faulty.arm(c.op, countdown, fs_disk_full, false, c.filter);
      const int result = build_key_files(file_, no_progress(), processor_count());
      const bool hit = faulty.total_hits() > 0;
      // Switched off before the results are looked at and the file is closed, so that clearing up
      // cannot run into the fault.
      faulty.disarm_all();
      if (hit) {
        ++failures;
        expect_failed_cleanly(result, faulty);
      }
      close_data_file(file_, CloseKeys::keep);
      EXPECT_EQ(pool_total_free(), pool_.free_before());
      // faulty ends with this round, so file_ must be pointed back to a file system that lives on.
      file_.bind(recorder_);
      if (!hit) {
        ASSERT_EQ(result, 0);
        break;
      }
      // Ends the test if a fault keeps being hit, where the loop would otherwise never stop.
      ASSERT_LT(countdown, 20000);
    }
    // A filter that matches no call would let the first build succeed and prove nothing, so each
    // case must have failed at least once.
    EXPECT_GT(failures, 0);
  }
  // Every round above went through runs, as this one does.
  recorder_.created.clear();
  open_fixture(f);
  ASSERT_EQ(build_key_files(file_, no_progress(), processor_count()), 0);
  EXPECT_TRUE(recorder_.created_with(".KTP"));
  EXPECT_EQ(read_checked_key_file(path("CUST.K01")).size(), 1000u);
  EXPECT_TRUE(exists("CUST.BLD"));
}

TEST_F(KeyBuildTest, FailuresOfABuildSideBySideFailItAndLeaveNothingOpen) {
  // The keys are dealt into buckets through the run file, and the name key
  // has duplicates. The calls are made in no fixed order, so each operation
  // is failed at its first call and then at calls further and further on.
  const TolvaneFile f = reported_keys_file(8000, 5, 0);
  struct Case {
    const char* name;
    FsOp op;
    const char* filter;
  };
  const Case cases[] = {
      {"writes", FsOp::write, ""},
      {"run file reads", FsOp::read, ".KTP"},
      {"data file reads", FsOp::read, ".DAT"},
      {"seeks", FsOp::seek, ""},
      {"creates", FsOp::create, ""},
      {"opens", FsOp::open, ""},
      {"closes", FsOp::close, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int failures = 0;
    // The step grows with the countdown: 1, 2, 4, 7, 11, 17, 26 and so on. Early calls are tried
    // closely and late ones sparsely, which keeps the number of builds small.
    for (int countdown = 1;; countdown += countdown / 2 + 1) {
      SCOPED_TRACE(countdown);
      // Each round gets a new pool, so memory lost in one round is not carried into the next.
      use_pool(200000);
      FaultyFileSystem faulty(host_file_system());
      file_.bind(faulty);
      open_fixture(f);
      // The data file is open by now, so the case for opens is about files that the build opens
      // itself.
      faulty.arm(c.op, countdown, fs_general_failure, false, c.filter);
      const int result = build_key_files(file_, no_progress(), 4, kSmallFileLimits);
      const bool hit = faulty.total_hits() > 0;
      faulty.disarm_all();
      if (hit) {
        ++failures;
        expect_failed_cleanly(result, faulty);
      }
      close_data_file(file_, CloseKeys::keep);
      EXPECT_EQ(pool_total_free(), pool_.free_before());
      file_.bind(recorder_);
      if (!hit) {
        ASSERT_EQ(result, 0);
        break;
      }
    }
    EXPECT_GT(failures, 0);
  }
}

TEST_F(KeyBuildTest, MemoryShortagesOfABuildSideBySideFailIt) {
  const TolvaneFile f = reported_keys_file(8000, 5, 0);
  int failures = 0;
  // Each allocation of the build is failed in turn, one per round. There are few enough of them to
  // try all, unlike the file operations above.
  for (int countdown = 1;; ++countdown) {
    SCOPED_TRACE(countdown);
    use_pool(200000);
    open_fixture(f);
    pool().fail_allocation_after(countdown);
    const int result = build_key_files(file_, no_progress(), 4, kSmallFileLimits);
    const bool hit = pool().injected_failures() > 0;
    // 0 turns the fault off, before the file is closed and opened again.
    pool().fail_allocation_after(0);
    if (hit) {
      ++failures;
      EXPECT_EQ(result, -1);
      // Which of the two statuses appears depends on the allocation that failed, so both are
      // accepted here.
      EXPECT_TRUE(file_.status == status_no_memory || file_.status == status_key_unreadable)
          << file_.status;
      EXPECT_EQ(file_.handle, kNoHandle);
      EXPECT_FALSE(exists("CUST.KTP"));
    }
    close_data_file(file_, CloseKeys::keep);
    EXPECT_EQ(pool_total_free(), pool_.free_before());
    if (!hit) {
      EXPECT_EQ(result, 0);
      break;
    }
    ASSERT_LT(countdown, 200);
  }
  // Makes sure that the fault reached well into the build and did not stop at its first
  // allocations.
  EXPECT_GT(failures, 5);
}

TEST_F(KeyBuildTest, MemoryShortagesFailTheBuild) {
  const TolvaneFile f = mixed_keys_file(100, 3);
  struct Case {
    const char* name;
    int fail_allocation;  // 0: none
    std::uint32_t pool;   // 0: default
    int status;
  };
  const Case cases[] = {
      {"record buffer", 1, 0, status_no_memory},
      {"sort buffer", 2, 0, status_key_unreadable},
      {"less than 40000 bytes free", 0, kKeyBuildMinFree, status_key_unreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 0 keeps the pool in use, it does not bring back the usual one. A row with a small pool
    // therefore has to stand behind those that need the full size.
    if (c.pool != 0) use_pool(c.pool);
    open_fixture(f);
    // Set after the open, so that allocations made for opening the file do not count.
    if (c.fail_allocation != 0) pool().fail_allocation_after(c.fail_allocation);
    EXPECT_EQ(build_key_files(file_, no_progress(), processor_count()), -1);
    pool().fail_allocation_after(0);
    EXPECT_EQ(file_.status, c.status);
    EXPECT_EQ(file_.handle, kNoHandle);
    EXPECT_FALSE(exists("CUST.KTP"));
    close_data_file(file_, CloseKeys::keep);
    EXPECT_EQ(pool_total_free(), pool_.free_before());
  }
}

TEST_F(KeyBuildTest, KeyPartsOutsideTheRecordFailTheBuild) {
  TolvaneFile f = name_number_file(8, {number_key(8, 0x10)});
  f.records = {name_number(8, "A", 1)};
  open_fixture(f);
  // The open refuses such a part; a definition built in memory can hold one.
  const KeyPart bad{1, 2, 10, 4};
  // Overwrites the part in the open definition only; the file on disk keeps the valid one.
  encode_key_part(bad, list_first(file_.key_parts));
  EXPECT_EQ(build_key_files(file_, no_progress(), processor_count()), -1);
  EXPECT_EQ(file_.status, status_key_unreadable);
  EXPECT_EQ(file_.handle, kNoHandle);
}

TEST_F(KeyBuildTest, AFileWithoutKeysBuildsNothing) {
  TolvaneFile f = name_number_file(8, {});
  f.records = {name_number(8, "A", 1)};
  open_fixture(f);
  EXPECT_EQ(build_key_files(file_, no_progress(), processor_count()), 0);
  EXPECT_NE(file_.handle, kNoHandle);
  // The fixture is written directly to disk and not through recorder_, so anything listed here
  // would come from the open or the build.
  EXPECT_TRUE(recorder_.created.empty());
}

}  // namespace
}  // namespace tolx
