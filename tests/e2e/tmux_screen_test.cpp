// What the real binary shows in a real terminal besides the fields: the help
// windows, the colours of the colour table (built in, from a COLORS.CTL on
// PATH, or none with NO_COLOR) and the request for a larger terminal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/form_screen.h"
#include "support/test_support.h"
#include "support/tmux_session.h"

namespace tolx {
namespace {

using e2e::columns;
using e2e::has_text;
using e2e::message_line;
using e2e::row_of;
using e2e::Rows;
using e2e::type_value;
using test::TempDir;
using test::TmuxOptions;
using test::TmuxSession;
namespace ansi = test::ansi;

TEST(TmuxScreen, HelpOnTheFormAndInTheListClosesToTheScreenItCovered) {
  REQUIRE_TMUX();
  TempDir dir;
  e2e::copy_sample("CUST.DBF", dir.file("CUST.DBF"));
  TmuxSession s({test::tolx_binary()}, dir.path());
  ASSERT_TRUE(s.started()) << s.error();
  ASSERT_TRUE(s.wait_for("Press Enter to Begin")) << s.dump();

  // The input type field: the help of the form.
  const Rows form = s.capture();
  const std::optional<test::CursorPosition> cursor = s.cursor();
  ASSERT_TRUE(cursor.has_value());
  s.key("F1");
  ASSERT_TRUE(s.wait_for([](const Rows& r) {
    return has_text(r, "The conversion form") &&
           has_text(r, "TOLX converts data between TOLVANE data files and dBase II or dBase III");
  })) << s.dump();
  s.key("Escape");
  ASSERT_TRUE(s.wait_for([&](const Rows& r) { return r == form; })) << s.dump();
  const std::optional<test::CursorPosition> after = s.cursor();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->row, cursor->row);
  EXPECT_EQ(after->column, cursor->column);

  // The file list: the help of the list.
  s.type("dbase");
  s.key("Enter");
  s.type("*");
  s.key("Enter");
  ASSERT_TRUE(s.wait_for([](const Rows& r) { return e2e::has_entry(r, "CUST.DBF"); })) << s.dump();
  const Rows list = s.capture();
  s.key("F1");
  ASSERT_TRUE(s.wait_for([](const Rows& r) {
    return has_text(r, "Choosing a file from the list") &&
           has_text(r, "leave the list without a pick");
  })) << s.dump();
  EXPECT_FALSE(has_text(s.capture(), "The conversion form"));
  s.key("Escape");
  ASSERT_TRUE(s.wait_for([&](const Rows& r) { return r == list; })) << s.dump();

