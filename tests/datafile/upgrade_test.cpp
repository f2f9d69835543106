// The version 1 upgrade on version 1 files laid out byte by byte: the
// converted data file must equal the one the independent fixture writer lays
// out, its key files must pass the reader's check, and bad input, write
// failures and key-build failures give their result codes.
#include "datafile/upgrade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "datafile/data_file.h"
#include "datafile/keys.h"
#include "platform/file_system.h"
#include "runtime/bytes.h"
#include "runtime/pool.h"
#include "support/faulty_file_system.h"
#include "support/key_file_check.h"
#include "support/pool_watch.h"
#include "support/recording_progress.h"
#include "support/test_support.h"
#include "support/tolvane_builder.h"

namespace tolx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Version 1 files, laid out byte by byte by the fixture writer.
using V1Part = test::Version1Part;
using V1Key = test::Version1Key;
using V1Field = test::Version1Field;
using V1Record = test::Version1Record;
using V1File = test::Version1File;
using test::build_version1;

// A version 1 file with every kind of descriptor: NUMBER LONG at 0, NAME
// STRING(10) at 4, PHONE picture field at 14, MONTHS LONG array at 20.
V1File sample_v1() {
  V1File f;
  f.record_length = 1 + 28;
  f.record_label = "CUS:RECORD";
  f.file_prefix = "CUS";
  f.record_prefix = "CU";
  f.fields = {{1, "CUS:NUMBER", 0, 4},
              {3, "CUS:NAME", 4, 10},
              {4, "CUS:PHONE", 14, 6, 0, 1},
              {1, "CUS:MONTHS", 20, 8, 1, 0}};
  f.keys = {{"CUS:BYNAME", 0x20, 0x11, {{3, 2, 4, 10}}},
            {"CUS:BYNUMBER", 0x80, 0x22, {{1, 1, 0, 4}}},
            {"CUS:BOTH", 0xA0, 0x33, {{3, 2, 4, 10}, {1, 1, 0, 4}}}};
  f.pictures = {"###-###"};
  Bytes array(10, 0);
  store_le16(&array[0], 1);
  store_le16(&array[2], 1);
  store_le16(&array[4], 5);  // carried
  store_le16(&array[6], 2);
  store_le16(&array[8], 9);  // carried
  f.arrays = {array};
  auto record = [](std::uint8_t status, std::int32_t number, const std::string& name) {
    V1Record r;
    r.status = status;
    test::put_long(r.data, 0, number);
    test::put_string(r.data, 4, 10, name);
    test::put_string(r.data, 14, 6, "555123");
    test::put_long(r.data, 20, number * 2);
    test::put_long(r.data, 24, number * 3);
    return r;
  };
  f.records = {record(0x00, 30, "Carol"), record(0x13, 10, "Gone"), record(0x05, 20, ""),
               record(0x01, 10, "Alice"), record(0x10, 40, "Dave")};
  f.deleted_count = 2;
  return f;
}

// What the upgrade must write for a version 1 file, laid out by the
// independent fixture writer.
test::TolvaneFile expected_current(const V1File& v) {
  test::TolvaneFile f;
  f.record_length = static_cast<std::uint16_t>(v.record_length + 4);
  f.record_label = v.record_label;
  f.memo_label = "";
  f.file_prefix = v.file_prefix;
  f.record_prefix = v.record_prefix;
  f.update_date = 4;  // the fixed clock: 1 January 1801, midnight
  f.update_time = 1;
  for (const V1Field& fd : v.fields)
    f.fields.push_back(
        {fd.type, fd.label, fd.offset, fd.length, 0, 0, fd.array_number, fd.picture_number});
  for (const V1Key& k : v.keys) {
    test::TolvaneKey key;
    key.label = k.label;
    key.flags =
        static_cast<std::uint8_t>(((k.flags & 0x20) ? 0x10 : 0) | ((k.flags & 0x80) ? 0x40 : 0));
    key.carried = k.carried;
    for (const V1Part& p : k.parts) key.parts.push_back({p.type, p.field, p.offset, p.length});
    f.keys.push_back(key);
  }
  for (const std::string& p : v.pictures) f.pictures.push_back({p, std::nullopt});
  for (const Bytes& a : v.arrays) {
    test::TolvaneArray array;
    array.own_dimensions = load_le16(&a[0]);
    array.carried = load_le16(&a[4]);
    for (std::size_t i = 6; i + 4 <= a.size(); i += 4) {
      array.sizes.push_back(load_le16(&a[i]));
      array.size_carried.push_back(load_le16(&a[i + 2]));
    }
    f.arrays.push_back(array);
  }
  for (const V1Record& r : v.records) {
    test::TolvaneRecord rec;
    rec.status = (r.status & 0x10) ? 0x12 : 0x02;
    rec.data = r.data;
    rec.data.resize(v.record_length - 1u, 0);
    f.records.push_back(rec);
  }
  return f;
}

class UpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override { pool_.restart(); }
  void TearDown() override {
    EXPECT_EQ(file_.handle, kNoHandle);
    EXPECT_FALSE(file_.lists_ready);
    pool_.expect_all_returned();
  }
  void use_pool(std::uint32_t size) { pool_.use_pool(size); }
  // The upgrade with the key files under their own names beside the output,
  // on as many threads as the setting gives.
  ConvertResult upgrade(std::string_view input, std::string_view output,
                        Progress& progress = no_progress()) {
    return upgrade_version1(file_, input, output, progress, processor_count());
  }
  std::string path(const std::string& name) const { return dir_.file(name); }
  bool exists(const std::string& name) const { return test::exists(path(name)); }
  Bytes bytes(const std::string& name) const { return test::read_bytes(path(name)); }
  void write(const std::string& name, const Bytes& b) const { test::write_bytes(path(name), b); }

  test::TempDir dir_;
  test::ChangeDir cd_{dir_.path()};
  FixedClockFileSystem clock_{host_file_system(), LocalDateTime{1801, 1, 1}};
  test::PoolWatch pool_;
  // The data file the upgrades write into, through clock_ or the faulty file
  // system a test binds it to.
  DataFile file_{clock_};
};

using test::checked_key_records;

TEST_F(UpgradeTest, ConvertsEveryDescriptorAndRecordAndBuildsTheKeys) {
  const V1File v = sample_v1();
  const Bytes input = build_version1(v);
  write("OLD.DAT", input);
  test::RecordingProgress progress;
  ASSERT_EQ(upgrade("OLD.DAT", "NEW.DAT", progress), ConvertResult::ok);
  EXPECT_TRUE(progress.cuts.empty()) << "nothing is cut";

  EXPECT_EQ(bytes("NEW.DAT"), test::build_tolvane(expected_current(v)));
  EXPECT_EQ(bytes("OLD.DAT"), input);
  // BYNAME (DUP, OPT): the blank name of record 3 and the deleted records are
  // left out. BYNUMBER (blank keys included): record 3 too. BOTH likewise.
  EXPECT_EQ(checked_key_records(path("NEW.K01")), (std::vector<std::uint32_t>{4, 1}));
  EXPECT_EQ(checked_key_records(path("NEW.K02")), (std::vector<std::uint32_t>{4, 3, 1}));
  EXPECT_EQ(checked_key_records(path("NEW.K03")), (std::vector<std::uint32_t>{3, 4, 1}));
  EXPECT_FALSE(exists("NEW.BLD"));

  // The result opens as a current file with its key files.
  DataFile& file = file_;
  file.name = "NEW.DAT";
  EXPECT_EQ(open_data_file(file, OpenKeys::open), status_ok);
  EXPECT_EQ(file.header.record_count, 5u);
  EXPECT_EQ(file.header.deleted_count, 2u);
  EXPECT_EQ(file.header.first_active, 1u);
  EXPECT_EQ(file.header.last_active, 4u);
  EXPECT_EQ(close_data_file(file, CloseKeys::close), 0);
}

TEST_F(UpgradeTest, ZeroRecordsGiveHeaderAndDescriptorsOnly) {
  V1File v = sample_v1();
  v.records.clear();
  v.deleted_count = 0;
  write("OLD.DAT", build_version1(v));
  ASSERT_EQ(upgrade("OLD.DAT", "NEW.DAT"), ConvertResult::ok);
  const Bytes out = bytes("NEW.DAT");
  EXPECT_EQ(out, test::build_tolvane(expected_current(v)));
  EXPECT_EQ(out.size(), test::tolvane_data_offset(expected_current(v)));
  EXPECT_EQ(load_le32(&out[25]), 0u);  // last_active
  EXPECT_EQ(load_le32(&out[29]), 0u);  // first_active
  for (const char* k : {"NEW.K01", "NEW.K02", "NEW.K03"}) {
    SCOPED_TRACE(k);
    EXPECT_EQ(bytes(k).size(), 1024u);
    EXPECT_TRUE(checked_key_records(path(k)).empty());
  }
}

