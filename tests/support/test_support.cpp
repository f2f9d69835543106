/*
 * Gives tests throwaway directories, whole-file access, a search for leftover temporaries and a
 * way to run programs and collect their output. Program starts all end in run_argv: run_tolx hands
 * it the binary and its arguments directly, while run_shell goes through /bin/sh. The probes for
 * programs and Python modules build on run_shell and look only at the exit code. A child gets its
 * own directory and environment, so the test process keeps its own; ChangeDir, by contrast, moves
 * the whole process.
 */
#include <algorithm>
#include <cctype>
#include "support/test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace tolx::test {

namespace fsys = std::filesystem;

TempDir::TempDir() {
  std::random_device rd;
  const fsys::path base = fsys::temp_directory_path();
  // create_directory returns false for a name already taken, so the loop tries another. The
  // directory is therefore one this object made itself, which matters because the destructor
  // deletes everything in it.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fsys::path candidate = base / ("tolx-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::error_code ec;
    if (fsys::create_directory(candidate, ec)) {
      path_ = candidate.string();
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  // The error_code overload reports failure through ec; an exception leaving a destructor would
  // end the test program.
  std::error_code ec;
  fsys::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

ChangeDir::ChangeDir(const std::string& dir) : previous_(fsys::current_path().string()) {
  fsys::current_path(dir);
}
ChangeDir::~ChangeDir() {
  std::error_code ec;
  fsys::current_path(previous_, ec);
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A file that cannot be opened reads as empty, just like an empty one. TmuxSession::poll_exit
// relies on this while its status file does not exist yet.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool exists(const std::string& path) { return fsys::exists(path); }

namespace {

// The tag part of a temporary's name: eight capital hex digits, maybe "B".
bool is_tag(const std::string& rest) {
  // The length test comes first, so the loop can index eight characters. "0012ABCF" and
  // "0012ABCFB" pass; "0012abcf" and "0012ABCFC" do not.
  if (rest.size() != 8 && !(rest.size() == 9 && rest.back() == 'B')) return false;
  for (std::size_t i = 0; i < 8; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(rest[i])) || std::islower(rest[i])) return false;
  return true;
}

}  // namespace

std::vector<std::string> temporaries_of(const std::string& target) {
  const fsys::path t(target);
  const std::string prefix = t.filename().string() + ".~TX";
  std::vector<std::string> out;
  std::error_code ec;
  // A bare name such as "a.txt" has an empty parent path, which cannot be iterated, so "." stands
  // in for it.
  const fsys::path dir = t.has_parent_path() ? t.parent_path() : fsys::path(".");
  for (const auto& e : fsys::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    // A name shorter than the prefix already fails the comparison, so substr never starts past the
    // end.
    if (name.compare(0, prefix.size(), prefix) == 0 && is_tag(name.substr(prefix.size())))
      out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> temporaries_in(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fsys::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    // The last marker counts, in case the target's own name contains one. In "a.txt.~TX0012ABCF"
    // it is at 5, so the tag starts at 9.
    const std::size_t at = name.rfind(".~TX");
    if (at != std::string::npos && is_tag(name.substr(at + 4))) out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

std::string slurp_fd(int fd) {
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

// Runs argv in dir with stdin from /dev/null; stdout and stderr go to
// temporary files so that neither pipe can fill up and block the child.
RunResult run_argv(const std::vector<std::string>& argv, const std::string& dir,
                   const std::vector<std::string>& extra_env) {
  RunResult result;
  char out_name[] = "/tmp/tolx-out-XXXXXX";
  char err_name[] = "/tmp/tolx-err-XXXXXX";
  int out_fd = mkstemp(out_name);
  int err_fd = mkstemp(err_name);
  // The open descriptors keep both files alive without their names, so nothing is left to delete
  // afterwards.
  unlink(out_name);
  unlink(err_name);
  int null_fd = open("/dev/null", O_RDONLY);

  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
  for (const auto& e : extra_env) env_store.push_back(e);
  // Pointers are taken only once env_store is complete, since growing it could move the strings.
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    dup2(null_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    // These codes reach the test as exit codes: 126 when dir cannot be entered, 127 when the
    // program cannot be started. _exit avoids flushing stdio buffers copied from the parent.
    if (chdir(dir.c_str()) != 0) _exit(126);
    execve(cargv[0], cargv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal becomes 128 plus its number, as in a shell: SIGKILL (9) gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // The child's writes moved the file offset shared with this process, so without rewinding the
  // reads would start at the end.
  lseek(out_fd, 0, SEEK_SET);
  lseek(err_fd, 0, SEEK_SET);
  result.out = slurp_fd(out_fd);
  result.err = slurp_fd(err_fd);
  close(out_fd);
  close(err_fd);
  close(null_fd);
  return result;
}

}  // namespace

RunResult run_tolx(const std::vector<std::string>& args, const std::string& dir,
                   const std::vector<std::string>& extra_env) {
  std::vector<std::string> argv{tolx_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_argv(argv, dir, extra_env);
}

RunResult run_shell(const std::string& command, const std::string& dir) {
  return run_argv({"/bin/sh", "-c", command}, dir, {});
}

bool have_program(const std::string& name) {
  return run_shell("command -v " + name + " >/dev/null 2>&1").exit_code == 0;
}

std::string python_command() {
  // The Debian python3 carries the readers' modules; another python3 earlier
  // on PATH may not.
  return fsys::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

bool have_python_module(const std::string& module) {
  return run_shell(python_command() + " -c 'import " + module + "' >/dev/null 2>&1").exit_code == 0;
}

// One interpreter must import all the modules, since they share a single import statement.
std::string python_with(const std::string& modules) {
  for (const char* python : {"/usr/bin/python3", "python3"}) {
    const std::string probe = std::string(python) + " -c 'import " + modules + "' >/dev/null 2>&1";
    if (run_shell(probe).exit_code == 0) return python;
  }
  return {};
}

// Unset, empty and "0" mean no; any other value, even "false", means yes.
bool readers_required() {
  const char* v = std::getenv("TOLX_REQUIRE_READERS");
  return v != nullptr && *v != '\0' && std::string(v) != "0";
}

std::string tolx_binary() { return TOLX_BINARY; }
std::string source_dir() { return TOLX_SOURCE_DIR; }
std::string sample_maker() { return TOLX_SAMPLE_MAKER; }

}  // namespace tolx::test
