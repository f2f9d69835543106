// The conversion form of the real binary in a real terminal: whole
// conversions typed on the form, the BASIC delimiters, the file list and the
// owner ID prompt, each checked on the screen and on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "e2e/form_screen.h"
#include "support/test_support.h"
#include "support/tmux_session.h"

namespace tolx {
namespace {

using e2e::choice_words;
using e2e::columns;
using e2e::copy_sample;
using e2e::field_shows;
using e2e::field_value;
using e2e::has_entry;
using e2e::list_title;
using e2e::message_line;
using e2e::row_of;
using e2e::Rows;
using e2e::title_is;
using e2e::type_value;
using test::TempDir;
using test::TmuxSession;

// The message line says "<count> records converted to <name>", the name
// perhaps cut at its start.
bool converted_notice(const Rows& rows, const std::string& count, const std::string& name) {
  const std::string text = message_line(rows);
  const std::string head = count + (count == "1" ? " record" : " records") + " converted to ";
  return text.compare(0, head.size(), head) == 0 && e2e::shows_name(text.substr(head.size()), name);
}

TEST(TmuxForm, BannerRequestPrintsTheVersionAndRestoresTheTerminal) {
  REQUIRE_TMUX();
  TempDir dir;
  TmuxSession s({test::tolx_binary(), "!"}, dir.path());
  ASSERT_TRUE(s.started()) << s.error();
  EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();
  EXPECT_TRUE(s.wait_for("The TOLVANE Converter - Version 2.1 Release 2107")) << s.dump();
  EXPECT_TRUE(s.terminal_restored()) << s.terminal_change();
}

TEST(TmuxForm, ConvertsADbaseTableAndThenADataFileOnTheRebuiltForm) {
  REQUIRE_TMUX();
  TempDir dir;
  copy_sample("CUST.DBF", dir.file("CUST.DBF"));
  copy_sample("SAMPLE.DAT", dir.file("SAMPLE.DAT"));
  // What batch mode makes of the same files, under the same names.
  ASSERT_EQ(test::run_tolx({"T=DBASE", "I=CUST.DBF", "F=CUST.DAT"}, dir.path()).exit_code, 0);
  const e2e::ReadTolvane batch = e2e::read_tolvane(dir.file("CUST.DAT"));
  ASSERT_EQ(batch.problem, "");
  ASSERT_GT(batch.record_count, 1u);
  const std::string batch_definition = test::read_text(dir.file("CUST.TMP"));
  std::filesystem::remove(dir.file("CUST.DAT"));
  std::filesystem::remove(dir.file("CUST.TMP"));
  ASSERT_EQ(
      test::run_tolx({"T=TOLVANE", "I=SAMPLE.DAT", "O=DIF", "F=BATCH.DIF"}, dir.path()).exit_code,
      0);

  TmuxSession s({test::tolx_binary()}, dir.path());
  ASSERT_TRUE(s.started()) << s.error();
  ASSERT_TRUE(s.wait_for("Press Enter to Begin")) << s.dump();
  s.type("dbase");
  s.key("Enter");
  // A dBase input goes to a data file unless another kind of file is
  // chosen: "Tolvane" comes first, the types of other files follow.
  ASSERT_TRUE(s.wait_for([](const Rows& r) {
    return type_value(r, e2e::kInputTypeRow) == "dBase" &&
           type_value(r, e2e::kOutputTypeRow) == "Tolvane" &&
           choice_words(r, e2e::kOutputTypeRow) == "Tolvane  DIF  BASIC  CSV  SQLite";
  })) << s.dump();
  s.type("CUST.DBF");
  s.key("Enter");
  s.key("Enter");  // the output type as proposed
  s.type("cust.dat");
  s.key("Enter");
  // A new file shows under the name it is written as, upper case.
  const std::string data_name = "CUST.DAT";
  const std::string source_name = "CUST.TMP";
  ASSERT_TRUE(s.wait_for([&](const Rows& r) {
    return field_value(r, e2e::kInputFileRow) == "CUST.DBF" &&
           field_shows(r, e2e::kOutputFileRow, data_name) &&
           field_shows(r, e2e::kSourceFileRow, source_name);
  })) << s.dump();
  s.key("Enter");  // the proposed source name
  s.key("Enter");  // Press Enter to Begin
  const std::string count = std::to_string(batch.record_count);
  ASSERT_TRUE(s.wait_for([&](const Rows& r) { return converted_notice(r, count, data_name); }))
      << s.dump();

  // The form starts again, empty, the notice still on it.
  const Rows fresh = s.capture();
  for (int row : {e2e::kInputTypeRow, e2e::kOutputTypeRow})
    EXPECT_EQ(type_value(fresh, row), "") << s.dump();
  for (int row : {e2e::kInputFileRow, e2e::kOutputFileRow, e2e::kSourceFileRow})
    EXPECT_EQ(field_value(fresh, row), "") << s.dump();
  EXPECT_EQ(choice_words(fresh, e2e::kOutputTypeRow), "dBaseII dBaseIII DIF BASIC CSV    >");

  s.type("tolvane");
  s.key("Enter");
  s.type("SAMPLE.DAT");
  s.key("Enter");
  s.type("dif");
  s.key("Enter");
  s.type("sample.dif");
  s.key("Enter");
  // A foreign output has no source file: the button comes next.
  ASSERT_TRUE(s.wait_for([&](const Rows& r) {
    return type_value(r, e2e::kOutputTypeRow) == "DIF" &&
           field_shows(r, e2e::kOutputFileRow, "SAMPLE.DIF");
  })) << s.dump();
  s.key("Enter");
  ASSERT_TRUE(s.wait_for([&](const Rows& r) {
    const std::string text = message_line(r);
    const std::size_t at = text.find(" records converted to ");
    return at != std::string::npos && at > 0 && e2e::shows_name(text.substr(at + 22), "SAMPLE.DIF");
  })) << s.dump();

  s.key("Escape");
  EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();
  EXPECT_TRUE(s.terminal_restored()) << s.terminal_change();

  const e2e::ReadTolvane typed = e2e::read_tolvane(dir.file("CUST.DAT"));
  ASSERT_EQ(typed.problem, "");
  EXPECT_EQ(e2e::describe(typed), e2e::describe(batch));
  EXPECT_EQ(test::read_text(dir.file("CUST.TMP")), batch_definition);
  EXPECT_EQ(test::read_bytes(dir.file("SAMPLE.DIF")), test::read_bytes(dir.file("BATCH.DIF")));
}

TEST(TmuxForm, ReadsBasicInputWithTheDelimiterAndSeparatorTypedOnTheForm) {
  REQUIRE_TMUX();
  TempDir dir;
  // The separator inside delimited texts and a double quote as plain text:
  // only the typed characters read this as three records of three fields.
  test::write_text(dir.file("IN.BAS"),
                   "1;'Smith; Jones';2.5\r\n2;'O\"Brien, Ltd';-3.25\r\n30;'Lee';7\r\n");

  TmuxSession s({test::tolx_binary()}, dir.path());
  ASSERT_TRUE(s.started()) << s.error();
  ASSERT_TRUE(s.wait_for("Press Enter to Begin")) << s.dump();
  auto delimiters_shown = [](const Rows& r) {
    return columns(row_of(r, e2e::kDelimiterRow), 11, 17) == "String Delimiter:" &&
           columns(row_of(r, e2e::kSeparatorRow), 11, 17) == "Field Separator :" &&
           field_value(r, e2e::kDelimiterRow) == "\"" && field_value(r, e2e::kSeparatorRow) == ",";
  };
  auto delimiters_hidden = [](const Rows& r) {
    return e2e::trim(columns(row_of(r, e2e::kDelimiterRow), 11, 50)) == "" &&
           e2e::trim(columns(row_of(r, e2e::kSeparatorRow), 11, 50)) == "";
  };
  EXPECT_TRUE(delimiters_hidden(s.capture())) << s.dump();
  s.type("basic");
  s.key("Enter");
  ASSERT_TRUE(s.wait_for(delimiters_shown)) << s.dump();
  // Another foreign type hides them again; BASIC brings them back.
  s.key("Up");
  s.type("dbase");
  s.key("Enter");
  ASSERT_TRUE(s.wait_for([&](const Rows& r) {
    return type_value(r, e2e::kInputTypeRow) == "dBase" && delimiters_hidden(r);
  })) << s.dump();
  s.key("Up");
  s.type("basic");
  s.key("Enter");
  ASSERT_TRUE(s.wait_for([&](const Rows& r) {
    return type_value(r, e2e::kInputTypeRow) == "BASIC" && delimiters_shown(r);
  })) << s.dump();

  s.type("IN.BAS");
  s.key("Enter");
  s.type("'");
  s.key("Enter");
  s.type(";");
  s.key("Enter");
  ASSERT_TRUE(s.wait_for([](const Rows& r) {
    return field_value(r, e2e::kDelimiterRow) == "'" && field_value(r, e2e::kSeparatorRow) == ";";
  })) << s.dump();
  s.key("Enter");  // the output type as proposed
  s.type("in.dat");
  s.key("Enter");
  s.key("Enter");  // the proposed source name
  s.key("Enter");  // Press Enter to Begin
  const std::string data_name = "IN.DAT";
  ASSERT_TRUE(s.wait_for([&](const Rows& r) { return converted_notice(r, "3", data_name); }))
      << s.dump();
  s.key("Escape");
  EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();

  const e2e::ReadTolvane result = e2e::read_tolvane(dir.file("IN.DAT"));
  ASSERT_EQ(result.problem, "");
  const std::vector<std::string> lines = e2e::describe(result);
  ASSERT_EQ(lines.size(), 1u + 3u + 3u) << testing::PrintToString(lines);
  EXPECT_EQ(lines[4], "R 1|1|\"Smith; Jones\"|2.5");
  EXPECT_EQ(lines[5], "R 1|2|\"O\"Brien, Ltd\"|-3.25");
  EXPECT_EQ(lines[6], "R 1|30|\"Lee\"|7");
}

TEST(TmuxForm, PicksAFileFromTheListAfterAWalkIntoASubdirectoryAndBack) {
  REQUIRE_TMUX();
  TempDir dir;
  copy_sample("CUST.DBF", dir.file("CUST.DBF"));
  copy_sample("SAMPLE.DAT", dir.file("SAMPLE.DAT"));
  test::write_text(dir.file("NOTES.TXT"), "not a table\n");
  std::filesystem::create_directory(dir.file("SUB"));
  ASSERT_EQ(
      test::run_tolx({"T=TOLVANE", "I=SAMPLE.DAT", "O=DBASEIII", "F=SUB/OTHER.DBF"}, dir.path())
          .exit_code,
      0);
  const std::string top = e2e::dos_name(dir.path(), "");

  TmuxSession s({test::tolx_binary()}, dir.path());
  ASSERT_TRUE(s.started()) << s.error();
  ASSERT_TRUE(s.wait_for("Press Enter to Begin")) << s.dump();
  s.type("dbase");
  s.key("Enter");
  s.type("*");
  s.key("Enter");
  ASSERT_TRUE(s.wait_for([&](const Rows& r) {
    return title_is(r, top + "*.DBF") && has_entry(r, "..") && has_entry(r, "SUB") &&
           has_entry(r, "CUST.DBF");
  })) << s.dump();
  EXPECT_FALSE(has_entry(s.capture(), "NOTES.TXT")) << s.dump();
  EXPECT_FALSE(has_entry(s.capture(), "SAMPLE.DAT")) << s.dump();

  // The bar starts on the first file, the directory is above it.
  s.key("Up");
  s.key("Enter");
  ASSERT_TRUE(s.wait_for([&](const Rows& r) {
    return title_is(r, top + "SUB\\*.DBF") && has_entry(r, "OTHER.DBF") && has_entry(r, "..");
  })) << s.dump();
  EXPECT_FALSE(has_entry(s.capture(), "CUST.DBF")) << s.dump();
  s.key("Home");  // the bar starts on the file: up to ".."
  s.key("Enter");
  ASSERT_TRUE(s.wait_for([&](const Rows& r) {
    return title_is(r, top + "*.DBF") && has_entry(r, "CUST.DBF");
  })) << s.dump();
  s.key("End");
  s.key("Enter");
  ASSERT_TRUE(s.wait_for([](const Rows& r) {
    return list_title(r).empty() && field_value(r, e2e::kInputFileRow) == "CUST.DBF";
  })) << s.dump();
  // The name was accepted: the form went on to the output type.
  const std::optional<test::CursorPosition> cursor = s.cursor();
  ASSERT_TRUE(cursor.has_value());
  EXPECT_EQ(cursor->row, e2e::kOutputTypeRow);

  // A file picked in the subdirectory carries its path and converts.
  s.key("Up");
  s.type("*");
  s.key("Enter");
  ASSERT_TRUE(s.wait_for([&](const Rows& r) { return title_is(r, top + "*.DBF"); })) << s.dump();
  s.key("Up");
  s.key("Enter");
  ASSERT_TRUE(s.wait_for([&](const Rows& r) { return title_is(r, top + "SUB\\*.DBF"); }))
      << s.dump();
  s.key("End");
  s.key("Enter");
  ASSERT_TRUE(s.wait_for([](const Rows& r) {
    const std::string name = field_value(r, e2e::kInputFileRow);
    return list_title(r).empty() && name.size() >= 13 &&
           name.compare(name.size() - 13, 13, "SUB\\OTHER.DBF") == 0;
  })) << s.dump();
  s.key("Enter");  // the output type as proposed
  s.type("OUT.DAT");
  s.key("Enter");
  s.key("Enter");
  s.key("Enter");
  ASSERT_TRUE(s.wait_for([&](const Rows& r) {
    return message_line(r).find(" converted to ") != std::string::npos;
  })) << s.dump();
  s.key("Escape");
  EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();

  ASSERT_EQ(test::run_tolx({"T=DBASE", "I=SUB/OTHER.DBF", "F=BATCH.DAT"}, dir.path()).exit_code, 0);
  EXPECT_EQ(e2e::describe(e2e::read_tolvane(dir.file("OUT.DAT"))),
            e2e::describe(e2e::read_tolvane(dir.file("BATCH.DAT"))));
}

TEST(TmuxForm, AsksForTheOwnerIdOfAnEncryptedFileAndNeverShowsIt) {
  REQUIRE_TMUX();
  TempDir dir;
  const std::string owner = "Secret Owner";
  const std::string wrong = "Bad Guess 7";
  test::write_tolvane(dir.file("OWNED.DAT"), e2e::every_type_file(0x06, owner));
  ASSERT_EQ(
      test::run_tolx({"T=TOLVANE", "I=OWNED.DAT", "O=DIF", "F=BATCH.DIF", "P=" + owner}, dir.path())
          .exit_code,
      0);

  TmuxSession s({test::tolx_binary()}, dir.path());
  ASSERT_TRUE(s.started()) << s.error();
  // Every screen the test reads, those the waits poll included, is searched
  // for the typed IDs.
  int screens = 0;
  std::vector<std::string> leaks;
  auto look = [&](const Rows& rows) {
    ++screens;
    for (const std::string& row : rows)
      if (row.find(owner) != std::string::npos || row.find(wrong) != std::string::npos)
        leaks.push_back(row);
  };
  auto until = [&](const std::function<bool(const Rows&)>& shown) {
    return s.wait_for([&](const Rows& rows) {
      look(rows);
      return shown(rows);
    });
  };
  const std::string title = "Owner ID required for OWNED.DAT";
  auto prompt_with = [&](std::size_t stars) {
    return [&title, stars](const Rows& r) {
      // A window of 5 rows and 56 columns at row 10, column 11.
      return columns(row_of(r, 10), 11, 1) == "╔" && columns(row_of(r, 10), 66, 1) == "╗" &&
             e2e::trim(columns(row_of(r, 11), 12, 54)) == title &&
             columns(row_of(r, 13), 13, 9) == "Owner ID:" &&
             e2e::trim(columns(row_of(r, 13), 23, 42)) == std::string(stars, '*') &&
             columns(row_of(r, 14), 11, 1) == "╚";
    };
  };
  auto no_prompt = [&title](const Rows& r) {
    for (const std::string& row : r)
      if (row.find(title) != std::string::npos) return false;
    return true;
  };

  ASSERT_TRUE(until([](const Rows& r) {
    return row_of(r, 17).find("Press Enter") != std::string::npos;
  })) << s.dump();
  s.type("tolvane");
  s.key("Enter");
  s.type("OWNED.DAT");
  s.key("Enter");
  ASSERT_TRUE(until(prompt_with(0))) << s.dump();
  s.type(wrong);
  ASSERT_TRUE(until(prompt_with(wrong.size()))) << s.dump();
  s.key("Enter");
  ASSERT_TRUE(until([&](const Rows& r) {
    return no_prompt(r) && message_line(r) == "Wrong owner ID" &&
           field_value(r, e2e::kInputFileRow) == "OWNED.DAT";
  })) << s.dump();
  std::optional<test::CursorPosition> cursor = s.cursor();
  ASSERT_TRUE(cursor.has_value());
  EXPECT_EQ(cursor->row, e2e::kInputFileRow);

  // The name is still there: Enter asks again, with an empty entry.
  s.key("Enter");
  ASSERT_TRUE(until(prompt_with(0))) << s.dump();
  s.type(owner);
  ASSERT_TRUE(until(prompt_with(owner.size()))) << s.dump();
  s.key("Enter");
  ASSERT_TRUE(until([&](const Rows& r) { return no_prompt(r) && message_line(r).empty(); }))
      << s.dump();
  cursor = s.cursor();
  ASSERT_TRUE(cursor.has_value());
  EXPECT_EQ(cursor->row, e2e::kOutputTypeRow);
  s.type("dif");
  s.key("Enter");
  s.type("owned.dif");
  s.key("Enter");
  s.key("Enter");
  ASSERT_TRUE(until([&](const Rows& r) {
    const std::string text = message_line(r);
    const std::size_t at = text.find(" converted to ");
    return at != std::string::npos && e2e::shows_name(text.substr(at + 14), "OWNED.DIF");
  })) << s.dump();
  s.key("Escape");
  EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();
  EXPECT_TRUE(s.terminal_restored()) << s.terminal_change();
  look(s.capture());

  EXPECT_GT(screens, 8);
  EXPECT_TRUE(leaks.empty()) << testing::PrintToString(leaks);
  EXPECT_EQ(test::read_bytes(dir.file("OWNED.DIF")), test::read_bytes(dir.file("BATCH.DIF")));
}

}  // namespace
}  // namespace tolx
