// The data-file engine against real files in a temporary directory: reading
// fixtures laid out by the independent writer, writing files that must equal
// them byte for byte, every open status, bad input and injected faults.
#include "datafile/data_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "datafile/keys.h"
#include "platform/file_system.h"
#include "runtime/bytes.h"
#include "runtime/pool.h"
#include "support/faulty_file_system.h"
#include "support/pool_watch.h"
#include "support/test_support.h"
#include "support/tolvane_builder.h"

namespace tolx {
namespace {

using test::TolvaneArray;
using test::TolvaneField;
using test::TolvaneFile;
using test::TolvaneKey;
using test::TolvanePicture;
using test::TolvaneRecord;

// The clock every test runs with: 1 January 1801, 00:00:00.00, which is date
// value 4 and time value 1.
constexpr LocalDateTime kClock{1801, 1, 1};
// Fixtures carry these same two values, so whole-file comparisons hold even though the engine
// stamps the files it writes from the clock.
constexpr std::uint32_t kClockDate = 4;
constexpr std::uint32_t kClockTime = 1;

// Records the offset of every absolute seek.
class SeekRecorder : public FileSystemWrapper {
 public:
  explicit SeekRecorder(FileSystem& target) : FileSystemWrapper(target) {}
  int seek(FileHandle handle, std::int64_t offset, SeekFrom from, std::int64_t& position) override {
    // Recorded before the call is passed on, so an offset counts even when the seek itself fails.
    // Relative seeks are left out because their offset alone does not tell the position.
    if (from == SeekFrom::begin) seeks.push_back(offset);
    return FileSystemWrapper::seek(handle, offset, from, position);
  }
  std::vector<std::int64_t> seeks;
};

// Gives each test an empty directory of its own as the working directory, a fixed clock and a
// watch on the pool. TearDown runs after the test body's DataFile objects are gone and fails the
// test if pool blocks are still out, so a leak is reported even where a test does not look for
// one.
class DataFileTest : public ::testing::Test {
 protected:
  void SetUp() override { pool_.restart(); }
  void TearDown() override { pool_.expect_all_returned(); }
  std::string path(const std::string& name) const { return dir_.file(name); }
  std::vector<std::uint8_t> bytes(const std::string& name) const {
    return test::read_bytes(path(name));
  }
  // Writes the fixture and opens it with the engine.
  int open_fixture(DataFile& file, const TolvaneFile& fixture, const std::string& owner = "",
                   OpenKeys keys = OpenKeys::skip) {
    test::write_tolvane(path("CUST.DAT"), fixture);
    // The bare name works because cd_ has made the temporary directory current. The owner ID is
    // set on each call, since closing a file clears it.
    file.name = "CUST.DAT";
    file.owner_id = owner;
    return open_data_file(file, keys);
  }

