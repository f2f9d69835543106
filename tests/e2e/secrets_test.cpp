// The owner ID while the binary runs: not in its environment or command
// line as other processes see them, and no core dump may be made of it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/form_screen.h"
#include "support/test_support.h"
#include "support/tmux_session.h"

namespace tolx {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, not an error, so a caller that looks for the
// absence of a text must first show that something was read.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The process of the binary running in dir (0 when there is none).
pid_t tolx_in(const std::string& dir) {
  // The exe and cwd links under /proc hold resolved paths, so both sides are resolved before
  // comparing; a temporary folder reached through a link would otherwise not match.
  const fs::path binary = fs::canonical(test::tolx_binary());
  const fs::path where = fs::canonical(dir);
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    // Process folders have all-digit names; the others, such as "self", are skipped, which also
    // keeps std::stol below from throwing.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    // The links of another user's process, or of one that has just ended, may be unreadable: ec
    // takes the error and the search goes on. The working directory tells this run from others of
    // the same binary.
    if (fs::read_symlink(e.path() / "exe", ec) == binary && !ec &&
        fs::read_symlink(e.path() / "cwd", ec) == where && !ec)
      return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

TEST(Secrets, TheOwnerIdLeavesNoTraceOthersCanRead) {
  REQUIRE_TMUX();
  // Core dumps allowed to begin with, so that their refusal shows.
  rlimit core{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
  const rlimit before = core;
  // The soft limit can go no higher than the hard one: it becomes 1 MiB (1 << 20) where that fits
  // and otherwise stays as found.
  if (core.rlim_max == RLIM_INFINITY || core.rlim_max >= (1u << 20)) core.rlim_cur = 1u << 20;
  ::setrlimit(RLIMIT_CORE, &core);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::vector<std::string> secrets;
  };
  const std::vector<Case> cases = {
      {{"P=Sesame42"}, {}, {"Sesame42"}},
      {{}, {"TOLX_OWNER_ID=Caraway77"}, {"Caraway77"}},
      {{"P=Sesame42"}, {"TOLX_OWNER_ID=Caraway77"}, {"Sesame42", "Caraway77"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secrets.back());
    test::TempDir dir;
    std::vector<std::string> command = {test::tolx_binary()};
    command.insert(command.end(), c.args.begin(), c.args.end());
    test::TmuxOptions options;
    options.env = c.env;
    test::TmuxSession s(command, dir.path(), options);
    ASSERT_TRUE(s.started()) << s.error();
    // Once the prompt shows, the program is up and waiting for a key, so /proc is read from a live
    // process.
    ASSERT_TRUE(s.wait_for("Press Enter to Begin")) << s.dump();
    const pid_t pid = tolx_in(dir.path());
    ASSERT_NE(pid, 0);
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string environment = slurp(proc + "/environ");
    const std::string command_line = slurp(proc + "/cmdline");
    EXPECT_NE(environment.find("LANG="), std::string::npos);  // it was read at all
    for (const std::string& secret : c.secrets) {
      EXPECT_EQ(environment.find(secret), std::string::npos) << secret;
      EXPECT_EQ(command_line.find(secret), std::string::npos) << secret;
    }
    EXPECT_EQ(environment.find("TOLX_OWNER_ID="), std::string::npos);
    const std::string limits = slurp(proc + "/limits");
    const std::size_t at = limits.find("Max core file size");
    ASSERT_NE(at, std::string::npos);
    // The label is 18 characters long, so the rest begins with the blanks before the soft limit,
    // which >> skips.
    std::istringstream line(limits.substr(at + 18));
    std::string soft, hard;
    line >> soft >> hard;
    EXPECT_EQ(soft, "0");
    s.key("Escape");
    EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();
  }
  ::setrlimit(RLIMIT_CORE, &before);
}

}  // namespace
}  // namespace tolx
