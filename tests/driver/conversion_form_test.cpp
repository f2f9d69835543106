// The conversion form walked with scripted keys through the real form
// engine, key decoder and run, against a double of the services: every
// display change the run asks for after a completed field shows on the
// screen.
#include "driver/conversion_form.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/run.h"
#include "runtime/pool.h"
#include "support/scripted_console.h"
#include "support/test_support.h"
#include "ui/form.h"
#include "ui/message_line.h"

namespace tolx {
namespace {

namespace keys = test::keys;

std::string trim(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

// Answers the run from scripts; a converter succeeds unless told otherwise.
class Services final : public ConversionServices {
 public:
  std::deque<int> names;  // file name entry results; 2 when exhausted
  std::deque<int> opens;  // open statuses; 0 when exhausted
  int converter = 0;
  FormatSettings settings;       // what the converters are handed
  std::string converted;         // the converters called, with their file
  Progress* cut_into = nullptr;  // where the converter reports a cut text, if anywhere

  int enter_file_name(std::string& name, std::string_view ext, bool) override {
    const std::size_t length = name.size();
    std::string given = trim(name);
    int result = 2;
    if (!names.empty()) {
      result = names.front();
      names.pop_front();
    }
    if ((result == 1 || result == 2) && given.find('.') == std::string::npos) given += ext;
    given.resize(std::max(length, given.size()), ' ');
    name = given;
    return result;
  }
  void set_data_file_name(std::string_view) override {}
  void set_owner_id(std::string_view) override {}
  int open_data_file() override {
    if (opens.empty()) return 0;
    const int s = opens.front();
    opens.pop_front();
    return s;
  }
  int unlock_data_file() override { return 0; }
  int ask_owner_id() override { return -1; }
  ConvertOutcome upgrade_version1(std::string_view, std::string_view out, OutputSet*) override {
    return convert("upgrade", out);
  }
  // The converters by the names the calls are logged with.
  ConvertOutcome export_file(const FormatEntry& format, std::string_view out,
                             std::string_view) override {
    const std::string_view k = format.keyword;
    return convert(k == "DBASEII"    ? "dbase2"
                   : k == "DBASEIII" ? "dbase3"
                   : k == "DIF"      ? "dif"
                                     : "basic",
                   out);
  }
  ConvertOutcome import_file(const FormatEntry& format, std::string_view in, OutputSet*) override {
    const std::string_view k = format.keyword;
    return convert(k == "DBASE" ? "read_dbase" : k == "DIF" ? "read_dif" : "read_basic", in);
  }
  int write_definition(VarList&) override { return 0; }
  void close_data_file() override {}
  FileSystem& files() override { return host_file_system(); }
  FormatSettings& format_settings() override { return settings; }
  // The BASIC delimiter and separator the converters are handed.
  std::string basic() const {
    return std::string(1, settings.basic.delimiter) + settings.basic.separator;
  }

 private:
  // Every converter call writes 3 records.
  ConvertOutcome convert(const char* what, std::string_view file) {
    // Temporaries without their run's tag, which is drawn afresh each run.
    converted += std::string(what) + "(" +
                 std::regex_replace(std::string(file), std::regex(R"(\.~TX[0-9A-F]{8})"), ".~TX") +
                 ") ";
    if (cut_into != nullptr) cut_into->cut(CutKind::text_cut, "NAME");
    return {.result = static_cast<ConvertResult>(converter), .records = 3};
  }
};

// A keyboard that plays bytes and, between them, runs checks on the screen
// as it stands at that moment (the run is waiting for the next key).
class Script final : public Keyboard {
 public:
  Script& type(std::string_view bytes) {
    for (char c : bytes) steps_.push_back({static_cast<unsigned char>(c), {}});
    return *this;
  }
  Script& esc() {
    steps_.push_back({0x1B, {}});
    steps_.push_back({keyboard_timeout, {}});
    return *this;
  }
  Script& then(std::function<void()> check) {
    steps_.push_back({keyboard_timeout, std::move(check)});
    return *this;
  }
  int read_byte(int) override {
    if (steps_.empty()) return keyboard_closed;
    Step s = std::move(steps_.front());
    steps_.pop_front();
    if (s.check) s.check();
    return s.byte;
  }
  void set_signal_keys(bool) override {}
  bool done() const { return steps_.empty(); }

 private:
  struct Step {
    int byte;
    std::function<void()> check;
  };
  std::deque<Step> steps_;
};

// A fresh pool, made before anything that takes memory from it.
struct FreshPool {
  FreshPool() { reset_pool(1u << 20); }
};

class ConversionFormTest : public ::testing::Test {
 protected:
  ConversionFormTest() { console_.set_interactive(true); }
  int run(const std::string& line) {
    ConversionRequest request;
    EXPECT_EQ(parse_command_line(line, request), 0);
    return run_conversion(request, services_, messages_, &conversion_form_);
  }
  std::string text(int row, int from, int to) {
    return console_.screen().row_text(row).substr(static_cast<std::size_t>(from - 1),
                                                  static_cast<std::size_t>(to - from + 1));
  }
  std::uint8_t attr(int row, int column) { return console_.screen().cell(row, column).attr; }
  std::string messages() const {
    std::string out;
    for (const auto& m : terminal_.messages) out += m.text + "|";
    return out;
  }

  // Outputs are begun beside their names: each test in a folder of its own.
  test::TempDir dir_;
  test::ChangeDir cd_{dir_.path()};
  FreshPool pool_;
  Script keys_;
  test::SteppingClock clock_;
  test::RecordingTerminal terminal_;
  Console console_{terminal_, keys_, clock_, false};
  MessageLine messages_{console_};
  Form form_{console_};
  ConversionForm conversion_form_{console_, form_};
  Services services_;
};

TEST_F(ConversionFormTest, TheWindowLabelsAndChoicesOfANewForm) {
  keys_.then([&] {
    EXPECT_EQ(text(6, 30, 50), "The TOLVANE Converter");
    EXPECT_EQ(text(8, 11, 27), "Input Type      :");
    EXPECT_EQ(text(9, 11, 27), "Input File      :");
    EXPECT_EQ(text(10, 11, 27), std::string(17, ' '));  // BASIC labels hidden
    EXPECT_EQ(text(12, 11, 27), "Output Type     :");
    EXPECT_EQ(text(13, 11, 27), "Output File     :");
    EXPECT_EQ(text(15, 11, 27), "Source File     :");
    // Six words: laid out from the field's side, one blank apart; on the
    // output row the last finds no room and the mark says so.
    EXPECT_EQ(text(8, 36, 71), "Tolvane dBase DIF BASIC CSV SQLite  ");
    EXPECT_EQ(text(12, 37, 71), "dBaseII dBaseIII DIF BASIC CSV    >");
    EXPECT_EQ(text(17, 31, 50), "Press Enter to Begin");
    EXPECT_EQ(attr(8, 11), console_.colours().label);
    EXPECT_EQ(terminal_.cursor_row, 8);  // editing starts at the input type
  });
  keys_.esc();
  EXPECT_EQ(run(""), 0);
  EXPECT_TRUE(keys_.done());
}

// SQLite is a choice on both type fields: shown on the input row, behind
// the mark on the output row, and a unique beginning of it picks it on
// either.
TEST_F(ConversionFormTest, SqliteIsOfferedForInputAndOutput) {
  keys_.then([&] { EXPECT_EQ(text(8, 64, 69), "SQLite"); });
  keys_.type("sq\r").then([&] {
    EXPECT_EQ(text(8, 28, 34), "SQLite ");
    EXPECT_EQ(text(12, 28, 35), "Tolvane ");  // a foreign input: TOLVANE unless chosen
    EXPECT_EQ(text(12, 37, 43), "Tolvane");
  });
  keys_.type(keys::up).type("tolvane\r").then([&] { EXPECT_EQ(text(12, 71, 71), ">"); });
  keys_.esc();
  EXPECT_EQ(run(""), 0);
  EXPECT_TRUE(keys_.done());
}

// Part of the form's display table: BASIC shows the delimiter fields, the
// output type of a foreign input is "Tolvane" with the other output types
// beside it (those of other kinds of file), another type hides them again,
// and TOLVANE brings the output choices back.
TEST_F(ConversionFormTest, InputTypesChangeTheDelimiterAndOutputDisplay) {
  keys_.type("basic\r").then([&] {
    EXPECT_EQ(text(10, 11, 28), "String Delimiter:\"");
    EXPECT_EQ(text(11, 11, 28), "Field Separator :,");
    EXPECT_EQ(text(12, 28, 71), "Tolvane  Tolvane dBaseII dBaseIII DIF CSV  >");
    EXPECT_EQ(attr(12, 37), console_.colours().highlight);
    EXPECT_EQ(terminal_.cursor_row, 9);  // on to the input file
  });
  keys_.type(keys::up).type("dbase\r").then([&] {
    EXPECT_EQ(text(10, 11, 32), std::string(22, ' '));
    EXPECT_EQ(text(11, 11, 32), std::string(22, ' '));
    EXPECT_EQ(text(12, 39, 70), "Tolvane  DIF  BASIC  CSV  SQLite");
  });
  keys_.type(keys::up).type("TOLVANE\r").then([&] {
    EXPECT_EQ(text(12, 28, 35), std::string(8, ' '));  // output type emptied
    EXPECT_EQ(text(12, 37, 43), "dBaseII");
  });
  keys_.esc();
  EXPECT_EQ(run(""), 0);
  EXPECT_TRUE(keys_.done());
}

// A BASIC file with an apostrophe delimiter and a semicolon separator: the
// field order 1, 2, 3, 4, 5 (the output type, "Tolvane" kept), 6, 7 and 8; the
// settings reach the converter; after the success the form is empty again
// and says what was written.
TEST_F(ConversionFormTest, ABasicConversionWithItsOwnDelimiters) {
  services_.names = {1, 2, 2};
  keys_.type("basic\r").type("IN\r").type("'\r").type(";\r").then([&] {
    EXPECT_EQ(terminal_.cursor_row, 12);  // the output type
  });
  keys_.type("\r").then([&] { EXPECT_EQ(terminal_.cursor_row, 13); });
  keys_.type("OUT\r").then([&] {
    EXPECT_EQ(text(15, 28, 34), "OUT.TMP");  // the proposed source name
  });
  keys_.type("\r").type("\r").then([&] {
    EXPECT_EQ(text(8, 28, 34), std::string(7, ' '));
    EXPECT_EQ(text(9, 28, 40), std::string(13, ' '));
    EXPECT_NE(console_.screen().row_text(7).find("3 records converted to OUT.DAT"),
              std::string::npos);
  });
  keys_.esc();
  EXPECT_EQ(run(""), 0);
  EXPECT_EQ(services_.converted, "read_basic(IN.BAS) ");
  EXPECT_EQ(services_.basic(), "';");
  EXPECT_TRUE(keys_.done());
}

// A version 1 input: the output type stays "Tolvane " without its choices,
// and the output file already holds the input name, where editing goes on.
TEST_F(ConversionFormTest, AVersionOneInputGoesStraightToTheOutputFile) {
  services_.names = {1};
  services_.opens = {11};
  keys_.type("tolvane\r").type("OLD.DAT\r").then([&] {
    EXPECT_EQ(text(12, 28, 35), "Tolvane ");
    EXPECT_EQ(text(12, 36, 65), std::string(30, ' '));
    EXPECT_EQ(text(13, 28, 34), "OLD.DAT");
    EXPECT_EQ(terminal_.cursor_row, 13);
    EXPECT_NE(messages().find("Version 1 file format"), std::string::npos);
  });
  keys_.esc();
  EXPECT_EQ(run(""), 0);
  EXPECT_TRUE(keys_.done());
}

// A failed conversion keeps every name, so that one field can be mended.
TEST_F(ConversionFormTest, AFailureKeepsTheNames) {
  services_.names = {1, 2};
  services_.converter = -1;
  keys_.type("dif\r").type("IN\r").type("\r").type("OUT\r").type("\r").type("\r").then([&] {
    EXPECT_EQ(text(9, 28, 33), "IN.DIF");
    EXPECT_EQ(text(13, 28, 34), "OUT.DAT");
    EXPECT_NE(console_.screen().row_text(7).find("Unable to read DIF file"), std::string::npos);
    EXPECT_EQ(attr(7, 40), console_.colours().error);
  });
  keys_.esc();
  EXPECT_EQ(run(""), 0);
  EXPECT_TRUE(keys_.done());
}

// Batch mode drops to the form where it needs the user: a TOLVANE input
// without an output type opens the form at the output type.
TEST_F(ConversionFormTest, BatchWithoutAnOutputTypeOpensTheFormThere) {
  services_.names = {1, 2};
  keys_.then([&] { EXPECT_EQ(terminal_.cursor_row, 12); });
  keys_.type("dbaseiii\r").type("\r").type("\r");
  EXPECT_EQ(run("T=TOLVANE I=A.DAT F=B"), 0);
  EXPECT_EQ(services_.converted, "dbase3(B.DBF.~TX) ");
}

// Ctrl-C is a key of the form: it ends nothing.
TEST_F(ConversionFormTest, CtrlCOnTheFormIsIgnored) {
  keys_.type(keys::ctrl_c).then([&] { EXPECT_EQ(terminal_.cursor_row, 8); });
  keys_.esc();
  EXPECT_EQ(run(""), 0);
  EXPECT_TRUE(keys_.done());
}

}  // namespace
}  // namespace tolx

namespace tolx {
namespace {

// What a conversion cut shows under its result, on the row above the
// button, and goes with the next completed field.
TEST_F(ConversionFormTest, ACutShowsUnderTheResult) {
  services_.names = {1, 2, 2};
  services_.cut_into = &messages_;
  keys_.type("dbase\r").type("IN\r").type("\r").type("OUT\r").type("\r").type("\r").then([&] {
    EXPECT_NE(console_.screen().row_text(7).find("3 records converted to OUT.DAT"),
              std::string::npos);
    EXPECT_NE(console_.screen().row_text(16).find("1 text cut to fit its field (NAME)"),
              std::string::npos);
  });
  keys_.type("dif\r").then([&] { EXPECT_EQ(text(16, 11, 70), std::string(60, ' ')); });
  keys_.esc();
  EXPECT_EQ(run(""), 0);
  EXPECT_TRUE(keys_.done());
}

}  // namespace
}  // namespace tolx

namespace tolx {
namespace {

// The choice words of a foreign input's output type are laid out on the
// row by computation: two blanks where they fit, else one, else from
// nearer the field; words that still do not fit are not shown (column 0)
// and leave the last column free for the mark that says so.
TEST(ChoicePlacement, WordsFitTheRowOrAreLeftOutAtItsEnd) {
  struct Case {
    std::vector<std::string_view> words;
    std::vector<int> columns;
  };
  const std::vector<Case> cases = {
      {{"Tolvane", "DIF", "BASIC", "CSV"}, {39, 48, 53, 60}},
      {{"Tolvane", "dBaseII", "dBaseIII", "DIF", "CSV"}, {39, 47, 55, 64, 68}},
      {{"Tolvane", "dBaseII", "dBaseIII", "BASIC", "CSV"}, {37, 45, 53, 62, 68}},
      // CSV would end at column 70: no room for a blank and the mark after it.
      {{"Tolvane", "dBaseII", "dBaseIII", "BASIC", "CSV", "SQLite"}, {37, 45, 53, 62, 0, 0}},
      {{"Tolvane", "dBaseII", "dBaseIII", "DIF", "CSV", "SQLite"}, {37, 45, 53, 62, 66, 0}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.columns));
    const std::vector<int> columns = place_choice_words(c.words, 39, 37, 71);
    EXPECT_EQ(columns, c.columns);
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columns[i] == 0) continue;
      EXPECT_LE(columns[i] + static_cast<int>(c.words[i].size()) - 1, 71);
    }
  }
}