  // The list is still there and answers: Esc leaves it, the next Esc TOLX.
  s.key("Escape");
  ASSERT_TRUE(s.wait_for([](const Rows& r) { return e2e::list_title(r).empty(); })) << s.dump();
  s.key("Escape");
  EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();
  EXPECT_TRUE(s.terminal_restored()) << s.terminal_change();
}

// The first column of text on the row, 0 when it is not there.
int column_of(const test::StyledScreen& screen, int row, const std::string& text) {
  const std::string line = screen.text(row);
  const std::size_t at = line.find(text);
  if (at == std::string::npos) return 0;
  int column = 1;
  for (std::size_t i = 0; i < at; ++i)
    if ((static_cast<unsigned char>(line[i]) & 0xc0) != 0x80) ++column;
  return column;
}

// A colour as the terminal shows an attribute colour with the bright bit:
// the basic colour in bold, or its bright form.
bool bright(const test::StyledCell& cell, int colour) {
  return (cell.fg == colour && cell.bold) || cell.fg == colour + ansi::kBright;
}

TEST(TmuxScreen, ColoursComeFromTheTableAColorsFileOnPathOrNowhere) {
  REQUIRE_TMUX();
  TempDir dir;
  const std::string tolxcolor =
      std::filesystem::path(test::tolx_binary()).parent_path().string() + "/tolxcolor";
  std::filesystem::create_directory(dir.file("ctl"));
  const test::RunResult made =
      test::run_shell("'" + tolxcolor + "' make COLORS.CTL error=0x2E", dir.file("ctl"));
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  const char* path = std::getenv("PATH");
  const std::string search = dir.file("ctl") + ":" + (path != nullptr ? path : "/usr/bin:/bin");

  // Attribute colours 1 blue, 2 green, 4 red and 6 brown are the terminal's
  // blue 4, green 2, red 1 and yellow 3.
  struct Case {
    const char* name;
    std::vector<std::string> env;
    int error_fg, error_bg;  // kDefault for no colour
  };
  const std::vector<Case> cases = {
      {"built-in table: bright white on red", {}, ansi::kWhite, ansi::kRed},
      {"COLORS.CTL error=0x2E: yellow on green", {"PATH=" + search}, ansi::kYellow, ansi::kGreen},
      {"NO_COLOR: the monochrome table", {"NO_COLOR=1"}, ansi::kDefault, ansi::kDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmuxOptions options;
    options.env = c.env;
    TmuxSession s({test::tolx_binary()}, dir.path(), options);
    ASSERT_TRUE(s.started()) << s.error();
    ASSERT_TRUE(s.wait_for("Press Enter to Begin")) << s.dump();
    s.type("tolvane");
    s.key("Enter");
    s.type("NOPE.DAT");
    s.key("Enter");
    ASSERT_TRUE(s.wait_for([](const Rows& r) { return message_line(r) == "Input file not found"; }))
        << s.dump();
    const test::StyledScreen screen = s.capture_with_attributes();
    ASSERT_EQ(screen.rows.size(), 25u);
    const int message = column_of(screen, e2e::kMessageRow, "Input file not found");
    const int label = column_of(screen, e2e::kInputTypeRow, "Input Type");
    ASSERT_GT(message, 0);
    ASSERT_EQ(label, 11);
    for (int column = message; column < message + 20; ++column) {
      SCOPED_TRACE(column);
      const test::StyledCell& cell = screen.at(e2e::kMessageRow, column);
      if (c.error_fg == ansi::kDefault) {
        // Monochrome: the error text stands out in reverse video.
        EXPECT_EQ(cell.fg, ansi::kDefault);
        EXPECT_EQ(cell.bg, ansi::kDefault);
        EXPECT_TRUE(cell.reverse);
      } else {
        EXPECT_TRUE(bright(cell, c.error_fg)) << cell.fg << (cell.bold ? " bold" : "");
        EXPECT_EQ(cell.bg, c.error_bg);
      }
    }
    // The rest of the table stays as built in: labels bright yellow on blue.
    const test::StyledCell& label_cell = screen.at(e2e::kInputTypeRow, label);
    if (c.error_fg == ansi::kDefault) {
      for (int row = 1; row <= 25; ++row)
        for (int column = 1; column <= 80; ++column) {
          const test::StyledCell& cell = screen.at(row, column);
          ASSERT_TRUE(cell.fg == ansi::kDefault && cell.bg == ansi::kDefault)
              << row << "," << column << " " << cell.fg << "/" << cell.bg;
        }
      EXPECT_FALSE(label_cell.reverse);
    } else {
      EXPECT_TRUE(bright(label_cell, ansi::kYellow)) << label_cell.fg;
      EXPECT_EQ(label_cell.bg, ansi::kBlue);
    }
    s.key("Escape");
    EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();
  }
}

TEST(TmuxScreen, ASmallTerminalAsksToBeEnlargedAndTheFormFollowsItsSize) {
  REQUIRE_TMUX();
  TempDir dir;
  TmuxOptions options;
  options.columns = 70;
  options.rows = 20;
  TmuxSession s({test::tolx_binary()}, dir.path(), options);
  ASSERT_TRUE(s.started()) << s.error();
  const std::string request = "TOLX needs a terminal of at least 80 x 24 - please enlarge it";
  // The request alone, on one line.
  auto asking = [&request](const Rows& r) {
    if (r.empty() || r[0] != request) return false;
    for (std::size_t i = 1; i < r.size(); ++i)
      if (!r[i].empty()) return false;
    return true;
  };
  auto form_shown = [](const Rows& r) {
    return columns(row_of(r, 5), 9, 1) == "╔" &&
           row_of(r, 6).find("The TOLVANE Converter") != std::string::npos &&
           row_of(r, 17).find("Press Enter to Begin") != std::string::npos;
  };
  ASSERT_TRUE(s.wait_for(asking)) << s.dump();

  ASSERT_TRUE(s.resize(80, 25));
  ASSERT_TRUE(s.wait_for(form_shown)) << s.dump();
  EXPECT_FALSE(has_text(s.capture(), request));
  s.type("dbase");
  s.key("Enter");
  ASSERT_TRUE(s.wait_for([](const Rows& r) {
    return type_value(r, e2e::kInputTypeRow) == "dBase" &&
           type_value(r, e2e::kOutputTypeRow) == "Tolvane";
  })) << s.dump();

  // One row short of 24 asks again; a larger terminal has the screen at its
  // top left, as it was.
  ASSERT_TRUE(s.resize(80, 23));
  ASSERT_TRUE(s.wait_for(asking)) << s.dump();
  ASSERT_TRUE(s.resize(100, 30));
  ASSERT_TRUE(s.wait_for([&](const Rows& r) {
    return form_shown(r) && type_value(r, e2e::kInputTypeRow) == "dBase";
  })) << s.dump();
  s.key("Escape");
  EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();
  EXPECT_TRUE(s.terminal_restored()) << s.terminal_change();
}

}  // namespace
}  // namespace tolx