TEST_F(UpgradeTest, DeletedRecordsBecome0x12AndAreCounted) {
  V1File v = sample_v1();
  v.deleted_count = 0;  // the header's count is not trusted
  write("OLD.DAT", build_version1(v));
  ASSERT_EQ(upgrade("OLD.DAT", "NEW.DAT"), ConvertResult::ok);
  const Bytes out = bytes("NEW.DAT");
  const std::uint32_t start = load_le32(&out[21]);
  const std::uint16_t length = load_le16(&out[19]);
  std::vector<std::uint8_t> statuses;
  for (std::size_t at = start; at < out.size(); at += length) statuses.push_back(out[at]);
  EXPECT_EQ(statuses, (Bytes{0x02, 0x12, 0x02, 0x02, 0x12}));
  EXPECT_EQ(load_le32(&out[9]), 2u);
}

TEST_F(UpgradeTest, AShortFileEndsTheCopyWithTheRecordsReadAndReportsTheCut) {
  V1File v = sample_v1();
  Bytes input = build_version1(v);
  input.resize(input.size() - 2 * 29 - 10);  // records 3 to 5 incomplete
  write("OLD.DAT", input);
  test::RecordingProgress progress;
  ASSERT_EQ(upgrade("OLD.DAT", "NEW.DAT", progress), ConvertResult::ok);
  // One cut per record missing, named by the first of them.
  EXPECT_EQ(progress.tallies(),
            (std::vector<test::CutTally>{{CutKind::version1_short, 3, "record 3"}}));
  V1File kept = v;
  kept.records.resize(2);
  EXPECT_EQ(bytes("NEW.DAT"), test::build_tolvane(expected_current(kept)));
  EXPECT_EQ(checked_key_records(path("NEW.K01")), (std::vector<std::uint32_t>{1}));
}

TEST_F(UpgradeTest, ASmallFileWithTheVersion1SignatureOpensAs11AndUpgrades) {
  V1File v;
  v.record_length = 5;
  const Bytes input = build_version1(v);
  ASSERT_EQ(input.size(), 62u);
  write("OLD.DAT", input);
  DataFile& file = file_;
  file.name = "OLD.DAT";
  EXPECT_EQ(open_data_file(file, OpenKeys::skip), status_version1);
  ASSERT_EQ(upgrade("OLD.DAT", "NEW.DAT"), ConvertResult::ok);
  EXPECT_EQ(bytes("NEW.DAT"), test::build_tolvane(expected_current(v)));
}

