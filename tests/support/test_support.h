// Helpers shared by the tests: temporary directories, whole-file access and
// running the real tolx binary as a user would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolx::test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

// Makes dir the current directory for the lifetime of the object.
class ChangeDir {
 public:
  explicit ChangeDir(const std::string& dir);
  ~ChangeDir();

 private:
  std::string previous_;
};

std::vector<std::uint8_t> read_bytes(const std::string& path);
std::string read_text(const std::string& path);
void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
void write_text(const std::string& path, const std::string& text);
bool exists(const std::string& path);
// The temporaries TOLX writes target under (target + ".~TX" + its run's
// eight-digit tag, a set's copy with "B" behind), sorted; none is empty.
std::vector<std::string> temporaries_of(const std::string& target);
// Every such temporary in dir, of any target.
std::vector<std::string> temporaries_in(const std::string& dir);

struct RunResult {
  int exit_code = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs the tolx binary with the given arguments in dir, with standard input
// from /dev/null and standard output and error captured. extra_env entries
// are "NAME=value".
RunResult run_tolx(const std::vector<std::string>& args, const std::string& dir,
                   const std::vector<std::string>& extra_env = {});
// Runs any command line through /bin/sh in dir, capturing both streams.
RunResult run_shell(const std::string& command, const std::string& dir = ".");
// True when a program is on PATH.
bool have_program(const std::string& name);
// The python3 that has the Debian modules (/usr/bin/python3 when present).
std::string python_command();
// True when that python3 can import the module.
bool have_python_module(const std::string& module);
// The first of /usr/bin/python3 and the python3 on PATH that can import the
// modules (a comma-separated list); empty when neither can.
std::string python_with(const std::string& modules);
// True when the environment asks for every third-party reader to be present
// (CI sets TOLX_REQUIRE_READERS=1): a missing reader then fails the test
// instead of skipping it.
bool readers_required();

// The tolx binary, the source tree and the sample maker.
std::string tolx_binary();
std::string source_dir();
std::string sample_maker();

}  // namespace tolx::test

// Skips the test when a third-party reader is missing, or fails it when the
// environment requires the readers.
#define TOLX_REQUIRE_TOOL(available, what)                                  \
  do {                                                                      \
    if (!(available)) {                                                     \
      if (::tolx::test::readers_required()) FAIL() << "missing " << (what); \
      GTEST_SKIP() << "missing " << (what);                                 \
    }                                                                       \
  } while (0)
