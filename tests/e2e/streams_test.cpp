// Pipes, FIFOs and devices through the real binary: "-" for the standard
// input and output, named FIFOs and /dev/stdout written to as streams. The
// bytes that go through a stream are the bytes a file gets, nothing else
// reaches the standard output, nothing is created beside a device, and the
// private copies in TMPDIR are gone at every end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"

namespace tolx {
namespace {

namespace fsys = std::filesystem;
using e2e::command_text;
using test::run_shell;
using test::run_tolx;
using test::TempDir;

// The entries of a directory, for "nothing was left here".
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const fsys::directory_entry& e : fsys::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  return names;
}

// A folder with the data file A.DAT and an empty spool folder for TMPDIR.
struct StreamFolder {
  StreamFolder() {
    test::write_tolvane(dir.file("A.DAT"), e2e::every_type_file());
    fsys::create_directory(spool());
  }
  std::string spool() const { return dir.file("spool"); }
  // The command run by sh in the folder, with TMPDIR the spool folder.
  test::RunResult shell(const std::string& command) const {
    return run_shell("TMPDIR='" + spool() + "'; export TMPDIR; " + command, dir.path());
  }
  std::string tolx() const { return "'" + test::tolx_binary() + "'"; }
  TempDir dir;
};

// Every foreign output type written to the standard output is the file the
// same conversion writes, byte for byte, with the same cut lines on
// standard error naming "-", and nothing else on the standard output.
TEST(Streams, ExportsToTheStandardOutputWriteWhatAFileGets) {
  StreamFolder f;
  for (const char* type : {"CSV", "BASIC", "DIF", "DBASEIII", "DBASEII"}) {
    SCOPED_TRACE(type);
    const std::string file = std::string("OUT.") + type;
    const test::RunResult to_file =
        run_tolx({"T=TOLVANE", "I=A.DAT", std::string("O=") + type, "F=" + file}, f.dir.path());
    ASSERT_EQ(to_file.exit_code, 0) << to_file.err;
    const test::RunResult piped =
        f.shell(f.tolx() + " T=TOLVANE I=A.DAT O=" + type + " F=- | cat > PIPED");
    ASSERT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_EQ(piped.out, "");
    EXPECT_EQ(test::read_bytes(f.dir.file("PIPED")), test::read_bytes(f.dir.file(file)));
    std::string expected_err = to_file.err;
    for (std::size_t at = expected_err.find(file); at != std::string::npos;
         at = expected_err.find(file))
      expected_err.replace(at, file.size(), "-");
    EXPECT_EQ(piped.err, expected_err);
    // The standard output as a file (the capture), and /dev/stdout by name.
    const test::RunResult captured =
        run_tolx({"T=TOLVANE", "I=A.DAT", std::string("O=") + type, "F=-"}, f.dir.path(),
                 {"TMPDIR=" + f.spool()});
    ASSERT_EQ(captured.exit_code, 0) << captured.err;
    const std::vector<std::uint8_t> bytes = test::read_bytes(f.dir.file(file));
    EXPECT_EQ(captured.out, std::string(bytes.begin(), bytes.end()));
    // /dev/stdout by name is the standard output even when that is a file.
    for (const char* standard : {"F=/dev/stdout", "F=/dev/fd/1"}) {
      const test::RunResult into_file =
          run_tolx({"T=TOLVANE", "I=A.DAT", std::string("O=") + type, standard}, f.dir.path(),
                   {"TMPDIR=" + f.spool()});
      ASSERT_EQ(into_file.exit_code, 0) << into_file.err;
      EXPECT_EQ(into_file.out, std::string(bytes.begin(), bytes.end())) << standard;
    }
    const test::RunResult named =
        f.shell(f.tolx() + " T=TOLVANE I=A.DAT O=" + type + " F=/dev/stdout | cat > NAMED");
    ASSERT_EQ(named.exit_code, 0) << named.err;
    EXPECT_EQ(test::read_bytes(f.dir.file("NAMED")), bytes);
    EXPECT_EQ(entries(f.spool()), std::vector<std::string>{});
  }
  // Nothing was made under the stream's name in the folder or in /dev: the
  // folder holds the data file and the file outputs with the code page file
  // beside the dBase ones.
  std::vector<std::string> expected = {"A.DAT",   "NAMED",       "OUT.BASIC",    "OUT.CPG",
                                       "OUT.CSV", "OUT.DBASEII", "OUT.DBASEIII", "OUT.DIF",
                                       "PIPED",   "spool"};
  std::vector<std::string> listed = entries(f.dir.path());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, expected);
  for (const char* name : {"/dev/STDOUT.CSV", "/dev/stdout.~TX", "/dev/STDOUT.DBF",
                           "/dev/stdout.CPG", "/dev/STDOUT.CPG", "/dev/fd/1.CSV"})
    EXPECT_FALSE(test::exists(name)) << name;
}

