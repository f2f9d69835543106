// File names on the form of the real binary in a real terminal: "-" is
// refused where the keyboard and the screen are the standard streams, and
// a host name typed on the form converts under exactly that name.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e_support.h"
#include "e2e/form_screen.h"
#include "support/tmux_session.h"

namespace tolx {
namespace {

using e2e::field_value;
using e2e::message_line;
using e2e::Rows;
using test::TempDir;
using test::TmuxSession;

// Empties the field being edited.
void clear_field(TmuxSession& s) {
  s.key("End");
  s.key("C-Home");
}

TEST(TmuxNamesForm, StandardStreamsAreRefusedAndHostNamesTakenAsTyped) {
  REQUIRE_TMUX();
  TempDir dir;
  e2e::copy_sample("SAMPLE.DAT", dir.file("SAMPLE.DAT"));
  ASSERT_EQ(
      test::run_tolx({"T=TOLVANE", "I=SAMPLE.DAT", "O=CSV", "F=BATCH.CSV"}, dir.path()).exit_code,
      0);
  TmuxSession s({test::tolx_binary()}, dir.path());
  ASSERT_TRUE(s.started()) << s.error();
  ASSERT_TRUE(s.wait_for("Press Enter to Begin")) << s.dump();
  s.type("tolvane");
  s.key("Enter");
  // The standard input is the keyboard here.
  s.type("-");
  s.key("Enter");
  ASSERT_TRUE(s.wait_for([](const Rows& r) { return message_line(r) == "Invalid file name"; }))
      << s.dump();
  clear_field(s);
  s.type("SAMPLE.DAT");
  s.key("Enter");
  s.type("csv");
  s.key("Enter");
  // The standard output is the screen.
  s.type("-");
  s.key("Enter");
  ASSERT_TRUE(s.wait_for([](const Rows& r) {
    return message_line(r) == "Invalid file name" && field_value(r, e2e::kOutputFileRow) == "-";
  })) << s.dump();
  clear_field(s);
  s.type("Client List.csv");
  s.key("Enter");
  ASSERT_TRUE(s.wait_for([](const Rows& r) {
    return field_value(r, e2e::kOutputFileRow) == "Client List.csv";
  })) << s.dump();
  s.key("Enter");  // Press Enter to Begin
  ASSERT_TRUE(s.wait_for(" records converted to Client List.csv")) << s.dump();
  s.key("Escape");
  EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();
  EXPECT_EQ(test::read_bytes(dir.file("Client List.csv")), test::read_bytes(dir.file("BATCH.CSV")));
  EXPECT_FALSE(test::exists(dir.file("-")));
  EXPECT_FALSE(test::exists(dir.file("-.CSV")));
}

// A batch run whose output is the terminal itself ("-", or /dev/stdout by
// name) prints the data there as plain text, with no screen drawn over it;
// the terminal as the standard input is refused.
TEST(TmuxNamesForm, TheTerminalAsOutputTakesPlainTextAndAsInputIsRefused) {
  REQUIRE_TMUX();
  TempDir dir;
  test::write_tolvane(dir.file("A.DAT"), e2e::every_type_file());
  for (const char* output : {"F=-", "F=/dev/stdout"}) {
    SCOPED_TRACE(output);
    TmuxSession s({test::tolx_binary(), "T=TOLVANE", "I=A.DAT", "O=CSV", output}, dir.path());
    ASSERT_TRUE(s.started()) << s.error();
    EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();
    const Rows rows = s.capture();
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0].rfind("ID,BALANCE,NAME,PHONE,AGE,YEAR,STREET,CITY,AMOUNT,SCORE_1", 0), 0u)
        << s.dump();
    EXPECT_EQ(rows[1].rfind("1,-1234.5,Smith & Sons,", 0), 0u) << s.dump();
    EXPECT_TRUE(s.terminal_restored()) << s.terminal_change();
  }
  // The standard input is the keyboard: it is no input file.
  TmuxSession s({test::tolx_binary(), "T=CSV", "I=-", "F=X.DAT"}, dir.path());
  ASSERT_TRUE(s.started()) << s.error();
  EXPECT_EQ(s.wait_until_exit(), 3) << s.dump();
  EXPECT_TRUE(s.wait_for("tolx: -: Invalid file name: the standard input is a terminal"))
      << s.dump();
  EXPECT_FALSE(test::exists(dir.file("X.DAT")));
}

}  // namespace
}  // namespace tolx
