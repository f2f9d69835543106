// The file selection list and the help of each field, through the real
// binary in a real terminal: walks into directories with nothing to list or
// that cannot be read, the list's width, where its bar starts and the
// search by typed letters, and F1 in every kind of field and box.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "e2e/form_screen.h"
#include "support/test_support.h"
#include "support/tmux_session.h"

namespace tolx {
namespace {

using e2e::field_value;
using e2e::has_entry;
using e2e::has_text;
using e2e::list_title;
using e2e::row_of;
using e2e::Rows;
using test::TempDir;
using test::TmuxSession;

bool form_shown(const Rows& r) {
  return row_of(r, 17).find("Press Enter to Begin") != std::string::npos;
}

// The bottom frame line of the open list, blanks and frame cut.
std::string list_note(const Rows& r) {
  const e2e::ListFrame f = e2e::list_frame(r);
  if (f.bottom == 0) return {};
  std::string text = e2e::columns(row_of(r, f.bottom), f.left + 1, f.right - f.left - 1);
  std::string out;
  const std::string bar = "═";
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, bar.size(), bar) == 0) {
      i += bar.size();
      continue;
    }
    out += text[i++];
  }
  return e2e::trim(out);
}

TEST(TmuxList, AWalkIntoAnEmptyOrUnreadableDirectoryKeepsTheListWithItsParent) {
  REQUIRE_TMUX();
  TempDir dir;
  e2e::copy_sample("CUST.DBF", dir.file("CUST.DBF"));
  std::filesystem::create_directory(dir.file("EMPTY"));
  test::write_text(dir.file("EMPTY/NOTES.TXT"), "no table here\n");
  std::filesystem::create_directory(dir.file("LOCKED"));
  e2e::copy_sample("CUST.DBF", dir.file("LOCKED/HIDDEN.DBF"));
  // Permissions bind only a user other than root: the program runs as one.
  std::vector<std::string> command = {test::tolx_binary()};
  const bool as_root = geteuid() == 0;
  if (as_root) {
    if (test::run_shell("command -v setpriv >/dev/null").exit_code != 0)
      GTEST_SKIP() << "setpriv is needed to run as another user";
    command = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", test::tolx_binary()};
    for (const std::string& p : {dir.path(), dir.file("EMPTY"), dir.file("LOCKED")})
      ::chmod(p.c_str(), 0755);
  }
  ::chmod(dir.file("LOCKED").c_str(), 0);
  const std::string top = e2e::dos_name(dir.path(), "");

  TmuxSession s(command, dir.path());
  ASSERT_TRUE(s.started()) << s.error();
  ASSERT_TRUE(s.wait_for(form_shown)) << s.dump();
  s.type("dbase");
  s.key("Enter");
  s.type("*");
  s.key("Enter");
  ASSERT_TRUE(s.wait_for([&](const Rows& r) {
    return e2e::title_is(r, top + "*.DBF") && has_entry(r, "EMPTY") && has_entry(r, "LOCKED");
  })) << s.dump();

  struct Case {
    const char* directory;
    std::string note;
  };
  const std::vector<Case> cases = {{"EMPTY", ""}, {"LOCKED", "Cannot be read: Permission denied"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    s.type(c.directory);
    s.key("Enter");
    ASSERT_TRUE(s.wait_for([&](const Rows& r) {
      return e2e::title_is(r, top + c.directory + "\\*.DBF") &&
             e2e::list_entries(r).front() == ".." && list_note(r) == c.note;
    })) << s.dump();
    EXPECT_FALSE(has_text(s.capture(), "Nothing to display")) << s.dump();
    EXPECT_FALSE(has_entry(s.capture(), "HIDDEN.DBF")) << s.dump();
    // ".." goes back, to the directory come from.
    s.key("Enter");
    ASSERT_TRUE(s.wait_for([&](const Rows& r) {
      return e2e::title_is(r, top + "*.DBF") && has_entry(r, "CUST.DBF");
    })) << s.dump();
  }
  s.key("Escape");
  ASSERT_TRUE(s.wait_for([](const Rows& r) { return list_title(r).empty(); })) << s.dump();
  s.key("Escape");
  EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();
  ::chmod(dir.file("LOCKED").c_str(), 0755);
}

TEST(TmuxList, TheListTakesTheWidthBesideTheFieldAndKeepsThePatternInItsTitle) {
  REQUIRE_TMUX();
  TempDir dir;
  const std::string name = "A_TABLE_WITH_A_LONG_NAME_1.DBF";  // 30 characters
  e2e::copy_sample("CUST.DBF", dir.file(name));
  const std::string deep = "A_LONG_DIRECTORY_NAME/ANOTHER_LONG_DIRECTORY_NAME";
  std::filesystem::create_directories(dir.file(deep));
  e2e::copy_sample("CUST.DBF", dir.file(deep + "/CUST.DBF"));
  TmuxSession s({test::tolx_binary()}, dir.path());
  ASSERT_TRUE(s.started()) << s.error();
  ASSERT_TRUE(s.wait_for(form_shown)) << s.dump();
  s.type("dbase");
  s.key("Enter");

  // A path too long for the title gives up its start; the pattern stays.
  s.type(deep + "/*");
  s.key("Enter");
  ASSERT_TRUE(s.wait_for([&](const Rows& r) { return has_entry(r, "CUST.DBF"); })) << s.dump();
  Rows r = s.capture();
  const std::string title = list_title(r);
  EXPECT_EQ(title.compare(0, std::string("«").size(), "«"), 0) << title;
  EXPECT_TRUE(e2e::title_is(r, e2e::dos_name(dir.path(), deep + "/*.DBF"))) << title;
  s.key("Escape");
  ASSERT_TRUE(s.wait_for([](const Rows& rows) { return list_title(rows).empty(); })) << s.dump();

  // A name of 30 characters shows whole, in a window from the field's
  // column to the screen's edge.
  s.type("*");
  s.key("Enter");
  ASSERT_TRUE(s.wait_for([&](const Rows& rows) { return has_entry(rows, name); })) << s.dump();
  r = s.capture();
  const e2e::ListFrame f = e2e::list_frame(r);
  EXPECT_EQ(f.left, e2e::kFieldColumn);
  EXPECT_EQ(f.right, 80);
  s.key("End");
  s.key("Enter");
  ASSERT_TRUE(s.wait_for([&](const Rows& rows) {
    return list_title(rows).empty() && field_value(rows, e2e::kInputFileRow) == name;
  })) << s.dump();
  s.key("Escape");
  EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();
}

TEST(TmuxList, TheBarStartsOnTheFirstFileAndLettersTypedTogetherSearchAsOne) {
  REQUIRE_TMUX();
  TempDir dir;
  for (const char* n : {"CAB.DBF", "CUB.DBF", "CUST.DBF", "DOG.DBF"})
    e2e::copy_sample("CUST.DBF", dir.file(n));
  std::filesystem::create_directory(dir.file("CELLAR"));
  struct Case {
    std::string typed;
    std::string picked;
  };
  const std::vector<Case> cases = {
      {"", "CAB.DBF"},                          // the first file, not ".." nor the directory
      {"cus", "CUST.DBF"},                      // the three letters as one beginning
      {"cub", "CUB.DBF"},  {"ca", "CAB.DBF"},   // from the bar on, round to the start
      {"d", "DOG.DBF"},    {"cc", "CUST.DBF"},  // the same letter again: the next one with it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    TmuxSession s({test::tolx_binary()}, dir.path());
    ASSERT_TRUE(s.started()) << s.error();
    ASSERT_TRUE(s.wait_for(form_shown)) << s.dump();
    s.type("dbase");
    s.key("Enter");
    s.type("*");
    s.key("Enter");
    ASSERT_TRUE(s.wait_for([](const Rows& r) { return has_entry(r, "DOG.DBF"); })) << s.dump();
    if (!c.typed.empty()) s.type(c.typed);
    s.key("Enter");
    ASSERT_TRUE(s.wait_for([&](const Rows& r) {
      return list_title(r).empty() && field_value(r, e2e::kInputFileRow) == c.picked;
    })) << s.dump();
    s.key("Escape");
    EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();
  }
}

// The help window's title row and its first text row.
struct HelpShown {
  std::string title;
  std::string first_line;
};
std::optional<HelpShown> help_shown(const Rows& r) {
  const std::string top = row_of(r, 3);
  const std::size_t at = top.find(" Help ");
  if (at == std::string::npos) return std::nullopt;
  return HelpShown{top, e2e::trim(e2e::columns(row_of(r, 4), 3, 76))};
}

TEST(TmuxHelp, FOneOpensTheTopicOfTheFieldAtItsSection) {
  REQUIRE_TMUX();
  TempDir dir;
  test::write_text(dir.file("SEMI.BAS"), "\"A\",1\r\n");
  test::write_tolvane(dir.file("OWNED.DAT"), e2e::every_type_file(0x06, "Secret Owner"));
  TmuxSession s({test::tolx_binary()}, dir.path());
  ASSERT_TRUE(s.started()) << s.error();
  ASSERT_TRUE(s.wait_for(form_shown)) << s.dump();

  // F1 where the cursor is, then Esc back to the same screen.
  auto help_at = [&](const std::string& title, const std::string& first_line) {
    const Rows before = s.capture();
    s.key("F1");
    EXPECT_TRUE(s.wait_for([&](const Rows& r) {
      const std::optional<HelpShown> h = help_shown(r);
      return h && h->title.find(title) != std::string::npos && h->first_line == first_line;
    })) << s.dump();
    EXPECT_FALSE(has_text(s.capture(), "No help for this topic")) << s.dump();
    s.key("Escape");
    EXPECT_TRUE(s.wait_for([&](const Rows& r) { return r == before; })) << s.dump();
  };

  // The first field's part is on the first page.
  help_at("The conversion form",
          "TOLX converts data between TOLVANE data files and dBase II or dBase III");
  s.type("basic");
  s.key("Enter");
  help_at("The conversion form", "Input File");
  s.type("SEMI.BAS");
  s.key("Enter");
  ASSERT_TRUE(s.wait_for("String Delimiter:")) << s.dump();
  help_at("String delimiter and field separator",
          "String Delimiter   the character that encloses a text, such as a name;");
  s.key("Enter");
  help_at("String delimiter and field separator",
          "Field Separator    the character between two fields on a line; the");
  s.key("Enter");
  help_at("The conversion form", "Output Type");
  s.key("Enter");
  help_at("The conversion form", "Output File");
  s.type("semi.dat");
  s.key("Enter");
  help_at("The conversion form", "Source File  (conversions to TOLVANE only)");
  s.key("Enter");
  help_at("The conversion form", "Press Enter to Begin");

  s.key("Escape");
  EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();

  // The owner ID prompt of an encrypted file has a topic of its own.
  TmuxSession o({test::tolx_binary()}, dir.path());
  ASSERT_TRUE(o.started()) << o.error();
  ASSERT_TRUE(o.wait_for(form_shown)) << o.dump();
  o.type("tolvane");
  o.key("Enter");
  o.type("OWNED.DAT");
  o.key("Enter");
  ASSERT_TRUE(o.wait_for("Owner ID required for OWNED.DAT")) << o.dump();
  const Rows prompt = o.capture();
  o.key("F1");
  ASSERT_TRUE(o.wait_for([](const Rows& r) {
    const std::optional<HelpShown> h = help_shown(r);
    return h && h->title.find("The owner ID of an encrypted data file") != std::string::npos;
  })) << o.dump();
  o.key("Escape");
  ASSERT_TRUE(o.wait_for([&](const Rows& r) { return r == prompt; })) << o.dump();
  o.key("Escape");
  ASSERT_TRUE(o.wait_for([](const Rows& r) { return !has_text(r, "Owner ID required"); }))
      << o.dump();
  o.key("Escape");
  EXPECT_EQ(o.wait_until_exit(), 0) << o.dump();
}

}  // namespace
}  // namespace tolx