// Every import reads the standard input (spooled, as it reads twice) into
// the data file a file input gives; "-" both ways joins two pipes, and a
// definition may go to the standard output too.
TEST(Streams, ImportsReadTheStandardInput) {
  StreamFolder f;
  struct Case {
    const char* out_type;
    const char* in_type;
  };
  for (const Case c : {Case{"CSV", "CSV"}, Case{"BASIC", "BASIC"}, Case{"DIF", "DIF"},
                       Case{"DBASEIII", "DBASE"}, Case{"SQLITE", "SQLITE"}}) {
    std::filesystem::remove(f.dir.file("IN.X"));  // a database would take another table
    SCOPED_TRACE(c.in_type);
    ASSERT_EQ(
        run_tolx({"T=TOLVANE", "I=A.DAT", std::string("O=") + c.out_type, "F=IN.X"}, f.dir.path())
            .exit_code,
        0);
    const test::RunResult from_file =
        run_tolx({std::string("T=") + c.in_type, "I=IN.X", "F=FILE.DAT"}, f.dir.path());
    ASSERT_EQ(from_file.exit_code, 0) << from_file.err;
    const test::RunResult piped =
        f.shell("cat IN.X | " + f.tolx() + " T=" + c.in_type + " I=- F=PIPE.DAT");
    ASSERT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_EQ(piped.out, "");
    const e2e::ReadTolvane by_file = e2e::read_tolvane(f.dir.file("FILE.DAT"));
    const e2e::ReadTolvane by_pipe = e2e::read_tolvane(f.dir.file("PIPE.DAT"));
    ASSERT_EQ(by_pipe.problem, "");
    EXPECT_EQ(e2e::describe(by_pipe), e2e::describe(by_file));
    EXPECT_TRUE(test::exists(f.dir.file("PIPE.TMP")));
    // A standard input that is a file, read from where it stands.
    const test::RunResult redirected =
        f.shell(f.tolx() + " T=" + c.in_type + " I=- F=REDIRECT.DAT < IN.X");
    ASSERT_EQ(redirected.exit_code, 0) << redirected.err;
    EXPECT_EQ(e2e::describe(e2e::read_tolvane(f.dir.file("REDIRECT.DAT"))), e2e::describe(by_file));
    EXPECT_EQ(entries(f.spool()), std::vector<std::string>{});
  }

  // Pipe to pipe, through a data file that never shows.
  ASSERT_EQ(run_tolx({"T=TOLVANE", "I=A.DAT", "O=CSV", "F=A.CSV"}, f.dir.path()).exit_code, 0);
  ASSERT_EQ(run_tolx({"T=CSV", "I=A.CSV", "O=DBASEIII", "F=FILES.DBF"}, f.dir.path()).exit_code, 0);
  const test::RunResult both =
      f.shell("cat A.CSV | " + f.tolx() + " T=CSV I=- O=DBASEIII F=- | cat > PIPES.DBF");
  ASSERT_EQ(both.exit_code, 0) << both.err;
  EXPECT_EQ(test::read_bytes(f.dir.file("PIPES.DBF")), test::read_bytes(f.dir.file("FILES.DBF")));
  EXPECT_EQ(entries(f.spool()), std::vector<std::string>{});

  // The definition of an import to the standard output: what S=DEF.TMP
  // holds for the same new data file.
  const test::RunResult definition =
      f.shell("cat A.CSV | " + f.tolx() + " T=CSV I=- F=DEF.DAT S=-");
  ASSERT_EQ(definition.exit_code, 0) << definition.err;
  fsys::remove(f.dir.file("DEF.DAT"));
  ASSERT_EQ(run_tolx({"T=CSV", "I=A.CSV", "F=DEF.DAT", "S=DEF.TMP"}, f.dir.path()).exit_code, 0);
  EXPECT_EQ(definition.out, test::read_text(f.dir.file("DEF.TMP")));
}

