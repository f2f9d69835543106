// A data file with every field type sent through each foreign format and
// back, both ways through the binary: every value the foreign format can
// carry must come back. Numbers return as REAL, texts as STRING; the GROUP has
// no column and an array gives its first element; dBase keeps the deleted
// record, DIF and BASIC leave it out; DIF and BASIC turn double quotes into
// blanks; dBase cuts names to 10 characters.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace tolx {
namespace {

using e2e::command_text;
using test::run_tolx;
using test::TempDir;

std::string quoted(std::string text, bool quotes_to_blanks) {
  if (quotes_to_blanks)
    for (char& c : text)
      if (c == '"') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return "\"" + text + "\"";
}

// The records of every_type_file() as describe() shows them after the trip.
std::vector<std::string> expected_records(bool keep_deleted, bool quotes_to_blanks) {
  std::vector<std::string> lines;
  for (const e2e::EveryTypeRow& row : e2e::every_type_rows()) {
    const bool deleted = (row.status & 0x10) != 0;
    if (deleted && !keep_deleted) continue;
    lines.push_back("R " + std::to_string(deleted ? 0x11 : 0x01) + "|" + e2e::number(row.id) + "|" +
                    e2e::number(row.balance) + "|" + quoted(row.name, quotes_to_blanks) + "|" +
                    quoted(row.phone, quotes_to_blanks) + "|" + e2e::number(row.age) + "|" +
                    e2e::number(row.year) + "|" + quoted(row.street, quotes_to_blanks) + "|" +
                    quoted(row.city, quotes_to_blanks) + "|" + e2e::number(std::stod(row.amount)) +
                    "|" + e2e::number(row.score[0]));
  }
  return lines;
}

struct TripCase {
  const char* out_keyword;
  const char* foreign;
  const char* in_keyword;
  bool keep_deleted;
  bool quotes_to_blanks;
  std::vector<std::string> head;  // the H and F lines of describe()
};

TEST(RoundTrip, EveryValueTheForeignFormatCarriesComesBack) {
  const std::vector<TripCase> cases = {
      {"DBASEIII",
       "TRIP.DBF",
       "DBASE",
       true,
       false,
       {"H records=3 deleted=1 first=1 last=3 length=89", "F 2 CUS_ID 0 8", "F 2 CUS_BALANC 8 8",
        "F 3 CUS_NAME 16 12", "F 3 CUS_PHONE 28 8", "F 2 CUS_AGE 36 8", "F 2 CUS_YEAR 44 8",
        "F 3 CUS_STREET 52 10", "F 3 CUS_CITY 62 6", "F 2 CUS_AMOUNT 68 8", "F 2 CUS_SCORE 76 8"}},
      {"DIF",
       "TRIP.DIF",
       "DIF",
       false,
       true,
       {"H records=2 deleted=0 first=1 last=2 length=86", "F 2 CUS:ID 0 8", "F 2 CUS:BALANCE 8 8",
        "F 3 CUS:NAME 16 12", "F 3 CUS:PHONE 28 8", "F 2 CUS:AGE 36 8", "F 2 CUS:YEAR 44 8",
        "F 3 CUS:STREET 52 7", "F 3 CUS:CITY 59 6", "F 2 CUS:AMOUNT 65 8", "F 2 CUS:SCORE 73 8"}},
      {"BASIC",
       "TRIP.BAS",
       "BASIC",
       false,
       true,
       {"H records=2 deleted=0 first=1 last=2 length=86", "F 2 CUS:ID 0 8", "F 2 CUS:BALANCE 8 8",
        "F 3 CUS:NAME 16 12", "F 3 CUS:PHONE 28 8", "F 2 CUS:AGE 36 8", "F 2 CUS:YEAR 44 8",
        "F 3 CUS:STREET 52 7", "F 3 CUS:CITY 59 6", "F 2 CUS:AMOUNT 65 8", "F 2 CUS:SCORE 73 8"}},
  };
  TempDir dir;
  test::write_tolvane(dir.file("A.DAT"), e2e::every_type_file());
  for (const TripCase& c : cases) {
    SCOPED_TRACE(c.out_keyword);
    const std::vector<std::string> out = {"T=TOLVANE", "I=A.DAT", std::string("O=") + c.out_keyword,
                                          std::string("F=") + c.foreign, "/V"};
    const std::vector<std::string> in = {std::string("T=") + c.in_keyword,
                                         std::string("I=") + c.foreign, "F=BACK.DAT", "/V"};
    // A new output file: its name comes back completed to the full path.
    std::remove(dir.file("BACK.DAT").c_str());
    for (const auto& args : {out, in}) {
      const test::RunResult r = run_tolx(args, dir.path());
      ASSERT_EQ(r.exit_code, 0) << command_text(args);
    }
    std::vector<std::string> expected = c.head;
    for (const std::string& line : expected_records(c.keep_deleted, c.quotes_to_blanks))
      expected.push_back(line);
    const e2e::ReadTolvane back = e2e::read_tolvane(dir.file("BACK.DAT"));
    ASSERT_EQ(back.problem, "");
    EXPECT_EQ(e2e::describe(back), expected);
  }
  // The labels came back with their prefix: the definition declares it once,
  // on the RECORD line, and the fields are named without it.
  std::vector<std::string> lines = {"                   RECORD,PRE(CUS)"};
  for (const char* field :
       {"ID      REAL", "BALANCE REAL", "NAME    STRING(12)", "PHONE   STRING(8)", "AGE     REAL",
        "YEAR    REAL", "STREET  STRING(7)", "CITY    STRING(6)", "AMOUNT  REAL", "SCORE   REAL"}) {
    const std::string text = field;
    const std::size_t blank = text.find(' ');
    std::string line = text.substr(0, blank);
    line.resize(21, ' ');
    lines.push_back(line + text.substr(text.find_first_not_of(' ', blank)));
  }
  lines.push_back("                 . .");
  EXPECT_EQ(test::read_text(dir.file("BACK.TMP")), e2e::definition(dir.path(), "BACK.DAT", lines));
}

}  // namespace
}  // namespace tolx
