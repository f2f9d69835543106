// TOLVANE input files that cannot be converted as they are, given to the
// binary in batch mode: locked files (unlocked on the way), a log file beside
// the input, owner IDs missing or wrong, and truncated, garbage or
// inconsistent files, which must be refused without a crash or a read past a
// buffer (the suite runs the binary under AddressSanitizer).
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace tolx {
namespace {

using e2e::command_text;
using test::run_tolx;
using test::TempDir;

const char kInvalid[] = "tolx: X.DAT: Invalid input file\n";

struct FailureCase {
  const char* what;
  std::vector<std::uint8_t> bytes;  // written as X.DAT
  std::vector<std::string> extra;   // arguments after T I O F
  int exit_code;
  std::string err;
  bool log_file = false;  // an X.LOG beside it
};

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

std::vector<std::uint8_t> garbage(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(size);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
  bytes[0] = 'T';
  bytes[1] = '3';
  bytes[2] = bytes[3] = 0;  // no owner, no lock: the descriptors are read
  return bytes;
}

std::vector<std::uint8_t> with_fields(void (*change)(test::TolvaneFile&)) {
  test::TolvaneFile f = e2e::every_type_file();
  change(f);
  return test::build_tolvane(f);
}

TEST(OpenFailures, BatchRunsRefuseTheInputWithTheirExitCodes) {
  const std::vector<std::uint8_t> good = test::build_tolvane(e2e::every_type_file());
  const std::vector<std::uint8_t> owned =
      test::build_tolvane(e2e::every_type_file(0x06, "Secret Owner"));
  const std::size_t data_offset = test::tolvane_data_offset(e2e::every_type_file());
  const std::vector<FailureCase> cases = {
      {"log file beside", good, {}, 2, "tolx: X.DAT: Log file found - Rollback needed\n", true},
      {"log file beside, quiet",
       good,
       {"/V"},
       2,
       "tolx: X.DAT: Log file found - Rollback needed\n",
       true},
      {"wrong owner ID", owned, {"P=Other Owner"}, 5, kInvalid},
      {"owner ID missing, quiet",
       owned,
       {"/V"},
       5,
       "tolx: X.DAT: Owner ID needed - give P or set TOLX_OWNER_ID\n"},
      {"empty file", {}, {}, 5, kInvalid},
      {"signature only", cut(good, 2), {}, 5, kInvalid},
      {"header cut", cut(good, 84), {}, 5, kInvalid},
      {"header without descriptors", cut(good, 85), {}, 5, kInvalid},
      {"fields cut", cut(good, 200), {}, 5, kInvalid},
      {"picture cut", cut(good, 85 + 27 * 11 + 5), {}, 5, kInvalid},
      {"array cut", cut(good, data_offset - 1), {}, 5, kInvalid},
      {"owner file cut", cut(owned, 150), {"P=Secret Owner"}, 5, kInvalid},
      {"signature T4",
       [&] {
         auto b = good;
         b[1] = '4';
         return b;
       }(),
       {},
       5,
       kInvalid},
      {"garbage 1", garbage(300, 1), {}, 5, kInvalid},
      {"garbage 2", garbage(5000, 2), {}, 5, kInvalid},
      {"garbage 3", garbage(90, 3), {}, 5, kInvalid},
      {"record length below 5",
       with_fields([](test::TolvaneFile& f) { f.record_length = 4; }),
       {},
       5,
       kInvalid},
      {"field past the record",
       with_fields([](test::TolvaneFile& f) { f.fields[2].length = 60; }),
       {},
       5,
       kInvalid},
      {"picture number out of range",
       with_fields([](test::TolvaneFile& f) { f.fields[3].picture_number = 2; }),
       {},
       5,
       kInvalid},
      {"array number out of range",
       with_fields([](test::TolvaneFile& f) { f.fields[10].array_number = 9; }),
       {},
       5,
       kInvalid},
      {"key part naming a missing field",
       with_fields([](test::TolvaneFile& f) {
         f.keys = {{"CUS:BYID", 0, 0, {{1, 12, 0, 4}}, {}}};
       }),
       {},
       5,
       kInvalid},
      {"field count beyond the file",
       with_fields([](test::TolvaneFile& f) { f.field_count = 0xFFFF; }),
       {},
       5,
       kInvalid},
      {"picture length past the file",
       with_fields([](test::TolvaneFile& f) { f.pictures[0].length = 0xFFFF; }),
       {},
       5,
       kInvalid},
      // The descriptors are whole: the file opens, and the export stops at the
      // record that runs short, which is the input's fault.
      {"record cut",
       cut(good, data_offset + 72 + 10),
       {},
       5,
       "tolx: X.DAT: Unable to read Tolvane file: file shorter than its header says\n"},
  };
  TempDir dir;
  for (const FailureCase& c : cases) {
    std::vector<std::string> args = {"T=TOLVANE", "I=X.DAT", "O=DIF", "F=OUT.DIF"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    SCOPED_TRACE(std::string(c.what) + ": " + command_text(args));
    test::write_bytes(dir.file("X.DAT"), c.bytes);
    std::remove(dir.file("X.LOG").c_str());
    if (c.log_file) test::write_text(dir.file("X.LOG"), "");
    std::remove(dir.file("OUT.DIF").c_str());
    const test::RunResult r = run_tolx(args, dir.path());
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    // The input is never changed; an open failure creates no output.
    EXPECT_EQ(test::read_bytes(dir.file("X.DAT")), c.bytes);
    if (c.err != "tolx: OUT.DIF: Unable to create DIF file\n") {
      EXPECT_FALSE(test::exists(dir.file("OUT.DIF")));
    }
  }
}

// A locked file ends the batch run with exit code 5 and is unlocked on the
// way: afterwards it is byte for byte the same file without the lock, and it
// converts. An owned file is unlocked only when its owner ID was given (the
// owner check comes first), its checksum made anew.
TEST(OpenFailures, LockedFilesAreUnlockedAndThenConvert) {
  struct LockCase {
    const char* what;
    std::uint16_t flags;
    std::vector<std::string> owner;  // P item, or nothing
    bool unlocked;
  };
  const std::vector<LockCase> cases = {
      {"plain", 0x00, {}, true},
      {"owned and encrypted", 0x06, {"P=Secret Owner"}, true},
      {"owned, owner ID missing", 0x06, {}, false},
  };
  TempDir dir;
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint8_t> locked = test::build_tolvane(
        e2e::every_type_file(static_cast<std::uint16_t>(c.flags | 0x01), "Secret Owner"));
    const std::vector<std::uint8_t> open =
        test::build_tolvane(e2e::every_type_file(c.flags, "Secret Owner"));
    test::write_bytes(dir.file("L.DAT"), locked);
    std::vector<std::string> args = {"T=TOLVANE", "I=L.DAT", "O=DIF", "F=L.DIF", "/V"};
    args.insert(args.end(), c.owner.begin(), c.owner.end());
    std::remove(dir.file("L.DIF").c_str());

    test::RunResult r = run_tolx(args, dir.path());
    EXPECT_EQ(r.exit_code, 5);
    // The run that unlocks says so, quiet or not.
    EXPECT_EQ(r.err, c.unlocked ? "tolx: L.DAT: File was locked - is now unlocked\n"
                                : "tolx: L.DAT: Owner ID needed - give P or set TOLX_OWNER_ID\n");
    EXPECT_FALSE(test::exists(dir.file("L.DIF")));
    EXPECT_EQ(test::read_bytes(dir.file("L.DAT")), c.unlocked ? open : locked);
    if (!c.unlocked) continue;
    test::write_bytes(dir.file("L.DAT"), locked);
    std::vector<std::string> not_quiet = {"T=TOLVANE", "I=L.DAT", "O=DIF", "F=L.DIF"};
    not_quiet.insert(not_quiet.end(), c.owner.begin(), c.owner.end());
    r = run_tolx(not_quiet, dir.path());
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_EQ(r.err, "tolx: L.DAT: File was locked - is now unlocked\n");
    EXPECT_EQ(test::read_bytes(dir.file("L.DAT")), open);
    r = run_tolx(args, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(test::exists(dir.file("L.DIF")));
  }
}

}  // namespace
}  // namespace tolx
