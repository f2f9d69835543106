// "cmake --install" of this build into a staging directory (DESTDIR) under a
// prefix: the files land where they belong, and the installed tolx, started
// from a directory that holds nothing of it and with no control file along
// PATH, converts, finds its help file and takes its colours from
// PREFIX/share/tolx.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "e2e/form_screen.h"
#include "support/tmux_session.h"

namespace tolx {
namespace {

using e2e::has_text;
using e2e::message_line;
using e2e::Rows;
using test::TempDir;

std::string build_dir() {
  return std::filesystem::path(test::tolx_binary()).parent_path().string();
}

// Installs the build under prefix, staged below stage; the installed tree's
// root (stage + prefix).
std::string install_staged(const std::string& stage, const std::string& prefix) {
  const test::RunResult r = test::run_shell("DESTDIR='" + stage + "' cmake --install '" +
                                            build_dir() + "' --prefix '" + prefix + "'");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  return stage + prefix;
}

TEST(Install, PutsProgramsHelpColoursAndManPagesUnderThePrefix) {
  TOLX_REQUIRE_TOOL(test::have_program("cmake"), "cmake");
  TempDir dir;
  const std::string root = install_staged(dir.file("stage"), "/opt/tolx");
  struct Case {
    const char* installed;
    std::string source;  // empty: a program
  };
  const std::vector<Case> cases = {
      {"bin/tolx", ""},
      {"bin/tolxcolor", ""},
      {"share/tolx/TOLX.HLP", test::source_dir() + "/help/TOLX.HLP"},
      {"share/tolx/COLORS.CTL", test::source_dir() + "/control/COLORS.CTL"},
      {"share/man/man1/tolx.1", test::source_dir() + "/man/tolx.1"},
      {"share/man/man1/tolxcolor.1", test::source_dir() + "/man/tolxcolor.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installed);
    const std::string path = root + "/" + c.installed;
    ASSERT_TRUE(test::exists(path));
    if (c.source.empty()) {
      const auto perms = std::filesystem::status(path).permissions();
      EXPECT_NE(perms & std::filesystem::perms::others_exec, std::filesystem::perms::none);
    } else {
      EXPECT_EQ(test::read_bytes(path), test::read_bytes(c.source));
    }
  }
  // Nothing but these: no help file or colour file beside the programs.
  std::vector<std::string> in_bin;
  for (const auto& e : std::filesystem::directory_iterator(root + "/bin"))
    in_bin.push_back(e.path().filename().string());
  std::sort(in_bin.begin(), in_bin.end());
  EXPECT_EQ(in_bin, (std::vector<std::string>{"tolx", "tolxcolor"}));

  // The installed tolx converts as the built one does, from anywhere.
  std::filesystem::create_directory(dir.file("work"));
  test::write_bytes(dir.file("work/SAMPLE.DAT"),
                    test::read_bytes(test::source_dir() + "/samples/SAMPLE.DAT"));
  const test::RunResult run = test::run_shell(
      "'" + root + "/bin/tolx' T=TOLVANE I=SAMPLE.DAT O=CSV F=S.CSV /V", dir.file("work"));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const test::RunResult built =
      test::run_tolx({"T=TOLVANE", "I=SAMPLE.DAT", "O=CSV", "F=B.CSV", "/V"}, dir.file("work"));
  EXPECT_EQ(built.exit_code, 0) << built.err;
  EXPECT_EQ(test::read_text(dir.file("work/S.CSV")), test::read_text(dir.file("work/B.CSV")));
}

// The form of the installed tolx: an error in the colours of the installed
// COLORS.CTL (edited to yellow on green), and F1 the installed help.
TEST(Install, InstalledFormFindsHelpAndColoursInShare) {
  REQUIRE_TMUX();
  TOLX_REQUIRE_TOOL(test::have_program("cmake"), "cmake");
  TempDir dir;
  const std::string root = install_staged(dir.file("stage"), "/usr/local");
  const test::RunResult edited = test::run_shell("'" + root + "/bin/tolxcolor' edit '" + root +
                                                 "/share/tolx/COLORS.CTL' error=0x2E");
  ASSERT_EQ(edited.exit_code, 0) << edited.err;
  std::filesystem::create_directory(dir.file("empty"));

  test::TmuxOptions options;
  options.env = {"PATH=/usr/bin:/bin"};
  test::TmuxSession s({root + "/bin/tolx"}, dir.file("empty"), options);
  ASSERT_TRUE(s.started()) << s.error();
  ASSERT_TRUE(s.wait_for("Press Enter to Begin")) << s.dump();
  s.key("F1");
  ASSERT_TRUE(s.wait_for([](const Rows& r) { return has_text(r, "The conversion form"); }))
      << s.dump();
  s.key("Escape");
  ASSERT_TRUE(s.wait_for([](const Rows& r) { return !has_text(r, "The conversion form"); }))
      << s.dump();
  s.type("tolvane");
  s.key("Enter");
  s.type("NOPE.DAT");
  s.key("Enter");
  ASSERT_TRUE(s.wait_for([](const Rows& r) { return message_line(r) == "Input file not found"; }))
      << s.dump();
  const test::StyledScreen screen = s.capture_with_attributes();
  const std::string row = screen.text(e2e::kMessageRow);
  const std::size_t at = row.find("Input file not found");
  ASSERT_NE(at, std::string::npos);
  int column = 1;  // of the message: characters before it, not bytes
  for (std::size_t i = 0; i < at; ++i)
    if ((static_cast<unsigned char>(row[i]) & 0xC0) != 0x80) ++column;
  const test::StyledCell& cell = screen.at(e2e::kMessageRow, column);
  EXPECT_TRUE(cell.fg == test::ansi::kYellow + test::ansi::kBright ||
              (cell.fg == test::ansi::kYellow && cell.bold))
      << cell.fg;
  EXPECT_EQ(cell.bg, test::ansi::kGreen);
  s.key("Escape");
  EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();
}

}  // namespace
}  // namespace tolx
