// The binary against the ways a file can be lost: an alias of the input as
// the output or source file, a run that fails, is killed or is stopped by a
// signal half-way, two runs into one output, a disk that fills up. The
// input is never written; an existing output is replaced whole or not at
// all; nothing half-written is left that reads back as a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"

namespace tolx {
namespace {

namespace fs = std::filesystem;
using test::run_tolx;
using test::TempDir;

// Every regular file of a folder (links not followed) and its bytes.
std::map<std::string, std::vector<std::uint8_t>> folder_bytes(const std::string& dir) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file() && !e.is_symlink())
      files[e.path().filename().string()] = test::read_bytes(e.path().string());
  }
  return files;
}

using e2e::start_tolx;

// Waits until path has at least bytes in it while the process runs; false
// when the process ended first or it took too long.
// Waits until the temporary of target has grown to bytes.
bool wait_for_size(pid_t pid, const std::string& target, std::uintmax_t bytes) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return false;
    for (const std::string& path : test::temporaries_of(target)) {
      std::error_code ec;
      if (fs::file_size(path, ec) >= bytes && !ec) return true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

int wait_status(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(OutputSafety, NoAliasOfTheInputIsWritten) {
  struct Case {
    const char* what;
    std::string setup;  // shell commands run in the folder first
    std::vector<std::string> args;
  };
  const std::string dbase_input =
      "cp '" + std::string(TOLX_SOURCE_DIR) + "/samples/CUST.DBF' IN.DBF";
  const std::vector<Case> cases = {
      {"a symbolic link as F", "ln -s IN.DAT L.DIF", {"T=TOLVANE", "I=IN.DAT", "O=DIF", "F=L.DIF"}},
      {"a hard link as F", "ln IN.DAT H.DBF", {"T=TOLVANE", "I=IN.DAT", "O=DBASEIII", "F=H.DBF"}},
      {"a linked folder", "ln -s . SUB", {"T=TOLVANE", "I=IN.DAT", "O=DIF", "F=SUB/IN.DAT"}},
      {"the input's key file",
       "printf key > IN.K01",
       {"T=TOLVANE", "I=IN.DAT", "O=BASIC", "F=IN.K01"}},
      {"the input's memo file as S",
       "printf memo > IN.MEM",
       {"T=TOLVANE", "I=IN.DAT", "O=TOLVANE", "F=X.DAT", "S=IN.MEM"}},
      {"a link to a foreign input as F", "ln -s IN.DIF L.DAT", {"T=DIF", "I=IN.DIF", "F=L.DAT"}},
      {"a link to the input as S",
       "ln -s IN.DIF S.TMP",
       {"T=DIF", "I=IN.DIF", "F=NEW.DAT", "S=S.TMP"}},
      // The files a dBase table has beside it, there or not.
      {"a dBase input's memo file",
       dbase_input + " && printf memo > IN.DBT",
       {"T=DBASE", "I=IN.DBF", "F=IN.DBT"}},
      {"a dBase input's FoxPro memo file", dbase_input, {"T=DBASE", "I=IN.DBF", "F=in.fpt"}},
      {"a dBase input's code page file", dbase_input, {"T=DBASE", "I=IN.DBF", "O=CSV", "F=IN.CPG"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    test::write_tolvane(dir.file("IN.DAT"), e2e::every_type_file());
    test::write_text(dir.file("IN.DIF"),
                     "TABLE\r\n0,1\r\n\"\"\r\nVECTORS\r\n0,1\r\n\"\"\r\nTUPLES\r\n0,1\r\n\"\"\r\n"
                     "DATA\r\n0,0\r\n\"\"\r\n-1,0\r\nBOT\r\n1,\"ab\"\r\n-1,0\r\nEOD\r\n");
    if (!c.setup.empty()) {
      ASSERT_EQ(test::run_shell(c.setup, dir.path()).exit_code, 0);
    }
    const auto before = folder_bytes(dir.path());
    std::vector<std::string> args = c.args;
    args.push_back("/V");
    const test::RunResult r = run_tolx(args, dir.path());
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_EQ(folder_bytes(dir.path()), before) << r.err;
  }
}

// A conversion that fails leaves an output that was there as it was, and no
// temporary beside it.
TEST(OutputSafety, AFailedConversionKeepsTheOldOutput) {
  TempDir dir;
  test::write_text(dir.file("BAD.DIF"), "TABLE\r\n0,1\r\nthis is no DIF file\r\n");
  test::write_text(dir.file("GOOD.DAT"), "the data file that was here");
  test::write_text(dir.file("GOOD.DIF"), "the DIF file that was here");
  test::write_tolvane(dir.file("IN.DAT"), e2e::every_type_file());
  const auto before = folder_bytes(dir.path());

  test::RunResult r = run_tolx({"T=DIF", "I=BAD.DIF", "F=GOOD.DAT", "/V"}, dir.path());
  EXPECT_EQ(r.exit_code, 5) << r.err;
  // A pool too small for the export's buffers.
  r = run_tolx({"T=TOLVANE", "I=IN.DAT", "O=DIF", "F=GOOD.DIF"}, dir.path(), {"TOLX_POOL_SIZE=1K"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("\ntolx: Insufficient memory\n"), std::string::npos) << r.err;
  // Strict mode refuses a cut: the old file stays.
  r = run_tolx({"T=TOLVANE", "I=IN.DAT", "O=DBASEII", "F=GOOD.DIF", "/V"}, dir.path(),
               {"TOLX_STRICT=1"});
  EXPECT_EQ(r.exit_code, 5) << r.err;
  EXPECT_EQ(folder_bytes(dir.path()), before);
}

// A replaced file keeps its permission bits; a definition that names an
// owner ID is for its owner only.
TEST(OutputSafety, PermissionsOfReplacedAndPrivateFiles) {
  TempDir dir;
  test::write_tolvane(dir.file("IN.DAT"), e2e::every_type_file());
  test::write_text(dir.file("OUT.DIF"), "old");
  ASSERT_EQ(::chmod(dir.file("OUT.DIF").c_str(), 0640), 0);
  test::RunResult r = run_tolx({"T=TOLVANE", "I=IN.DAT", "O=DIF", "F=OUT.DIF", "/V"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("OUT.DIF").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_NE(test::read_text(dir.file("OUT.DIF")), "old");

  test::write_tolvane(dir.file("OWNED.DAT"), e2e::every_type_file(0x02, "Secret"));
  r = run_tolx({"T=TOLVANE", "I=OWNED.DAT", "O=TOLVANE", "F=X.DAT", "S=OWNED.TMP", "/V"},
               dir.path(), {"TOLX_OWNER_ID=Secret"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(::stat(dir.file("OWNED.TMP").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_NE(test::read_text(dir.file("OWNED.TMP")).find("OWNER("), std::string::npos);
}

// kill -9 and SIGTERM in the middle of an export and of an import: the old
// output is as it was; after SIGTERM nothing is left beside it, after
// kill -9 only the temporary, which the next run clears.
TEST(OutputSafety, AKilledRunLeavesTheOldOutputWhole) {
  TempDir dir;
  test::write_bytes(dir.file("BIG.DAT"), e2e::big_data_file(2000000));
  {
    std::string lines;
    for (int n = 0; n < 2000000; ++n) lines += std::to_string(n) + ",\"text\"\r\n";
    test::write_text(dir.file("BIG.BAS"), lines);
  }
  struct Case {
    std::vector<std::string> args;
    const char* output;
  };
  const std::vector<Case> cases = {
      {{"T=TOLVANE", "I=BIG.DAT", "O=DIF", "F=OLD.OUT", "/V"}, "OLD.OUT"},
      {{"T=BASIC", "I=BIG.BAS", "F=OLD.DAT", "/V"}, "OLD.DAT"},
  };
  for (const Case& c : cases) {
    for (const int signal_number : {SIGKILL, SIGTERM}) {
      SCOPED_TRACE(std::string(c.output) + " signal " + std::to_string(signal_number));
      const std::string target = dir.file(c.output);
      test::write_text(target, "what was here before");
      const pid_t pid = start_tolx(c.args, dir.path());
      ASSERT_GT(pid, 0);
      // Half a megabyte in: well under way, far from done.
      const bool under_way = wait_for_size(pid, target, 512 * 1024);
      ::kill(pid, signal_number);
      const int status = wait_status(pid);
      ASSERT_TRUE(under_way) << "the run ended before it could be stopped";
      EXPECT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(test::read_text(target), "what was here before");
      if (signal_number == SIGTERM) {
        EXPECT_EQ(test::temporaries_of(target), std::vector<std::string>{});
      } else {
        // kill -9 gives no chance to clear up: only the temporary is left,
        // and the next run into the same output removes it.
        EXPECT_EQ(test::temporaries_of(target).size(), 1u);
        EXPECT_EQ(run_tolx(c.args, dir.path()).exit_code, 0);
        EXPECT_EQ(test::temporaries_of(target), std::vector<std::string>{});
        test::write_text(target, "what was here before");
      }
    }
  }
  // A file under a temporary's name that carries no tag of TOLX (a user's
  // own) is no obstacle, and it is neither removed nor changed: it is named
  // on standard error.
  for (const char* name : {"OLD.OUT.~TX", "OLD.OUT.~TX12345678", "OLD.OUT.~TXnotes"}) {
    SCOPED_TRACE(name);
    test::write_text(dir.file(name), "the user's own");
    const test::RunResult r =
        run_tolx({"T=TOLVANE", "I=BIG.DAT", "O=DIF", "F=OLD.OUT", "/V"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(test::read_text(dir.file(name)), "the user's own");
    EXPECT_NE(r.err.find(std::string(name) + ": not a temporary of TOLX - left alone\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(test::read_text(dir.file("OLD.OUT")).substr(0, 5), "TABLE");
    fs::remove(dir.file(name));
  }
}

// While one run writes an output, a second one into the same file stops at
// once instead of writing over it.
TEST(OutputSafety, OneWriterPerOutput) {
  TempDir dir;
  test::write_bytes(dir.file("BIG.DAT"), e2e::big_data_file(2000000));
  test::write_text(dir.file("OUT.DIF"), "what was here before");
  const pid_t first =
      start_tolx({"T=TOLVANE", "I=BIG.DAT", "O=DIF", "F=OUT.DIF", "/V"}, dir.path());
  ASSERT_GT(first, 0);
  const bool under_way = wait_for_size(first, dir.file("OUT.DIF"), 1);
  const test::RunResult second =
      run_tolx({"T=TOLVANE", "I=BIG.DAT", "O=BASIC", "F=out.dif"}, dir.path());
  const int status = wait_status(first);
  ASSERT_TRUE(under_way) << "the first run ended before the second began";
  EXPECT_EQ(second.exit_code, 5);
  EXPECT_NE(second.err.find(": Output file in use\n"), std::string::npos) << second.err;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(test::read_text(dir.file("OUT.DIF")).substr(0, 5), "TABLE");
}

// A disk that fills up: the conversion fails with the host's reason and the
// file that was there stays. A small memory-backed file system is mounted
// where the machine allows it (as root).
TEST(OutputSafety, AFullDiskKeepsTheOldOutput) {
  TempDir dir;
  const std::string mount_point = dir.file("small");
  fs::create_directory(mount_point);
  if (::mount("tolx-test", mount_point.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "no small file system can be mounted here";
  test::write_bytes(dir.file("BIG.DAT"), e2e::big_data_file(100000));
  test::write_text(mount_point + "/OUT.DIF", "the DIF file that was here");
  const test::RunResult r =
      run_tolx({"T=TOLVANE", "I=BIG.DAT", "O=DIF", "F=small/OUT.DIF"}, dir.path());
  const std::string kept = test::read_text(mount_point + "/OUT.DIF");
  const bool temporary_left = !test::temporaries_of(mount_point + "/OUT.DIF").empty();
  ::umount(mount_point.c_str());
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_NE(r.err.find("tolx: small/OUT.DIF: Unable to create DIF file: No space left on device\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(kept, "the DIF file that was here");
  EXPECT_FALSE(temporary_left);
}

}  // namespace
}  // namespace tolx
