// The conversion run driven with a double of the parts it calls, in a
// temporary directory (the source definition and the renames are real
// files); messages are caught at the terminal.
#include "driver/run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "datafile/data_file.h"
#include "driver/conversion.h"
#include "driver/format_table.h"
#include "formats/converters.h"
#include "platform/break.h"
#include "platform/file_system.h"
#include "platform/video.h"
#include "runtime/pool.h"
#include "support/faulty_file_system.h"
#include "support/test_support.h"
#include "ui/console.h"
#include "ui/message_line.h"

namespace tolx {
namespace {

using test::ChangeDir;
using test::TempDir;

std::string trim(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

// Records every call as a word of calls; answers from scripts.
class FakeServices final : public ConversionServices {
 public:
  std::deque<int> names;  // file name entry results in order; 2 when exhausted
  std::deque<int> opens;  // open statuses in order; 0 when exhausted
  int converter = 0;
  int definition = 0;
  int unlock = 0;
  int ask = -1;
  std::vector<std::string> lines = {"FILE      A", "RECORD"};
  std::string upgrade_writes;  // text the upgrade leaves in its output file
  std::string calls;

  int enter_file_name(std::string& name, std::string_view ext, bool) override {
    const std::size_t length = name.size();
    std::string given = trim(name);
    log("name(" + given + " " + std::string(ext) + ")");
    const int result = take(names, 2);
    if ((result == 1 || result == 2) && given.find('.') == std::string::npos) given += ext;
    if (given.size() < length) given.append(length - given.size(), ' ');
    name = given;
    return result;
  }
  void set_data_file_name(std::string_view name) override {
    log("file(" + std::string(name) + ")");
  }
  void set_owner_id(std::string_view id) override { log("owner(" + std::string(id) + ")"); }
  int open_data_file() override {
    log("open");
    return take(opens, 0);
  }
  int unlock_data_file() override {
    log("unlock");
    return unlock;
  }
  int ask_owner_id() override {
    log("ask");
    return ask;
  }
  // The upgrade's script values are its own codes: -2 no memory, -3 a
  // write error, -4 a key file not built, any other a read error.
  ConvertOutcome upgrade_version1(std::string_view in, std::string_view out, OutputSet*) override {
    log("upgrade(" + std::string(in) + " " + std::string(out) + ")");
    if (!upgrade_writes.empty()) test::write_text(std::string(out), upgrade_writes);
    const ConvertResult result = converter == 0    ? ConvertResult::ok
                                 : converter == -2 ? ConvertResult::no_memory
                                 : converter == -3 ? ConvertResult::write_error
                                 : converter == -4 ? ConvertResult::key_error
                                                   : ConvertResult::read_error;
    return outcome(result);
  }
  // The converters by the names the calls are logged with.
  // An export that fails reports it as its output not written (the script's
  // -1 stands for any failure).
  ConvertOutcome export_file(const FormatEntry& format, std::string_view out,
                             std::string_view) override {
    const std::string_view k = format.keyword;
    const int result = convert(k == "DBASEII"    ? "dbase2"
                               : k == "DBASEIII" ? "dbase3"
                               : k == "DIF"      ? "dif"
                                                 : "basic",
                               out);
    return outcome(result == -1 ? ConvertResult::write_error : static_cast<ConvertResult>(result));
  }
  ConvertOutcome import_file(const FormatEntry& format, std::string_view in, OutputSet*) override {
    const std::string_view k = format.keyword;
    return outcome(static_cast<ConvertResult>(convert(k == "DBASE" ? "read_dbase"
                                                      : k == "DIF" ? "read_dif"
                                                                   : "read_basic",
                                                      in)));
  }
  int write_definition(VarList& list) override {
    log("definition");
    for (const std::string& line : lines) {
      var_list_insert(list, nullptr, line.c_str(), static_cast<std::uint32_t>(line.size() + 1));
    }
    return definition;
  }
  void close_data_file() override { log("close"); }
  FileSystem& files() override { return *file_system; }
  FormatSettings& format_settings() override { return settings; }
  // The BASIC delimiter and separator the converters are handed.
  std::string basic() const {
    return std::string(1, settings.basic.delimiter) + settings.basic.separator;
  }

  FormatSettings settings;                            // what the converters are handed
  FileSystem* file_system = &host_file_system();      // what the run reaches files through
  Progress* progress = nullptr;                       // where the converter reports
  std::vector<std::pair<CutKind, std::string>> cuts;  // what it reports as cut
  bool interrupt = false;                             // the converter meets a Ctrl-C
  std::uint32_t records = 0;

 private:
  static int take(std::deque<int>& script, int otherwise) {
    if (script.empty()) return otherwise;
    const int value = script.front();
    script.pop_front();
    return value;
  }
  // A success writes the scripted records.
  ConvertOutcome outcome(ConvertResult result) const {
    return {.result = result, .records = result == ConvertResult::ok ? records : 0};
  }
  int convert(const char* what, std::string_view name) {
    log(std::string(what) + "(" + std::string(name) + ")");
    if (interrupt) ::raise(SIGINT);  // the handler the run installed catches it
    for (const auto& [kind, where] : cuts) progress->cut(kind, where);
    return interrupt ? -1 : converter;
  }
  // Temporaries are logged without their run's tag, which is drawn afresh
  // each run.
  void log(const std::string& call) {
    if (!calls.empty()) calls += ' ';
    // The definition names its data file by the full path, which lies in
    // the test's own directory: logged by the file's name.
    const std::string untagged =
        std::regex_replace(call, std::regex(R"(\.~TX[0-9A-F]{8})"), ".~TX");
    calls +=
        std::regex_replace(untagged, std::regex(R"(file\(C:\\[^ ]*\\([^\\ ]*)\))"), "file($1)");
  }
};

// Catches what reaches the message line: "E:" errors, "N:" notices,
// "S:" status texts, joined by "|".
class RecordingTerminal final : public Terminal {
 public:
  std::string messages;
  void refresh(const VideoMemory&, bool) override {}
  void message(std::string_view text, MessageKind kind) override {
    if (!messages.empty()) messages += '|';
    messages += kind == MessageKind::error ? "E:" : kind == MessageKind::notice ? "N:" : "S:";
    messages += text;
  }
  void bell() override {}
  void shutdown() override {}
};

class RunTest : public ::testing::Test {
 protected:
  RunTest() : cd_(dir_.path()) { reset_pool(1u << 20); }
  int run(const std::string& line, HostLink* host = nullptr) {
    ConversionRequest request;
    EXPECT_EQ(parse_command_line(line, request), 0);
    return run_conversion(request, services_, messages_, nullptr, host);
  }

  TempDir dir_;
  ChangeDir cd_;
  FakeServices services_;
  RecordingTerminal terminal_;
  std::unique_ptr<Keyboard> keyboard_ = make_closed_keyboard();
  Console console_{terminal_, *keyboard_, system_clock(), false};
  MessageLine messages_{console_};
};

const std::string kForm = "N:" + std::string(kFormNotAvailable);

struct RunCase {
  std::string line;
  std::deque<int> names;
  std::deque<int> opens;
  int converter;
  int exit_code;
  std::string calls;
  std::string messages;
};

// The notice for an existing database names the table the run writes; on
// the message line a name too long for it is cut with "...", the words after
// it kept. A file that cannot be looked at (here: not there at all) is
// taken to hold the table.
TEST_F(RunTest, TheDatabaseNoticeNamesTheTableAndFitsTheLine) {
  struct Case {
    std::string table;  // TOLX_SQLITE_TABLE
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"", "N:Existing database: table A will be replaced"},
      {std::string(18, 'T'),
       "N:Existing database: table " + std::string(18, 'T') + " will be replaced"},
      {std::string(19, 'T'),
       "N:Existing database: table " + std::string(15, 'T') + "... will be replaced"},
      // A name cut at a character, never inside one.
      {std::string(14, 'T') + "\xC3\xA9\xC3\xA9\xC3\xA9",
       "N:Existing database: table " + std::string(14, 'T') + "... will be replaced"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    services_.settings.sqlite.table = c.table;
    terminal_.messages.clear();
    services_.names = {1, 1};
    EXPECT_EQ(run("T=TOLVANE I=A.DAT O=SQLITE F=SHOP.DB"), 0);
    EXPECT_EQ(terminal_.messages.substr(0, terminal_.messages.find('|')), c.shown);
  }
}

TEST_F(RunTest, WalksTheFieldsAndDispatches) {
  const std::string in = "owner() name(A.DAT .DAT) file(A.DAT) open";
  const std::vector<RunCase> cases = {
      // Imports: the output type defaults, the source follows the output name.
      {"T=DBASE I=CUST.DBF F=CUST.DAT",
       {1, 2, 2},
       {},
       0,
       0,
       "owner() name(CUST.DBF .DBF) name(CUST.DAT .DAT) file(CUST.DAT) name(CUST.TMP .TMP) "
       "file(CUST.DAT.~TX) read_dbase(CUST.DBF) file(CUST.DAT) definition close",
       "S:Converting dBase file"},
      {"T=dif I=x F=y",
       {1, 2, 2},
       {},
       0,
       0,
       "owner() name(x .DIF) name(y .DAT) file(y.DAT) name(y.TMP .TMP) file(y.DAT.~TX) "
       "read_dif(x.DIF) "
       "file(y.DAT) definition close",
       "S:Converting DIF file"},
      {"T=basic I=X.BAS F=Y.DAT S=DEF",
       {1, 2, 2},
       {},
       0,
       0,
       "owner() name(X.BAS .BAS) name(Y.DAT .DAT) file(Y.DAT) name(DEF .TMP) file(y.DAT.~TX) "
       "read_basic(X.BAS) "
       "file(Y.DAT) definition close",
       "S:Converting BASIC file"},
      // A foreign output type for a foreign input: through a temporary data
      // file beside the output, which is removed afterwards.
      {"T=DBASE I=C.DBF O=DIF F=C.DIF",
       {1, 2},
       {},
       0,
       0,
       "owner() name(C.DBF .DBF) name(C.DIF .DIF) file(C.DIF.$$$.~TX) read_dbase(C.DBF) close "
       "file(C.DIF.$$$.~TX) open dif(C.DIF.~TX)",
       "S:Converting dBase file|S:Converting Tolvane file"},
      {"T=DBASE I=C.DBF O=TOLVANE F=C.DAT",
       {1, 2, 2},
       {},
       0,
       0,
       "owner() name(C.DBF .DBF) name(C.DAT .DAT) file(C.DAT) name(C.TMP .TMP) "
       "file(C.DAT.~TX) read_dbase(C.DBF) file(C.DAT) definition close",
       "S:Converting dBase file"},
      // Exports: the input opens on its field, no source definition.
      {"TOLVANE,A.DAT,DBASEIII,A.DBF",
       {1, 2},
       {},
       0,
       0,
       in + " name(A.DBF .DBF) dbase3(A.DBF.~TX)",
       "S:Converting Tolvane file"},
      {"T=TOLVANE I=A O=dbaseii F=B S=IGNORED",
       {1, 2},
       {},
       0,
       0,
       "owner() name(A .DAT) file(A.DAT) open name(B .DBF) dbase2(B.DBF.~TX)",
       "S:Converting Tolvane file"},
      {"T=TOLVANE I=A.DAT O=DIF F=B",
       {1, 1},
       {},
       0,
       0,
       in + " name(B .DIF) dif(B.DIF.~TX)",
       "N:Existing data file will be replaced|S:Converting Tolvane file"},
      {"T=TOLVANE I=A.DAT O=BASIC F=B P=Secret",
       {1, 2},
       {},
       0,
       0,
       "owner() owner(Secret) name(A.DAT .DAT) file(A.DAT) open name(B .BAS) basic(B.BAS.~TX)",
       "S:Converting Tolvane file"},
      // TOLVANE to TOLVANE: no converter, the definition of the open input.
      {"T=TOLVANE I=A.DAT O=TOLVANE F=B.DAT",
       {1, 2, 2},
       {},
       0,
       0,
       in + " name(B.DAT .DAT) file(B.DAT) name(B.TMP .TMP) file(B.DAT) definition close",
       ""},
      // Unknown types are refused where they are given.
      {"T=XYZ I=A F=U", {1, 2, 2}, {}, 0, 5, "owner()", "E:Invalid input type"},
      {"T=TOLVANE I=A.DAT O=XYZ F=B", {1, 2}, {}, 0, 5, in + " close", "E:Invalid output type"},
      {"T=BASIC I=A.BAS O=XLS F=B", {1, 2}, {}, 0, 5, "owner()", "E:Invalid output type"},
      // Batch and quiet decisions.
      {"T=DIF I=X.DIF /V", {}, {}, 0, 4, "owner()", ""},
      {"T=DIF I=X.DIF", {}, {}, 0, 4, "owner()", kForm},
      {"", {}, {}, 0, 4, "owner()", kForm},
      {"/V", {}, {}, 0, 4, "owner()", ""},
      {"T= I=A F=B /V", {}, {}, 0, 4, "owner()", ""},
      {"T=TOLVANE I=A.DAT F=B /V", {1}, {}, 0, 4, in + " close", ""},
      {"T=TOLVANE I=A.DAT F=B", {1}, {}, 0, 4, in + " close", kForm},
      // The input file field.
      {"T=DBASE I=NONE.DBF F=X.DAT",
       {2},
       {},
       0,
       2,
       "owner() name(NONE.DBF .DBF)",
       "E:Input file not found"},
      {"T=DBASE I=A+B F=X.DAT", {3}, {}, 0, 3, "owner() name(A+B .DBF)", "E:Invalid file name"},
      {"T=DBASE I=A F=X.DAT", {4}, {}, 0, 3, "owner() name(A .DBF)", "E:Invalid directory"},
      {"T=DBASE I=A F=X.DAT", {0}, {}, 0, 1, "owner() name(A .DBF)", "E:Insufficient memory"},
      {"T=DBASE I=A F=X.DAT",
       {5},
       {},
       0,
       4,
       "owner() name(A .DBF)",
       "E:Nothing to display|" + kForm},
      {"T=DBASE I=A F=X.DAT /V", {5}, {}, 0, 3, "owner() name(A .DBF)", ""},
      {"T=DBASE I=A F=X.DAT", {-1}, {}, 0, 4, "owner() name(A .DBF)", kForm},
      {"T=DBASE I=A F=X.DAT /V", {-1}, {}, 0, 3, "owner() name(A .DBF)", ""},
      {"T=DBASE I=A F=X.DAT /V", {-2}, {}, 0, 3, "owner() name(A .DBF)", ""},
      {"T=DBASE I=A.DBF F=X.DAT",
       {-2, 2, 2},
       {},
       0,
       0,
       "owner() name(A.DBF .DBF) name(X.DAT .DAT) file(X.DAT) name(X.TMP .TMP) "
       "file(X.DAT.~TX) read_dbase(A.DBF) file(X.DAT) definition close",
       "S:Converting dBase file"},
      // The output file field.
      {"T=DIF I=X F=Y",
       {1, 3},
       {},
       0,
       3,
       "owner() name(X .DIF) name(Y .DAT)",
       "E:Invalid file name"},
      {"T=DIF I=X F=Y",
       {1, 4},
       {},
       0,
       3,
       "owner() name(X .DIF) name(Y .DAT)",
       "E:Invalid directory"},
      {"T=DIF I=X F=Y",
       {1, 0},
       {},
       0,
       1,
       "owner() name(X .DIF) name(Y .DAT)",
       "E:Insufficient memory"},
      {"T=DIF I=X F=Y",
       {1, 5},
       {},
       0,
       4,
       "owner() name(X .DIF) name(Y .DAT)",
       "E:Nothing to display|" + kForm},
      {"T=DIF I=X F=Y /V", {1, 5}, {}, 0, 3, "owner() name(X .DIF) name(Y .DAT)", ""},
      {"T=DIF I=X F=Y", {1, -1}, {}, 0, 4, "owner() name(X .DIF) name(Y .DAT)", kForm},
      {"T=DIF I=X F=Y /V", {1, -1}, {}, 0, 3, "owner() name(X .DIF) name(Y .DAT)", ""},
      // The source file field.
      {"T=DIF I=X F=Y",
       {1, 2, 1},
       {},
       0,
       0,
       "owner() name(X .DIF) name(Y .DAT) file(Y.DAT) name(Y.TMP .TMP) file(y.DAT.~TX) "
       "read_dif(X.DIF) "
       "file(Y.DAT) definition close",
       "N:Existing source file will be replaced|S:Converting DIF file"},
      {"T=DIF I=X F=Y",
       {1, 2, 3},
       {},
       0,
       3,
       "owner() name(X .DIF) name(Y .DAT) file(Y.DAT) name(Y.TMP .TMP)",
       "E:Invalid file name"},
      {"T=DIF I=X F=Y",
       {1, 2, 4},
       {},
       0,
       3,
       "owner() name(X .DIF) name(Y .DAT) file(Y.DAT) name(Y.TMP .TMP)",
       "E:Invalid directory"},
      {"T=DIF I=X F=Y",
       {1, 2, 0},
       {},
       0,
       1,
       "owner() name(X .DIF) name(Y .DAT) file(Y.DAT) name(Y.TMP .TMP)",
       "E:Insufficient memory"},
      {"T=DIF I=X F=Y",
       {1, 2, -1},
       {},
       0,
       4,
       "owner() name(X .DIF) name(Y .DAT) file(Y.DAT) name(Y.TMP .TMP)",
       kForm},
      {"T=DIF I=X F=Y /V",
       {1, 2, -1},
       {},
       0,
       3,
       "owner() name(X .DIF) name(Y .DAT) file(Y.DAT) name(Y.TMP .TMP)",
       ""},
      {"T=DIF I=X F=Y",
       {1, 2, -2},
       {},
       0,
       4,
       "owner() name(X .DIF) name(Y .DAT) file(Y.DAT) name(Y.TMP .TMP)",
       kForm},
      {"T=DIF I=X F=Y /V",
       {1, 2, -2},
       {},
       0,
       3,
       "owner() name(X .DIF) name(Y .DAT) file(Y.DAT) name(Y.TMP .TMP)",
       ""},
      {"T=DIF I=X F=Y /V",
       {1, 2, 5},
       {},
       0,
       3,
       "owner() name(X .DIF) name(Y .DAT) file(Y.DAT) name(Y.TMP .TMP)",
       ""},
      // Opening a TOLVANE input: every status.
      {"T=TOLVANE I=A.DAT O=DIF F=B", {1}, {1}, 0, 1, in, "E:Insufficient memory"},
      {"T=TOLVANE I=A.DAT O=DIF F=B", {1}, {2}, 0, 2, in, "E:Input file not found"},
      {"T=TOLVANE I=A.DAT O=DIF F=B", {1}, {3}, 0, 2, in, "E:Input key file not found"},
      {"T=TOLVANE I=A.DAT O=DIF F=B", {1}, {17}, 0, 2, in, "E:Log file found - Rollback needed"},
      {"T=TOLVANE I=A.DAT O=DIF F=B",
       {1},
       {12},
       0,
       5,
       in + " unlock",
       "E:File was locked - is now unlocked"},
      {"T=TOLVANE I=A.DAT O=DIF F=B /V", {1}, {12}, 0, 5, in + " unlock", ""},
      {"T=TOLVANE I=A.DAT O=DIF F=B", {1}, {4}, 0, 5, in, "E:Invalid input file"},
      {"T=TOLVANE I=A.DAT O=DIF F=B", {1}, {5}, 0, 5, in, "E:Invalid input file"},
      {"T=TOLVANE I=A.DAT O=DIF F=B", {1}, {6}, 0, 5, in, "E:Invalid input file"},
      // A wrong owner ID is forgotten, so that the form would ask again; the
      // screen says what was wrong, the exit code is an invalid input's.
      {"T=TOLVANE I=A.DAT O=DIF F=B", {1}, {14}, 0, 5, in + " owner()", "E:Wrong owner ID"},
      {"T=TOLVANE I=A.DAT O=DIF F=B", {1}, {15}, 0, 5, in, "E:Invalid input file"},
      {"T=TOLVANE I=A.DAT O=DIF F=B", {1}, {16}, 0, 5, in, "E:Invalid input file"},
      {"T=TOLVANE I=A.DAT O=DIF F=B /V", {1}, {13}, 0, 5, in + " owner()", ""},
      // An owner ID nobody can type: what is missing, with the exit code of
      // a run that needs the user.
      {"T=TOLVANE I=A.DAT O=DIF F=B",
       {1},
       {13},
       0,
       4,
       in + " owner()",
       "E:Owner ID needed - give P or set TOLX_OWNER_ID"},
      // A P longer than an owner ID is refused, never cut.
      {"T=TOLVANE I=A.DAT O=DIF F=B P=" + std::string(43, 'k'),
       {1},
       {13},
       0,
       5,
       in,
       "E:Invalid input file"},
      {"T=TOLVANE I=A.DAT O=DIF F=B P=" + std::string(42, 'k'),
       {1},
       {0},
       0,
       0,
       "owner() owner(" + std::string(42, 'k') +
           ") name(A.DAT .DAT) file(A.DAT) open name(B .DIF) dif(B.DIF.~TX)",
       "S:Converting Tolvane file"},
      // A version 1 input: the upgrade, without any output type given.
      // The data file and its key files go under temporaries of the output.
      {"T=TOLVANE I=A.DAT F=NEW",
       {1, 2},
       {11},
       0,
       0,
       in + " name(NEW .DAT) upgrade(A.DAT NEW.DAT.~TX)",
       "N:Version 1 file format"},
      // With another output type: upgraded into a data file between the
      // two steps, which is exported.
      {"T=TOLVANE I=A.DAT O=DIF F=NEW /V",
       {1, 2},
       {11},
       0,
       0,
       in + " name(NEW .DIF) upgrade(A.DAT NEW.DIF.$$$.~TX) file(NEW.DIF.$$$.~TX) open " +
           "dif(NEW.DIF.~TX)",
       ""},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE("command line: " + c.line);
    services_ = FakeServices();
    services_.names = c.names;
    services_.opens = c.opens;
    services_.converter = c.converter;
    terminal_.messages.clear();
    EXPECT_EQ(run(c.line), c.exit_code);
    EXPECT_EQ(services_.calls, c.calls);
    EXPECT_EQ(terminal_.messages, c.messages);
  }
  // Only the runs that wrote a definition left a file behind.
  EXPECT_TRUE(test::exists(dir_.file("CUST.TMP")));
  EXPECT_TRUE(test::exists(dir_.file("DEF.TMP")));
  EXPECT_TRUE(test::exists(dir_.file("B.TMP")));
  EXPECT_FALSE(test::exists(dir_.file("B.DAT")));
  EXPECT_FALSE(test::exists(dir_.file("U.TMP")));
}

struct ResultCase {
  std::string line;
  int result;
  int exit_code;
  std::string message;
};

TEST_F(RunTest, TurnsEveryConverterResultIntoItsMessage) {
  const std::string tolvane = "T=TOLVANE I=A.DAT F=B O=";
  const std::vector<ResultCase> cases = {
      {tolvane + "DBASEII", -1, 5, "Unable to create dBaseII file"},
      {tolvane + "DBASEIII", -1, 5, "Unable to create dBaseIII file"},
      {tolvane + "DIF", -1, 5, "Unable to create DIF file"},
      {tolvane + "BASIC", -1, 5, "Unable to create BASIC file"},
      {tolvane + "BASIC", -7, 5, "Unable to create BASIC file"},
      {"T=DBASE I=A F=B", -1, 5, "Unable to read dBase file"},
      {"T=DBASE I=A F=B", -2, 5, "Unable to write to output file"},
      {"T=DBASE I=A F=B", -3, 1, "Insufficient memory"},
      {"T=DBASE I=A F=B", -4, 5, "dBase file has illegal format"},
      {"T=DIF I=A F=B", -1, 5, "Unable to read DIF file"},
      {"T=DIF I=A F=B", -2, 5, "Unable to write to output file"},
      {"T=DIF I=A F=B", -3, 1, "Insufficient memory"},
      {"T=DIF I=A F=B", -4, 5, "DIF file has illegal format"},
      {"T=BASIC I=A F=B", -1, 5, "Unable to read BASIC file"},
      {"T=BASIC I=A F=B", -2, 5, "Unable to write to output file"},
      {"T=BASIC I=A F=B", -3, 1, "Insufficient memory"},
      {"T=BASIC I=A F=B", -4, 5, "BASIC file has illegal format"},
  };
  for (const ResultCase& c : cases) {
    SCOPED_TRACE(c.line + " result " + std::to_string(c.result));
    services_ = FakeServices();
    services_.names = {1, 2, 2};
    services_.converter = c.result;
    terminal_.messages.clear();
    EXPECT_EQ(run(c.line), c.exit_code);
    EXPECT_EQ(terminal_.messages.substr(terminal_.messages.find('|') + 1), "E:" + c.message);
    // No definition after a failure, and the data file is left as the
    // converter left it (closed).
    EXPECT_EQ(services_.calls.find("definition"), std::string::npos);
    EXPECT_EQ(services_.calls.find("close"), std::string::npos);
  }
}

TEST_F(RunTest, UpgradeResults) {
  const std::vector<ResultCase> cases = {
      {"", -1, 5, "Unable to read Tolvane file"},
      {"", -2, 1, "Insufficient memory"},
      {"", -3, 5, "Unable to write to output file"},
      {"", -4, 5, "Unable build key file"},
  };
  for (const ResultCase& c : cases) {
    SCOPED_TRACE(c.result);
    services_ = FakeServices();
    services_.names = {1, 2};
    services_.opens = {11};
    services_.converter = c.result;
    terminal_.messages.clear();
    EXPECT_EQ(run("T=TOLVANE I=OLD.DAT F=NEW.DAT"), c.exit_code);
    EXPECT_EQ(terminal_.messages, "N:Version 1 file format|E:" + c.message);
  }
}

// Beyond its message, a failure's line names the file at fault and gives a
// reason: the converter's own words or the host's, whichever the kind of
// call trusts first, the line and limit of an illegal input, none where
// another run holds the output; a converter's own text or a kind of file it
// knows and does not read stands for the message.
TEST(FailureMessages, NameTheFileAtFaultAndTheReason) {
  using enum ConverterFamily;
  using CR = ConvertResult;
  const FormatEntry* csv = keyword_format("CSV");
  const FormatEntry* dbase = keyword_format("DBASE");
  const FormatEntry* dif = keyword_format("DIF");
  const FormatEntry* sqlite = keyword_format("SQLITE");
  ASSERT_TRUE(csv && dbase && dif && sqlite);
  struct Case {
    const char* what;
    ConverterFamily family;
    const FormatEntry* format;
    ConvertResult result;
    ConvertFailure failure;
    std::string input;  // as the call names it ("" for none)
    std::string host;
    std::string text;
    ExitCode exit;
    std::string subject;
    std::string reason;
  };
  const std::string denied = "Permission denied";
  auto fault = [](std::string reason, std::string text, std::string kind, std::uint32_t line,
                  std::string limit) {
    ConvertFailure f;
    f.reason = std::move(reason);
    f.text = std::move(text);
    f.kind = std::move(kind);
    f.line = line;
    f.limit = std::move(limit);
    return f;
  };
  const std::vector<Case> cases = {
      {"import read",
       import,
       csv,
       CR::read_error,
       {},
       "IN",
       denied,
       "Unable to read CSV file",
       exit_failed,
       "IN",
       denied},
      {"import write",
       import,
       csv,
       CR::write_error,
       {},
       "IN",
       denied,
       "Unable to write to output file",
       exit_failed,
       "OUT",
       denied},
      {"import memory",
       import,
       csv,
       CR::no_memory,
       {},
       "IN",
       "",
       "Insufficient memory",
       exit_no_memory,
       "",
       ""},
      {"import key files",
       import,
       dif,
       CR::key_error,
       {},
       "IN",
       "",
       "Unable to read DIF file",
       exit_failed,
       "IN",
       ""},
      {"line and limit", import, csv, CR::bad_format, fault("", "", "", 7, "a limit"), "IN", denied,
       "CSV file has illegal format", exit_failed, "IN", "line 7: a limit"},
      {"limit alone", import, csv, CR::bad_format, fault("", "", "", 0, "a limit"), "IN", denied,
       "CSV file has illegal format", exit_failed, "IN", "a limit"},
      {"kind of file", import, dbase, CR::bad_format,
       fault("", "", "dBase 7 table: not supported", 0, ""), "IN", "",
       "dBase 7 table: not supported", exit_failed, "IN", ""},
      {"import in use",
       import,
       sqlite,
       CR::in_use,
       {},
       "IN",
       denied,
       "Output file in use",
       exit_failed,
       "IN",
       ""},
      {"own text and reason", export_to, sqlite, CR::write_error,
       fault("disk I/O error", "Name the table", "", 0, ""), "IN", denied, "Name the table",
       exit_failed, "OUT", "disk I/O error"},
      {"export in use", export_to, sqlite, CR::in_use, fault("locked", "", "", 0, ""), "IN", denied,
       "Output file in use", exit_failed, "OUT", ""},
      {"export read",
       export_to,
       dif,
       CR::read_error,
       {},
       "IN",
       "",
       "Unable to read Tolvane file",
       exit_failed,
       "IN",
       "file shorter than its header says"},
      {"export read between two converters",
       export_to,
       dif,
       CR::read_error,
       {},
       "",
       denied,
       "Unable to read Tolvane file",
       exit_failed,
       "OUT",
       denied},
      {"export memory",
       export_to,
       dif,
       CR::no_memory,
       {},
       "IN",
       "",
       "Insufficient memory",
       exit_no_memory,
       "",
       ""},
      {"export other",
       export_to,
       dif,
       CR::bad_format,
       {},
       "IN",
       denied,
       "Unable to create DIF file",
       exit_failed,
       "OUT",
       denied},
      {"upgrade key build, host", upgrade, nullptr, CR::key_error,
       fault("key too long", "", "", 0, ""), "IN", denied, "Unable build key file", exit_failed,
       "OUT", denied},
      {"upgrade key build, cause", upgrade, nullptr, CR::key_error,
       fault("key too long", "", "", 0, ""), "IN", "", "Unable build key file", exit_failed, "OUT",
       "key too long"},
      {"upgrade read",
       upgrade,
       nullptr,
       CR::read_error,
       {},
       "IN",
       "",
       "Unable to read Tolvane file",
       exit_failed,
       "IN",
       ""},
      {"upgrade write",
       upgrade,
       nullptr,
       CR::write_error,
       {},
       "IN",
       denied,
       "Unable to write to output file",
       exit_failed,
       "OUT",
       denied},
      {"upgrade memory",
       upgrade,
       nullptr,
       CR::no_memory,
       {},
       "IN",
       "",
       "Insufficient memory",
       exit_no_memory,
       "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FailureMessage m =
        failure_message(c.family, c.format, c.result, c.failure, c.input, "OUT", c.host);
    EXPECT_EQ(m.text, c.text);
    EXPECT_EQ(m.exit, c.exit);
    EXPECT_EQ(m.subject, c.subject);
    EXPECT_EQ(m.reason, c.reason);
  }
}

TEST_F(RunTest, SourceDefinitionHasItsHeadingAndCrLfLines) {
  services_.names = {1, 2, 2};
  services_.lines = {"FILE      CUST", "RECORD", "  NAME    STRING(20)", ""};
  ASSERT_EQ(run("T=DBASE I=CUST.DBF F=cust.dat"), 0);
  EXPECT_EQ(test::read_text(dir_.file("cust.TMP")),
            "!          File definition for converted file CUST.DAT\r\n\r\n"
            "FILE      CUST\r\nRECORD\r\n  NAME    STRING(20)\r\n\r\n");
}

TEST_F(RunTest, SourceFailures) {
  FaultyFileSystem faulty(host_file_system());
  struct Case {
    FsOp op;
    int definition;
    int exit_code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {FsOp::create, 0, 3, "E:Unable to create source file"},
      {FsOp::write, 0, 3, "E:Unable to create source file"},
      {FsOp::close, 0, 3, "E:Unable to create source file"},
      {FsOp::count_, -1, 1, "E:Insufficient memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    faulty.disarm_all();
    if (c.op != FsOp::count_) faulty.arm(c.op, 1, fs_disk_full, true, ".TMP");
    services_ = FakeServices();
    services_.file_system = &faulty;
    services_.names = {1, 2, 2};
    services_.definition = c.definition;
    terminal_.messages.clear();
    EXPECT_EQ(run("T=DIF I=X.DIF F=Y.DAT"), c.exit_code);
    EXPECT_EQ(terminal_.messages, "S:Converting DIF file|" + c.message);
    // The data file is closed all the same.
    EXPECT_EQ(services_.calls.substr(services_.calls.size() - 5), "close");
  }
}

TEST_F(RunTest, SourceNeverReplacesTheInputOrTheDataFile) {
  test::write_text(dir_.file("X.DIF"), "input");
  test::write_text(dir_.file("Y.DAT"), "data");  // as the import leaves it
  for (const std::string source : {"X.DIF", "y.dat"}) {
    SCOPED_TRACE(source);
    services_ = FakeServices();
    services_.names = {1, 2, 1};
    terminal_.messages.clear();
    // Refused before anything is written.
    EXPECT_EQ(run("T=DIF I=X.DIF F=Y.DAT S=" + source), 3);
    EXPECT_EQ(terminal_.messages,
              "N:Existing source file will be replaced|E:Unable to create source file");
    EXPECT_EQ(services_.calls.find("read_dif"), std::string::npos);
  }
  EXPECT_EQ(test::read_text(dir_.file("X.DIF")), "input");
  EXPECT_EQ(test::read_text(dir_.file("Y.DAT")), "data");
}

// The .T00 file is a new output: its name is upper case, whatever the case
// the input's name was typed in; so is the definition's name made from it.
TEST_F(RunTest, SameNameWritesTheT00File) {
  test::write_text(dir_.file("X.DIF"), "input");
  services_.names = {1, 1, 2};
  ASSERT_EQ(run("T=DIF I=X.DIF F=x.dif"), 0);
  EXPECT_EQ(services_.calls,
            "owner() name(X.DIF .DIF) name(x.dif .DAT) file(X.T00) name(X.TMP .TMP) "
            "file(X.T00.~TX) read_dif(X.DIF) file(X.T00) definition close");
  EXPECT_EQ(test::read_text(dir_.file("X.DIF")), "input");
}

TEST_F(RunTest, UpgradeUnderTheSameNameReplacesTheInputOnlyOnSuccess) {
  struct Case {
    int result;
    bool rename_fails;
    int exit_code;
    std::string dat;  // OLD.DAT afterwards
    bool t00_left;
  };
  const std::vector<Case> cases = {
      {0, false, 0, "upgraded", false},
      {-3, false, 5, "version 1", true},
      {-4, false, 5, "version 1", true},
      {0, true, 5, "version 1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.result) + (c.rename_fails ? " rename fails" : ""));
    test::write_text(dir_.file("OLD.DAT"), "version 1");
    std::remove(dir_.file("OLD.T00").c_str());
    FaultyFileSystem faulty(host_file_system());
    if (c.rename_fails) faulty.arm(FsOp::rename, 1, fs_access_denied);
    services_ = FakeServices();
    services_.file_system = &faulty;
    services_.names = {1, 1};
    services_.opens = {11};
    services_.converter = c.result;
    services_.upgrade_writes = "upgraded";
    EXPECT_EQ(run("T=TOLVANE I=OLD.DAT F=old.dat"), c.exit_code);
    EXPECT_EQ(services_.calls,
              "owner() name(OLD.DAT .DAT) file(OLD.DAT) open name(old.dat .DAT) "
              "upgrade(OLD.DAT OLD.DAT.~TX)");
    EXPECT_EQ(test::read_text(dir_.file("OLD.DAT")), c.dat);
    // The upgrade goes under a temporary of the input's own name, which
    // never stays: no ".T00" file is made, none is left.
    EXPECT_FALSE(test::exists(dir_.file("old.T00")));
    EXPECT_EQ(test::temporaries_in(dir_.path()), std::vector<std::string>{});
    EXPECT_EQ(faulty.open_handles(), 0);
  }
}

// A failure of the directory's sync after the rename: the output has
// replaced its target, and the message says so instead of a failed write;
// the exit code stays that of a failure. Before the rename the target stays.
TEST_F(RunTest, ASyncFailureAfterTheRenameSaysTheFileWasWritten) {
  struct Case {
    int failing_sync;  // 1: the file's data, 2: the directory
    const char* message;
    const char* kept;
  };
  for (const Case& c : {Case{1, "E:Unable to write to output file", "old"},
                        Case{2, "E:Output file written but it may not be on the disk yet", ""}}) {
    SCOPED_TRACE(c.failing_sync);
    test::write_text(dir_.file("B.DIF"), "old");
    FaultyFileSystem faulty(host_file_system());
    services_ = FakeServices();
    services_.file_system = &faulty;
    services_.names = {1, 1};
    terminal_.messages.clear();
    faulty.arm(FsOp::sync, c.failing_sync, fs_general_failure);
    EXPECT_EQ(run("T=TOLVANE I=A.DAT O=DIF F=B.DIF"), 5);
    EXPECT_NE(terminal_.messages.find(c.message), std::string::npos) << terminal_.messages;
    EXPECT_EQ(test::read_text(dir_.file("B.DIF")), c.kept);
    EXPECT_EQ(test::temporaries_in(dir_.path()), std::vector<std::string>{});
  }
}

TEST_F(RunTest, HostLinkGetsTheDataFileName) {
  HostLink host;
  services_.names = {1, 2, 2};
  ASSERT_EQ(run("T=DBASE I=C.DBF F=C.DAT", &host), 0);
  EXPECT_EQ(host.data_file_name, "C.DAT");
  services_ = FakeServices();
  services_.names = {1, 2};
  ASSERT_EQ(run("T=TOLVANE I=A.DAT O=DIF F=B", &host), 0);
  EXPECT_EQ(host.data_file_name, "A.DAT");
}

TEST_F(RunTest, QuietModeShowsNothing) {
  services_.names = {2};
  EXPECT_EQ(run("T=DBASE I=NONE.DBF F=X.DAT /V"), 2);
  EXPECT_EQ(terminal_.messages, "");
  EXPECT_TRUE(console_.quiet());
}

// A form plugged in takes over where batch mode ends.
class ScriptedForm final : public FormDriver {
 public:
  std::deque<int> fields;
  std::string events;
  std::string help;  // the help contexts set around the file name entry
  // Called with each field before it is handed over, to change the state as
  // a faulty form could.
  std::function<void(int, RunState&)> before;
  int next_field(RunState& state) override {
    if (fields.empty()) return -1;
    const int f = fields.front();
    fields.pop_front();
    if (before) before(f, state);
    return f;
  }
  void continue_at(int field) override { events += "c" + std::to_string(field) + " "; }
  void retry(int field) override { events += "r" + std::to_string(field) + " "; }
  void begin_cycle(RunState&) override { events += "begin "; }
  void display(FormEvent, RunState&) override {}
  void end_cycle() override { events += "end "; }
  void set_help_area(int field, std::string_view context) override {
    help += "h" + std::to_string(field) + std::string(context) + " ";
  }
};

TEST_F(RunTest, AFormTakesOverWhenBatchModeEnds) {
  ScriptedForm form;
  form.fields = {1, 2, 2};  // then Esc
  services_.names = {2, 1};
  ConversionRequest request;
  ASSERT_EQ(parse_command_line("T=DIF", request), 0);
  EXPECT_EQ(run_conversion(request, services_, messages_, &form), 0);
  // A foreign input goes on at its output type.
  EXPECT_EQ(form.events, "begin r2 c5 ");
  EXPECT_EQ(terminal_.messages, "E:Input file not found");
}

// A batch run on the screen keeps every line a run without one would print,
// for after the screen; batch mode handing over to the form drops them, as
// the form's screen showed them.
TEST_F(RunTest, ABatchRunOnTheScreenKeepsItsLinesForAfterTheScreen) {
  console_.set_interactive(true);
  ScriptedForm form;
  std::vector<std::string> after;
  RunOptions options;
  options.after_screen = &after;
  auto run_on_screen = [&](const std::string& line) {
    ConversionRequest request;
    EXPECT_EQ(parse_command_line(line, request), 0);
    testing::internal::CaptureStderr();
    const int code = run_conversion(request, services_, messages_, &form, nullptr, options);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing while the screen shows";
    return code;
  };
  services_.names = {2};
  EXPECT_EQ(run_on_screen("T=DBASE I=NONE.DBF F=X.DAT"), 2);
  EXPECT_EQ(after, (std::vector<std::string>{"tolx: NONE.DBF: Input file not found"}));

  // The output exists (a notice), then the source list is left: the form
  // takes over, and Esc leaves it.
  after.clear();
  services_.names = {1, 1, -1};
  EXPECT_EQ(run_on_screen("T=DIF I=A.DIF F=B.DAT S=*.TMP"), 0);
  EXPECT_NE(terminal_.messages.find("N:Existing data file will be replaced"), std::string::npos);
  EXPECT_EQ(after, std::vector<std::string>{});
}

// The run converts only what the fields were completed with: names changed
// after their field was completed (to the input's own name, in another
// case, or to a blank) send the user back to that field, and nothing is
// converted or written.
TEST_F(RunTest, NamesChangedAfterTheirFieldWasCompletedAreAskedForAgain) {
  struct Case {
    int field;
    std::string name;
    std::string label;
  };
  for (const Case& c : std::vector<Case>{{6, "a.dat", "Output File"},
                                         {2, "OTHER.DAT", "Input File"},
                                         {5, "        ", "Output Type"}}) {
    SCOPED_TRACE(c.name);
    services_ = FakeServices();
    terminal_.messages.clear();
    test::write_text("A.DAT", "input");
    ScriptedForm form;
    form.fields = {1, 2, 5, 6, 8};  // then Esc
    form.before = [&c](int field, RunState& state) {
      if (field != field_begin) return;
      std::string& target = c.field == 6   ? state.output_name
                            : c.field == 2 ? state.input_name
                                           : state.output_type;
      target = c.name;
    };
    services_.names = {1, 2};
    ConversionRequest request;
    ASSERT_EQ(parse_command_line("T=TOLVANE I=A.DAT O=DIF", request), 0);
    EXPECT_EQ(run_conversion(request, services_, messages_, &form), 0);
    EXPECT_EQ(services_.calls.find("dif("), std::string::npos) << services_.calls;
    EXPECT_NE(terminal_.messages.find("E:Press Enter on " + c.label + " first"), std::string::npos)
        << terminal_.messages;
    EXPECT_NE(form.events.find("r" + std::to_string(c.field)), std::string::npos) << form.events;
    EXPECT_EQ(test::read_text("A.DAT"), "input");
  }
}

struct TypeCase {
  std::string value;
  std::string input;
  std::string output;
};

TEST(TypeNames, KeywordsAndOtherTexts) {
  const std::vector<TypeCase> cases = {
      {"", "", ""},
      {"tolvane  ", "Tolvane", "Tolvane "},
      {"Basic", "BASIC  ", "BASIC   "},
      {"dif", "DIF    ", "DIF     "},
      {"dbase", "dBase  ", "DBASE"},
      {"dBaseII", "DBASEII", "dBaseII "},
      {"DBASEIII", "DBASEII", "dBaseIII"},
      {"xyz", "XYZ", "XYZ"},
      {"TOLVANEXX", "TOLVANE", "TOLVANEX"},
      // A cut text never reads as a type name.
      {"BASIC  XY", "BASIC ?", "BASIC  X"},
      {"DIF     X", "DIF   ?", "DIF    ?"},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(input_type_name(c.value), c.input);
    EXPECT_EQ(output_type_name(c.value), c.output);
  }
}

// The ".T00" and ".TMP" names the run forms for an output and a source file.
TEST(RunNames, ReplaceTheLastComponentsExtension) {
  EXPECT_EQ(replace_extension("A.DAT", ".T00"), "A.T00");
  EXPECT_EQ(replace_extension("A", ".TMP"), "A.TMP");
  EXPECT_EQ(replace_extension("C:\\D.X\\A.DAT", ".TMP"), "C:\\D.X\\A.TMP");
  EXPECT_EQ(replace_extension("D.X/A", ".TMP"), "D.X/A.TMP");
}

}  // namespace
}  // namespace tolx

namespace tolx {
namespace {

// On the form: the help context follows the file name entry, the BASIC
// settings reach the converter, and a success says what was written.
TEST_F(RunTest, OnTheFormASuccessNamesTheOutputAndTheRecordCount) {
  ScriptedForm form;
  form.fields = {1, 2, 3, 4, 5, 6, 7, 8};  // then Esc on the rebuilt form
  services_.names = {1, 2, 2};
  services_.records = 1234;
  ConversionRequest request;
  ASSERT_EQ(parse_command_line("T=BASIC I=IN.BAS", request), 0);
  EXPECT_EQ(run_conversion(request, services_, messages_, &form), 0);
  EXPECT_NE(services_.calls.find("read_basic(IN.BAS)"), std::string::npos) << services_.calls;
  EXPECT_EQ(services_.basic(), "\",");
  EXPECT_EQ(form.help, "h2FILSEL h2BASE h6FILSEL h6BASE h7FILSEL h7BASE ");
  EXPECT_NE(terminal_.messages.find("N:1234 records converted to "), std::string::npos)
      << terminal_.messages;
}

// A Ctrl-C during the conversion ends the run with its own exit code,
// in batch mode as on the form.
TEST_F(RunTest, ABreakDuringTheConversionEndsTheRun) {
  services_.interrupt = true;
  services_.names = {1, 2};
  EXPECT_EQ(run("T=DBASE I=A.DBF F=B.DAT"), exit_interrupted);
  EXPECT_NE(terminal_.messages.find("E:Conversion interrupted"), std::string::npos)
      << terminal_.messages;
}

}  // namespace
}  // namespace tolx

namespace tolx {
namespace {

// What a converter cut is told, one line per kind; strict mode refuses it
// and leaves no output.
TEST_F(RunTest, CutsAreReportedAndStrictModeRefusesThem) {
  services_.progress = &messages_;
  services_.names = {1, 2};
  services_.cuts = {{CutKind::text_cut, "NAME"},
                    {CutKind::text_cut, "CITY"},
                    {CutKind::fields_beyond_limit, "EXTRA"}};
  testing::internal::CaptureStderr();
  EXPECT_EQ(run("T=TOLVANE I=A.DAT O=DBASEII F=B.DBF"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tolx: B.DBF: 1 field beyond the dBase field limit left out (EXTRA)\n"
            "tolx: B.DBF: 2 texts cut to fit their field (first: NAME)\n");

  test::write_text("B.DBF", "before");
  services_.names = {1, 1};
  RunOptions strict;
  strict.strict = true;
  ConversionRequest request;
  ASSERT_EQ(parse_command_line("T=TOLVANE I=A.DAT O=DBASEII F=B.DBF", request), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_conversion(request, services_, messages_, nullptr, nullptr, strict), 5);
  (void)testing::internal::GetCapturedStderr();
  EXPECT_NE(terminal_.messages.find("E:Conversion refused: it would cut data"), std::string::npos);
  // What the file held before stays; the refused output is gone.
  EXPECT_EQ(test::read_text("B.DBF"), "before");
  EXPECT_FALSE(test::exists("B.DBF.~TX"));
}

}  // namespace
}  // namespace tolx

namespace tolx {
namespace {

// On the form a failure the conversion has shown ends that conversion: a
// strict-mode cut of an import leaves no data file and no definition, its
// message is the last word (no notice of records converted follows it),
// and the form comes back for the user to mend a field.
TEST_F(RunTest, OnTheFormAStrictModeCutEndsTheConversionWithItsMessage) {
  services_.progress = &messages_;
  services_.records = 1234;
  services_.cuts = {{CutKind::text_cut, "NAME"}};
  ScriptedForm form;
  form.fields = {1, 2, 3, 4, 5, 6, 7, 8};  // then Esc on the form that comes back
  services_.names = {1, 2, 2};
  RunOptions strict;
  strict.strict = true;
  ConversionRequest request;
  ASSERT_EQ(parse_command_line("T=BASIC I=IN.BAS", request), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_conversion(request, services_, messages_, &form, nullptr, strict), 0);
  (void)testing::internal::GetCapturedStderr();
  EXPECT_NE(services_.calls.find("read_basic(IN.BAS)"), std::string::npos) << services_.calls;
  EXPECT_EQ(services_.calls.find("definition"), std::string::npos) << services_.calls;
  const std::string refused = "E:Conversion refused: it would cut data";
  const std::size_t at = terminal_.messages.find(refused);
  ASSERT_NE(at, std::string::npos) << terminal_.messages;
  EXPECT_EQ(terminal_.messages.find(" converted to ", at), std::string::npos) << terminal_.messages;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    ADD_FAILURE() << "left behind: " << entry.path().filename();
}

}  // namespace
}  // namespace tolx
