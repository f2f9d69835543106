// Version 1 data files, laid out byte by byte by the test builder, upgraded through the
// binary in batch mode: the new file in the current format, its key files
// walked and checked by the key-file reader, the duplicates report, and the
// upgrade under the input's own name, which replaces the input only when the
// whole upgrade succeeded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "datafile/key_reader.h"
#include "e2e/e2e_support.h"
#include "support/key_file_check.h"
#include "support/tolvane_builder.h"

namespace tolx {
namespace {

using e2e::command_text;
using test::checked_key_records;
using test::run_tolx;
using test::TempDir;
using test::Version1File;
using test::Version1Record;

// Orders: 0 LONG NUMBER, 4 STRING(16) CUSTOMER, 20 SHORT QTY; record 13 is
// deleted, record 9 has number 0 and record 19 the number of record 7; the
// customer of record 5 is blank.
const std::vector<std::string> kCustomers = {"Berg", "alma", "Zeta", "Berg", "",
                                             "Moss", "Able", "zed",  "Kahn", "Lund"};

std::int32_t order_number(int n) {
  if (n == 9) return 0;
  if (n == 19) return order_number(7);
  return n * 7919 % 1000 - 500;
}
std::string customer(int n) { return n == 5 ? "" : kCustomers[static_cast<std::size_t>(n) % 10]; }

Version1File orders(int records = 26) {
  Version1File f;
  f.record_length = 1 + 22;
  f.record_label = "ORD:ORDERS";
  f.file_prefix = "ORD";
  f.fields = {{1, "ORD:NUMBER", 0, 4}, {3, "ORD:CUSTOMER", 4, 16}, {6, "ORD:QTY", 20, 2}};
  // KEY without DUP and blank keys left out; KEY with DUP, blank keys in.
  f.keys = {{"ORD:BYNUMBER", 0x00, 0, {{1, 1, 0, 4}}},
            {"ORD:BYCUSTOMER", 0xA0, 0, {{3, 2, 4, 16}}}};
  for (int n = 1; n <= records; ++n) {
    Version1Record r{static_cast<std::uint8_t>(n == 13 ? 0x10 : 0x00), {}};
    test::put_long(r.data, 0, order_number(n));
    test::put_string(r.data, 4, 16, customer(n));
    test::put_short(r.data, 20, static_cast<std::int16_t>(n * 3 - 40));
    f.records.push_back(r);
  }
  f.deleted_count = records >= 13 ? 1 : 0;
  return f;
}

TEST(Upgrade, Version1FileBecomesACurrentFileWithCheckedKeyFiles) {
  TempDir dir;
  test::write_bytes(dir.file("OLD.DAT"), test::build_version1(orders()));
  const std::vector<std::uint8_t> before = test::read_bytes(dir.file("OLD.DAT"));
  // No output type is needed: a version 1 input can only be upgraded.
  const std::vector<std::string> args = {"T=TOLVANE", "I=OLD.DAT", "F=NEW.DAT"};
  SCOPED_TRACE(command_text(args));
  const test::RunResult r = run_tolx(args, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "tolx: OLD.DAT: Version 1 file format\n");
  EXPECT_EQ(test::read_bytes(dir.file("OLD.DAT")), before);
  EXPECT_FALSE(test::exists(dir.file("NEW.TMP")));

  const e2e::ReadTolvane t = e2e::read_tolvane(dir.file("NEW.DAT"));
  ASSERT_EQ(t.problem, "");
  EXPECT_EQ(t.flags, 0);
  EXPECT_EQ(t.record_length, 27);
  EXPECT_EQ(t.record_count, 26u);
  EXPECT_EQ(t.deleted_count, 1u);
  EXPECT_EQ(t.first_active, 1u);
  EXPECT_EQ(t.last_active, 26u);
  EXPECT_EQ(std::string(t.header.begin() + 37, t.header.begin() + 49), "ORD:ORDERS  ");
  EXPECT_EQ(std::string(t.header.begin() + 49, t.header.begin() + 61), std::string(12, ' '));
  EXPECT_EQ(std::string(t.header.begin() + 61, t.header.begin() + 67), "ORD   ");
  ASSERT_EQ(t.fields.size(), 3u);
  EXPECT_EQ(t.fields[1].label, "ORD:CUSTOMER");
  EXPECT_EQ(t.fields[1].offset, 4u);
  EXPECT_EQ(t.fields[1].length, 16u);
  ASSERT_EQ(t.keys.size(), 2u);
  EXPECT_EQ(t.keys[0].flags, 0x00);
  EXPECT_EQ(t.keys[0].parts, std::vector<std::string>{"1/1/0/4"});
  EXPECT_EQ(t.keys[1].label, "ORD:BYCUSTOMER");
  EXPECT_EQ(t.keys[1].flags, 0x50);
  EXPECT_EQ(t.keys[1].parts, std::vector<std::string>{"3/2/4/16"});
  for (int n = 1; n <= 26; ++n) {
    const e2e::ReadRecord& rec = t.records[static_cast<std::size_t>(n - 1)];
    SCOPED_TRACE("record " + std::to_string(n));
    EXPECT_EQ(rec.status, n == 13 ? 0x12 : 0x02);
    EXPECT_EQ(rec.long_at(0), order_number(n));
    EXPECT_EQ(rec.text_at(4, 16), customer(n));
    EXPECT_EQ(rec.data[20] | rec.data[21] << 8, static_cast<std::uint16_t>(n * 3 - 40));
  }

  // Key 1: numbers in signed order, the zero number left out.
  std::vector<int> by_number, by_customer;
  for (int n = 1; n <= 26; ++n) {
    if (n == 13) continue;
    by_customer.push_back(n);
    if (order_number(n) != 0) by_number.push_back(n);
  }
  std::stable_sort(by_number.begin(), by_number.end(),
                   [](int a, int b) { return order_number(a) < order_number(b); });
  std::stable_sort(by_customer.begin(), by_customer.end(), [](int a, int b) {
    std::string x = customer(a), y = customer(b);
    x.resize(16, ' ');
    y.resize(16, ' ');
    return x < y;
  });
  struct KeyCase {
    const char* file;
    std::vector<int> order;
    unsigned entry_size, per_page, levels, pages;
  };
  // 25 entries of 20 bytes, 24 to a page: two leaves and a root above them.
  for (const KeyCase& k : {KeyCase{"NEW.K01", by_number, 8, 62, 1, 1},
                           KeyCase{"NEW.K02", by_customer, 20, 24, 2, 3}}) {
    SCOPED_TRACE(k.file);
    KeyFileHeader header;
    const std::vector<std::uint32_t> records = checked_key_records(dir.file(k.file), &header);
    EXPECT_EQ(std::vector<int>(records.begin(), records.end()), k.order);
    EXPECT_EQ(header.entries, k.order.size());
    EXPECT_EQ(header.entry_size, k.entry_size);
    EXPECT_EQ(header.per_page, k.per_page);
    EXPECT_EQ(header.levels, k.levels);
    EXPECT_EQ(header.page_count, k.pages);
  }
  EXPECT_FALSE(test::exists(dir.file("NEW.K03")));
  EXPECT_FALSE(test::exists(dir.file("NEW.KTP")));
  // Key 1 does not allow duplicates: records 7 and 19 share a number.
  EXPECT_EQ(test::read_text(dir.file("NEW.BLD")),
            "The Following record numbers are duplicates for:\r\n" +
                e2e::dos_name(dir.path(), "NEW.K01") +
                "\r\n\r\nRECORD NUMBER: 7\r\nRECORD NUMBER: 19\r\n");
}

// The upgrade under the input's own name goes to a .T00 file first, which
// replaces the input only when the upgrade and its key builds succeeded.
// The orders with a checksum one off.
Version1File bad_checksum() {
  Version1File f = orders();
  const std::vector<std::uint8_t> whole = test::build_version1(orders());
  f.checksum = static_cast<std::uint16_t>((whole[2] | whole[3] << 8) + 1);
  return f;
}

// A key of 500 bytes: no entry fits a key page.
Version1File unbuildable_key() {
  Version1File f = orders();
  f.record_length = 1 + 500;
  f.fields = {{3, "ORD:A", 0, 250}, {3, "ORD:B", 250, 250}};
  f.keys = {{"ORD:BYAB", 0x80, 0, {{3, 1, 0, 250}, {3, 2, 250, 250}}}};
  return f;
}

TEST(Upgrade, InPlaceReplacesTheInputOnlyOnSuccess) {
  std::vector<std::uint8_t> short_file = test::build_version1(orders());
  short_file.resize(short_file.size() - 23 * 20 - 5);  // 5 whole records and a part

  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    int exit_code;
    std::string err;
    std::uint32_t records;  // of the upgraded file; 0: the input stays
  };
  const std::vector<Case> cases = {
      {"whole file", test::build_version1(orders()), 0, "", 26},
      {"short file: the records read so far", short_file, 0,
       "tolx: ORDERS.DAT: 21 records missing from the short version 1 file (first: record 6)\n",
       5},
      {"checksum wrong", test::build_version1(bad_checksum()), 5,
       "tolx: ORDERS.DAT: Unable to read Tolvane file\n", 0},
      {"key file cannot be built", test::build_version1(unbuildable_key()), 5,
       "tolx: ORDERS.DAT: Unable build key file: key 1 is too long for a key page\n", 0},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::vector<std::string> args = {"T=TOLVANE", "I=ORDERS.DAT", "F=orders.dat"};
    SCOPED_TRACE(std::string(c.what) + ": " + command_text(args));
    for (const char* name : {"ORDERS.DAT", "ORDERS.T00", "ORDERS.K01", "ORDERS.K02", "ORDERS.BLD"})
      std::remove(dir.file(name).c_str());
    test::write_bytes(dir.file("ORDERS.DAT"), c.bytes);
    const test::RunResult r = run_tolx(args, dir.path());
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(
        r.err,
        "tolx: ORDERS.DAT: Version 1 file format\nExisting data file will be replaced\n" + c.err);
    if (c.records == 0) {
      EXPECT_EQ(test::read_bytes(dir.file("ORDERS.DAT")), c.bytes);
      continue;
    }
    EXPECT_FALSE(test::exists(dir.file("ORDERS.T00")));
    const e2e::ReadTolvane t = e2e::read_tolvane(dir.file("ORDERS.DAT"));
    ASSERT_EQ(t.problem, "");
    EXPECT_EQ(t.record_count, c.records);
    KeyFileHeader header;
    EXPECT_EQ(checked_key_records(dir.file("ORDERS.K02"), &header).size(),
              c.records - (c.records >= 13 ? 1 : 0));
  }
}

// An upgrade to another name over an existing data file: that file stays as
// it was until the upgrade is whole, and nothing is left beside it.
TEST(Upgrade, ToAnotherNameReplacesTheOutputOnlyOnSuccess) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {"checksum wrong", test::build_version1(bad_checksum()), 5},
      {"key file cannot be built", test::build_version1(unbuildable_key()), 5},
      {"whole file", test::build_version1(orders()), 0},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_bytes(dir.file("ORDERS.DAT"), c.bytes);
    test::write_text(dir.file("NEW.DAT"), "the data file that was here");
    const test::RunResult r =
        run_tolx({"T=TOLVANE", "I=ORDERS.DAT", "F=NEW.DAT", "/V"}, dir.path());
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_FALSE(test::exists(dir.file("NEW.T00")));
    EXPECT_EQ(test::temporaries_in(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(test::read_bytes(dir.file("ORDERS.DAT")), c.bytes);
    if (c.exit_code != 0) {
      EXPECT_EQ(test::read_text(dir.file("NEW.DAT")), "the data file that was here");
      continue;
    }
    const e2e::ReadTolvane t = e2e::read_tolvane(dir.file("NEW.DAT"));
    ASSERT_EQ(t.problem, "");
    EXPECT_EQ(t.record_count, 26u);
    EXPECT_EQ(checked_key_records(dir.file("NEW.K02")).size(), 25u);
  }
}

// A version 1 file of a bare 62-byte header upgrades to a header-only file; a
// file whose records are all deleted gets key files of the header page and
// one empty page, key 11 in the file ending .K0B.
TEST(Upgrade, HeaderOnlyAndAllDeletedFiles) {
  Version1File bare;
  Version1File all_deleted = orders(3);
  for (Version1Record& r : all_deleted.records) r.status = 0x10;
  all_deleted.deleted_count = 3;
  all_deleted.keys.clear();
  for (int k = 1; k <= 11; ++k)
    all_deleted.keys.push_back({"ORD:KEY" + std::to_string(k), 0x00, 0, {{6, 3, 20, 2}}});
  struct Case {
    const char* what;
    Version1File file;
    std::uint32_t records;
    unsigned keys;
  };
  TempDir dir;
  for (const Case& c : {Case{"bare header", bare, 0, 0}, Case{"all deleted", all_deleted, 3, 11}}) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint8_t> bytes = test::build_version1(c.file);
    test::write_bytes(dir.file("V1.DAT"), bytes);
    std::remove(dir.file("V2.DAT").c_str());
    const test::RunResult r = run_tolx({"T=TOLVANE", "I=V1.DAT", "F=V2.DAT", "/V"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const e2e::ReadTolvane t = e2e::read_tolvane(dir.file("V2.DAT"));
    ASSERT_EQ(t.problem, "");
    EXPECT_EQ(t.record_count, c.records);
    EXPECT_EQ(t.deleted_count, c.records);
    EXPECT_EQ(t.first_active, 0u);
    EXPECT_EQ(t.last_active, 0u);
    EXPECT_EQ(t.keys.size(), c.keys);
    for (unsigned k = 1; k <= c.keys; ++k) {
      const std::string name = std::string("V2.K0") + "0123456789AB"[k];
      SCOPED_TRACE(name);
      const std::vector<std::uint8_t> key = test::read_bytes(dir.file(name));
      ASSERT_EQ(key.size(), 1024u);
      EXPECT_EQ(std::vector<std::uint8_t>(key.begin() + 512, key.end()),
                std::vector<std::uint8_t>(512, 0));
      KeyFileHeader header;
      EXPECT_TRUE(checked_key_records(dir.file(name), &header).empty());
      EXPECT_EQ(header.entries, 0u);
      EXPECT_EQ(header.page_count, 1u);
      EXPECT_EQ(header.levels, 1u);
    }
    EXPECT_FALSE(test::exists(dir.file("V2.K0C")));
  }
}

// With a small pool the key sort spills sorted runs to the .KTP file and
// merges them (in a 40K pool the sort buffer holds fewer than the 3000
// entries); the key files must come out the same as from a sort in memory.
TEST(Upgrade, KeyFilesAreTheSameWhenTheSortSpillsToRuns) {
  Version1File big = orders(0);
  for (int n = 1; n <= 3000; ++n) {
    Version1Record r{0x00, {}};
    test::put_long(r.data, 0, n * 7919 % 100003 - 50000);
    test::put_string(r.data, 4, 16, "name" + std::to_string(n * 31 % 977));
    test::put_short(r.data, 20, 1);
    big.records.push_back(r);
  }
  TempDir dir;
  test::write_bytes(dir.file("BIG.DAT"), test::build_version1(big));
  std::vector<std::vector<std::uint8_t>> first;
  for (const char* pool : {"TOLX_POOL_SIZE=64M", "TOLX_POOL_SIZE=40K"}) {
    SCOPED_TRACE(pool);
    const test::RunResult r =
        run_tolx({"T=TOLVANE", "I=BIG.DAT", "F=NEW.DAT", "/V"}, dir.path(), {pool});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(test::exists(dir.file("NEW.KTP")));
    std::vector<std::vector<std::uint8_t>> keys;
    for (const char* name : {"NEW.K01", "NEW.K02"}) {
      KeyFileHeader header;
      EXPECT_EQ(checked_key_records(dir.file(name), &header).size(), 3000u) << name;
      keys.push_back(test::read_bytes(dir.file(name)));
    }
    if (first.empty()) {
      first = keys;
    } else {
      EXPECT_TRUE(keys == first);
    }
  }
}

// The keys are built side by side on as many threads as TOLX_THREADS gives
// (whole, or dealt into buckets when the pool is small); the key files and
// the duplicates report must be byte for byte those of the build on one
// thread.
TEST(Upgrade, KeyFilesAreTheSameForEveryThreadCount) {
  Version1File big = orders(0);
  big.keys.push_back({"ORD:BYQTY", 0x20, 0, {{6, 3, 20, 2}, {3, 2, 4, 16}}});
  const int records = 270000;  // enough for the keys to be dealt into buckets
  for (int n = 1; n <= records; ++n) {
    Version1Record r{static_cast<std::uint8_t>(n % 97 == 0 ? 0x10 : 0x00), {}};
    // Numbers repeat, so that there is a report.
    test::put_long(r.data, 0, static_cast<std::int32_t>(std::int64_t{n} * 7919 % 100003 - 50000));
    test::put_string(r.data, 4, 16, "name" + std::to_string(n * 31 % 9973));
    test::put_short(r.data, 20, static_cast<std::int16_t>(n % 300));
    big.records.push_back(r);
  }
  big.deleted_count = records / 97;
  TempDir dir;
  test::write_bytes(dir.file("BIG.DAT"), test::build_version1(big));
  const char* const outputs[] = {"NEW.K01", "NEW.K02", "NEW.K03", "NEW.BLD"};
  std::vector<std::vector<std::uint8_t>> first;
  // One thread; keys dealt into buckets, by one task each and by four (the
  // other ways of building side by side are compared in the datafile tests).
  const std::vector<std::vector<std::string>> settings = {
      {"TOLX_THREADS=1"},
      {"TOLX_THREADS=4", "TOLX_POOL_SIZE=4M"},
      {"TOLX_THREADS=12", "TOLX_POOL_SIZE=8M"},
  };
  for (const std::vector<std::string>& env : settings) {
    SCOPED_TRACE(env.size() > 1 ? env[0] + " " + env[1] : env[0]);
    // Each run writes a new file (the name shown in the report is the one
    // the output was given as, which differs for a file being replaced).
    for (const char* name : outputs) std::remove(dir.file(name).c_str());
    std::remove(dir.file("NEW.DAT").c_str());
    const test::RunResult r =
        run_tolx({"T=TOLVANE", "I=BIG.DAT", "F=NEW.DAT", "/V"}, dir.path(), env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(test::exists(dir.file("NEW.KTP")));
    std::vector<std::vector<std::uint8_t>> files;
    for (const char* name : outputs) files.push_back(test::read_bytes(dir.file(name)));
    if (first.empty()) {
      first = files;
      for (const char* name : {"NEW.K01", "NEW.K02", "NEW.K03"})
        EXPECT_FALSE(checked_key_records(dir.file(name)).empty()) << name;
      EXPECT_FALSE(first[3].empty());
    } else {
      for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_TRUE(files[i] == first[i]) << outputs[i];
    }
  }
}

}  // namespace
}  // namespace tolx