// A named FIFO is written and read in place: the reader at its other end
// gets the output, and nothing is made beside it or renamed over it.
TEST(Streams, FifosAreWrittenAndReadInPlace) {
  StreamFolder f;
  ASSERT_EQ(run_tolx({"T=TOLVANE", "I=A.DAT", "O=CSV", "F=A.CSV"}, f.dir.path()).exit_code, 0);
  ASSERT_EQ(::mkfifo(f.dir.file("out fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(f.dir.file("IN.FIFO").c_str(), 0600), 0);

  test::RunResult r = f.shell("cat 'out fifo' > GOT.CSV & " + f.tolx() +
                              " T=TOLVANE I=A.DAT O=CSV F='out fifo'; "
                              "rc=$?; wait; exit $rc");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(test::read_bytes(f.dir.file("GOT.CSV")), test::read_bytes(f.dir.file("A.CSV")));

  r = f.shell("cat A.CSV > IN.FIFO & " + f.tolx() +
              " T=CSV I=IN.FIFO O=BASIC F=B.BAS; "
              "rc=$?; wait; exit $rc");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::uint8_t> from_fifo = test::read_bytes(f.dir.file("B.BAS"));
  ASSERT_EQ(run_tolx({"T=CSV", "I=A.CSV", "O=BASIC", "F=B.BAS"}, f.dir.path()).exit_code, 0);
  EXPECT_EQ(from_fifo, test::read_bytes(f.dir.file("B.BAS")));

  // A device: written to, never replaced.
  r = run_tolx({"T=TOLVANE", "I=A.DAT", "O=CSV", "F=/dev/null"}, f.dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  for (const std::string& name : {f.dir.file("out fifo"), f.dir.file("IN.FIFO")}) {
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << name;
  }
  EXPECT_EQ(entries(f.spool()), std::vector<std::string>{});
  for (const std::string& name : entries(f.dir.path()))
    EXPECT_EQ(name.find(".~TX"), std::string::npos) << name;
  EXPECT_FALSE(test::exists(f.dir.file("out fifo.CSV")));
  EXPECT_FALSE(test::exists("/dev/NULL.CSV"));
  // A dBase table to a device goes without the code page file beside it.
  r = run_tolx({"T=TOLVANE", "I=A.DAT", "O=DBASEIII", "F=/dev/null"}, f.dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(test::exists("/dev/null.CPG"));
  EXPECT_FALSE(test::exists("/dev/NULL.CPG"));
}

// What a stream cannot take is refused before anything is written, the
// input is never written through the standard output, and a failed
// conversion writes nothing to it.
TEST(Streams, RefusalsAndFailuresWriteNothingToTheStream) {
  StreamFolder f;
  ASSERT_EQ(run_tolx({"T=TOLVANE", "I=A.DAT", "O=CSV", "F=A.CSV"}, f.dir.path()).exit_code, 0);
  test::write_text(f.dir.file("BAD.CSV"), "A,B\r\n1,2,3\r\n");
  const std::vector<std::uint8_t> input = test::read_bytes(f.dir.file("A.CSV"));
  struct Case {
    std::string command;
    int exit_code;
    std::string err;
  };
  const std::string tolx = f.tolx();
  const std::vector<Case> cases = {
      {tolx + " T=CSV I=A.CSV F=- > OUT", 3,
       "tolx: -: Invalid file name: a data file cannot be written to a stream\n"},
      {tolx + " T=TOLVANE I=A.DAT O=SQLITE F=- > OUT", 3,
       "tolx: -: Invalid file name: a database cannot be written to a stream\n"},
      {tolx + " T=CSV I=A.CSV O=SQLITE F=/dev/null > OUT", 3,
       "tolx: /dev/null: Invalid file name: a database cannot be written to a stream\n"},
      {"cat A.DAT | " + tolx + " T=TOLVANE I=- O=CSV F=X.CSV > OUT", 3,
       "tolx: -: Invalid file name: a data file cannot be read from a stream\n"},
      // The standard output appended to the input.
      {tolx + " T=CSV I=A.CSV O=DIF F=- >> A.CSV", 3, "tolx: -: Invalid file name\n"},
      {"cat BAD.CSV | " + tolx + " T=CSV I=- O=DIF F=- > OUT", 5,
       "tolx: -: CSV file has illegal format: line 2: more values than the header has columns\n"},
      // Even the text about too many items goes to standard error then.
      {tolx + " 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 F=- > OUT", 255,
       "\r\nToo many arguments on the command line!\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const test::RunResult r = f.shell(c.command);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.err, c.err);
    if (test::exists(f.dir.file("OUT"))) {
      EXPECT_EQ(test::read_text(f.dir.file("OUT")), "");
    }
    EXPECT_EQ(test::read_bytes(f.dir.file("A.CSV")), input);
    EXPECT_FALSE(test::exists(f.dir.file("X.CSV")));
    EXPECT_FALSE(test::exists(f.dir.file("-")));
    EXPECT_EQ(entries(f.spool()), std::vector<std::string>{});
  }
}

// A reader that goes away is a failed write (exit 5, saying why), not the
// end of the program with its temporaries left behind.
TEST(Streams, AReaderThatLeavesFailsTheRunCleanly) {
  StreamFolder f;
  test::write_bytes(f.dir.file("BIG.DAT"), e2e::big_data_file(300000));
  const test::RunResult r = f.shell("(" + f.tolx() +
                                    " T=TOLVANE I=BIG.DAT O=CSV F=-; echo $? > RC) | head -c 10 "
                                    "> /dev/null");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(test::read_text(f.dir.file("RC")), "5\n");
  EXPECT_EQ(r.err, "tolx: -: Unable to write to output file: Broken pipe\n");
  EXPECT_EQ(entries(f.spool()), std::vector<std::string>{});
}

// A signal while the standard input is being copied removes the copy: a
// termination signal ends the program by that signal, Ctrl-C (SIGINT) stops
// the run with exit 130 once the input has ended, converting nothing.
TEST(Streams, ASignalRemovesTheCopyOfTheInput) {
  for (const int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    StreamFolder f;
    const std::string fifo = f.dir.file("SLOW");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string binary = test::tolx_binary();
    const std::string spool = f.spool();
    const std::string folder = f.dir.path();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("TMPDIR", spool.c_str(), 1);
      if (::chdir(folder.c_str()) != 0) ::_exit(126);
      const int in = ::open("SLOW", O_RDONLY);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(in, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl(binary.c_str(), binary.c_str(), "T=CSV", "I=-", "F=X.DAT",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const std::string head = "A,B\r\n1,2\r\n";
    ASSERT_EQ(::write(writer, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    // The copy appears while the input has not ended.
    bool copying = false;
    for (int i = 0; i < 500 && !copying; ++i) {
      copying = !entries(spool).empty();
      if (!copying) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(copying);
    ::kill(pid, signal_number);
    if (signal_number == SIGINT) {
      // The break is seen once the copy is over: the input ends.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ::close(writer);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (signal_number == SIGTERM) {
      ::close(writer);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
    }
    EXPECT_EQ(entries(spool), std::vector<std::string>{});
    EXPECT_FALSE(test::exists(f.dir.file("X.DAT")));
    EXPECT_FALSE(test::exists(f.dir.file("X.TMP")));
  }
}

}  // namespace
}  // namespace tolx
