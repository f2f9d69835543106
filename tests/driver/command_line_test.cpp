#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolx {
namespace {

// Slots in the order T I O F S P V.
using Slots = std::array<std::string, kSlotCount>;

struct ParseCase {
  std::string tail;
  int result;
  Slots slots;
};

const std::string k100(100, 'A');
const std::string k78(78, 'A');

TEST(ParseCommandLine, FillsTheSlots) {
  const std::vector<ParseCase> cases = {
      {"", 0, {}},
      {"!", 0, {"!"}},
      {"TOLVANE,A.DAT,DBASEIII,A.DBF", 0, {"TOLVANE", "A.DAT", "DBASEIII", "A.DBF"}},
      {"T=DBASE I=CUST.DBF F=CUST.DAT", 0, {"DBASE", "CUST.DBF", "", "CUST.DAT"}},
      {"t=dif i=x.dif f=x.dat", 0, {"dif", "x.dif", "", "x.dat"}},
      // A leading comma holds the T position.
      {",A.DAT", 0, {"", "A.DAT"}},
      // Commas skip positions; one right behind a word only ends it.
      {"A,,B", 0, {"A", "", "B"}},
      {"A,,,B,", 0, {"A", "", "", "B"}},
      {"A, ,B", 0, {"A", "", "B"}},
      // Double quotes keep blanks and commas; the closing quote ends the word.
      {"T=DIF F=\"MY FILE,1.DAT\" I=X", 0, {"DIF", "X", "", "MY FILE,1.DAT"}},
      {"\"F=A B\"", 0, {"", "", "", "A B"}},
      {"F=MY\" \"FILE.DAT", 0, {"FILE.DAT", "", "", "MY "}},
      {"\"A B\",C", 0, {"A B", "C"}},
      {"F=\"A B,C", 0, {"", "", "", "A B,C"}},
      {"\"\" A", 0, {"", "A"}},
      // Switches set their letters to a blank, in any case.
      {"/VP", 0, {"", "", "", "", "", " ", " "}},
      {"/v A.DAT", 0, {"A.DAT", "", "", "", "", "", " "}},
      {"/XYZ", 0, {}},
      {"/P P=abc", 0, {"", "", "", "", "", "abc"}},
      {"/I A B", 0, {"A", " ", "B"}},
      // A host path is a positional item; slot letters with slashes stay switches.
      {"TOLVANE /tmp/a.dat DIF /tmp/b.dif", 0, {"TOLVANE", "/tmp/a.dat", "DIF", "/tmp/b.dif"}},
      {"/V/P A", 0, {"A", "", "", "", "", " ", " "}},
      {"/data A", 0, {" ", "A"}},  // no further "/": a switch (t sets T)
      // Assignments: first character names the slot, "=" anywhere, last wins.
      {"INPUT=X", 0, {"", "X"}},
      {"TYPE=X T=DIF", 0, {"DIF"}},
      {"T= I", 0, {" ", "I"}},
      {"FILE=1.DAT =2", 0, {"=2", "", "", "1.DAT"}},
      {"I=A=B", 0, {"", "A=B"}},
      // Positional items beyond V are ignored.
      {"1 2 3 4 5 6 7 8 9", 0, {"1", "2", "3", "4", "5", "6", "7"}},
      // Control characters are blanks.
      {std::string("T=DIF\tI=X.DIF\x01"
                   "F=Y\r\n"),
       0,
       {"DIF", "X.DIF", "", "Y"}},
      {"T=\xE9\xFF", 0, {"\xE9\xFF"}},
      // Values are cut to 78 characters.
      {"F=" + k100, 0, {"", "", "", k78}},
      {k100 + " \"" + k100 + "\"", 0, {k78, k78}},
      // 18 items are allowed, the 19th is one too many (empty items count).
      {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18", 0, {"1", "2", "3", "4", "5", "6", "7"}},
      {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19", kTooManyArgumentsExit, {}},
      {std::string(18, ','), 0, {}},
      {std::string(19, ','), kTooManyArgumentsExit, {}},
      {"/V /V /V /V /V /V /V /V /V /V /V /V /V /V /V /V /V /V /V", kTooManyArgumentsExit, {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE("tail: " + c.tail);
    ConversionRequest request;
    request[slot_input_type] = "stale";
    EXPECT_EQ(parse_command_line(c.tail, request), c.result);
    for (std::size_t s = 0; s < kSlotCount; ++s) {
      EXPECT_EQ(request.slots[s], c.slots[s]) << "slot " << kSlotLetters[s];
    }
  }
}

TEST(ParseCommandLine, LongTailsStayBounded) {
  // A huge tail of one word, and of quotes without end, never overruns.
  ConversionRequest request;
  EXPECT_EQ(parse_command_line(std::string(100000, 'x'), request), 0);
  EXPECT_EQ(request[slot_input_type].size(), kSlotLength);
  EXPECT_EQ(parse_command_line(std::string(1000, '"'), request), kTooManyArgumentsExit);
  EXPECT_EQ(parse_command_line(std::string(36, '"'), request), 0);
}

struct TailCase {
  std::vector<const char*> args;  // argv[1..]
  std::string tail;
};

TEST(BuildCommandTail, JoinsArgumentsAsTheShellGaveThem) {
  const std::vector<TailCase> cases = {
      {{}, ""},
      {{"T=DIF", "I=X.DIF"}, "T=DIF I=X.DIF"},
      {{"F=MY FILE.DAT"}, "\"F=MY FILE.DAT\""},
      {{"F=\"A B\""}, "F=\"A B\""},
      {{"A,B", "C"}, "A,B C"},
      {{"", "A"}, "\"\" A"},
      {{"a\tb"}, "\"a\tb\""},
  };
  for (const TailCase& c : cases) {
    SCOPED_TRACE("tail: " + c.tail);
    std::vector<const char*> argv = {"tolx"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(build_command_tail(static_cast<int>(argv.size()), argv.data()), c.tail);
  }
}

TEST(BuildCommandTail, AQuotedNameKeepsItsBlanksThroughTheParser) {
  const char* argv[] = {"tolx", "T=DIF", "F=MY FILE.DAT", "I=A,B"};
  ConversionRequest request;
  ASSERT_EQ(parse_command_line(build_command_tail(4, argv), request), 0);
  EXPECT_EQ(request[slot_output_file], "MY FILE.DAT");
  EXPECT_EQ(request[slot_input_file], "A");  // the comma keeps its meaning
  EXPECT_EQ(request[slot_input_type], "DIF");
  EXPECT_EQ(request[slot_output_type], "B");
}

}  // namespace
}  // namespace tolx
