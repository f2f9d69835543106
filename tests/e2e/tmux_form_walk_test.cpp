// The walk through the conversion form of the real binary in a real
// terminal: whatever keys move the cursor, a conversion starts only from
// fields completed with what they hold, never writes over its input, and
// the keys of the type, delimiter and button fields do what they say.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "e2e/form_screen.h"
#include "support/test_support.h"
#include "support/tmpfs_mount.h"
#include "support/tmux_session.h"
#include "support/tolvane_builder.h"

namespace tolx {
namespace {

using e2e::choice_words;
using e2e::copy_sample;
using e2e::directory_checksums;
using e2e::field_value;
using e2e::message_line;
using e2e::Rows;
using e2e::type_value;
using test::TempDir;
using test::TmuxOptions;
using test::TmuxSession;

int cursor_row(TmuxSession& s) {
  const std::optional<test::CursorPosition> c = s.cursor();
  return c ? c->row : 0;
}

// Waits until the cursor stands on row.
bool cursor_on(TmuxSession& s, int row) {
  return s.wait_for([&](const Rows&) { return cursor_row(s) == row; });
}

bool converted(const Rows& r) {
  return message_line(r).find(" converted to ") != std::string::npos;
}

struct Session {
  explicit Session(const std::string& dir, const TmuxOptions& options = {})
      : s({test::tolx_binary()}, dir, options) {}
  TmuxSession s;
};

// An edited field left with Up or Shift-Tab is not completed: the button
// sends the user to it and nothing is written, least of all the input
// under its own name in another case. An empty form converts nothing.
TEST(TmuxFormWalk, FieldsLeftWithoutEnterNeverConvert) {
  REQUIRE_TMUX();
  struct Case {
    std::string name;
    std::vector<std::string> keys;  // from the empty form to a press of the button
    int open_row;                   // where the button sends the user
    std::string open_label;
  };
  const std::vector<Case> cases = {
      {"data file to CSV, its own name typed as the output, Up to the button",
       {"tolvane", "Enter", "SAMPLE.DAT", "Enter", "csv", "Enter", "sample.dat", "Up", "Up", "Up",
        "Up"},
       e2e::kOutputFileRow,
       "Output File"},
      {"dBase table to a data file, its own name typed, Shift-Tab to the button",
       {"dbase", "Enter", "CUST.DBF", "Enter", "Enter", "cust.dbf", "BTab", "BTab", "BTab", "BTab"},
       e2e::kOutputFileRow,
       "Output File"},
      {"an input name changed after it was completed",
       {"tolvane", "Enter", "SAMPLE.DAT", "Enter", "dif", "Enter", "OUT.DIF", "Enter", "Up", "Up",
        "Up", "x", "Up", "Up"},
       e2e::kInputFileRow,
       "Input File"},
      {"the empty form, Shift-Tab from the input type to the button",
       {"BTab"},
       e2e::kInputTypeRow,
       "Input Type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    copy_sample("SAMPLE.DAT", dir.file("SAMPLE.DAT"));
    copy_sample("CUST.DBF", dir.file("CUST.DBF"));
    const auto before = directory_checksums(dir.path());
    Session session(dir.path());
    TmuxSession& s = session.s;
    ASSERT_TRUE(s.started()) << s.error();
    ASSERT_TRUE(s.wait_for("Press Enter to Begin")) << s.dump();
    for (const std::string& k : c.keys) {
      if (k == "Enter" || k == "Up" || k == "BTab")
        s.key(k);
      else
        s.type(k);
    }
    ASSERT_TRUE(cursor_on(s, 17)) << s.dump();  // on the button
    s.key("Enter");
    ASSERT_TRUE(s.wait_for([&](const Rows& r) {
      return message_line(r) == "Press Enter on " + c.open_label + " first";
    })) << s.dump();
    EXPECT_TRUE(cursor_on(s, c.open_row)) << s.dump();
    EXPECT_FALSE(converted(s.capture())) << s.dump();
    EXPECT_EQ(directory_checksums(dir.path()), before);
    s.key("Escape");
    EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();
    EXPECT_EQ(directory_checksums(dir.path()), before);
  }
}

// Tab and Down move on from the button, wrapping to the input type; only
// Enter starts the conversion. Up from the button follows the walk: the
// source file of an export is passed over, that of an import is not.
TEST(TmuxFormWalk, OnlyEnterPressesTheButtonAndUpFollowsTheWalk) {
  REQUIRE_TMUX();
  TempDir dir;
  copy_sample("SAMPLE.DAT", dir.file("SAMPLE.DAT"));
  copy_sample("CUST.DBF", dir.file("CUST.DBF"));
  test::write_text(dir.file("OUT.DIF"), "an older output\r\n");
  const auto before = directory_checksums(dir.path());
  Session session(dir.path());
  TmuxSession& s = session.s;
  ASSERT_TRUE(s.started()) << s.error();
  ASSERT_TRUE(s.wait_for("Press Enter to Begin")) << s.dump();
  s.type("tolvane");
  s.key("Enter");
  s.type("SAMPLE.DAT");
  s.key("Enter");
  s.type("dif");
  s.key("Enter");
  s.type("OUT.DIF");
  s.key("Enter");
  ASSERT_TRUE(cursor_on(s, 17)) << s.dump();
  for (const std::string move : {"Tab", "Down"}) {
    SCOPED_TRACE(move);
    s.key(move);
    ASSERT_TRUE(cursor_on(s, e2e::kInputTypeRow)) << s.dump();
    s.key("BTab");
    ASSERT_TRUE(cursor_on(s, 17)) << s.dump();
  }
  s.key("Up");
  EXPECT_TRUE(cursor_on(s, e2e::kOutputFileRow)) << s.dump();
  EXPECT_FALSE(converted(s.capture())) << s.dump();
  EXPECT_EQ(directory_checksums(dir.path()), before);

  // A data file's walk has its source file.
  s.key("Up");
  s.key("Up");
  s.key("Up");
  s.type("dbase");
  s.key("Enter");
  s.type("CUST.DBF");
  s.key("Enter");
  s.key("Enter");
  s.type("CUST.DAT");
  s.key("Enter");
  ASSERT_TRUE(cursor_on(s, e2e::kSourceFileRow)) << s.dump();
  s.key("Enter");
  ASSERT_TRUE(cursor_on(s, 17)) << s.dump();
  s.key("Up");
  EXPECT_TRUE(cursor_on(s, e2e::kSourceFileRow)) << s.dump();
  s.key("Escape");
  EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();
  EXPECT_EQ(directory_checksums(dir.path()), before);
}

// The source file proposed for an import and left with Up is not skipped:
// the button asks for it, and once completed the definition is written.
TEST(TmuxFormWalk, ASourceLeftWithUpIsAskedForAndThenWritten) {
  REQUIRE_TMUX();
  TempDir dir;
  copy_sample("CUST.DBF", dir.file("CUST.DBF"));
  const auto input = directory_checksums(dir.path()).at("CUST.DBF");
  Session session(dir.path());
  TmuxSession& s = session.s;
  ASSERT_TRUE(s.started()) << s.error();
  ASSERT_TRUE(s.wait_for("Press Enter to Begin")) << s.dump();
  s.type("dbase");
  s.key("Enter");
  s.type("CUST.DBF");
  s.key("Enter");
  s.key("Enter");
  s.type("CUST.DAT");
  s.key("Enter");
  ASSERT_TRUE(s.wait_for([&](const Rows& r) {
    return field_value(r, e2e::kSourceFileRow) == "CUST.TMP";
  })) << s.dump();
  s.key("Up");
  ASSERT_TRUE(cursor_on(s, e2e::kOutputFileRow)) << s.dump();
  for (int i = 0; i < 4; ++i) s.key("Up");  // output type, input file, input type, button
  ASSERT_TRUE(cursor_on(s, 17)) << s.dump();
  s.key("Enter");
  ASSERT_TRUE(s.wait_for([](const Rows& r) {
    return message_line(r) == "Press Enter on Source File first";
  })) << s.dump();
  ASSERT_TRUE(cursor_on(s, e2e::kSourceFileRow)) << s.dump();
  EXPECT_FALSE(std::filesystem::exists(dir.file("CUST.DAT")));
  s.key("Enter");
  ASSERT_TRUE(cursor_on(s, 17)) << s.dump();
  s.key("Enter");
  ASSERT_TRUE(s.wait_for(converted)) << s.dump();
  s.key("Escape");
  EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();
  ASSERT_TRUE(std::filesystem::exists(dir.file("CUST.TMP")));
  // The definition batch mode writes for the same files.
  const std::string written = test::read_text(dir.file("CUST.TMP"));
  std::filesystem::remove(dir.file("CUST.DAT"));
  std::filesystem::remove(dir.file("CUST.TMP"));
  ASSERT_EQ(test::run_tolx({"T=DBASE", "I=CUST.DBF", "F=CUST.DAT"}, dir.path()).exit_code, 0);
  EXPECT_EQ(written, test::read_text(dir.file("CUST.TMP")));
  EXPECT_EQ(directory_checksums(dir.path()).at("CUST.DBF"), input);
}

// A version 1 input fixes the output type; another input that is a
// current file brings back its choices and its walk, and converts.
TEST(TmuxFormWalk, AnotherInputEndsTheVersionOneState) {
  REQUIRE_TMUX();
  TempDir dir;
  test::Version1File old;
  old.record_length = 5;
  old.record_label = "OLD:RECORD";
  old.file_prefix = "OLD";
  old.fields = {{1, "OLD:NUMBER", 0, 4}};
  std::vector<std::uint8_t> data;
  test::put_long(data, 0, 42);
  old.records = {{0x01, data}};
  test::write_bytes(dir.file("OLD.DAT"), test::build_version1(old));
  copy_sample("SAMPLE.DAT", dir.file("SAMPLE.DAT"));
  ASSERT_EQ(
      test::run_tolx({"T=TOLVANE", "I=SAMPLE.DAT", "O=DIF", "F=BATCH.DIF"}, dir.path()).exit_code,
      0);
  const auto before = directory_checksums(dir.path());

  Session session(dir.path());
  TmuxSession& s = session.s;
  ASSERT_TRUE(s.started()) << s.error();
  ASSERT_TRUE(s.wait_for("Press Enter to Begin")) << s.dump();
  s.type("tolvane");
  s.key("Enter");
  s.type("OLD.DAT");
  s.key("Enter");
  ASSERT_TRUE(s.wait_for([](const Rows& r) {
    return message_line(r) == "Version 1 file format" &&
           type_value(r, e2e::kOutputTypeRow) == "Tolvane" &&
           choice_words(r, e2e::kOutputTypeRow).empty();
  })) << s.dump();
  ASSERT_TRUE(cursor_on(s, e2e::kOutputFileRow)) << s.dump();
  s.key("Up");  // the fixed output type is passed over
  ASSERT_TRUE(cursor_on(s, e2e::kInputFileRow)) << s.dump();
  s.type("SAMPLE.DAT");
  s.key("Enter");
  ASSERT_TRUE(s.wait_for([](const Rows& r) {
    return type_value(r, e2e::kOutputTypeRow).empty() &&
           choice_words(r, e2e::kOutputTypeRow) == "dBaseII dBaseIII DIF BASIC CSV    >";
  })) << s.dump();
  ASSERT_TRUE(cursor_on(s, e2e::kOutputTypeRow)) << s.dump();
  s.type("dif");
  s.key("Enter");
  s.type("NEW.DIF");
  s.key("Enter");
  s.key("Enter");
  ASSERT_TRUE(s.wait_for(converted)) << s.dump();
  s.key("Escape");
  EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();
  EXPECT_EQ(test::read_bytes(dir.file("NEW.DIF")), test::read_bytes(dir.file("BATCH.DIF")));
  auto after = directory_checksums(dir.path());
  after.erase("NEW.DIF");
  EXPECT_EQ(after, before);  // OLD.DAT untouched, nothing left beside it
}

// The type fields: Space walks the words in the order they stand on the
// screen; a beginning that fits several words names them, other text names
// every word, and the field keeps the cursor.
TEST(TmuxFormWalk, TypeFieldsWalkTheirWordsAndExplainARefusal) {
  REQUIRE_TMUX();
  TempDir dir;
  copy_sample("SAMPLE.DAT", dir.file("SAMPLE.DAT"));
  Session session(dir.path());
  TmuxSession& s = session.s;
  ASSERT_TRUE(s.started()) << s.error();
  ASSERT_TRUE(s.wait_for("Press Enter to Begin")) << s.dump();
  for (const std::string word : {"Tolvane", "dBase", "DIF", "BASIC", "CSV", "SQLite", "Tolvane"}) {
    s.key("Space");
    ASSERT_TRUE(s.wait_for([&](const Rows& r) {
      return type_value(r, e2e::kInputTypeRow) == word;
    })) << word
        << "\n"
        << s.dump();
  }
  s.key("Enter");
  s.type("SAMPLE.DAT");
  s.key("Enter");
  ASSERT_TRUE(cursor_on(s, e2e::kOutputTypeRow)) << s.dump();
  // SQLite, behind the mark, is reached all the same.
  for (const std::string word : {"dBaseII", "dBaseIII", "DIF", "BASIC", "CSV", "SQLite"}) {
    s.key("Space");
    ASSERT_TRUE(s.wait_for([&](const Rows& r) {
      return type_value(r, e2e::kOutputTypeRow) == word;
    })) << word
        << "\n"
        << s.dump();
  }
  struct Refusal {
    std::string typed;
    std::string message;
  };
  for (const Refusal& r : std::vector<Refusal>{
           {"db", "\"db\" could be dBaseII or dBaseIII"},
           {"dbaseI", "\"dbaseI\" could be dBaseII or dBaseIII"},
           {"xls", "Choose dBaseII, dBaseIII, DIF, BASIC, CSV or SQLite"},
       }) {
    SCOPED_TRACE(r.typed);
    s.key("C-Home");
    s.key("C-End");
    s.type(r.typed);
    s.key("Enter");
    ASSERT_TRUE(s.wait_for([&](const Rows& rows) { return message_line(rows) == r.message; }))
        << s.dump();
    EXPECT_EQ(cursor_row(s), e2e::kOutputTypeRow);
  }
  s.key("Escape");
  EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();
}

// A blank delimiter or separator, or one character for both, is refused
// where it is typed; the walk goes on once they are usable.
TEST(TmuxFormWalk, BasicDelimitersMustBeVisibleAndDiffer) {
  REQUIRE_TMUX();
  TempDir dir;
  test::write_text(dir.file("IN.BAS"), "1;'a'\r\n");
  Session session(dir.path());
  TmuxSession& s = session.s;
  ASSERT_TRUE(s.started()) << s.error();
  ASSERT_TRUE(s.wait_for("Press Enter to Begin")) << s.dump();
  s.type("basic");
  s.key("Enter");
  s.type("IN.BAS");
  s.key("Enter");
  ASSERT_TRUE(cursor_on(s, e2e::kDelimiterRow)) << s.dump();
  struct Step {
    std::string typed;
    int row;  // where the cursor is afterwards
    std::string message;
  };
  const std::vector<Step> steps = {
      {" ", e2e::kDelimiterRow, "The string delimiter cannot be a blank"},
      {"'", e2e::kSeparatorRow, ""},
      {" ", e2e::kSeparatorRow, "The field separator cannot be a blank"},
      {"'", e2e::kSeparatorRow, "Delimiter and separator must differ"},
      {";", e2e::kOutputTypeRow, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE("typed \"" + step.typed + "\"");
    s.type(step.typed);
    s.key("Enter");
    ASSERT_TRUE(s.wait_for([&](const Rows& r) {
      return message_line(r) == step.message && cursor_row(s) == step.row;
    })) << s.dump();
  }
  s.key("Escape");
  EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();
}

// A foreign input converts to another foreign type from the form, with the
// same bytes as the command line makes; the words fit inside the window.
TEST(TmuxFormWalk, AForeignInputConvertsToAnotherForeignType) {
  REQUIRE_TMUX();
  TempDir dir;
  copy_sample("CUST.DBF", dir.file("CUST.DBF"));
  ASSERT_EQ(test::run_tolx({"T=DBASE", "I=CUST.DBF", "O=CSV", "F=BATCH.CSV"}, dir.path()).exit_code,
            0);
  test::write_text(dir.file("IN.CSV"), "A,B\r\n1,x\r\n");
  const auto before = directory_checksums(dir.path());
  Session session(dir.path());
  TmuxSession& s = session.s;
  ASSERT_TRUE(s.started()) << s.error();
  ASSERT_TRUE(s.wait_for("Press Enter to Begin")) << s.dump();
  // Every foreign input's words, within the frame (column 72); where they
  // do not all fit, the mark says so.
  struct Input {
    std::string type;
    bool left_out;
  };
  for (const Input& input :
       std::vector<Input>{{"basic", true}, {"dif", true}, {"csv", true}, {"dbase", false}}) {
    const std::string& type = input.type;
    SCOPED_TRACE(type);
    s.type(type);
    s.key("Enter");
    ASSERT_TRUE(s.wait_for([](const Rows& r) {
      return type_value(r, e2e::kOutputTypeRow) == "Tolvane";
    })) << s.dump();
    const std::string row = e2e::row_of(s.capture(), e2e::kOutputTypeRow);
    const std::string words = e2e::trim(e2e::columns(row, 36, 36));
    EXPECT_EQ(words.compare(0, 7, "Tolvane"), 0) << s.dump();
    EXPECT_EQ(e2e::columns(row, 72, 1), "║") << s.dump();
    EXPECT_EQ(words.find(">") != std::string::npos, input.left_out) << s.dump();
    s.key("Up");
  }
  EXPECT_EQ(choice_words(s.capture(), e2e::kOutputTypeRow), "Tolvane  DIF  BASIC  CSV  SQLite");
  s.key("Down");
  s.type("CUST.DBF");
  s.key("Enter");
  s.type("csv");
  s.key("Enter");
  s.type("CUST.CSV");
  s.key("Enter");
  ASSERT_TRUE(cursor_on(s, 17)) << s.dump();  // no source file for a CSV file
  s.key("Enter");
  ASSERT_TRUE(s.wait_for(converted)) << s.dump();
  s.key("Escape");
  EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();
  EXPECT_EQ(test::read_bytes(dir.file("CUST.CSV")), test::read_bytes(dir.file("BATCH.CSV")));
  auto after = directory_checksums(dir.path());
  after.erase("CUST.CSV");
  EXPECT_EQ(after, before);
}

// Ctrl-C, and Ctrl-\ which does the same, stop a conversion started from
// the form: the input and the old output stay as they were, nothing is
// left beside them, and the form comes back with the names kept.
TEST(TmuxFormWalk, ABreakDuringAConversionReturnsToTheForm) {
  REQUIRE_TMUX();
  TempDir dir;
  test::write_bytes(dir.file("BIG.DAT"), e2e::big_data_file(4000000));
  test::write_text(dir.file("BIG.BAS"), "the old output\r\n");
  const auto before = directory_checksums(dir.path());
  TmuxOptions options;
  options.env = {"TOLX_THREADS=1"};
  Session session(dir.path(), options);
  TmuxSession& s = session.s;
  ASSERT_TRUE(s.started()) << s.error();
  ASSERT_TRUE(s.wait_for("Press Enter to Begin")) << s.dump();
  s.type("tolvane");
  s.key("Enter");
  s.type("BIG.DAT");
  s.key("Enter");
  s.type("basic");
  s.key("Enter");
  s.type("BIG.BAS");
  s.key("Enter");
  for (const std::string key : {"C-c", "C-\\"}) {
    SCOPED_TRACE(key);
    // Each cycle after a failure starts at the input type: the fields are
    // completed again, as they hold.
    if (key != "C-c") {
      for (int i = 0; i < 4; ++i) s.key("Enter");
    }
    ASSERT_TRUE(cursor_on(s, 17)) << s.dump();
    s.key("Enter");
    ASSERT_TRUE(s.wait_for("Converting record #")) << s.dump();
    s.key(key);
    ASSERT_TRUE(s.wait_for([](const Rows& r) {
      return message_line(r) == "Conversion interrupted" &&
             field_value(r, e2e::kInputFileRow) == "BIG.DAT";
    })) << s.dump();
    EXPECT_EQ(s.exit_status(), std::nullopt);
    EXPECT_EQ(directory_checksums(dir.path()), before);
  }
  s.key("Escape");
  EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();
  EXPECT_TRUE(s.terminal_restored()) << s.terminal_change();
  EXPECT_EQ(directory_checksums(dir.path()), before);
}

// Signals that end the program during a conversion from the form put the
// terminal back and remove the temporary first; the input and the old
// output stay whole.
TEST(TmuxFormWalk, EndingSignalsRestoreTheTerminalAndRemoveTheTemporary) {
  REQUIRE_TMUX();
  TempDir dir;
  test::write_bytes(dir.file("BIG.DAT"), e2e::big_data_file(4000000));
  test::write_text(dir.file("BIG.BAS"), "the old output\r\n");
  const auto before = directory_checksums(dir.path());
  for (int signal_number : {SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM}) {
    SCOPED_TRACE(signal_number);
    TmuxOptions options;
    options.env = {"TOLX_THREADS=1"};
    Session session(dir.path(), options);
    TmuxSession& s = session.s;
    ASSERT_TRUE(s.started()) << s.error();
    ASSERT_TRUE(s.wait_for("Press Enter to Begin")) << s.dump();
    for (const std::string k : {"tolvane", "BIG.DAT", "basic", "BIG.BAS"}) {
      s.type(k);
      s.key("Enter");
    }
    ASSERT_TRUE(cursor_on(s, 17)) << s.dump();
    s.key("Enter");
    ASSERT_TRUE(s.wait_for("Converting record #")) << s.dump();
    const int pid = e2e::process_in(test::tolx_binary(), dir.path());
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, signal_number), 0);
    EXPECT_EQ(s.wait_until_exit(), 128 + signal_number) << s.dump();
    EXPECT_TRUE(s.terminal_restored()) << s.terminal_change();
    EXPECT_TRUE(s.wait_for([](const Rows& r) {
      return !e2e::has_text(r, "The TOLVANE Converter");
    })) << s.dump();
    EXPECT_EQ(directory_checksums(dir.path()), before);
  }
}

}  // namespace
}  // namespace tolx