// A word left out is still a choice: typed or reached with Space.
TEST_F(ConversionFormTest, AForeignInputOffersEveryOtherKindOfOutput) {
  services_.names = {1, 2};
  keys_.type("csv\r").type("IN\r").then([&] {
    EXPECT_EQ(text(12, 28, 71), "Tolvane  Tolvane dBaseII dBaseIII DIF      >");
    EXPECT_EQ(attr(12, 37), console_.colours().highlight);
    EXPECT_EQ(terminal_.cursor_row, 12);
  });
  keys_.type(" \r").type("OUT\r").then([&] {
    EXPECT_EQ(text(12, 28, 35), "dBaseII ");
    EXPECT_EQ(text(13, 28, 34), "OUT.DBF");
    EXPECT_EQ(terminal_.cursor_row, 17);  // no source file for a dBase table
  });
  keys_.type("\r").esc();
  EXPECT_EQ(run(""), 0);
  // Imported first, then exported to the dBase II table.
  EXPECT_NE(services_.converted.find("(IN.CSV) dbase2(OUT.DBF"), std::string::npos)
      << services_.converted;
  EXPECT_TRUE(keys_.done());
}

}  // namespace
}  // namespace tolx

namespace tolx {
namespace {

// A source file completed for a data file output is not written once the
// output type was changed to another kind of file: that walk has no source.
TEST_F(ConversionFormTest, ASourceCompletedForAnotherOutputTypeIsNotWritten) {
  services_.names = {1, 2, 2, 2};
  keys_.type("dbase\r").type("IN\r").type("\r").type("OUT\r").type("\r").then(
      [&] { EXPECT_EQ(terminal_.cursor_row, 17); });
  keys_.type(keys::up).type(keys::up).type(keys::up).type("csv\r").type("\r").then([&] {
    EXPECT_EQ(terminal_.cursor_row, 17);  // the source file is passed over
  });
  keys_.type("\r").esc();
  EXPECT_EQ(run(""), 0);
  EXPECT_NE(services_.converted.find("(IN.DBF) "), std::string::npos) << services_.converted;
  EXPECT_FALSE(test::exists(dir_.file("OUT.TMP")));
  EXPECT_TRUE(keys_.done());
}

}  // namespace
}  // namespace tolx
