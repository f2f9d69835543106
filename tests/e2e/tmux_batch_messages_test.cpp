// A batch run started on a terminal draws the screen while it converts; once
// the screen is restored, what it said (errors, notices, cut notices, a
// strict refusal) is on standard error, line for line as a run without a
// terminal writes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "e2e/form_screen.h"
#include "support/test_support.h"
#include "support/tmux_session.h"

namespace tolx {
namespace {

using e2e::Rows;
using test::TempDir;
using test::TmuxSession;

// A version 1 file of three records, one LONG field.
std::vector<std::uint8_t> version1_file() {
  test::Version1File f;
  f.record_length = 1 + 4;
  f.record_label = "NUM:RECORD";
  f.file_prefix = "NUM";
  f.fields = {{1, "NUM:VALUE", 0, 4}};
  for (int n = 1; n <= 3; ++n) {
    test::Version1Record r{0x00, {}};
    test::put_long(r.data, 0, n * 11);
    f.records.push_back(r);
  }
  return test::build_version1(f);
}

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

int count_rows_with(const Rows& rows, const std::string& text) {
  return static_cast<int>(std::count_if(rows.begin(), rows.end(), [&](const std::string& row) {
    return row.find(text) != std::string::npos;
  }));
}

struct BatchCase {
  const char* what;
  std::vector<std::string> args;
  std::vector<std::string> env;  // "NAME=value"
};

void prepare(const TempDir& dir) {
  e2e::copy_sample("SAMPLE.DAT", dir.file("SAMPLE.DAT"));
  test::write_bytes(dir.file("OLD.DAT"), version1_file());
}

const std::vector<BatchCase>& batch_cases() {
  static const std::vector<BatchCase> cases = {
      {"input not found", {"T=TOLVANE", "I=NOTHERE.DAT", "O=DBASEIII", "F=X.DBF"}, {}},
      {"cut notices", {"T=TOLVANE", "I=SAMPLE.DAT", "O=DIF", "F=cut"}, {}},
      {"strict refusal", {"T=TOLVANE", "I=SAMPLE.DAT", "O=BASIC", "F=X.BAS"}, {"TOLX_STRICT=1"}},
      {"version 1 notice", {"T=TOLVANE", "I=OLD.DAT", "F=NEW.DAT"}, {}},
      {"unknown output type", {"T=TOLVANE", "I=SAMPLE.DAT", "O=LOTUS", "F=X.WK1"}, {}},
  };
  return cases;
}

// The pane after the run: the screen is gone, and every line the run wrote
// without a terminal is there, each once; the exit code is the same.
TEST(TmuxBatchMessages, EveryLineIsReadableAfterTheScreenIsRestored) {
  REQUIRE_TMUX();
  for (const BatchCase& c : batch_cases()) {
    SCOPED_TRACE(c.what);
    TempDir plain_dir;
    prepare(plain_dir);
    const test::RunResult plain = test::run_tolx(c.args, plain_dir.path(), c.env);
    ASSERT_FALSE(plain.err.empty());
    const std::vector<std::string> lines = e2e::split_lines(plain.err);

    TempDir dir;
    prepare(dir);
    std::vector<std::string> command = {test::tolx_binary()};
    command.insert(command.end(), c.args.begin(), c.args.end());
    test::TmuxOptions options;
    options.env = c.env;
    TmuxSession s(command, dir.path(), options);
    ASSERT_TRUE(s.started()) << s.error();
    EXPECT_EQ(s.wait_until_exit(), plain.exit_code) << s.dump();
    EXPECT_TRUE(s.terminal_restored()) << s.terminal_change();
    // A line longer than the pane goes on in the next row (a row's trailing
    // blanks do not show).
    auto shown = [](const std::string& line) {
      std::string row = line.substr(0, 80);
      while (!row.empty() && row.back() == ' ') row.pop_back();
      return row;
    };
    ASSERT_TRUE(s.wait_for(shown(lines.back()))) << s.dump();
    const Rows rows = s.capture();
    EXPECT_EQ(count_rows_with(rows, "The TOLVANE Converter"), 0) << s.dump();
    for (const std::string& line : lines)
      EXPECT_EQ(count_rows_with(rows, shown(line)), 1) << line << "\n" << s.dump();
  }
}

// With standard error led into a file and the screen on the terminal, the
// file holds exactly what a run without a terminal writes, and standard
// output nothing but the screen.
TEST(TmuxBatchMessages, StandardErrorHoldsTheSameBytesAsWithoutATerminal) {
  REQUIRE_TMUX();
  for (const BatchCase& c : batch_cases()) {
    SCOPED_TRACE(c.what);
    TempDir plain_dir;
    prepare(plain_dir);
    const test::RunResult plain = test::run_tolx(c.args, plain_dir.path(), c.env);

    TempDir dir;
    prepare(dir);
    std::string line = "exec " + shell_quoted(test::tolx_binary());
    for (const std::string& a : c.args) line += " " + shell_quoted(a);
    line += " 2>ERR.TXT";
    test::TmuxOptions options;
    options.env = c.env;
    TmuxSession s({"/bin/sh", "-c", line}, dir.path(), options);
    ASSERT_TRUE(s.started()) << s.error();
    EXPECT_EQ(s.wait_until_exit(), plain.exit_code) << s.dump();
    EXPECT_EQ(test::read_text(dir.file("ERR.TXT")), plain.err);
  }
}

}  // namespace
}  // namespace tolx
