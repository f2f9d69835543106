// SQLite on the conversion form of the real binary in a real terminal: a
// data file into a database and the table back into a data file, both typed
// on the form, each checked on disk as batch mode writes it.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e_support.h"
#include "e2e/form_screen.h"
#include "support/test_support.h"
#include "support/tmux_session.h"

namespace tolx {
namespace {

using e2e::copy_sample;
using e2e::message_line;
using e2e::Rows;
using e2e::type_value;
using test::TempDir;
using test::TmuxSession;

// The message line says "<n> records converted to <name>" (a new file
// under the name it is written as, a file that was there under its own).
bool converted_to(const Rows& rows, const std::string& name, const std::string& full) {
  const std::string text = message_line(rows);
  const std::size_t at = text.find(" records converted to ");
  if (at == std::string::npos || at == 0) return false;
  return e2e::shows_name(text.substr(at + 22), name) || e2e::shows_name(text.substr(at + 22), full);
}

TEST(TmuxSqliteForm, ADataFileIntoADatabaseAndBack) {
  REQUIRE_TMUX();
  TOLX_REQUIRE_TOOL(test::have_program("sqlite3"), "sqlite3");
  TempDir dir;
  copy_sample("SAMPLE.DAT", dir.file("SAMPLE.DAT"));
  ASSERT_EQ(
      test::run_tolx({"T=TOLVANE", "I=SAMPLE.DAT", "O=SQLITE", "F=BATCH.DB"}, dir.path()).exit_code,
      0);
  ASSERT_EQ(test::run_tolx({"T=SQLITE", "I=BATCH.DB", "F=BATCH.DAT"}, dir.path()).exit_code, 0);

  TmuxSession s({test::tolx_binary()}, dir.path());
  ASSERT_TRUE(s.started()) << s.error();
  ASSERT_TRUE(s.wait_for("Press Enter to Begin")) << s.dump();
  s.type("tolvane");
  s.key("Enter");
  s.type("SAMPLE.DAT");
  s.key("Enter");
  s.type("sq");  // a beginning that fits SQLite alone
  s.key("Enter");
  s.type("shop.db");
  s.key("Enter");
  ASSERT_TRUE(s.wait_for([&](const Rows& r) {
    return type_value(r, e2e::kOutputTypeRow) == "SQLite" &&
           e2e::field_value(r, e2e::kOutputFileRow) == "SHOP.DB";
  })) << s.dump();
  s.key("Enter");  // Press Enter to Begin
  ASSERT_TRUE(s.wait_for([&](const Rows& r) {
    return converted_to(r, "SHOP.DB", e2e::dos_name(dir.path(), "SHOP.DB"));
  })) << s.dump();

  // The table back: a foreign input goes to a data file unless another
  // type is chosen.
  s.type("sqlite");
  s.key("Enter");
  ASSERT_TRUE(s.wait_for([](const Rows& r) {
    return type_value(r, e2e::kInputTypeRow) == "SQLite" &&
           type_value(r, e2e::kOutputTypeRow) == "Tolvane";
  })) << s.dump();
  s.type("SHOP.DB");
  s.key("Enter");
  s.key("Enter");  // the output type as proposed
  s.type("back.dat");
  s.key("Enter");
  s.key("Enter");  // the proposed source name
  s.key("Enter");  // Press Enter to Begin
  ASSERT_TRUE(s.wait_for([&](const Rows& r) {
    return converted_to(r, "BACK.DAT", e2e::dos_name(dir.path(), "BACK.DAT"));
  })) << s.dump();
  s.key("Escape");
  EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();
  EXPECT_TRUE(s.terminal_restored()) << s.terminal_change();

  const test::RunResult same = test::run_shell(
      "sqlite3 SHOP.DB .dump > typed.sql && sqlite3 BATCH.DB .dump > batch.sql && "
      "cmp typed.sql batch.sql",
      dir.path());
  EXPECT_EQ(same.exit_code, 0) << same.out << same.err;
  EXPECT_EQ(e2e::describe(e2e::read_tolvane(dir.file("BACK.DAT"))),
            e2e::describe(e2e::read_tolvane(dir.file("BATCH.DAT"))));
}

}  // namespace
}  // namespace tolx