namespace tolx {
namespace {

// A conversion that fails on the host shows the host's reason under the
// message, as a cut note would stand; the form keeps the names.
TEST(TmuxFormWalk, AFailureShowsTheHostsReasonUnderTheMessage) {
  REQUIRE_TMUX();
  test::TmpfsMount disk("size=64k");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
  TempDir dir;
  test::write_bytes(dir.file("BIG.DAT"), e2e::big_data_file(100000));
  const auto before = directory_checksums(dir.path());
  const std::string output = disk.file("OUT.DIF");
  ASSERT_LE(output.size(), 70u);
  Session session(dir.path());
  TmuxSession& s = session.s;
  ASSERT_TRUE(s.started()) << s.error();
  ASSERT_TRUE(s.wait_for("Press Enter to Begin")) << s.dump();
  for (const std::string& k : std::vector<std::string>{"tolvane", "BIG.DAT", "dif", output}) {
    s.type(k);
    s.key("Enter");
  }
  ASSERT_TRUE(cursor_on(s, 17)) << s.dump();
  s.key("Enter");
  ASSERT_TRUE(s.wait_for([](const Rows& r) {
    return message_line(r) == "Unable to create DIF file" &&
           e2e::trim(e2e::columns(e2e::row_of(r, 16), 10, 62)) == "No space left on device";
  })) << s.dump();
  EXPECT_EQ(field_value(s.capture(), e2e::kInputFileRow), "BIG.DAT");
  s.key("Escape");
  EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();
  EXPECT_EQ(directory_checksums(dir.path()), before);
  EXPECT_TRUE(directory_checksums(disk.path()).empty());
}

}  // namespace
}  // namespace tolx