  // The order of these members matters: cd_ is built from dir_.path(), so dir_ has to be declared
  // before it.
  test::TempDir dir_;
  test::ChangeDir cd_{dir_.path()};
  FixedClockFileSystem clock_{host_file_system(), kClock};
  test::PoolWatch pool_;
};

// A file with every field type, a group, arrays, pictures, keys with parts
// and live and deleted records. data_length is 97 (odd) or 98.
TolvaneFile rich_file(std::uint16_t flags, std::size_t data_length = 97) {
  // The default fixture is valid, and tests then damage one part of it at a time. Its numbers hang
  // together: record_length is the data length plus a 5-byte prefix, so 97 gives 102, and the
  // field offsets, key parts, picture numbers and array numbers refer to one another by position
  // counted from 1.
  TolvaneFile f;
  f.flags = flags;
  f.record_length = static_cast<std::uint16_t>(data_length + 5);
  f.record_label = "CUS:RECORD";
  f.memo_label = "CUS:NOTES";
  f.file_prefix = "CUS";
  f.record_prefix = "CU";
  f.memo_length = 300;
  f.reserved = {1, 2, 3, 4, 5, 6};
  f.update_time = kClockTime;
  f.update_date = kClockDate;
  // The entries are type, label, offset, length, digits before and after, array number and picture
  // number. CUS:MONTHS takes 12 longs from offset 49 and so ends at 97, the whole data length.
  // CUS:UNKNOWN is empty and starts exactly there, which tests the upper limit for a field.
  f.fields = {
      {7, "CUS:ADDRESS", 0, 24, 0, 0, 0, 0}, {3, "CUS:STREET", 0, 20, 0, 0, 0, 0},
      {1, "CUS:NUMBER", 20, 4, 0, 0, 0, 0},  {2, "CUS:BALANCE", 24, 8, 0, 0, 0, 0},
      {4, "CUS:PHONE", 32, 10, 0, 0, 0, 1},  {5, "CUS:AGE", 42, 1, 0, 0, 0, 0},
      {6, "CUS:YEAR", 43, 2, 0, 0, 0, 0},    {8, "CUS:AMOUNT", 45, 4, 5, 2, 0, 0},
      {1, "CUS:MONTHS", 49, 48, 0, 0, 1, 0}, {0, "CUS:UNKNOWN", 97, 0, 0, 0, 0, 0},
  };
  if (data_length > 97) f.fields.push_back({5, "CUS:PAD", 97, 1, 0, 0, 2, 0});
  // Parts list type, field number, offset and length. The first key joins field 2, the street,
  // with field 3, the number. The second has the flags of an index, which needs no key file, so
  // opening this fixture with its keys looks for CUST.K01 alone.
  f.keys = {
      {"CUS:BYNAME", 0x20, 0, {{3, 2, 0, 20}, {1, 3, 20, 4}}, std::nullopt},
      {"CUS:BYAGE", 0x11, 7, {{5, 6, 42, 1}}, std::nullopt},
  };
  f.pictures = {{"(###)###-####", std::nullopt}, {"N$12.2", std::nullopt}};
  // The first array has one dimension of its own with 12 elements, as CUS:MONTHS needs. The second
  // has three sizes and carried values that differ from one another, so a reader that mixed up the
  // words would be caught.
  f.arrays = {{1, 0, {12}, {}, std::nullopt}, {2, 9, {2, 3, 4}, {1, 2, 3}, std::nullopt}};

  auto record = [&](std::uint8_t status, const char* street, std::int32_t number, double balance,
                    std::uint8_t age, std::int16_t year, const char* amount) {
    TolvaneRecord r;
    r.status = status;
    test::put_string(r.data, 0, 20, street);
    test::put_long(r.data, 20, number);
    test::put_real(r.data, 24, balance);
    test::put_string(r.data, 32, 10, "5551234567");
    test::put_byte(r.data, 42, age);
    test::put_short(r.data, 43, year);
    test::put_decimal(r.data, 45, 5, 2, amount);
    // The remainder keeps the product small: 2147483647 gives 647 and then 64700 + m, where
    // multiplying the full number would overflow. Elements differ by m, so a shifted or swapped
    // element is noticed.
    for (int m = 0; m < 12; ++m) test::put_long(r.data, 49 + 4 * m, number % 1000 * 100 + m);
    // The fill value applies to bytes that resize adds. With 98 bytes that is the one at offset
    // 97, because the months end just before it.
    r.data.resize(data_length, 0x7E);  // the last byte is not blank, so a plain one shows
    return r;
  };
  // Statuses 0x01 are live and 0x11 is deleted, which gives three records, one deleted, and active
  // bounds 1 and 3. The values sit at or near the limits of their types to bring out sign and
  // width mistakes.
  f.records = {
      record(0x01, "Main Street", 12, 1234.5, 42, 1999, "-123.45"),
      record(0x11, "Gone Lane", -7, -0.25, 0, -1, "0"),
      record(0x01, "High Road", 2147483647, 1e300, 255, 32767, "99999.99"),
  };
  return f;
}

// Plain bytes of record n (1-based) as the fixture writer lays them out.
std::vector<std::uint8_t> plain_record(const TolvaneFile& f, std::size_t n) {
  // Builds the whole file a second time with no flags set, so the bytes cut out of it are
  // unscrambled whatever flags f has. The offset can be taken from f itself because the flags do
  // not change the layout. Record 2 of the 97-byte fixture starts 102 bytes after the data offset.
  // n must be at least 1 and within f.records.
  TolvaneFile plain = f;
  plain.flags = 0;
  const std::vector<std::uint8_t> all = test::build_tolvane(plain);
  const std::size_t start = test::tolvane_data_offset(f) + (n - 1) * f.record_length;
  return std::vector<std::uint8_t>(
      all.begin() + static_cast<std::ptrdiff_t>(start),
      all.begin() + static_cast<std::ptrdiff_t>(start + f.record_length));
}

// Writes the fixture's contents through the engine's own writers.
void write_with_engine(DataFile& file, const std::string& name, const TolvaneFile& f) {
  // Builds a file in the order the engine needs: create it, fill the header and descriptor lists
  // in memory, write the descriptors, add the records, close. A failed ASSERT leaves this helper
  // but not the calling test, which then goes on to compare whatever file there is.
  file.name = name;
  file.owner_id = f.owner_id;
  ASSERT_EQ(create_data_file(file), 0);
  // The counts and the data offset are not copied from the fixture. The engine works them out from
  // its lists, and the byte comparison in the callers checks the result.
  FileHeader& h = file.header;
  h.flags = f.flags;
  h.record_length = f.record_length;
  set_label(h.record_label, f.record_label);
  set_label(h.memo_label, f.memo_label);
  set_label(h.file_prefix, f.file_prefix);
  set_label(h.record_prefix, f.record_prefix);
  h.memo_length = f.memo_length;
  h.reserved = f.reserved;
  for (const TolvaneField& tf : f.fields) {
    FieldDesc d;
    d.type = tf.type;
    set_label(d.label, tf.label);
    d.offset = tf.offset;
    d.length = tf.length;
    d.digits_before = tf.digits_before;
    d.digits_after = tf.digits_after;
    d.array_number = tf.array_number;
    d.picture_number = tf.picture_number;
    ASSERT_EQ(append_field(file, d), 0);
  }
  for (const TolvaneKey& tk : f.keys) {
    KeyDesc k;
    // A key and its parts go into two separate lists. Parts have no reference to their key, so
    // they must be appended in key order; part_count then tells how many of them belong to it.
    k.part_count = static_cast<std::uint8_t>(tk.parts.size());
    set_label(k.label, tk.label);
    k.flags = tk.flags;
    k.carried = tk.carried;
    std::uint8_t entry[kKeyDescSize];
    encode_key(k, entry);
    ASSERT_NE(list_append(file.keys, entry), nullptr);
    for (const auto& tp : tk.parts) {
      KeyPart p{tp.type, tp.field_number, tp.offset, tp.length};
      std::uint8_t part[kKeyPartSize];
      encode_key_part(p, part);
      ASSERT_NE(list_append(file.key_parts, part), nullptr);
    }
  }
  for (const TolvanePicture& tp : f.pictures) {
    // A picture is stored as a 16-bit length followed by its characters without a terminator, so
    // "N$12.2" takes 8 bytes.
    std::vector<std::uint8_t> item(2 + tp.text.size());
    store_le16(item.data(), static_cast<std::uint16_t>(tp.text.size()));
    std::memcpy(item.data() + 2, tp.text.data(), tp.text.size());
    ASSERT_NE(var_list_insert(file.pictures, nullptr, item.data(),
                              static_cast<std::uint32_t>(item.size())),
              nullptr);
  }
  for (const TolvaneArray& ta : f.arrays) {
    // Six bytes of head hold the own dimensions, the number of entries and a carried word. Four
    // bytes per entry follow, a size and its carried word, so three sizes take 18 bytes. The store
    // calls put the size at 6 + 4i and its carried word at 8 + 4i, and a missing carried word
    // becomes 0.
    std::vector<std::uint8_t> item(6 + 4 * ta.sizes.size(), 0);
    store_le16(item.data(), ta.own_dimensions);
    store_le16(item.data() + 2, static_cast<std::uint16_t>(ta.sizes.size()));
    store_le16(item.data() + 4, ta.carried);
    for (std::size_t i = 0; i < ta.sizes.size(); ++i) {
      store_le16(item.data() + 6 + 4 * i, ta.sizes[i]);
      store_le16(item.data() + 8 + 4 * i, i < ta.size_carried.size() ? ta.size_carried[i] : 0);
    }
    ASSERT_NE(
        var_list_insert(file.arrays, nullptr, item.data(), static_cast<std::uint32_t>(item.size())),
        nullptr);
  }
  ASSERT_EQ(write_descriptors(file), 0);
  // Records are handed over plain, since scrambling them is the job of add_record. They come from
  // the independent writer, so both sides start from the same bytes.
  TolvaneFile plain = f;
  plain.flags = 0;
  const std::vector<std::uint8_t> all = test::build_tolvane(plain);
  const auto records = all.begin() + test::tolvane_data_offset(f);
  for (std::size_t n = 1; n <= f.records.size(); ++n) {
    const auto start = records + static_cast<std::ptrdiff_t>((n - 1) * f.record_length);
    std::vector<std::uint8_t> record(start, start + f.record_length);
    // The copy is taken before the call because add_record gets a writable pointer and may
    // scramble in place on the way to the disk.
    const std::vector<std::uint8_t> before = record;
    ASSERT_EQ(add_record(file, record.data()), 0);
    EXPECT_EQ(record, before) << "the caller's buffer comes back plain";
    EXPECT_EQ(file.current_record, n);
  }
  // The result is checked because closing also writes a header whose update was deferred. The
  // bytes on disk are complete only after this, so callers read the file afterwards.
  ASSERT_EQ(close_data_file(file, CloseKeys::close), 0);
}

// ---- Reading fixtures ------------------------------------------------------

struct FlagCase {
  const char* what;
  std::uint16_t flags;
  std::size_t data_length;
};
// Flag 0x02 stands for the owner and 0x04 for encryption. Both odd and even data lengths are
// needed because scrambling works on pairs of bytes, which leaves one byte over at length 97 and
// none at 98.
const FlagCase kFlagCases[] = {
    {"plain, odd data length", 0x0000, 97},
    {"plain, even data length", 0x0000, 98},
    {"owner", 0x0002, 97},
    {"owner and encrypt, odd", 0x0006, 97},
    {"owner and encrypt, even", 0x0006, 98},
    {"encrypt only", 0x0004, 97},
    {"every reported flag", 0x00E6, 98},
};

TEST_F(DataFileTest, ReadsEveryPartOfAFixtureUnderEachScramblingFlag) {
  for (const FlagCase& c : kFlagCases) {
    SCOPED_TRACE(c.what);
    TolvaneFile f = rich_file(c.flags, c.data_length);
    // The ID is set in the cases without the owner flag too. The key word is derived from it
    // regardless of the flags, as the check below expects.
    f.owner_id = "TOP SECRET";
    DataFile file(clock_);
    ASSERT_EQ(open_fixture(file, f, "TOP SECRET"), status_ok);
    EXPECT_EQ(file.status, status_ok);
    EXPECT_NE(file.handle, kNoHandle);
    EXPECT_EQ(file.current_record, 0u);
    EXPECT_NE(file.io_buffer, nullptr);
    EXPECT_EQ(file.key_word, test::tolvane_key_word("TOP SECRET"));

    const FileHeader& h = file.header;
    EXPECT_EQ(h.flags, c.flags);
    EXPECT_EQ(h.key_count, 2);
    EXPECT_EQ(h.record_count, 3u);
    EXPECT_EQ(h.deleted_count, 1u);
    EXPECT_EQ(h.field_count, f.fields.size());
    EXPECT_EQ(h.picture_count, 2);
    EXPECT_EQ(h.array_count, 2);
    EXPECT_EQ(h.record_length, c.data_length + 5);
    EXPECT_EQ(h.data_offset, test::tolvane_data_offset(f));
    // The bounds are the first and last live records. Deleted record 2 lies between them and so
    // does not move either one.
    EXPECT_EQ(h.first_active, 1u);
    EXPECT_EQ(h.last_active, 3u);
    EXPECT_EQ(label_text(h.record_label), "CUS:RECORD");
    EXPECT_EQ(label_text(h.memo_label), "CUS:NOTES");
    EXPECT_EQ(label_text(h.file_prefix), "CUS");
    EXPECT_EQ(label_text(h.record_prefix), "CU");
    EXPECT_EQ(h.memo_length, 300);
    EXPECT_EQ(h.reserved, f.reserved);
    EXPECT_EQ(h.update_date, kClockDate);

    ASSERT_EQ(file.fields.count, f.fields.size());
    for (std::uint32_t i = 1; i <= f.fields.size(); ++i) {
      SCOPED_TRACE(i);
      FieldDesc d;
      ASSERT_TRUE(get_field(file, i, d));
      const TolvaneField& e = f.fields[i - 1];
      EXPECT_EQ(d.type, e.type);
      EXPECT_EQ(label_text(d.label), e.label);
      EXPECT_EQ(d.offset, e.offset);
      EXPECT_EQ(d.length, e.length);
      EXPECT_EQ(d.digits_before, e.digits_before);
      EXPECT_EQ(d.digits_after, e.digits_after);
      EXPECT_EQ(d.array_number, e.array_number);
      EXPECT_EQ(d.picture_number, e.picture_number);
    }
    // Positions count from 1, so 0 and one past the end are the nearest numbers that must be
    // refused.
    FieldDesc none;
    EXPECT_FALSE(get_field(file, 0, none));
    EXPECT_FALSE(get_field(file, static_cast<std::uint32_t>(f.fields.size() + 1), none));

    KeyDesc k;
    ASSERT_TRUE(get_key(file, 1, k));
    EXPECT_EQ(label_text(k.label), "CUS:BYNAME");
    EXPECT_EQ(k.part_count, 2);
    EXPECT_EQ(k.flags, 0x20);
    ASSERT_TRUE(get_key(file, 2, k));
    EXPECT_EQ(label_text(k.label), "CUS:BYAGE");
    EXPECT_EQ(k.flags, 0x11);
    EXPECT_EQ(k.carried, 7);
    EXPECT_FALSE(get_key(file, 3, k));
    KeyPart p;
    // The parts of both keys share one list: two belong to CUS:BYNAME, and the third is the single
    // part of CUS:BYAGE, which names field 6.
    ASSERT_EQ(file.key_parts.count, 3u);
    ASSERT_TRUE(get_key_part(file, 2, p));
    EXPECT_EQ(p.type, 1);
    EXPECT_EQ(p.field_number, 3);
    EXPECT_EQ(p.offset, 20);
    EXPECT_EQ(p.length, 4);
    ASSERT_TRUE(get_key_part(file, 3, p));
    EXPECT_EQ(p.field_number, 6);
    EXPECT_FALSE(get_key_part(file, 4, p));

    EXPECT_EQ(picture_text(file, 1), "(###)###-####");
    EXPECT_EQ(picture_text(file, 2), "N$12.2");
    // A picture number out of range gives an empty text and no error. Number 0 is also what fields
    // without a picture carry.
    EXPECT_EQ(picture_text(file, 3), "");
    EXPECT_EQ(picture_text(file, 0), "");
    ASSERT_EQ(file.arrays.count, 2u);
    const std::uint8_t* second = var_list_nth(file.arrays, 2);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(var_item_size(file.arrays, second), 18u);
    // Read as little-endian words this is 2, 3 and 9, then the pairs 2 and 1, 3 and 2, 4 and 3:
    // own dimensions, entry count, carried word, then each size with its carried word.
    const std::vector<std::uint8_t> expected_array{2, 0, 3, 0, 9, 0, 2, 0, 1,
                                                   0, 3, 0, 2, 0, 4, 0, 3, 0};
    EXPECT_EQ(std::vector<std::uint8_t>(second, second + 18), expected_array);

    std::vector<std::uint8_t> buffer(h.record_length);
    for (std::uint32_t n = 1; n <= 3; ++n) {
      SCOPED_TRACE(n);
      // Record 2 is deleted and still readable by number; telling live from deleted by the status
      // byte is left to the caller.
      ASSERT_EQ(read_record(file, n, buffer.data()), 0);
      EXPECT_EQ(buffer, plain_record(f, n));
      EXPECT_EQ(file.current_record, n);
    }
    // A refused read returns -1 and leaves current_record at the last record that was read, here
    // 3.
    EXPECT_EQ(read_record(file, 4, buffer.data()), -1);
    EXPECT_EQ(read_record(file, 0, buffer.data()), -1);
    EXPECT_EQ(file.current_record, 3u);

    EXPECT_EQ(close_data_file(file, CloseKeys::close), 0);
    EXPECT_EQ(file.handle, kNoHandle);
    EXPECT_EQ(file.io_buffer, nullptr);
    // Closing clears the owner ID, so it has to be set again before the same object reopens a file
    // with an owner.
    EXPECT_TRUE(file.owner_id.empty());
  }
}

TEST_F(DataFileTest, EncryptedRecordsKeepTheirPrefixAndTheLastOddBytePlain) {
  // The 97 data bytes split into 48 pairs that are scrambled and one byte that is not. With the
  // 5-byte prefix, that plain byte is at offset 101 of the 102-byte record.
  TolvaneFile f = rich_file(0x0006, 97);
  f.owner_id = "OWNER";
  const std::vector<std::uint8_t> stored = test::build_tolvane(f);
  const std::vector<std::uint8_t> plain = plain_record(f, 1);
  const std::size_t start = test::tolvane_data_offset(f);
  EXPECT_EQ(std::memcmp(stored.data() + start, plain.data(), 5), 0);
  EXPECT_EQ(stored[start + f.record_length - 1], plain.back());
  // Shows that something in the 96 bytes changed, not that all of them did. The engine's read
  // below is what proves that the scrambling can be undone.
  EXPECT_NE(std::memcmp(stored.data() + start + 5, plain.data() + 5, 96), 0);

  DataFile file(clock_);
  ASSERT_EQ(open_fixture(file, f, "OWNER"), status_ok);
  std::vector<std::uint8_t> buffer(f.record_length);
  ASSERT_EQ(read_record(file, 1, buffer.data()), 0);
  EXPECT_EQ(buffer, plain);
  close_data_file(file, CloseKeys::close);
}

TEST_F(DataFileTest, FileWithoutDescriptorsHasDataOffset85) {
  TolvaneFile f;
  // Five is the smallest record length: the prefix with no data behind it. With no descriptors
  // either, the records follow directly on the 85-byte header.
  f.record_length = 5;
  f.update_date = kClockDate;
  f.update_time = kClockTime;
  f.records = {{0x01, 0, {}}, {0x11, 0, {}}};
  EXPECT_EQ(test::tolvane_data_offset(f), 85u);
  DataFile file(clock_);
  ASSERT_EQ(open_fixture(file, f), status_ok);
  EXPECT_EQ(file.header.data_offset, 85u);
  std::vector<std::uint8_t> buffer(5);
  ASSERT_EQ(read_record(file, 2, buffer.data()), 0);
  EXPECT_EQ(buffer[0], 0x11);
  close_data_file(file, CloseKeys::close);

  // The engine writes the same 85 + 10 bytes.
  DataFile out(clock_);
  write_with_engine(out, "SAME.DAT", f);
  EXPECT_EQ(bytes("SAME.DAT"), test::build_tolvane(f));
}

// ---- Writing --------------------------------------------------------------

TEST_F(DataFileTest, EngineWritesTheFixtureBytesUnderEachScramblingFlag) {
  // The fixture writer and the engine are separate implementations, so equal bytes confirm layout,
  // scrambling and header together. The second DataFile below shares no state with the first, so
  // what it reads has really come from the disk.
  for (const FlagCase& c : kFlagCases) {
    SCOPED_TRACE(c.what);
    TolvaneFile f = rich_file(c.flags, c.data_length);
    f.owner_id = "OWNER-ID";
    DataFile file(clock_);
    write_with_engine(file, "OUT.DAT", f);
    EXPECT_EQ(bytes("OUT.DAT"), test::build_tolvane(f));

    // And the engine reads back what it wrote.
    DataFile back(clock_);
    back.name = "OUT.DAT";
    back.owner_id = "OWNER-ID";
    ASSERT_EQ(open_data_file(back, OpenKeys::skip), status_ok);
    std::vector<std::uint8_t> buffer(f.record_length);
    for (std::uint32_t n = 1; n <= 3; ++n) {
      ASSERT_EQ(read_record(back, n, buffer.data()), 0);
      EXPECT_EQ(buffer, plain_record(f, n));
    }
    EXPECT_EQ(picture_text(back, 1), "(###)###-####");
    close_data_file(back, CloseKeys::close);
  }
}

TEST_F(DataFileTest, TheOwnerKeyGivenIsTheOneTheKeyWordIsDerivedFrom) {
  // A file scrambled with a key word derived from another constant opens
  // with that constant only, and the engine writes it back the same.
  TolvaneFile f = rich_file(0x0006, 97);
  f.owner_id = "OWNER-ID";
  f.derivation_constant = 0x1234;
  test::write_tolvane(path("KEYED.DAT"), f);
  DataFile file(clock_);
  file.name = "KEYED.DAT";
  file.owner_id = "OWNER-ID";
  // The ID is right and the open still fails, because the key word derived with the engine's
  // default constant does not match the file.
  EXPECT_EQ(open_data_file(file, OpenKeys::skip), status_wrong_owner);
  // Set again so that the second attempt does not depend on what the failed open left in the
  // object.
  file.owner_id = "OWNER-ID";
  file.owner_key = 0x1234;
  ASSERT_EQ(open_data_file(file, OpenKeys::skip), status_ok);
  EXPECT_EQ(file.key_word, test::tolvane_key_word("OWNER-ID", 0x1234));
  std::vector<std::uint8_t> buffer(f.record_length);
  ASSERT_EQ(read_record(file, 2, buffer.data()), 0);
  EXPECT_EQ(buffer, plain_record(f, 2));
  close_data_file(file, CloseKeys::close);
  EXPECT_EQ(file.owner_key, 0x1234);  // kept for the next open

  DataFile out(clock_);
  out.owner_key = 0x1234;
  write_with_engine(out, "OUT.DAT", f);
  EXPECT_EQ(bytes("OUT.DAT"), test::build_tolvane(f));
}

TEST_F(DataFileTest, ManyRecordsGiveTheSameBytesAsAHeaderWrittenForEachRecord) {
  TolvaneFile f;
  f.record_length = 10;
  f.update_time = kClockTime;
  f.update_date = kClockDate;
  f.fields = {{1, "N", 0, 4, 0, 0, 0, 0}, {5, "B", 4, 1, 0, 0, 0, 0}};
  // Indexes 3, 10, 17 and so on are deleted, 714 of 5000. The first and last records stay live, so
  // the active bounds are 1 and 5000. The byte field wraps at 256 while the long does not, which
  // keeps the records distinct.
  for (int i = 0; i < 5000; ++i) {
    TolvaneRecord r;
    r.status = (i % 7 == 3) ? 0x11 : 0x01;
    test::put_long(r.data, 0, i);
    test::put_byte(r.data, 4, static_cast<std::uint8_t>(i));
    f.records.push_back(r);
  }
  DataFile file(clock_);
  write_with_engine(file, "MANY.DAT", f);
  EXPECT_EQ(bytes("MANY.DAT"), test::build_tolvane(f));
}

TEST_F(DataFileTest, AddRecordKeepsTheCountsAndActiveBounds) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> statuses;
    std::uint32_t deleted, first, last;
  };
  // Bit 0x10 in the status marks a deleted record, so 0x02 is live and 0x12 is not. A bound of 0
  // means that no live record exists. In the fourth case records 2 and 3 are live and become the
  // bounds, though records come before and after them.
  const Case cases[] = {
      {"none", {}, 0, 0, 0},
      {"all live", {0x01, 0x01, 0x01}, 0, 1, 3},
      {"all deleted", {0x11, 0x11}, 2, 0, 0},
      {"deleted at both ends", {0x11, 0x01, 0x02, 0x12}, 2, 2, 3},
      {"single live after deleted", {0x11, 0x11, 0x01}, 2, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DataFile file(clock_);
    file.name = "ADD.DAT";
    ASSERT_EQ(create_data_file(file), 0);
    // The record length goes into the header after creation and before write_descriptors. Six
    // leaves one data byte after the prefix.
    file.header.record_length = 6;
    ASSERT_EQ(write_descriptors(file), 0);
    for (std::uint8_t s : c.statuses) {
      std::uint8_t record[6] = {s, 0, 0, 0, 0, 'x'};
      ASSERT_EQ(add_record(file, record), 0);
    }
    EXPECT_EQ(file.header.record_count, c.statuses.size());
    EXPECT_EQ(file.header.deleted_count, c.deleted);
    EXPECT_EQ(file.header.first_active, c.first);
    EXPECT_EQ(file.header.last_active, c.last);
    ASSERT_EQ(close_data_file(file, CloseKeys::close), 0);
    const std::vector<std::uint8_t> disk = bytes("ADD.DAT");
    ASSERT_EQ(disk.size(), 85 + 6 * c.statuses.size());
    // The header is read at its raw offsets to show that the close wrote the counts to disk. The
    // last active record is stored at 25, ahead of the first at 29.
    EXPECT_EQ(load_le32(disk.data() + 5), c.statuses.size());
    EXPECT_EQ(load_le32(disk.data() + 9), c.deleted);
    EXPECT_EQ(load_le32(disk.data() + 25), c.last);
    EXPECT_EQ(load_le32(disk.data() + 29), c.first);
  }
}

TEST_F(DataFileTest, ReclaimedSlotsAreReusedOnlyWhenTheyHoldADeletedRecord) {
  // Records: 1 live, 2 deleted (chain to 4), 3 live, 4 deleted (end).
  TolvaneFile f;
  f.flags = 0x0020;
  f.record_length = 7;
  f.free_head = 2;
  f.records = {
      {0x01, 0, {'a', 'a'}}, {0x11, 4, {'b', 'b'}}, {0x01, 0, {'c', 'c'}}, {0x11, 0, {'d', 'd'}}};
  DataFile file(clock_);
  // The first add takes slot 2, and the head moves to 4, the link kept in that deleted record's
  // prefix. The second add takes slot 4, whose link 0 ends the chain. The third finds no free slot
  // and appends record 5. The record count stays at 4 through both reuses and the deleted count
  // falls from 2 to 0.
  ASSERT_EQ(open_fixture(file, f), status_ok);
  std::uint8_t record[7] = {0x01, 0, 0, 0, 0, 'N', '1'};
  ASSERT_EQ(add_record(file, record), 0);
  EXPECT_EQ(file.current_record, 2u);
  EXPECT_EQ(file.header.free_head, 4u);
  EXPECT_EQ(file.header.deleted_count, 1u);
  EXPECT_EQ(file.header.record_count, 4u);
  record[6] = '2';
  ASSERT_EQ(add_record(file, record), 0);
  EXPECT_EQ(file.current_record, 4u);
  EXPECT_EQ(file.header.free_head, 0u);
  EXPECT_EQ(file.header.deleted_count, 0u);
  // Filling slot 4 raises the upper bound from 3 to 4; reuse can widen the active range as well as
  // an append can.
  EXPECT_EQ(file.header.last_active, 4u);
  record[6] = '3';
  ASSERT_EQ(add_record(file, record), 0);
  EXPECT_EQ(file.current_record, 5u);
  EXPECT_EQ(file.header.record_count, 5u);
  ASSERT_EQ(close_data_file(file, CloseKeys::close), 0);

  // The reused slots are expected with link 0, so no trace of the old chain remains on disk. The
  // stamp is set here because this fixture was built without one.
  TolvaneFile expected = f;
  expected.free_head = 0;
  expected.records[1] = {0x01, 0, {'N', '1'}};
  expected.records[3] = {0x01, 0, {'N', '2'}};
  expected.records.push_back({0x01, 0, {'N', '3'}});
  expected.update_date = kClockDate;
  expected.update_time = kClockTime;
  EXPECT_EQ(bytes("CUST.DAT"), test::build_tolvane(expected));
}

TEST_F(DataFileTest, ReclaimReuseOfTheOnlySlotsWhenEverythingIsDeleted) {
  TolvaneFile f;
  f.flags = 0x0020;
  f.record_length = 6;
  f.free_head = 3;
  // The chain runs from 3 to 1 and ends there. Record 2 is deleted but not linked, so it is not
  // reused and remains the one deleted record counted at the end.
  f.records = {{0x11, 0, {'a'}}, {0x11, 0, {'b'}}, {0x11, 1, {'c'}}};
  DataFile file(clock_);
  ASSERT_EQ(open_fixture(file, f), status_ok);
  std::uint8_t record[6] = {0x01, 0, 0, 0, 0, 'X'};
  ASSERT_EQ(add_record(file, record), 0);
  EXPECT_EQ(file.current_record, 3u);
  // With no live record both bounds start out empty, so the first reuse must set them both to 3.
  // The next one fills slot 1 and lowers only the first bound.
  EXPECT_EQ(file.header.first_active, 3u);
  EXPECT_EQ(file.header.last_active, 3u);
  ASSERT_EQ(add_record(file, record), 0);
  EXPECT_EQ(file.current_record, 1u);
  EXPECT_EQ(file.header.first_active, 1u);
  EXPECT_EQ(file.header.last_active, 3u);
  EXPECT_EQ(file.header.deleted_count, 1u);
  EXPECT_EQ(file.header.free_head, 0u);
  close_data_file(file, CloseKeys::close);
}

TEST_F(DataFileTest, AStaleOrBrokenReclaimChainNeverOverwritesALiveRecord) {
  struct Case {
    const char* what;
    std::uint32_t free_head;
  };
  // Reuse depends on what the slot holds, not on the header's word for it. In both cases the new
  // record must be appended as number 3 and the two live ones must stay as they are.
  const Case cases[] = {{"head names a live record", 1}, {"head past the records", 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TolvaneFile f;
    f.flags = 0x0020;
    f.record_length = 6;
    f.free_head = c.free_head;
    f.records = {{0x01, 0, {'a'}}, {0x01, 0, {'b'}}};
    DataFile file(clock_);
    ASSERT_EQ(open_fixture(file, f), status_ok);
    std::uint8_t record[6] = {0x01, 0, 0, 0, 0, 'X'};
    ASSERT_EQ(add_record(file, record), 0);
    EXPECT_EQ(file.current_record, 3u);
    std::vector<std::uint8_t> buffer(6);
    ASSERT_EQ(read_record(file, 1, buffer.data()), 0);
    EXPECT_EQ(buffer[5], 'a');
    close_data_file(file, CloseKeys::close);
  }
}

TEST_F(DataFileTest, RecomputeActiveScansFromBothEnds) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> statuses;
    std::uint32_t first, last;
  };
  // In the third case the scan from the front passes record 1 and stops at 2, and the scan from
  // the back passes 5 and stops at 4. With no live record neither scan finds one, and both bounds
  // become 0.
  const Case cases[] = {
      {"no records", {}, 0, 0},
      {"all deleted", {0x12, 0x12, 0x12}, 0, 0},
      {"deleted at both ends", {0x12, 0x02, 0x12, 0x02, 0x12}, 2, 4},
      {"one live", {0x02}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TolvaneFile f;
    f.record_length = 6;
    for (std::uint8_t s : c.statuses) f.records.push_back({s, 0, {'r'}});
    f.first_active = 77;  // stale values to be replaced
    f.last_active = 88;
    DataFile file(clock_);
    ASSERT_EQ(open_fixture(file, f), status_ok);
    ASSERT_EQ(recompute_active(file), 0);
    EXPECT_EQ(file.header.first_active, c.first);
    EXPECT_EQ(file.header.last_active, c.last);
    close_data_file(file, CloseKeys::close);
    // Read after the close, so the check also covers the corrected bounds reaching the disk in
    // place of 77 and 88.
    const std::vector<std::uint8_t> disk = bytes("CUST.DAT");
    EXPECT_EQ(load_le32(disk.data() + 29), c.first);
    EXPECT_EQ(load_le32(disk.data() + 25), c.last);
  }
}

TEST_F(DataFileTest, WriteHeaderLeavesThePositionAtTheFirstRecord) {
  DataFile file(clock_);
  file.name = "POS.DAT";
  ASSERT_EQ(create_data_file(file), 0);
  file.header.record_length = 6;
  FieldDesc d;
  d.type = 3;
  set_label(d.label, "TEXT");
  d.length = 1;
  ASSERT_EQ(append_field(file, d), 0);
  ASSERT_EQ(write_descriptors(file), 0);
  EXPECT_EQ(file.header.field_count, 1);
  // One field descriptor takes 27 bytes, so the first record starts at 112.
  EXPECT_EQ(file.header.data_offset, 85u + 27);
  ASSERT_EQ(write_header(file), 0);
  // A writer of records goes on from there, as the dBase import does.
  const std::uint8_t record[6] = {0x01, 0, 0, 0, 0, 'Z'};
  std::size_t written = 0;
  // Writes straight through the file system without a seek, so it lands wherever write_header left
  // the position. The engine does not see this record, which is why the count and bounds are set
  // by hand and the header is written once more.
  ASSERT_EQ(file.files().write(file.handle, record, 6, written), fs_ok);
  file.header.record_count = 1;
  file.header.first_active = file.header.last_active = 1;
  ASSERT_EQ(write_header(file), 0);
  ASSERT_EQ(close_data_file(file, CloseKeys::close), 0);
  DataFile back(clock_);
  back.name = "POS.DAT";
  ASSERT_EQ(open_data_file(back, OpenKeys::skip), status_ok);
  std::uint8_t buffer[6];
  ASSERT_EQ(read_record(back, 1, buffer), 0);
  EXPECT_EQ(buffer[5], 'Z');
  close_data_file(back, CloseKeys::close);
}

TEST_F(DataFileTest, StampHeaderTakesTheClock) {
  // Nothing is opened here: stamping changes the header in memory and needs only the clock of the
  // file system passed in.
  DataFile file(clock_);
  stamp_header(file);
  EXPECT_EQ(file.header.update_date, kClockDate);
  EXPECT_EQ(file.header.update_time, kClockTime);
}

// ---- Open statuses -----------------------------------------------------------

struct StatusCase {
  // A case changes the fixture, puts files beside it and names the expected status. name comes
  // last and has a default, so most cases can leave it out.
  const char* what;
  std::function<void(TolvaneFile&)> change;
  std::function<void(const test::TempDir&)> beside;  // extra files next to CUST.DAT
  std::string owner;
  int skip_keys;
  int expected;
  std::string name = "CUST.DAT";
};

// Builds a key file of 512-byte pages. Offset 8 holds the number of the highest page and offset 12
// the page that the open must find. For (2, 1) the file has 1024 bytes and page 1 is present; for
// (2, 7) page 7 would begin at 3584, past the end. pages must be at least 1.
std::vector<std::uint8_t> key_file_bytes(std::uint32_t pages, std::uint32_t last_page) {
  std::vector<std::uint8_t> k(512 * pages, 0);
  k[0] = 1;
  store_le32(k.data() + 8, pages - 1);
  store_le32(k.data() + 12, last_page);
  return k;
}

TEST_F(DataFileTest, EveryOpenStatusInItsOrder) {
  auto nothing = [](TolvaneFile&) {};
  auto none = [](const test::TempDir&) {};
  // Returns a change that adds the flags to the fixture's own, so one helper serves the owner,
  // locked, memo and no-key-files cases.
  auto with = [](std::uint16_t flags) {
    return [flags](TolvaneFile& f) { f.flags = static_cast<std::uint16_t>(f.flags | flags); };
  };
  auto log_file = [](const test::TempDir& d) { test::write_text(d.file("CUST.LOG"), ""); };
  auto gone_log = [](const test::TempDir& d) { test::write_text(d.file("GONE.LOG"), ""); };
  std::string long_name;  // 89 characters of valid components
  for (int i = 0; i < 9; ++i) long_name += "ABCDEFGH\\";
  // Nine components of 9 characters and a name of 8 come to 89. Each component is valid by itself,
  // so the length is the one reason to refuse the name.
  long_name += "CUST.DAT";
  auto good_memo = [](TolvaneFile& f) {
    f.flags |= 0x08;
    f.memo_file = true;
  };
  // Cases with two problems at once fix the order of the checks. A log file is reported even when
  // the data file is missing, and a missing or wrong owner ID is reported before the lock, so the
  // lock shows up only to someone with the right ID.
  const StatusCase cases[] = {
      {"valid", nothing, none, "", 1, status_ok},
      {"invalid name", nothing, none, "", 1, status_bad_name, "TOOLONGNAME.DAT"},
      {"name longer than 78", nothing, none, "", 1, status_bad_name, long_name},
      {"log file beside it", nothing, log_file, "", 1, status_log_found},
      {"log file beside a missing file", nothing, gone_log, "", 1, status_log_found, "GONE.DAT"},
      {"log directory does not count", nothing,
       [](const test::TempDir& d) { std::filesystem::create_directory(d.file("CUST.LOG")); }, "", 1,
       status_ok},
      {"missing file", nothing, none, "", 1, status_not_found, "GONE.DAT"},
      {"version 1 signature",
       [](TolvaneFile& f) {
         f.signature = {'T', '2'};
       },
       none, "", 1, status_version1},
      {"unknown signature",
       [](TolvaneFile& f) {
         f.signature = {'T', '4'};
       },
       none, "", 1, status_bad_file},
      {"owner flag without an owner ID", with(0x02), none, "", 1, status_owner_required},
      {"owner ID of blanks only", with(0x02), none, "   ", 1, status_owner_required},
      {"wrong owner ID", with(0x02), none, "WRONG", 1, status_wrong_owner},
      {"right owner ID", with(0x02), none, "RIGHT", 1, status_ok},
      {"right owner ID with trailing blanks", with(0x02), none, "RIGHT  ", 1, status_ok},
      {"locked", with(0x01), none, "", 1, status_locked},
      {"locked with owner, no ID", with(0x03), none, "", 1, status_owner_required},
      {"locked with owner, wrong ID", with(0x03), none, "WRONG", 1, status_wrong_owner},
      {"locked with owner, right ID", with(0x03), none, "RIGHT", 1, status_locked},
      {"memo file missing", with(0x08), none, "", 1, status_memo_missing},
      {"memo file valid", good_memo, none, "", 1, status_ok},
      {"memo file short",
       [](TolvaneFile& f) {
         f.flags |= 0x08;
         f.memo_file = true;
         // The signature is right here and the file is five bytes long, so the length alone is at
         // fault. The case after it has six bytes and the wrong signature, which separates the two
         // checks.
         f.memo_bytes = {'M', '3', 0, 0, 0};
       },
       none, "", 1, status_memo_invalid},
      {"memo file with another signature",
       [](TolvaneFile& f) {
         f.flags |= 0x08;
         f.memo_file = true;
         f.memo_bytes = {'M', '2', 0, 0, 0, 0};
       },
       none, "", 1, status_memo_invalid},
      {"key file missing", nothing, none, "", 0, status_key_not_found},
      {"key file present", nothing,
       [](const test::TempDir& d) { test::write_bytes(d.file("CUST.K01"), key_file_bytes(2, 1)); },
       "", 0, status_ok},
      {"key file shorter than its header page", nothing,
       [](const test::TempDir& d) {
         test::write_bytes(d.file("CUST.K01"), std::vector<std::uint8_t>(100, 0));
       },
       "", 0, status_key_unreadable},
      {"key file's current page missing", nothing,
       [](const test::TempDir& d) { test::write_bytes(d.file("CUST.K01"), key_file_bytes(2, 7)); },
       "", 0, status_key_unreadable},
      {"keys skipped", nothing, none, "", 1, status_ok},
      {"no-key-files flag", with(0x10), none, "", 0, status_ok},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the directory first, because a CUST.LOG or CUST.K01 from an earlier case would
    // change the outcome of a later one.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      std::filesystem::remove_all(entry.path());
    TolvaneFile f = rich_file(0, 97);
    f.owner_id = "RIGHT";
    c.change(f);
    c.beside(dir_);
    test::write_tolvane(path("CUST.DAT"), f);
    // No fault is armed; the wrapper is used here for its count of open handles.
    FaultyFileSystem counting(clock_);
    DataFile file(counting);
    file.name = c.name;
    file.owner_id = c.owner;
    EXPECT_EQ(open_data_file(file, c.skip_keys ? OpenKeys::skip : OpenKeys::open), c.expected);
    EXPECT_EQ(file.status, c.expected);
    if (c.expected != status_ok) {
      EXPECT_EQ(file.handle, kNoHandle);
      EXPECT_EQ(counting.open_handles(), 0);
    } else {
      // The fixture has two keys but one key file, since its second key is an index. A successful
      // open holds one handle for the data file, one more for the key file when keys are opened,
      // and one more for the memo file.
      const int key_files = !c.skip_keys && !(f.flags & 0x10) ? 1 : 0;
      EXPECT_EQ(counting.open_handles(), 1 + key_files + ((f.flags & 0x08) ? 1 : 0));
      if (f.flags & 0x08) {
        EXPECT_NE(file.memo_buffer, nullptr);
        EXPECT_EQ(file.memo_header[0], 'M');
        EXPECT_EQ(file.memo_header[1], '3');
      }
      EXPECT_EQ(file.key_files.count, static_cast<std::uint32_t>(key_files));
    }
    close_data_file(file, CloseKeys::close);
    EXPECT_EQ(counting.open_handles(), 0);
    // Checked after each case as well as in TearDown, so that a leak is reported under the name of
    // the case that caused it.
    EXPECT_EQ(pool_total_free(), pool_.free_before());
  }
}

TEST_F(DataFileTest, EveryKeyButAnIndexNeedsItsFile) {
  // Key 1 an INDEX, key 2 a KEY: only CUST.K02 is opened.
  TolvaneFile f = rich_file(0, 97);
  // After the swap the index is key 1 and CUS:BYNAME is key 2. The file's extension follows the
  // key's position among all keys, so CUST.K02 is needed although no CUST.K01 exists.
  std::swap(f.keys[0], f.keys[1]);
  test::write_bytes(path("CUST.K02"), key_file_bytes(2, 1));
  DataFile file(clock_);
  ASSERT_EQ(open_fixture(file, f, "", OpenKeys::open), status_ok);
  EXPECT_EQ(file.key_files.count, 1u);
  close_data_file(file, CloseKeys::close);
  std::filesystem::remove(path("CUST.K02"));
  ASSERT_EQ(open_fixture(file, f, "", OpenKeys::open), status_key_not_found);
}

TEST_F(DataFileTest, ShortFilesStartingWithTheVersion1SignatureGiveStatus11) {
  struct Case {
    std::vector<std::uint8_t> content;
    int expected;
  };
  // The version 1 signature is recognised from two bytes, before the length is checked. A file too
  // short for a header is otherwise a bad file, even when it starts with the current signature, as
  // in the last case.
  const Case cases[] = {
      {{}, status_bad_file},
      {{'T'}, status_bad_file},
      {{'T', '2'}, status_version1},
      {{'T', '2', 1, 2, 3}, status_version1},
      {std::vector<std::uint8_t>(62, 'T'), status_bad_file},
      {{'T', '3', 0, 0}, status_bad_file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content.size());
    test::write_bytes(path("CUST.DAT"), c.content);
    DataFile file(clock_);
    file.name = "CUST.DAT";
    EXPECT_EQ(open_data_file(file, OpenKeys::skip), c.expected);
    EXPECT_EQ(file.handle, kNoHandle);
  }
}

TEST_F(DataFileTest, BadDescriptorsEndTheOpenWithStatus4) {
  struct Case {
    const char* what;
    std::function<void(TolvaneFile&)> change;
    int expected;
  };
  // Each case alters one aspect of a valid file, so the status can be traced to it. Field limits
  // are tested from both sides of 97: an empty field at offset 97 is accepted and one at 98 is
  // refused. The data offset and record count may claim more than the file holds, because missing
  // records come to light when they are read.
  const Case cases[] = {
      {"record length below 5", [](TolvaneFile& f) { f.record_length = 4; }, status_bad_file},
      {"record length exactly 5 with no fields",
       [](TolvaneFile& f) {
         // The fields, keys and records go because a record of five bytes has no data for them to
         // describe. The pictures and arrays can stay, since nothing refers to them any more.
         f.record_length = 5;
         f.fields.clear();
         f.keys.clear();
         f.records.clear();
       },
       status_ok},
      {"more fields than the file holds", [](TolvaneFile& f) { f.field_count = 60000; },
       status_bad_file},
      {"more keys than the file holds", [](TolvaneFile& f) { f.key_count = 255; }, status_bad_file},
      {"more pictures than the file holds", [](TolvaneFile& f) { f.picture_count = 65535; },
       status_bad_file},
      {"more arrays than the file holds", [](TolvaneFile& f) { f.array_count = 65535; },
       status_bad_file},
      {"field past the record", [](TolvaneFile& f) { f.fields[3].length = 200; }, status_bad_file},
      {"field offset past the record", [](TolvaneFile& f) { f.fields[9].offset = 98; },
       status_bad_file},
      {"field ending at the record's end", [](TolvaneFile& f) { f.fields[9].length = 0; },
       status_ok},
      {"group past the record", [](TolvaneFile& f) { f.fields[0].length = 98; }, status_bad_file},
      {"array number out of range", [](TolvaneFile& f) { f.fields[8].array_number = 3; },
       status_bad_file},
      {"picture number out of range", [](TolvaneFile& f) { f.fields[4].picture_number = 3; },
       status_bad_file},
      {"key part naming field 0", [](TolvaneFile& f) { f.keys[0].parts[0].field_number = 0; },
       status_bad_file},
      {"key part naming a missing field",
       [](TolvaneFile& f) { f.keys[0].parts[0].field_number = 11; }, status_bad_file},
      {"key part running past the record",
       [](TolvaneFile& f) {
         // 90 + 8 is 98, one byte more than the data length.
         f.keys[0].parts[1].offset = 90;
         f.keys[0].parts[1].length = 8;
       },
       status_bad_file},
      {"key claiming more parts than the file holds",
       [](TolvaneFile& f) {
         // The sections that follow the key parts are removed so that their bytes cannot pass for
         // the missing parts. The two fields that refer to a picture and an array are then set to
         // 0, or the open could fail over those numbers instead.
         f.keys[1].part_count = 250;
         f.records.clear();
         f.arrays.clear();
         f.pictures.clear();
         f.fields[4].picture_number = 0;
         f.fields[8].array_number = 0;
       },
       status_bad_file},
      {"picture length past the file",
       [](TolvaneFile& f) {
         // The arrays and records behind the pictures are dropped so that the file ends soon after
         // the false length.
         f.pictures[1].length = 60000;
         f.arrays.clear();
         f.records.clear();
         f.fields[8].array_number = 0;
       },
       status_bad_file},
      {"array with a huge entry count",
       [](TolvaneFile& f) {
         // At four bytes an entry this claims 262140 bytes, more than a 16-bit size can hold.
         f.arrays[1].n = 65535;
         f.records.clear();
       },
       status_bad_file},
      {"array declaring more own dimensions than entries",
       [](TolvaneFile& f) { f.arrays[0].own_dimensions = 2; }, status_bad_file},
      {"data offset inside the descriptors",
       [](TolvaneFile& f) { f.data_offset = test::tolvane_data_offset(f) - 1; }, status_bad_file},
      {"data offset beyond the descriptors",
       [](TolvaneFile& f) { f.data_offset = test::tolvane_data_offset(f) + 3; }, status_ok},
      {"record count beyond the file size", [](TolvaneFile& f) { f.record_count = 1000000; },
       status_ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TolvaneFile f = rich_file(0, 97);
    c.change(f);
    DataFile file(clock_);
    EXPECT_EQ(open_fixture(file, f), c.expected);
    if (c.expected != status_ok) {
      EXPECT_EQ(file.handle, kNoHandle);
    }
    close_data_file(file, CloseKeys::close);
    // An open that fails halfway must give back what it had already taken for the earlier
    // descriptors.
    EXPECT_EQ(pool_total_free(), pool_.free_before());
  }
}

TEST_F(DataFileTest, RecordsMissingFromTheFileCannotBeRead) {
  TolvaneFile f = rich_file(0, 97);
  f.record_count = 5;  // the file holds 3
  // The fixture writer stores this offset but does not move the records, so the gap of three bytes
  // is inserted by hand below.
  f.data_offset = test::tolvane_data_offset(f) + 3;
  std::vector<std::uint8_t> content = test::build_tolvane(f);
  // Records start three bytes later: insert the gap after the descriptors.
  content.insert(content.begin() + test::tolvane_data_offset(f), 3, 0);
  test::write_bytes(path("CUST.DAT"), content);
  DataFile file(clock_);
  file.name = "CUST.DAT";
  ASSERT_EQ(open_data_file(file, OpenKeys::skip), status_ok);
  std::vector<std::uint8_t> buffer(f.record_length);
  ASSERT_EQ(read_record(file, 3, buffer.data()), 0);
  EXPECT_EQ(buffer, plain_record(f, 3));
  // Records 4 and 5 are within the header's count but not in the file, so it is the read that
  // fails. current_record stays at 3.
  EXPECT_EQ(read_record(file, 4, buffer.data()), -1);
  EXPECT_EQ(read_record(file, 5, buffer.data()), -1);
  EXPECT_EQ(file.current_record, 3u);
  close_data_file(file, CloseKeys::close);
}

TEST_F(DataFileTest, EveryTruncationOfAValidFileIsRefusedOrReadSafely) {
  for (const std::uint16_t flags : {std::uint16_t{0x0000}, std::uint16_t{0x0006}}) {
    TolvaneFile f = rich_file(flags, 97);
    f.owner_id = "OWNER";
    const std::vector<std::uint8_t> whole = test::build_tolvane(f);
    const std::size_t data_offset = test::tolvane_data_offset(f);
    // Each length short of the full file is tried, so the cut falls once on each boundary between
    // header, descriptors and records as well as inside them.
    for (std::size_t length = 0; length < whole.size(); ++length) {
      SCOPED_TRACE(length);
      test::write_bytes(path("CUST.DAT"),
                        std::vector<std::uint8_t>(whole.begin(), whole.begin() + length));
      DataFile file(clock_);
      file.name = "CUST.DAT";
      file.owner_id = "OWNER";
      const int status = open_data_file(file, OpenKeys::skip);
      // A cut in the header or descriptors must fail the open. From the data offset onwards the
      // open succeeds, because the header's record count is not held against the file size.
      if (length < data_offset) {
        EXPECT_EQ(status, status_bad_file);
        EXPECT_EQ(file.handle, kNoHandle);
      } else {
        ASSERT_EQ(status, status_ok);
        // A record cut in two does not count. With 150 bytes of data and records of 102, the
        // division gives 1: record 1 can be read, records 2 and 3 cannot.
        const std::size_t whole_records = (length - data_offset) / f.record_length;
        std::vector<std::uint8_t> buffer(f.record_length);
        for (std::uint32_t n = 1; n <= 3; ++n)
          EXPECT_EQ(read_record(file, n, buffer.data()), n <= whole_records ? 0 : -1);
      }
      close_data_file(file, CloseKeys::close);
    }
  }
  EXPECT_EQ(pool_total_free(), pool_.free_before());
}

TEST_F(DataFileTest, CorruptingAnyHeaderOrDescriptorByteNeverCrashes) {
  TolvaneFile f = rich_file(0x0002, 97);
  f.owner_id = "OWNER";
  const std::vector<std::uint8_t> whole = test::build_tolvane(f);
  const std::size_t end = test::tolvane_data_offset(f);
  for (std::size_t at = 0; at < end; ++at) {
    // One mask flips the whole byte and gives large changes, such as huge counts; the other flips
    // the lowest bit and gives near misses, such as a number off by one.
    for (const std::uint8_t mask : {std::uint8_t{0xFF}, std::uint8_t{0x01}}) {
      SCOPED_TRACE(at);
      std::vector<std::uint8_t> bad = whole;
      bad[at] ^= mask;
      test::write_bytes(path("CUST.DAT"), bad);
      DataFile file(clock_);
      file.name = "CUST.DAT";
      file.owner_id = "OWNER";
      const int status = open_data_file(file, OpenKeys::skip);
      // Elsewhere no particular status is expected. A changed label byte, for example, can leave a
      // file that still opens.
      if (at >= 4 && at < 85) {
        EXPECT_NE(status, status_ok);  // the checksum catches it
      }
      if (status == status_ok) {
        // Sized from the header that was opened, since a read fills a whole record. The read
        // results are ignored: this part of the test is about surviving the calls, and number 4 is
        // tried although the file holds three records.
        std::vector<std::uint8_t> buffer(file.header.record_length);
        for (std::uint32_t n = 1; n <= 4; ++n) read_record(file, n, buffer.data());
      } else {
        EXPECT_EQ(file.handle, kNoHandle);
      }
      close_data_file(file, CloseKeys::close);
    }
  }
  EXPECT_EQ(pool_total_free(), pool_.free_before());
}

// ---- Faults ----------------------------------------------------------------

TEST_F(DataFileTest, FailingReadsSeeksAndOpensLeaveNothingOpen) {
  // Flags 0x02 and 0x08 together with a key file make the open go through data, memo and key
  // files, so faults can strike at each stage.
  TolvaneFile f = rich_file(0x000A, 97);
  f.owner_id = "OWNER";
  f.memo_file = true;
  test::write_tolvane(path("CUST.DAT"), f);
  test::write_bytes(path("CUST.K01"), key_file_bytes(2, 1));
  for (const FsOp op : {FsOp::open, FsOp::read, FsOp::seek}) {
    bool succeeded = false;
    // Fails the first call, then the second and so on, until the countdown outlasts the calls an
    // open makes and no fault is hit. That last round must succeed, which shows that the failures
    // came from the faults. The limit of 200 ends the loop if it never gets that far.
    for (int countdown = 1; !succeeded && countdown < 200; ++countdown) {
      SCOPED_TRACE(static_cast<int>(op));
      SCOPED_TRACE(countdown);
      FaultyFileSystem faulty(clock_);
      faulty.arm(op, countdown);
      DataFile file(faulty);
      file.name = "CUST.DAT";
      file.owner_id = "OWNER";
      const int status = open_data_file(file, OpenKeys::open);
      if (faulty.total_hits() == 0) {
        EXPECT_EQ(status, status_ok);
        succeeded = true;
      } else {
        EXPECT_NE(status, status_ok);
        EXPECT_EQ(file.handle, kNoHandle);
        EXPECT_EQ(faulty.open_handles(), 0);
        if (op == FsOp::open) {
          // The order in which files are opened: data, memo, key. Three opens are made, so round 4
          // is the one without a fault. The assertion before the lookup keeps countdown - 1 within
          // the array.
          const int expected[] = {status_not_found, status_memo_missing, status_key_not_found};
          ASSERT_LE(countdown, 3);
          EXPECT_EQ(status, expected[countdown - 1]);
        } else {
          EXPECT_TRUE(status == status_bad_file || status == status_memo_invalid ||
                      status == status_key_unreadable)
              << status;
        }
      }
      close_data_file(file, CloseKeys::close);
      EXPECT_EQ(faulty.open_handles(), 0);
      EXPECT_EQ(pool_total_free(), pool_.free_before());
    }
    EXPECT_TRUE(succeeded);
  }
}

TEST_F(DataFileTest, EveryAllocationFailureGivesStatus1AndReturnsThePool) {
  TolvaneFile f = rich_file(0x0008, 97);
  f.memo_file = true;
  test::write_tolvane(path("CUST.DAT"), f);
  test::write_bytes(path("CUST.K01"), key_file_bytes(2, 1));
  bool succeeded = false;
  for (int countdown = 1; !succeeded && countdown < 200; ++countdown) {
    SCOPED_TRACE(countdown);
    // Armed before the DataFile is built, and the counter is read before the open, so a higher
    // counter afterwards means that the failure happened inside the open.
    pool().fail_allocation_after(countdown);
    const int injected = pool().injected_failures();
    DataFile file(clock_);
    file.name = "CUST.DAT";
    const int status = open_data_file(file, OpenKeys::open);
    if (pool().injected_failures() == injected) {
      EXPECT_EQ(status, status_ok);
      succeeded = true;
    } else {
      EXPECT_EQ(status, status_no_memory);
      EXPECT_EQ(file.handle, kNoHandle);
    }
    // Switched off before the close, so that a countdown still running in the successful round
    // cannot reach into later allocations.
    pool().fail_allocation_after(0);
    close_data_file(file, CloseKeys::close);
    EXPECT_EQ(pool_total_free(), pool_.free_before());
  }
  EXPECT_TRUE(succeeded);
}

TEST_F(DataFileTest, WriteFailuresAreReported) {
  struct Case {
    const char* what;
    std::function<int(DataFile&)> action;
  };
  const Case cases[] = {
      {"add_record",
       [](DataFile& file) {
         std::uint8_t record[6] = {1, 0, 0, 0, 0, 'x'};
         return add_record(file, record);
       }},
      {"write_header", [](DataFile& file) { return write_header(file); }},
      {"write_descriptors", [](DataFile& file) { return write_descriptors(file); }},
      {"close with a deferred header",
       [](DataFile& file) {
         // Marks the header as pending by hand, so that the close has something to write and the
         // write can fail.
         file.header_dirty = true;
         return close_data_file(file, CloseKeys::close);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultyFileSystem faulty(clock_);
    DataFile file(faulty);
    file.name = "W.DAT";
    ASSERT_EQ(create_data_file(file), 0);
    file.header.record_length = 6;
    // Armed after the file has been created, so the fault hits the action under test and not the
    // setup.
    faulty.arm(FsOp::write, 1, fs_disk_full, true);
    EXPECT_EQ(c.action(file), -1);
    faulty.disarm_all();
    // For the last case this is a second close of the same object, which must leave the handle
    // count at zero too.
    close_data_file(file, CloseKeys::close);
    EXPECT_EQ(faulty.open_handles(), 0);
  }

  // A failing close of the written file is a failed write.
  FaultyFileSystem faulty(clock_);
  DataFile file(faulty);
  file.name = "W.DAT";
  ASSERT_EQ(create_data_file(file), 0);
  file.header.record_length = 6;
  ASSERT_EQ(write_descriptors(file), 0);
  faulty.arm(FsOp::close, 1, fs_disk_full);
  EXPECT_EQ(close_data_file(file, CloseKeys::close), -1);
  // The handle is given up even though the close failed, so the caller has nothing to retry with;
  // -1 is the one sign that the file may be incomplete.
  EXPECT_EQ(file.handle, kNoHandle);
}

TEST_F(DataFileTest, CreateFailureGivesStatus2) {
  DataFile file(clock_);
  // The directory does not exist. Creating returns -1 and puts the reason in file.status, unlike
  // opening, which returns the status itself.
  file.name = "NODIR\\X.DAT";
  EXPECT_EQ(create_data_file(file), -1);
  EXPECT_EQ(file.status, status_not_found);
  EXPECT_EQ(file.handle, kNoHandle);
}

// ---- Unlock ---------------------------------------------------------------

TEST_F(DataFileTest, UnlockClearsOnlyTheLockedFlag) {
  struct Case {
    const char* what;
    std::uint16_t flags;
    std::string owner;
    int expected;
    bool unlocked;
  };
  // unlocked tells whether the file must change. A file that was not locked gives status_ok and
  // keeps its bytes, so the status alone does not say that something was written.
  const Case cases[] = {
      {"plain", 0x01, "", status_ok, true},
      {"with owner", 0x07, "RIGHT", status_ok, true},
      {"with owner, wrong ID", 0x03, "WRONG", status_wrong_owner, false},
      {"with owner, no ID", 0x03, "", status_owner_required, false},
      {"not locked", 0x00, "", status_ok, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TolvaneFile f = rich_file(c.flags, 97);
    f.owner_id = "RIGHT";
    test::write_tolvane(path("CUST.DAT"), f);
    const std::vector<std::uint8_t> before = bytes("CUST.DAT");
    DataFile file(clock_);
    file.name = "CUST.DAT";
    file.owner_id = c.owner;
    EXPECT_EQ(unlock_data_file(file), c.expected);
    TolvaneFile open_form = f;
    open_form.flags = static_cast<std::uint16_t>(f.flags & ~0x01);
    // The expected file is built anew with the flag cleared, so the comparison also covers header
    // bytes that depend on the flags. After a refusal the file must equal the copy taken before.
    EXPECT_EQ(bytes("CUST.DAT"), c.unlocked ? test::build_tolvane(open_form) : before);
    if (c.unlocked) {
      // The owner ID is not set again here, although the second case needs it to open: unlocking
      // keeps it, while closing clears it.
      EXPECT_EQ(open_data_file(file, OpenKeys::skip), status_ok);
      close_data_file(file, CloseKeys::close);
    }
  }
  DataFile file(clock_);
  file.name = "GONE.DAT";
  EXPECT_EQ(unlock_data_file(file), status_not_found);
  file.name = "BAD NAME.DAT";
  EXPECT_EQ(unlock_data_file(file), status_bad_name);
}

TEST_F(DataFileTest, LockedFileAfterTheOwnerCheckUnlocksAndOpens) {
  TolvaneFile f = rich_file(0x03, 97);
  f.owner_id = "RIGHT";
  DataFile file(clock_);
  ASSERT_EQ(open_fixture(file, f, ""), status_owner_required);
  // This one assignment has to last through an open refused for the lock, the unlock and the final
  // open, the sequence a program follows when it asks the user about a locked file.
  file.owner_id = "RIGHT";
  ASSERT_EQ(open_data_file(file, OpenKeys::skip), status_locked);
  ASSERT_EQ(unlock_data_file(file), status_ok);
  ASSERT_EQ(open_data_file(file, OpenKeys::skip), status_ok);
  EXPECT_EQ(file.header.flags, 0x02);
  close_data_file(file, CloseKeys::close);
}

// ---- Names and positions -------------------------------------------------

TEST_F(DataFileTest, RecordPositionsAreComputedIn64Bits) {
  TolvaneFile f;
  // Record length, count and data offset are at or near the largest values their fields can hold.
  // The file itself stays tiny, and it opens because neither the offset nor the count is compared
  // with its size.
  f.record_length = 65535;
  f.record_count = 0xFFFFFFFFu;
  f.data_offset = 0xFFFFFF00u;
  SeekRecorder recorder(clock_);
  test::write_tolvane(path("BIG.DAT"), f);
  DataFile file(recorder);
  file.name = "BIG.DAT";
  ASSERT_EQ(open_data_file(file, OpenKeys::skip), status_ok);
  std::vector<std::uint8_t> buffer(65535);
  // Drops the seeks made by the open, so that the last one recorded belongs to the read.
  recorder.seeks.clear();
  EXPECT_EQ(read_record(file, 0xFFFFFFFFu, buffer.data()), -1);  // far past the end
  ASSERT_FALSE(recorder.seeks.empty());
  // The position is 4294967040 + 4294967294 * 65535 = 281474976579330. Worked out in 32 bits it
  // would wrap and point to some other place in the file.
  EXPECT_EQ(recorder.seeks.back(), std::int64_t{0xFFFFFF00} + std::int64_t{0xFFFFFFFE} * 65535);
  close_data_file(file, CloseKeys::close);
}

TEST(KeyFileExtension, IsTwoBase36Digits) {
  struct Case {
    int number;
    const char* ext;
  };
  // The first digit is the number divided by 36 and the second the remainder. 255 is 7 * 36 + 3
  // and gives 73; 1295 is 35 * 36 + 35 and gives ZZ, the last value that two digits can show.
  const Case cases[] = {{0, ".K00"},  {1, ".K01"},  {9, ".K09"},   {10, ".K0A"},  {11, ".K0B"},
                        {35, ".K0Z"}, {36, ".K10"}, {255, ".K73"}, {1295, ".KZZ"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(key_file_extension(c.number), c.ext);
  }
}

TEST(PathCheck, AcceptsDosNamesOnly) {
  struct Case {
    const char* path;
    bool valid;
  };
  // A component has up to eight characters, then optionally a dot and up to three more. Both
  // slashes separate directories and a drive must be a letter. Blanks are accepted at the very end
  // but not at the start or inside. The last component has to name a file, so a path that ends in
  // a slash, a drive or dots is refused.
  const Case cases[] = {
      {"CUST.DAT", true},
      {"cust.dat", true},
      {"C:CUST.DAT", true},
      {"C:\\DATA\\CUST.DAT", true},
      {"\\DATA\\CUST.DAT", true},
      {"/DATA/CUST.DAT", true},
      {"..\\CUST.DAT", true},
      {".\\SUB/CUST.DAT", true},
      {"A", true},
      {"ABCDEFGH.XYZ", true},
      {"CUST.", true},
      {"CUST.DAT  ", true},
      {"!#$%&'()-@_`{}.DAT", false},  // too long before the dot
      {"!#$%&'(.)-@", true},
      {"_`{}", true},
      {"", false},
      {"C:", false},
      {"\\", false},
      {"ABCDEFGHI.DAT", false},
      {"CUST.DATA", false},
      {"CU.ST.DAT", false},
      {".DAT", false},
      {"CU ST.DAT", false},
      {" CUST.DAT", false},
      {"CUST*.DAT", false},
      {"CUST?.DAT", false},
      {"CU+ST.DAT", false},
      {"CU\"ST", false},
      {"DATA\\", false},
      {"DATA\\\\CUST.DAT", false},
      {"..", false},
      {"DATA\\..", false},
      {".", false},
      {"1:CUST.DAT", false},
      {"CUST\xE9.DAT", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(path_is_valid(host_file_system(), c.path), c.valid);
  }
}

TEST(PathCheck, TakesTheHostsOwnNamesAsTheyStand) {
  test::TempDir dir;
  // Both directory names break the DOS rules, by length and by a blank or a long extension. Paths
  // through them can therefore pass only because the directories exist on the host.
  std::filesystem::create_directories(dir.file("Long Directory-Name/sub.folder"));
  test::write_text(dir.file("Long Directory-Name/sub.folder/customer-list.dat"), "x");
  const std::string base = dir.path() + "/Long Directory-Name/sub.folder/";
  EXPECT_TRUE(
      path_is_valid(host_file_system(), base + "CUST.DAT"));  // new DOS name in a host directory
  EXPECT_TRUE(
      path_is_valid(host_file_system(), base + "customer-list.dat"));  // an existing host file
  EXPECT_FALSE(path_is_valid(host_file_system(),
                             base + "new-long-name.dat"));  // a new name must be a DOS name
  EXPECT_FALSE(path_is_valid(host_file_system(), dir.path() + "/No Such-Directory/CUST.DAT"));
}

TEST(ReplaceExtension, ChangesOnlyTheLastComponentsExtension) {
  struct Case {
    const char* name;
    const char* ext;
    const char* result;
  };
  // The search for a dot stays within the last component, so DATA.V1 is left alone. A name that
  // begins with its only dot is all extension and is replaced whole. A final .~TX is taken off
  // first and the extension then replaced: OUT.$$$.~TX becomes OUT.$$$ and then OUT.BLD.
  const Case cases[] = {
      {"CUST.DAT", ".LOG", "CUST.LOG"},
      {"CUST", ".MEM", "CUST.MEM"},
      {"CUST.", ".K01", "CUST.K01"},
      {"..\\DATA.V1\\CUST", ".LOG", "..\\DATA.V1\\CUST.LOG"},
      {"C:DIR/CUST.DAT", ".K0A", "C:DIR/CUST.K0A"},
      {"C:X.DAT", ".LOG", "C:X.LOG"},
      // Host names: the last dot.
      {"2024.report.v2.dat", ".TMP", "2024.report.v2.TMP"},
      {"/data/Client List.dat", ".K01", "/data/Client List.K01"},
      {".hidden", ".TMP", ".TMP"},
      // A temporary stands for the file it becomes.
      {"CUST.DAT.~TX", ".K01", "CUST.K01"},
      {"2024.report.v2.dat.~TX", ".MEM", "2024.report.v2.MEM"},
      {"OUT.$$$.~TX", ".BLD", "OUT.BLD"},
      {"NOEXT.~TX", ".K01", "NOEXT.K01"},
      {"DIR.~X/CUST", ".LOG", "DIR.~X/CUST.LOG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(replace_extension(c.name, c.ext), c.result);
  }
}

TEST_F(DataFileTest, ReopeningWithoutACloseLosesNothing) {
  TolvaneFile f = rich_file(0, 97);
  DataFile file(clock_);
  ASSERT_EQ(open_fixture(file, f), status_ok);
  // Opens again through an object that still holds the first open's handle and lists. The single
  // close at the end covers the second open, so TearDown's pool check passes only if the second
  // open released what the first had taken.
  ASSERT_EQ(open_fixture(file, f), status_ok);
  close_data_file(file, CloseKeys::close);
}

}  // namespace
}  // namespace tolx