TEST_F(UpgradeTest, BadInputGivesAReadError) {
  struct Case {
    const char* name;
    std::function<void(V1File&)> change;
    std::size_t cut = 0;  // bytes removed from the end
  };
  const Case cases[] = {
      {"checksum off by one",
       [](V1File& f) {
         const std::uint16_t right = load_le16(&build_version1(f)[2]);
         f.checksum = static_cast<std::uint16_t>(right + 1);
       }},
      {"signature T1", [](V1File& f) { f.version = '1'; }},
      {"signature T3", [](V1File& f) { f.version = '3'; }},
      {"more fields than the file holds", [](V1File& f) { f.field_count = 40; }},
      {"more pictures than the file holds",
       [](V1File& f) {
         f.records.clear();
         f.arrays.clear();
         f.picture_count = 2;
       }},
      {"more arrays than the file holds",
       [](V1File& f) {
         f.records.clear();
         f.array_count = 2;
       }},
      {"descriptors cut in a key part", [](V1File& f) { f.records.clear(); }, 10 + 9 + 3},
      {"picture longer than the file",
       [](V1File& f) {
         f.records.clear();
         f.arrays.clear();
         f.pictures = {std::string(3, 'x')};
       },
       1},
      {"record length 0",
       [](V1File& f) {
         f.record_length = 0;
         f.fields.clear();
         f.keys.clear();
         f.records.clear();
       }},
      {"record length too long for the new format",
       [](V1File& f) {
         f.record_length = 65532;
         f.records.clear();
       }},
      {"field outside the record", [](V1File& f) { f.fields[3].length = 9; }},
      {"key part outside the record", [](V1File& f) { f.keys[1].parts[0].offset = 26; }},
      // What the current format's reader refuses is refused here too, so
      // that no upgrade writes a data file that cannot be opened.
      {"picture number beyond the pictures", [](V1File& f) { f.fields[2].picture_number = 2; }},
      {"array number beyond the arrays", [](V1File& f) { f.fields[3].array_number = 2; }},
      {"key part naming no field", [](V1File& f) { f.keys[0].parts[0].field = 0; }},
      {"key part naming a field past the last", [](V1File& f) { f.keys[0].parts[0].field = 5; }},
      {"array with more own dimensions than entries",
       [](V1File& f) { store_le16(&f.arrays[0][0], 2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    V1File v = sample_v1();
    c.change(v);
    Bytes input = build_version1(v);
    input.resize(input.size() - c.cut);
    write("OLD.DAT", input);
    EXPECT_EQ(upgrade("OLD.DAT", "NEW.DAT"), ConvertResult::read_error);
    EXPECT_EQ(bytes("OLD.DAT"), input);
    EXPECT_TRUE(exists("NEW.DAT"));  // left on disk
    EXPECT_EQ(file_.handle, kNoHandle);
  }
  // Files shorter than the header, and no file at all.
  for (std::size_t size : {0u, 1u, 2u, 61u}) {
    SCOPED_TRACE(size);
    Bytes input = build_version1(sample_v1());
    input.resize(size);
    write("OLD.DAT", input);
    EXPECT_EQ(upgrade("OLD.DAT", "NEW.DAT"), ConvertResult::read_error);
  }
  EXPECT_EQ(upgrade("NONE.DAT", "NEW.DAT"), ConvertResult::read_error);
}

TEST_F(UpgradeTest, TheOutputNeverReplacesTheInput) {
  const Bytes input = build_version1(sample_v1());
  write("OLD.DAT", input);
  EXPECT_EQ(upgrade("OLD.DAT", "old.dat"), ConvertResult::write_error);
  EXPECT_EQ(bytes("OLD.DAT"), input);
}

TEST_F(UpgradeTest, WriteFailuresGiveAWriteErrorAndCloseEverything) {
  const Bytes input = build_version1(sample_v1());
  write("OLD.DAT", input);
  int failures = 0;
  for (const FsOp op : {FsOp::create, FsOp::write, FsOp::seek, FsOp::close}) {
    for (int countdown = 1;; ++countdown) {
      SCOPED_TRACE(countdown);
      FaultyFileSystem faulty(clock_);
      file_.bind(faulty);
      faulty.arm(op, countdown, fs_disk_full, false, "NEW.DAT");
      const ConvertResult result = upgrade("OLD.DAT", "NEW.DAT");
      const bool hit = faulty.total_hits() > 0;
      EXPECT_EQ(faulty.open_handles(), 0);
      file_.bind(clock_);
      if (!hit) {
        EXPECT_EQ(result, ConvertResult::ok);
        break;
      }
      ++failures;
      // A data file that cannot be positioned while its keys are built, or
      // one of whose handles for reading cannot be closed (the keys are
      // built side by side, each reading through a handle of its own),
      // fails the key build.
      if ((op == FsOp::seek || op == FsOp::close) && result == ConvertResult::key_error) continue;
      EXPECT_EQ(result, ConvertResult::write_error);
      EXPECT_EQ(file_.handle, kNoHandle);
      EXPECT_EQ(bytes("OLD.DAT"), input);
      ASSERT_LT(countdown, 200);
    }
  }
  EXPECT_GT(failures, 3);
}

TEST_F(UpgradeTest, AFullDiskWhileWritingAKeyFileGivesAKeyErrorAndNoRunFile) {
  // A pool just large enough for the build makes the keys go through runs.
  V1File v = sample_v1();
  v.records.clear();
  for (int i = 0; i < 4000; ++i) {
    V1Record r;
    r.status = 0;
    test::put_long(r.data, 0, (i * 7919) % 3001);
    test::put_string(r.data, 4, 10, "N" + std::to_string((i * 31) % 997));
    v.records.push_back(r);
  }
  write("OLD.DAT", build_version1(v));
  for (const char* filter : {".K01", ".K03", ".KTP", ".BLD"}) {
    SCOPED_TRACE(filter);
    use_pool(kKeyBuildMinFree + 3000);
    FaultyFileSystem faulty(clock_);
    file_.bind(faulty);
    faulty.partial_writes = true;
    faulty.arm(FsOp::write, 1, fs_disk_full, true, filter);
    EXPECT_EQ(upgrade("OLD.DAT", "NEW.DAT"), ConvertResult::key_error);
    EXPECT_GT(faulty.total_hits(), 0);
    EXPECT_EQ(faulty.open_handles(), 0);
    file_.bind(clock_);
    EXPECT_FALSE(exists("NEW.KTP"));
    EXPECT_TRUE(exists("NEW.DAT"));
  }
  // With room on the disk the same upgrade builds every key through runs.
  ASSERT_EQ(upgrade("OLD.DAT", "NEW.DAT"), ConvertResult::ok);
  EXPECT_EQ(checked_key_records(path("NEW.K02")).size(), 4000u);
  EXPECT_EQ(checked_key_records(path("NEW.K03")).size(), 4000u);
  EXPECT_TRUE(exists("NEW.BLD"));
}

TEST_F(UpgradeTest, MemoryShortagesGiveNoMemory) {
  write("OLD.DAT", build_version1(sample_v1()));
  int failures = 0;
  for (int countdown = 1;; ++countdown) {
    SCOPED_TRACE(countdown);
    pool().fail_allocation_after(countdown);
    const ConvertResult result = upgrade("OLD.DAT", "NEW.DAT");
    const bool hit = pool().injected_failures() > 0;
    pool().fail_allocation_after(0);
    use_pool(kDefaultPoolSize);  // also clears the injection count
    if (!hit) {
      EXPECT_EQ(result, ConvertResult::ok);
      break;
    }
    ++failures;
    // Descriptor lists and buffers give no_memory; the key build's own
    // buffers key_error.
    EXPECT_TRUE(result == ConvertResult::no_memory || result == ConvertResult::key_error)
        << static_cast<int>(result);
    ASSERT_LT(countdown, 100);
  }
  EXPECT_GT(failures, 5);
}

// The whole run as a user starts it: batch mode upgrades the file under its
// own name (through ".T00", renamed over the input at the end) or under a new
// one, and a key that cannot be built leaves the input as it was.
TEST_F(UpgradeTest, BatchRunsUpgradeWithKeyFiles) {
  V1File v = sample_v1();
  for (int i = 0; i < 3000; ++i) {
    V1Record r;
    r.status = i % 10 == 0 ? 0x10 : 0x00;
    test::put_long(r.data, 0, (i * 7919) % 2999);
    test::put_string(r.data, 4, 10, "N" + std::to_string((i * 31) % 997));
    v.records.push_back(r);
  }
  const Bytes input = build_version1(v);
  // The data file's stamp comes from the real clock here: compare the rest.
  auto without_stamp = [](Bytes b) {
    if (b.size() >= 83) std::fill(b.begin() + 75, b.begin() + 83, 0);
    return b;
  };
  test::TolvaneFile expected = expected_current(v);
  expected.update_date = 0;
  expected.update_time = 0;
  const Bytes want = test::build_tolvane(expected);

  struct Case {
    const char* name;
    std::string output;
    std::string result;  // where the upgraded file lands
  };
  const Case cases[] = {{"same name", "OLD.DAT", "OLD"}, {"new name", "NEW.DAT", "NEW"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write("OLD.DAT", input);
    const test::RunResult run =
        test::run_tolx({"T=TOLVANE", "I=OLD.DAT", "F=" + c.output, "/V"}, dir_.path());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(without_stamp(bytes(c.result + ".DAT")), want);
    for (const char* k : {".K01", ".K02", ".K03"}) {
      SCOPED_TRACE(k);  // the blank name of record 3 is left out of key 1
      EXPECT_EQ(checked_key_records(path(c.result + k)).size(), k[3] == '1' ? 2702u : 2703u);
    }
    EXPECT_FALSE(exists("OLD.T00"));
    EXPECT_FALSE(exists(c.result + ".KTP"));
    if (c.result != "OLD") {
      EXPECT_EQ(bytes("OLD.DAT"), input);
    }
  }

  // Two text parts of 250 bytes: no entry fits a page, the key cannot be built.
  V1File bad = sample_v1();
  bad.record_length = 1 + 500;
  bad.fields = {{3, "A", 0, 250}, {3, "B", 250, 250}};
  bad.keys = {{"AB", 0x00, 0, {{3, 1, 0, 250}, {3, 2, 250, 250}}}};
  bad.pictures.clear();
  bad.arrays.clear();
  bad.records = {V1Record{0, Bytes(500, 'x')}};
  const Bytes bad_input = build_version1(bad);
  write("OLD.DAT", bad_input);
  const test::RunResult run = test::run_tolx({"T=TOLVANE", "I=OLD.DAT", "F=OLD.DAT"}, dir_.path());
  EXPECT_EQ(run.exit_code, 5);
  EXPECT_NE(run.err.find("Unable build key file"), std::string::npos) << run.err;
  EXPECT_EQ(bytes("OLD.DAT"), bad_input);
  EXPECT_FALSE(exists("OLD.KTP"));
}

}  // namespace
}  // namespace tolx
