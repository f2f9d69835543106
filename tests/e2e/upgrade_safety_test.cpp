// The version 1 upgrade through the binary against the ways a set of files
// can be lost: signals at random points, kill -9 in a loop, a second run at
// the same time, a full disk, too few file descriptors, a key that cannot be
// built. The data file and its key files are one set: after any of them the
// directory holds the old set (or none) or the new complete one, never a
// data file beside keys of another state, and no temporary of a dead run
// outlives the next run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/tmpfs_mount.h"
#include "support/tolvane_builder.h"

namespace tolx {
namespace {

namespace fs = std::filesystem;
using test::run_tolx;
using test::TempDir;
using Bytes = std::vector<std::uint8_t>;

// records orders: 0 LONG NUMBER, 4 STRING(16) CUSTOMER; a key on each.
test::Version1File orders(int records) {
  test::Version1File f;
  f.record_length = 1 + 20;
  f.record_label = "ORD:ORDERS";
  f.file_prefix = "ORD";
  f.fields = {{1, "ORD:NUMBER", 0, 4}, {3, "ORD:CUSTOMER", 4, 16}};
  f.keys = {{"ORD:BYNUMBER", 0x20, 0, {{1, 1, 0, 4}}},
            {"ORD:BYCUSTOMER", 0xA0, 0, {{3, 2, 4, 16}}}};
  for (int n = 1; n <= records; ++n) {
    test::Version1Record r{0x00, {}};
    test::put_long(r.data, 0, static_cast<std::int32_t>((n * 7919L) % 100003));
    test::put_string(r.data, 4, 16, "C" + std::to_string((n * 31L) % 9973));
    f.records.push_back(r);
  }
  return f;
}

constexpr int kRecords = 60000;

const Bytes& big_version1() {
  static const Bytes bytes = test::build_version1(orders(kRecords));
  return bytes;
}

// The key files of a clean upgrade of big_version1(), by extension.
const std::map<std::string, Bytes>& clean_keys() {
  static const std::map<std::string, Bytes> keys = [] {
    TempDir dir;
    test::write_bytes(dir.file("V1.DAT"), big_version1());
    const test::RunResult r = run_tolx({"T=TOLVANE", "I=V1.DAT", "F=NEW.DAT", "/V"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return std::map<std::string, Bytes>{{".K01", test::read_bytes(dir.file("NEW.K01"))},
                                        {".K02", test::read_bytes(dir.file("NEW.K02"))}};
  }();
  return keys;
}

// The files of a set as they were before a run.
struct OldSet {
  std::map<std::string, Bytes> files;  // by extension; absent ones are not there
};

void write_old(const std::string& dir, const std::string& base, const OldSet& old) {
  for (const char* ext : {".DAT", ".K01", ".K02"}) std::remove((dir + "/" + base + ext).c_str());
  for (const auto& [ext, bytes] : old.files) test::write_bytes(dir + "/" + base + ext, bytes);
}

// "old" when the set is byte for byte as before, "new" when it is the
// complete upgrade, else a description of the mix.
std::string set_state(const std::string& dir, const std::string& base, const OldSet& old) {
  bool is_old = true;
  for (const char* ext : {".DAT", ".K01", ".K02"}) {
    const std::string path = dir + "/" + base + ext;
    const auto it = old.files.find(ext);
    if (it == old.files.end() ? test::exists(path)
                              : !test::exists(path) || test::read_bytes(path) != it->second)
      is_old = false;
  }
  if (is_old) return "old";
  const e2e::ReadTolvane t = e2e::read_tolvane(dir + "/" + base + ".DAT");
  std::string mixed;
  if (!t.problem.empty() || t.record_count != kRecords) mixed += " data file not the upgrade;";
  for (const auto& [ext, bytes] : clean_keys()) {
    const std::string path = dir + "/" + base + ext;
    if (!test::exists(path) || test::read_bytes(path) != bytes) mixed += " " + ext + " not new;";
  }
  return mixed.empty() ? "new" : "mixed:" + mixed;
}

using e2e::start_tolx;

int wait_status(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// How long a whole upgrade of big_version1() takes here.
std::chrono::microseconds upgrade_time(const std::vector<std::string>& args) {
  TempDir dir;
  test::write_bytes(dir.file("A.DAT"), big_version1());
  const auto start = std::chrono::steady_clock::now();
  const int status = wait_status(start_tolx(args, dir.path()));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

// An upgrade into an existing NEW.DAT with key files of its own, and the
// upgrade of A.DAT under its own name over the user's A.K01, stopped by
// SIGINT, SIGTERM and SIGHUP at random points: the old set or the new one,
// and nothing beside it.
TEST(UpgradeSafety, SignalsAtRandomPointsLeaveTheOldSetOrTheNewOne) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string base;
  };
  const std::vector<Case> cases = {
      {"into an existing data file", {"T=TOLVANE", "I=A.DAT", "F=NEW.DAT", "/V"}, "NEW"},
      {"under the input's own name", {"T=TOLVANE", "I=A.DAT", "F=A.DAT", "/V"}, "A"},
  };
  std::mt19937 random(20);
  std::map<std::string, int> seen;
  for (const Case& c : cases) {
    const auto whole = upgrade_time(c.args);
    TempDir dir;
    OldSet old;
    if (c.base == "NEW") {
      old.files = {
          {".DAT", Bytes(3000, 0x11)}, {".K01", Bytes(1024, 0x22)}, {".K02", Bytes(1536, 0x33)}};
    } else {
      old.files = {{".DAT", big_version1()}, {".K01", Bytes(1024, 0x22)}};
    }
    for (int i = 0; i < 15; ++i) {
      const int signal_number = std::vector<int>{SIGINT, SIGTERM, SIGHUP}[i % 3];
      SCOPED_TRACE(std::string(c.what) + ", run " + std::to_string(i) + ", signal " +
                   std::to_string(signal_number));
      test::write_bytes(dir.file("A.DAT"), big_version1());
      write_old(dir.path(), c.base, old);
      const pid_t pid = start_tolx(c.args, dir.path());
      std::this_thread::sleep_for(std::chrono::microseconds(
          std::uniform_int_distribution<long>(0, whole.count() * 11 / 10)(random)));
      ::kill(pid, signal_number);
      const int status = wait_status(pid);
      const std::string state = set_state(dir.path(), c.base, old);
      ++seen[state];
      EXPECT_TRUE(state == "old" || state == "new") << state;
      if (c.base == "NEW") {
        EXPECT_EQ(test::read_bytes(dir.file("A.DAT")), big_version1());
      }
      if (state == "old" && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        ADD_FAILURE() << "exit 0 without the new set";
      EXPECT_EQ(test::temporaries_in(dir.path()), std::vector<std::string>{});
      EXPECT_FALSE(test::exists(dir.file(c.base + ".KTP")));
      EXPECT_FALSE(test::exists(dir.file(c.base + ".T00")));
    }
  }
  // The points were spread: some runs were stopped half-way.
  EXPECT_GT(seen["old"], 0);
}

// kill -9 leaves only temporaries beside the old set; the next run removes
// them, and every run that completes leaves the new set and nothing else.
TEST(UpgradeSafety, KillNineInALoopOnTheUpgradeInPlace) {
  const std::vector<std::string> args = {"T=TOLVANE", "I=A.DAT", "F=A.DAT", "/V"};
  const auto whole = upgrade_time(args);
  TempDir dir;
  const OldSet old{{{".DAT", big_version1()}, {".K01", Bytes(1024, 0x22)}}};
  write_old(dir.path(), "A", old);
  std::mt19937 random(9);
  int stopped = 0;
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    const pid_t pid = start_tolx(args, dir.path());
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<long>(0, whole.count())(random)));
    ::kill(pid, SIGKILL);
    (void)wait_status(pid);
    const std::string state = set_state(dir.path(), "A", old);
    EXPECT_TRUE(state == "old" || state == "new") << state;
    if (state == "old") ++stopped;
    // The old set again for the next run, with whatever the killed run left.
    if (state == "new") write_old(dir.path(), "A", old);
  }
  EXPECT_GT(stopped, 0);
  const test::RunResult r = run_tolx(args, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(set_state(dir.path(), "A", old), "new");
  EXPECT_EQ(test::temporaries_in(dir.path()), std::vector<std::string>{});
  EXPECT_FALSE(test::exists(dir.file("A.KTP")));
}

// Two runs upgrading one file at once: the second stops at once with
// "Output file in use", the first makes the same set as a run on its own.
TEST(UpgradeSafety, ASecondRunOnTheSameFileIsRefused) {
  TempDir dir;
  // Large enough that the first run is still at it when the second starts.
  const Bytes v1 = test::build_version1(orders(250000));
  test::write_bytes(dir.file("A.DAT"), v1);
  const std::vector<std::string> args = {"T=TOLVANE", "I=A.DAT", "F=A.DAT"};
  const pid_t first = start_tolx(args, dir.path(), dir.file("first.err"));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool under_way = false;
  while (!under_way && std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (::waitpid(first, &status, WNOHANG) == first) break;
    under_way = !test::temporaries_of(dir.file("A.DAT")).empty();
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  const test::RunResult second = run_tolx(args, dir.path());
  const int status = wait_status(first);
  ASSERT_TRUE(under_way) << "the first run ended before the second began";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << test::read_text(dir.file("first.err"));
  EXPECT_EQ(second.exit_code, 5);
  EXPECT_NE(second.err.find("tolx: A.DAT: Output file in use\n"), std::string::npos) << second.err;
  std::remove(dir.file("first.err").c_str());
  // The same key files as an upgrade on its own.
  TempDir alone;
  test::write_bytes(alone.file("A.DAT"), v1);
  ASSERT_EQ(run_tolx(args, alone.path()).exit_code, 0);
  for (const char* name : {"A.K01", "A.K02"})
    EXPECT_TRUE(test::read_bytes(dir.file(name)) == test::read_bytes(alone.file(name))) << name;
  EXPECT_EQ(e2e::read_tolvane(dir.file("A.DAT")).record_count, 250000u);
  EXPECT_EQ(test::temporaries_in(dir.path()), std::vector<std::string>{});
}

// Failures of the key build: a key too wide for a page (one after another
// and side by side), and too few file descriptors at every count where the
// run gets as far as the upgrade. The set stays as it was, or is not made.
TEST(UpgradeSafety, AFailedKeyBuildLeavesTheOldSetOrNothing) {
  test::Version1File wide = orders(50);
  wide.record_length = 1 + 20 + 500;
  wide.fields.push_back({3, "ORD:A", 20, 250});
  wide.fields.push_back({3, "ORD:B", 270, 250});
  wide.keys.push_back({"ORD:BYAB", 0x80, 0, {{3, 3, 20, 250}, {3, 4, 270, 250}}});
  for (test::Version1Record& r : wide.records) r.data.resize(520, ' ');
  const Bytes wide_bytes = test::build_version1(wide);
  const OldSet existing{{{".DAT", Bytes(3000, 0x11)}, {".K01", Bytes(1024, 0x22)}}};
  for (const OldSet& old : {existing, OldSet{}}) {
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(std::string(old.files.empty() ? "no NEW.DAT" : "NEW.DAT there") + ", threads " +
                   threads);
      TempDir dir;
      test::write_bytes(dir.file("A.DAT"), wide_bytes);
      write_old(dir.path(), "NEW", old);
      const test::RunResult r = run_tolx({"T=TOLVANE", "I=A.DAT", "F=NEW.DAT"}, dir.path(),
                                         {std::string("TOLX_THREADS=") + threads});
      EXPECT_EQ(r.exit_code, 5);
      EXPECT_NE(r.err.find("tolx: NEW.DAT: Unable build key file"), std::string::npos) << r.err;
      EXPECT_EQ(set_state(dir.path(), "NEW", old), "old");
      EXPECT_FALSE(test::exists(dir.file("NEW.K03")));
      EXPECT_EQ(test::temporaries_in(dir.path()), std::vector<std::string>{});
    }
  }
  for (int limit = 5; limit <= 14; ++limit) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    TempDir dir;
    test::write_bytes(dir.file("A.DAT"), test::build_version1(orders(3000)));
    write_old(dir.path(), "NEW", existing);
    const test::RunResult r =
        test::run_shell("ulimit -n " + std::to_string(limit) + "; exec '" + test::tolx_binary() +
                            "' T=TOLVANE I=A.DAT F=NEW.DAT",
                        dir.path());
    const std::string state = set_state(dir.path(), "NEW", existing);
    // The sanitizers' own checks need descriptors too: where they ran out,
    // the run ended as by kill -9, which may leave only temporaries.
    if (r.err.find("memory cannot be printed") != std::string::npos) {
      EXPECT_EQ(state, "old");
      continue;
    }
    if (r.exit_code == 0) {
      EXPECT_NE(state, "old");
      EXPECT_EQ(e2e::read_tolvane(dir.file("NEW.DAT")).record_count, 3000u);
    } else {
      EXPECT_EQ(state, "old") << r.err;
      // Every failure says what failed and why.
      EXPECT_NE(r.err.find("tolx: "), std::string::npos) << r.exit_code;
      EXPECT_NE(r.err.find(": ", r.err.find("tolx: ") + 6), std::string::npos) << r.err;
    }
    EXPECT_EQ(test::temporaries_in(dir.path()), std::vector<std::string>{});
  }
}

// A disk that fills up during the key builds: the old set stays whole, no
// partial key file is left. As root on a small tmpfs.
TEST(UpgradeSafety, AFullDiskLeavesTheOldSet) {
  test::TmpfsMount disk("size=1500k");
  if (!disk.mounted()) GTEST_SKIP() << "no small file system can be mounted here";
  const Bytes v1 = test::build_version1(orders(kRecords));
  test::write_bytes(disk.file("A.DAT"), v1);
  const OldSet old{{{".DAT", Bytes(3000, 0x11)}, {".K01", Bytes(1024, 0x22)}}};
  write_old(disk.path(), "NEW", old);
  const test::RunResult r = run_tolx({"T=TOLVANE", "I=A.DAT", "F=NEW.DAT"}, disk.path());
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  EXPECT_EQ(set_state(disk.path(), "NEW", old), "old");
  EXPECT_EQ(test::temporaries_in(disk.path()), std::vector<std::string>{});
  EXPECT_FALSE(test::exists(disk.file("NEW.KTP")));
}

// A version 1 input with another output type: the asked type is written,
// through a data file between the steps that goes; no key file, no data
// file under the output's name, the input as it was.
TEST(UpgradeSafety, AVersion1InputWithAForeignOutputTypeIsExported) {
  TempDir dir;
  const Bytes v1 = test::build_version1(orders(5));
  test::write_bytes(dir.file("V1.DAT"), v1);
  struct Case {
    const char* type;
    const char* output;
    const char* starts;
  };
  for (const Case& c :
       {Case{"CSV", "v1.csv", "NUMBER,CUSTOMER\r\n"}, Case{"DIF", "V1.DIF", "TABLE\r\n"},
        Case{"BASIC", "V1.BAS", ""}, Case{"DBASEIII", "V1.DBF", "\x03"}}) {
    SCOPED_TRACE(c.type);
    const test::RunResult r = run_tolx(
        {"T=TOLVANE", "I=V1.DAT", std::string("O=") + c.type, std::string("F=") + c.output},
        dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("Version 1 file format"), std::string::npos) << r.err;
    std::string upper = c.output;  // a new output takes the upper-cased name
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::string written = dir.file(upper);
    const std::string text = test::read_text(written);
    EXPECT_EQ(text.substr(0, std::string(c.starts).size()), c.starts);
    EXPECT_NE(text.substr(0, 2), "T3");  // no data file under the output's name
    EXPECT_EQ(test::read_bytes(dir.file("V1.DAT")), v1);
  }
  const test::RunResult csv = run_tolx({"T=CSV", "I=V1.CSV", "F=BACK.DAT", "/V"}, dir.path());
  EXPECT_EQ(csv.exit_code, 0) << csv.err;
  EXPECT_EQ(e2e::read_tolvane(dir.file("BACK.DAT")).record_count, 5u);
  for (const auto& e : fs::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    EXPECT_EQ(name.find(".K0"), std::string::npos) << name;
    EXPECT_EQ(name.find("$$$"), std::string::npos) << name;
    EXPECT_EQ(name.find(".~TX"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace tolx
