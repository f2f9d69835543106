// tolx --info through the real binary: the JSON read back by Python's json
// module (tests/e2e/info_view.py), the text form, data files with keys, memo,
// owner ID and scrambled records, version 1 files, the foreign files tolx
// writes (their headers checked against python3-dbfread and Python's csv
// module) and the refusals. The file looked at is never written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace tolx {
namespace {

using test::run_tolx;
using test::TempDir;

// "tolx --info --json ARGS" in dir, as the lines of info_view.py; the exit
// code of tolx in code. A failure of the JSON reader shows in the lines.
std::vector<std::string> info_lines(const std::vector<std::string>& args, const std::string& dir,
                                    int& code, const std::vector<std::string>& env = {}) {
  std::vector<std::string> all = {"--info", "--json"};
  all.insert(all.end(), args.begin(), args.end());
  const test::RunResult r = run_tolx(all, dir, env);
  code = r.exit_code;
  if (r.exit_code != 0) return {"exit " + std::to_string(r.exit_code) + ": " + r.err};
  test::write_text(dir + "/info.json", r.out);
  const test::RunResult view = test::run_shell(
      test::python_command() + " '" + test::source_dir() + "/tests/e2e/info_view.py' < info.json",
      dir);
  std::vector<std::string> lines = e2e::split_lines(view.out);
  if (view.exit_code != 0) lines.push_back("info_view failed: " + view.err);
  return lines;
}

// The lines that start with prefix.
std::vector<std::string> starting(const std::vector<std::string>& lines,
                                  const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

std::string line_of(const std::vector<std::string>& lines, const std::string& key) {
  for (const std::string& l : lines)
    if (l.rfind(key + " ", 0) == 0) return l.substr(key.size() + 1);
  return "(no " + key + ")";
}

const char* kAllKeys =
    "data_offset deleted encrypted fields file flags format header keys locked memo notes "
    "owner_id record_length records records_scrambled type updated version";

// The every-type file with three keys (a DUP NOCASE key over two parts, a
// key that keeps blank keys, an INDEX) and a memo; only the first key's file
// lies beside it.
test::TolvaneFile keyed_file(std::uint16_t flags = 0, const std::string& owner = "") {
  test::TolvaneFile f = e2e::every_type_file(static_cast<std::uint16_t>(flags | 0x08), owner);
  f.keys = {{"CUS:BYNAME", 0x30, 0, {{3, 3, 12, 12}, {1, 1, 0, 4}}, {}},
            {"CUS:BYID", 0x40, 0, {{1, 1, 0, 4}}, {}},
            {"CUS:BYCITY", 0x01, 0, {{3, 9, 45, 6}}, {}}};
  f.memo_label = "CUS:NOTES";
  f.memo_length = 200;
  f.memo_file = true;
  return f;
}

const std::vector<std::string> kKeyedFields = {
    "field 1 \"CUS:ID\" LONG 0 4 [] null None None 0",
    "field 2 \"CUS:BALANCE\" REAL 4 8 [] null None None 0",
    "field 3 \"CUS:NAME\" STRING 12 12 [] null None None 0",
    "field 4 \"CUS:PHONE\" PICTURE 24 8 [] \"P###-####P\" None None 0",
    "field 5 \"CUS:AGE\" BYTE 32 1 [] null None None 0",
    "field 6 \"CUS:YEAR\" SHORT 33 2 [] null None None 0",
    "field 7 \"CUS:ADDRESS\" GROUP 35 16 [] null None None 0",
    "field 8 \"CUS:STREET\" STRING 35 10 [] null None None 1",
    "field 9 \"CUS:CITY\" STRING 45 6 [] null None None 1",
    "field 10 \"CUS:AMOUNT\" DECIMAL 51 4 [] null 7 2 0",
    "field 11 \"CUS:SCORE\" LONG 55 4 [3] null None None 0",
};

TEST(Info, DataFileWithKeysMemoAndArraysAsJson) {
  TempDir dir;
  test::write_tolvane(dir.file("CUST.DAT"), keyed_file());
  test::write_text(dir.file("CUST.K01"), "");
  int code = 0;
  const std::vector<std::string> lines = info_lines({"cust.dat"}, dir.path(), code);
  ASSERT_EQ(code, 0) << lines[0];
  EXPECT_EQ(line_of(lines, "keys"), kAllKeys);
  EXPECT_EQ(line_of(lines, "type"), "\"TOLVANE\"");
  EXPECT_EQ(line_of(lines, "version"), "2");
  EXPECT_EQ(line_of(lines, "records"), "3");
  EXPECT_EQ(line_of(lines, "deleted"), "1");
  EXPECT_EQ(line_of(lines, "encrypted"), "false");
  EXPECT_EQ(line_of(lines, "record_length"), "72");
  EXPECT_EQ(line_of(lines, "flags"), "MEMO");
  EXPECT_EQ(line_of(lines, "memo"), "CUS:NOTES 200 cust.MEM True");
  EXPECT_EQ(starting(lines, "header "),
            (std::vector<std::string>{"header record_label \"CUS:RECORD\"",
                                      "header file_prefix \"CUS\"", "header record_prefix \"\""}));
  EXPECT_EQ(starting(lines, "field "), kKeyedFields);
  EXPECT_EQ(starting(lines, "key "),
            (std::vector<std::string>{
                "key 1 CUS:BYNAME KEY CUS:NAME/12,CUS:ID/4 dup nocase opt cust.K01 True",
                "key 2 CUS:BYID KEY CUS:ID/4 - cust.K02 False",
                "key 3 CUS:BYCITY INDEX CUS:CITY/6 opt None False"}));
}

TEST(Info, TextFormShowsTheDefinitionWords) {
  TempDir dir;
  test::write_tolvane(dir.file("CUST.DAT"), keyed_file());
  const test::RunResult r = run_tolx({"--info", "CUST.DAT"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const char* expected :
       {"Type:          TOLVANE data file, current format\n", "Records:       3 (1 deleted)\n",
        "Encrypted:     no\n", "Memo:          CUS:NOTES, 200 bytes, CUST.MEM\n",
        "    4 CUS:PHONE         STRING(@P###-####P)         24      8\n",
        "    9   CUS:CITY        STRING(6)                   45      6\n",
        "   10 CUS:AMOUNT        DECIMAL(7,2)                51      4\n",
        "   11 CUS:SCORE         LONG                        55      4 3\n",
        "    1 CUS:BYNAME        KEY(CUS:NAME,CUS:ID),DUP,OPT,NOCASE  CUST.K01 (missing)\n",
        "    2 CUS:BYID          KEY(CUS:ID)  CUST.K02 (missing)\n",
        "    3 CUS:BYCITY        INDEX(CUS:CITY),OPT\n"})
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "in:\n" << r.out;
}

// An owner ID scrambles the header and descriptors (and with ENCRYPT the
// records): the listing is the plain file's all the same, with or without the
// ID, and a wrong ID is said to be wrong. The file stays as it was.
TEST(Info, OwnerIdIsNotNeededToListTheFields) {
  TempDir dir;
  const std::string owner = "Mary Smith 1999";
  struct Case {
    const char* name;
    std::uint16_t flags;
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* flags_line;
    const char* scrambled;
    const char* note;
  };
  const std::vector<Case> cases = {
      {"owner, no ID given", 0x02, {}, {}, "OWNER MEMO", "false", nullptr},
      {"owner and encrypt, no ID given", 0x06, {}, {}, "OWNER ENCRYPT MEMO", "true", nullptr},
      {"the right ID in P", 0x06, {"P=" + owner}, {}, "OWNER ENCRYPT MEMO", "true", nullptr},
      {"the right ID in TOLX_OWNER_ID",
       0x06,
       {},
       {"TOLX_OWNER_ID=" + owner},
       "OWNER ENCRYPT MEMO",
       "true",
       nullptr},
      {"a wrong ID",
       0x06,
       {"P=Somebody Else"},
       {},
       "OWNER ENCRYPT MEMO",
       "true",
       "note the owner ID given does not fit this file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_tolvane(dir.file("OWNED.DAT"), keyed_file(c.flags, owner));
    const std::vector<std::uint8_t> before = test::read_bytes(dir.file("OWNED.DAT"));
    std::vector<std::string> args = c.args;
    args.push_back("OWNED.DAT");
    int code = 0;
    const std::vector<std::string> lines = info_lines(args, dir.path(), code, c.env);
    ASSERT_EQ(code, 0) << lines[0];
    EXPECT_EQ(line_of(lines, "encrypted"), "true");
    EXPECT_EQ(line_of(lines, "owner_id"), "true");
    EXPECT_EQ(line_of(lines, "records_scrambled"), c.scrambled);
    EXPECT_EQ(line_of(lines, "flags"), c.flags_line);
    EXPECT_EQ(line_of(lines, "records"), "3");
    EXPECT_EQ(line_of(lines, "deleted"), "1");
    EXPECT_EQ(starting(lines, "field "), kKeyedFields);
    EXPECT_EQ(starting(lines, "key ").size(), 3u);
    EXPECT_EQ(starting(lines, "note"),
              c.note ? std::vector<std::string>{c.note} : std::vector<std::string>{});
    EXPECT_EQ(test::read_bytes(dir.file("OWNED.DAT")), before);
  }
}

// A file left locked is listed, and not unlocked: nothing is written.
TEST(Info, LockedFileIsListedAndLeftLocked) {
  TempDir dir;
  test::write_tolvane(dir.file("A.DAT"), e2e::every_type_file(0x01));
  const std::vector<std::uint8_t> before = test::read_bytes(dir.file("A.DAT"));
  int code = 0;
  const std::vector<std::string> lines = info_lines({"A.DAT"}, dir.path(), code);
  ASSERT_EQ(code, 0) << lines[0];
  EXPECT_EQ(line_of(lines, "locked"), "true");
  EXPECT_EQ(line_of(lines, "flags"), "LOCKED");
  EXPECT_EQ(starting(lines, "field ").size(), 11u);
  EXPECT_EQ(test::read_bytes(dir.file("A.DAT")), before);
}

TEST(Info, Version1FileSaysSo) {
  TempDir dir;
  test::Version1File f;
  f.record_length = 1 + 22;
  f.record_label = "ORD:ORDERS";
  f.file_prefix = "ORD";
  f.fields = {{1, "ORD:NUMBER", 0, 4}, {3, "ORD:CUSTOMER", 4, 16}, {6, "ORD:QTY", 20, 2}};
  f.keys = {{"ORD:BYNUMBER", 0x00, 0, {{1, 1, 0, 4}}},
            {"ORD:BYCUSTOMER", 0xA0, 0, {{3, 2, 4, 16}}}};
  for (int n = 1; n <= 4; ++n) {
    test::Version1Record r{static_cast<std::uint8_t>(n == 2 ? 0x10 : 0x00), {}};
    test::put_long(r.data, 0, n);
    f.records.push_back(r);
  }
  f.deleted_count = 1;
  test::write_bytes(dir.file("OLD.DAT"), test::build_version1(f));
  int code = 0;
  const std::vector<std::string> lines = info_lines({"OLD.DAT"}, dir.path(), code);
  ASSERT_EQ(code, 0) << lines[0];
  EXPECT_EQ(line_of(lines, "version"), "1");
  EXPECT_EQ(line_of(lines, "format"), "\"Version 1 file format\"");
  EXPECT_EQ(line_of(lines, "records"), "4");
  EXPECT_EQ(line_of(lines, "deleted"), "1");
  EXPECT_EQ(line_of(lines, "record_length"), "23");
  EXPECT_EQ(starting(lines, "field "),
            (std::vector<std::string>{"field 1 \"ORD:NUMBER\" LONG 0 4 [] null None None 0",
                                      "field 2 \"ORD:CUSTOMER\" STRING 4 16 [] null None None 0",
                                      "field 3 \"ORD:QTY\" SHORT 20 2 [] null None None 0"}));
  EXPECT_EQ(
      starting(lines, "key "),
      (std::vector<std::string>{"key 1 ORD:BYNUMBER KEY ORD:NUMBER/4 opt OLD.K01 False",
                                "key 2 ORD:BYCUSTOMER KEY ORD:CUSTOMER/16 dup OLD.K02 False"}));
  EXPECT_EQ(
      starting(lines, "note "),
      std::vector<std::string>{"note a conversion to TOLVANE upgrades it to the current format"});

  const test::RunResult text = run_tolx({"--info", "OLD.DAT"}, dir.path());
  EXPECT_NE(text.out.find("Type:          TOLVANE data file, Version 1 file format\n"),
            std::string::npos)
      << text.out;
}

// The dBase tables tolx writes and the shipped one, as python3-dbfread reads
// them: the same fields (name, type, width, decimals) and the same live and
// deleted counts.
TEST(Info, DbaseHeaderAgreesWithDbfread) {
  const std::string python = test::python_with("dbfread");
  TOLX_REQUIRE_TOOL(!python.empty(), "python3-dbfread");
  TempDir dir;
  test::write_tolvane(dir.file("E.DAT"), e2e::every_type_file());
  ASSERT_EQ(run_tolx({"T=TOLVANE", "I=E.DAT", "O=DBASEIII", "F=E.DBF", "/V"}, dir.path()).exit_code,
            0);
  test::write_bytes(dir.file("CUST.DBF"),
                    test::read_bytes(test::source_dir() + "/samples/CUST.DBF"));
  // The shipped table as a dBase IV one: the same header but its version byte.
  std::vector<std::uint8_t> four = test::read_bytes(dir.file("CUST.DBF"));
  four[0] = 0x04;
  test::write_bytes(dir.file("FOUR.DBF"), four);
  for (const char* table : {"E.DBF", "CUST.DBF", "FOUR.DBF"}) {
    SCOPED_TRACE(table);
    int code = 0;
    const std::vector<std::string> lines = info_lines({table}, dir.path(), code);
    ASSERT_EQ(code, 0) << lines[0];
    EXPECT_EQ(line_of(lines, "type"), "\"DBASE\"");
    const bool four_table = std::string(table) == "FOUR.DBF";
    EXPECT_EQ(line_of(lines, "version"), four_table ? "4" : "3");
    EXPECT_EQ(line_of(lines, "header version_byte"), four_table ? "\"0x04\"" : "\"0x03\"");
    const std::vector<std::string> dump =
        e2e::split_lines(e2e::dump_foreign(python, "dbfread", table, dir.path()).out);
    std::vector<std::string> fields;
    for (const std::string& l : starting(lines, "field ")) {
      // field N "NAME" T OFFSET LENGTH [] null DIGITS PLACES 0
      std::vector<std::string> w;
      for (std::size_t at = 0, next; at <= l.size(); at = next + 1) {
        next = l.find(' ', at);
        if (next == std::string::npos) next = l.size();
        w.push_back(l.substr(at, next - at));
      }
      ASSERT_GE(w.size(), 10u) << l;
      fields.push_back("F " + w[2].substr(1, w[2].size() - 2) + " " + w[3] + " " + w[5] + " " +
                       (w[9] == "None" ? "0" : w[9]));
    }
    EXPECT_EQ(fields, starting(dump, "F "));
    const std::size_t live = starting(dump, "L ").size(), deleted = starting(dump, "D ").size();
    EXPECT_EQ(line_of(lines, "records"), std::to_string(live + deleted));
    EXPECT_EQ(line_of(lines, "deleted"), std::to_string(deleted));
  }
}

// DIF, CSV and BASIC files written by tolx: their header items and records.
TEST(Info, TextFormatsTellTheirHeaderAndRecordCount) {
  TempDir dir;
  test::write_tolvane(dir.file("E.DAT"), e2e::every_type_file());
  for (const char* type : {"DIF", "CSV", "BASIC"}) {
    const std::string ext = std::string(type) == "BASIC" ? "BAS" : type;
    ASSERT_EQ(
        run_tolx({"T=TOLVANE", "I=E.DAT", std::string("O=") + type, "F=E." + ext, "/V"}, dir.path())
            .exit_code,
        0)
        << type;
  }
  // The CSV header as Python's csv module reads it.
  const test::RunResult header = test::run_shell(
      test::python_command() +
          " -c 'import csv; r = next(csv.reader(open(\"E.CSV\", newline=\"\"))); print(len(r), "
          "r[0], r[-1])'",
      dir.path());
  ASSERT_EQ(header.exit_code, 0) << header.err;
  int code = 0;
  std::vector<std::string> lines = info_lines({"E.CSV"}, dir.path(), code);
  ASSERT_EQ(code, 0) << lines[0];
  const std::vector<std::string> csv_fields = starting(lines, "field ");
  ASSERT_FALSE(csv_fields.empty());
  EXPECT_EQ(header.out, std::to_string(csv_fields.size()) + " ID SCORE_3\n");
  EXPECT_EQ(csv_fields.front(), "field 1 \"ID\" None 0 0 [] null None None 0");
  EXPECT_EQ(line_of(lines, "records"), "2");
  EXPECT_EQ(line_of(lines, "header separator"), "\",\"");

  lines = info_lines({"E.DIF"}, dir.path(), code);
  ASSERT_EQ(code, 0) << lines[0];
  EXPECT_EQ(line_of(lines, "type"), "\"DIF\"");
  EXPECT_EQ(line_of(lines, "records"), "2");
  EXPECT_EQ(line_of(lines, "header tuples"), "\"2\"");
  EXPECT_EQ(starting(lines, "field ").size(),
            static_cast<std::size_t>(std::stoi(line_of(lines, "header vectors").substr(1))));
  EXPECT_EQ(starting(lines, "note"), std::vector<std::string>{});

  lines = info_lines({"T=basic", "E.BAS"}, dir.path(), code);
  ASSERT_EQ(code, 0) << lines[0];
  EXPECT_EQ(line_of(lines, "type"), "\"BASIC\"");
  EXPECT_EQ(line_of(lines, "records"), "2");
  EXPECT_EQ(line_of(lines, "header names"), "\"first line\"");
  EXPECT_EQ(starting(lines, "field ").front(), "field 1 \"CUS:ID\" None 0 0 [] null None None 0");

  // Without a line of names every line is a record.
  test::write_text(dir.file("N.BAS"), "1,\"a\"\r\n2,\"bb\"\r\n3,\"c\"\r\n");
  lines = info_lines({"N.BAS"}, dir.path(), code);
  ASSERT_EQ(code, 0) << lines[0];
  EXPECT_EQ(line_of(lines, "records"), "3");
  EXPECT_EQ(line_of(lines, "header names"), "\"none\"");
  EXPECT_EQ(starting(lines, "field "),
            (std::vector<std::string>{"field 1 \"LABEL1\" NUMBER 0 1 [] null None None 0",
                                      "field 2 \"LABEL2\" STRING 0 1 [] null None None 0"}));
}

// The settings of the imports shape how --info reads a file, as they shape
// how it is imported: the CSV separator, the BASIC delimiter and separator.
TEST(Info, CsvAndBasicSettingsAreTheImports) {
  TempDir dir;
  test::write_text(dir.file("T.CSV"), "A;B\tC;D\r\n1;2\t3;4\r\n");
  test::write_text(dir.file("S.BAS"), "'NAME';'CITY';'N'\r\n'a;b';'c';1\r\n'd';'e';2\r\n");
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> env;
    std::vector<std::string> fields;
  };
  const std::vector<Case> cases = {
      {"CSV, separator found: the semicolon",
       "T.CSV",
       {},
       {"field 1 \"A\"", "field 2 \"B\\tC\"", "field 3 \"D\""}},
      {"CSV, TOLX_CSV_SEPARATOR=tab",
       "T.CSV",
       {"TOLX_CSV_SEPARATOR=tab"},
       {"field 1 \"A;B\"", "field 2 \"C;D\""}},
      {"BASIC, TOLX_DELIMITER and TOLX_SEPARATOR",
       "S.BAS",
       {"TOLX_DELIMITER='", "TOLX_SEPARATOR=;"},
       {"field 1 \"NAME\"", "field 2 \"CITY\"", "field 3 \"N\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int code = 0;
    const std::vector<std::string> lines = info_lines({c.file}, dir.path(), code, c.env);
    ASSERT_EQ(code, 0) << lines[0];
    std::vector<std::string> fields;
    for (const std::string& f : starting(lines, "field "))
      fields.push_back(f.substr(0, f.find("\" ", 8) + 1));
    EXPECT_EQ(fields, c.fields);
  }
  // A setting that cannot be used stops --info as it stops a conversion.
  const test::RunResult r = run_tolx({"--info", "T.CSV"}, dir.path(), {"TOLX_SEPARATOR=ab"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "tolx: TOLX_SEPARATOR: \"ab\" cannot be used (one character, not a line end)\n");
  EXPECT_EQ(r.out, "");
}

TEST(Info, RefusalsSayWhyWithTheirExitCode) {
  TempDir dir;
  test::write_text(dir.file("JUNK.DAT"),
                   "not a data file at all, but long enough to read a header "
                   "from it, more than 85 bytes of text in all of it ....");
  test::write_text(dir.file("NOTES.TXT"), "text\n");
  test::write_text(dir.file("SHORT.DAT"), std::string("T3\x02\x00", 4) + "short");
  test::write_text(dir.file("BAD.DBF"), "\x07 no dBase table");
  test::write_text(dir.file("SEVEN.DBF"), std::string("\x8C", 1) + std::string(80, '\0'));
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* err;
  };
  const std::vector<Case> cases = {
      {{"--info", "NONE.DAT"}, 2, "tolx: NONE.DAT: Input file not found\n"},
      {{"--info", "JUNK.DAT"}, 5, "tolx: JUNK.DAT: Invalid input file: not a TOLVANE data file\n"},
      {{"--info", "NOTES.TXT"},
       5,
       "tolx: NOTES.TXT: the type cannot be told from the name: give T=TOLVANE, DBASE, DIF, BASIC "
       "or CSV\n"},
      {{"--info", "T=WORD", "NOTES.TXT"},
       5,
       "tolx: NOTES.TXT: --info does not read WORD files (TOLVANE, DBASE, DIF, BASIC, CSV)\n"},
      {{"--info", "BAD.DBF"},
       5,
       "tolx: BAD.DBF: dBase file has illegal format: not a dBase table\n"},
      {{"--info", "SEVEN.DBF"},
       5,
       "tolx: SEVEN.DBF: dBase file has illegal format: dBase 7 table: not supported\n"},
      {{"--info"}, 4, "tolx: --info needs a file: tolx --info [--json] [T=type] FILE\n"},
      {{"--info", "A.DAT", "B.DAT"}, 4, "tolx: --info reads one file\n"},
      {{"--info", "--xml", "A.DAT"}, 4, "tolx: --info does not know --xml\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(e2e::command_text(c.args));
    const test::RunResult r = run_tolx(c.args, dir.path());
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace tolx