namespace tolx {
namespace {

// Names on the form: an existing file as the user typed it, a new one as it
// is written (the directory as typed, the file name in upper case with its
// extension), in the field and in the notice alike.
TEST(TmuxFormWalk, NamesShowAsTypedOrAsWritten) {
  REQUIRE_TMUX();
  TempDir dir;
  copy_sample("SAMPLE.DAT", dir.file("SAMPLE.DAT"));
  std::filesystem::create_directory(dir.file("Sub"));
  // The DIF title names the input as given: the same name in both runs.
  ASSERT_EQ(test::run_tolx({"T=TOLVANE", "I=sample", "O=DIF", "F=BATCH.DIF"}, dir.path()).exit_code,
            0);
  Session session(dir.path());
  TmuxSession& s = session.s;
  ASSERT_TRUE(s.started()) << s.error();
  ASSERT_TRUE(s.wait_for("Press Enter to Begin")) << s.dump();
  s.type("tolvane");
  s.key("Enter");
  s.type("sample");
  s.key("Enter");
  s.type("dif");
  s.key("Enter");
  s.type("sub/new");
  s.key("Enter");
  ASSERT_TRUE(s.wait_for([](const Rows& r) {
    return field_value(r, e2e::kInputFileRow) == "sample.DAT" &&
           field_value(r, e2e::kOutputFileRow) == "sub/NEW.DIF";
  })) << s.dump();
  s.key("Enter");
  ASSERT_TRUE(s.wait_for([](const Rows& r) {
    return message_line(r).find(" records converted to sub/NEW.DIF") != std::string::npos;
  })) << s.dump();

  // The input's own name typed in lower case: written as the .T00 file, in
  // upper case as every new output, and the input stays as it was.
  const auto input = directory_checksums(dir.path()).at("SAMPLE.DAT");
  for (const std::string k : {"tolvane", "SAMPLE.DAT", "dif", "sample.dat"}) {
    s.type(k);
    s.key("Enter");
  }
  ASSERT_TRUE(s.wait_for([](const Rows& r) {
    return field_value(r, e2e::kOutputFileRow) == "SAMPLE.T00";
  })) << s.dump();
  ASSERT_TRUE(cursor_on(s, 17)) << s.dump();
  s.key("Enter");
  ASSERT_TRUE(s.wait_for([](const Rows& r) {
    return message_line(r).find(" records converted to SAMPLE.T00") != std::string::npos;
  })) << s.dump();
  s.key("Escape");
  EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();
  EXPECT_EQ(test::read_bytes(dir.file("Sub/NEW.DIF")), test::read_bytes(dir.file("BATCH.DIF")));
  const auto after = directory_checksums(dir.path());
  EXPECT_EQ(after.count("SAMPLE.T00"), 1u);
  EXPECT_EQ(after.at("SAMPLE.DAT"), input);
}

}  // namespace
}  // namespace tolx
