// dBase tables as other tools write and read them, through the binary: tables
// of python3-dbf (dBase III, FoxPro, Visual FoxPro, with memo files) and of
// ogr2ogr (with a .cpg file) imported and compared with what python3-dbfread
// reads in them; exported tables read back by python3-dbfread, python3-dbf
// and GDAL with the right characters; the .CPG file written as every output
// is; a kind of table that is not read named in the message.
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

std::string checker() { return test::source_dir() + "/tests/tools/dbase_kinds_check.py"; }

// python3-dbf writes each kind of table with a memo file (dBase IV laid out
// by hand), texts in a code page of its own; tolx turns it into CSV through a data file; dbfread's
// values must come out, field by field (dbase_kinds_check.py says how).
TEST(DbaseKinds, TablesWrittenByPythonDbfImportWithTheValuesDbfreadReads) {
  const std::string python = test::python_with("dbf,dbfread");
  TOLX_REQUIRE_TOOL(!python.empty(), "python3-dbf and python3-dbfread");
  TempDir dir;
  test::write_text(
      dir.file("make.py"),
      "import datetime, dbf\n"
      "t = dbf.Table('DB3.DBF', 'name C(20); amt N(8,2); born D; paid L; notes M',\n"
      "              dbf_type='db3', codepage='cp850')\n"
      "t.open(dbf.READ_WRITE)\n"
      "t.append(('Zo\\u00eb \\u00c5ngstr\\u00f6m', 1.5, datetime.date(1999, 12, 31), True,\n"
      "          'S\\u00e6t ' * 100))\n"
      "t.append(('Bob', -2, None, False, ''))\n"
      "t.append(('Gone', 0, None, None, 'deleted'))\n"
      "dbf.delete(t[2])\n"
      "t.close()\n"
      "t = dbf.Table('FP.DBF', 'name C(20); rate F(10,3); notes M; pic G', dbf_type='fp',\n"
      "              codepage='cp1252')\n"
      "t.open(dbf.READ_WRITE)\n"
      "t.append(('Fa\\u00e7ade \\u20ac', 3.25, 'Cr\\u00e8me br\\u00fbl\\u00e9e', None))\n"
      "t.append(('x', -1, '', None))\n"
      "t.close()\n"
      "t = dbf.Table('VFP.DBF', 'name C(12); cnt I; cur Y; dbl B; ts T; notes M; pic G;'\n"
      "              ' opt C(5) NULL', dbf_type='vfp', codepage='cp1252')\n"
      "t.open(dbf.READ_WRITE)\n"
      "t.append(('Zo\\u00eb', 7, 12.3456, 2.5, datetime.datetime(2024, 3, 15, 13, 45, 30),\n"
      "          'memo \\u00c4\\u00d6', None, None))\n"
      "t.append(('Ny', -2147483647, -1.25, -0.5, None, '', None, 'abc'))\n"
      "t.close()\n"
      // python3-dbf writes no dBase IV: its table and memo file are laid out
      // here, and dbfread reads them.
      "import struct\n"
      "memo = bytearray(512)\n"
      "struct.pack_into('<H', memo, 20, 512)\n"
      "for text in ['Gr\\xfc\\xdfe aus K\\xf6ln'.encode('cp850'), b'y' * 300]:\n"
      "    block = b'\\xff\\xff\\x08\\x00' + struct.pack('<I', len(text) + 8) + text\n"
      "    memo += block + bytes(-len(block) % 512)\n"
      "open('DB4.DBT', 'wb').write(memo)\n"
      "head = bytearray(32)\n"
      "head[0] = 0x8B\n"
      "struct.pack_into('<IHH', head, 4, 2, 32 + 64 + 1, 21)\n"
      "head[29] = 0x02\n"
      "for name, letter in ((b'NAME', b'C'), (b'NOTES', b'M')):\n"
      "    d = bytearray(32)\n"
      "    d[:len(name)] = name\n"
      "    d[11] = letter[0]\n"
      "    d[16] = 10\n"
      "    head += d\n"
      "rows = b' ' + 'K\\xf6ln'.encode('cp850').ljust(10) + b'         1'\n"
      "rows += b' plain     ' + b'         2'\n"
      "open('DB4.DBF', 'wb').write(bytes(head) + b'\\r' + rows + b'\\x1a')\n");
  const test::RunResult made = test::run_shell(python + " make.py", dir.path());
  ASSERT_EQ(made.exit_code, 0) << made.err;
  struct Case {
    const char* table;
    const char* cuts;
  };
  // In code page 1252 every character of the tables has its byte; the memos
  // of 500 and 300 characters are cut to 255, the picture fields left out.
  const Case cases[] = {
      {"DB3", "tolx: DB3.CSV: 1 text cut to fit its field (NOTES)\n"},
      {"DB4", "tolx: DB4.CSV: 1 text cut to fit its field (NOTES)\n"},
      {"FP", "tolx: FP.CSV: 1 field of a type that is not imported left out (PIC)\n"},
      {"VFP", "tolx: VFP.CSV: 1 field of a type that is not imported left out (PIC)\n"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> args = {"T=DBASE", std::string("I=") + c.table + ".DBF", "O=CSV",
                                           std::string("F=") + c.table + ".CSV"};
    SCOPED_TRACE(command_text(args));
    const test::RunResult r = run_tolx(args, dir.path(), {"TOLX_CODEPAGE=1252"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, c.cuts);
    const test::RunResult check = test::run_shell(
        python + " " + checker() + " import " + c.table + ".DBF " + c.table + ".CSV", dir.path());
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  }
  // Code page 437 has no euro sign: it becomes "?" and is reported.
  const test::RunResult r =
      run_tolx({"T=DBASE", "I=FP.DBF", "F=FP.DAT"}, dir.path(), {"TOLX_CODEPAGE=437"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("tolx: FP.DAT: 1 character written as \"?\" (NAME)\n"), std::string::npos)
      << r.err;
  const e2e::ReadTolvane t = e2e::read_tolvane(dir.file("FP.DAT"));
  ASSERT_EQ(t.problem, "");
  ASSERT_EQ(t.records.size(), 2u);
  EXPECT_EQ(t.records[0].text_at(0, 20),
            "Fa\x87"
            "ade ?");
  // Without its memo file the table still imports; its memos stay blank and
  // the line says why.
  ASSERT_EQ(std::remove(dir.file("DB4.DBT").c_str()), 0);
  const test::RunResult missing = run_tolx({"T=DBASE", "I=DB4.DBF", "F=DB4.DAT"}, dir.path());
  ASSERT_EQ(missing.exit_code, 0) << missing.err;
  EXPECT_EQ(missing.err,
            "tolx: DB4.DAT: 2 memo texts left blank: the memo file is missing or unreadable "
            "(first: NOTES)\n");
}

// ogr2ogr writes the code page into a .cpg file beside the table (and no
// language-driver byte); UTF-8 and CP1252 texts both import into the data
// files' code page.
TEST(DbaseKinds, TablesWrittenByOgr2ogrWithACpgFileImportInTheirCodePage) {
  TOLX_REQUIRE_TOOL(test::have_program("ogr2ogr"), "ogr2ogr");
  TempDir dir;
  test::write_text(dir.file("in.csv"), "name,n\nZo\xC3\xAB \xC3\x85ngstr\xC3\xB6m,1\nplain,2\n");
  struct Case {
    const char* encoding;
    const char* cpg;
    const char* codepage;  // TOLX_CODEPAGE
    const char* name;      // the bytes of the first name in the data file
  };
  const Case cases[] = {
      {"UTF-8", "UTF-8", "437", "Zo\x89 \x8Fngstr\x94m"},
      {"UTF-8", "UTF-8", "1252", "Zo\xEB \xC5ngstr\xF6m"},
      {"CP1252", "CP1252", "437", "Zo\x89 \x8Fngstr\x94m"},
      {"CP1252", "CP1252", "850", "Zo\x89 \x8Fngstr\x94m"},
      {"CP1252", "CP1252", "1252", "Zo\xEB \xC5ngstr\xF6m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.encoding) + " into " + c.codepage);
    const std::string table = std::string("T") + c.codepage + c.encoding[2] + ".DBF";
    const test::RunResult made =
        test::run_shell(std::string("ogr2ogr -f 'ESRI Shapefile' -lco ENCODING=") + c.encoding +
                            " " + table + " in.csv",
                        dir.path());
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const std::string cpg = table.substr(0, table.size() - 4) + ".cpg";
    ASSERT_EQ(test::read_text(dir.file(cpg)), c.cpg);
    const std::string data = table.substr(0, table.size() - 4) + ".DAT";
    const test::RunResult r = run_tolx({"T=DBASE", "I=" + table, "F=" + data}, dir.path(),
                                       {std::string("TOLX_CODEPAGE=") + c.codepage});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const e2e::ReadTolvane t = e2e::read_tolvane(dir.file(data));
    ASSERT_EQ(t.problem, "");
    ASSERT_EQ(t.records.size(), 2u);
    const e2e::ReadField& name = t.fields.at(0);
    EXPECT_EQ(t.records[0].text_at(name.offset, name.length), c.name);
    EXPECT_EQ(t.records[1].text_at(name.offset, name.length), "plain");
  }
}

// A data file's texts in its code page go out with the language-driver byte
// and a .CPG file that name it; the three readers then show the characters.
TEST(DbaseKinds, ExportedTablesShowTheirCharactersInEveryReader) {
  const std::string python = test::python_with("dbf,dbfread,osgeo");
  TOLX_REQUIRE_TOOL(!python.empty(), "python3-dbf, python3-dbfread and python3-gdal");
  struct Case {
    const char* codepage;
    const char* bytes;    // the text in the data file
    const char* utf8;     // as the readers must show it
    std::uint8_t driver;  // header byte 29
  };
  const Case cases[] = {
      {"437", "Zo\x89 \x8Fngstr\x94m", "Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m", 0x01},
      {"850", "Zo\x89 \x8Fngstr\x94m \x9D", "Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m \xC3\x98", 0x02},
      {"1252", "Zo\xEB \xC5ngstr\xF6m \x80", "Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m \xE2\x82\xAC",
       0x03},
      {"866", "\x8F\xE0\xA8\xA2\xA5\xE2", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", 0x65},
      {"852", "\x9F\xE7", "\xC4\x8D\xC5\xA1", 0x64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codepage);
    TempDir dir;
    test::TolvaneFile f;
    f.record_length = 5 + 24;
    f.fields = {{3, "CUS:NAME", 0, 24}};
    for (const char* text : {c.bytes, "plain"}) {
      test::TolvaneRecord r;
      r.data.assign(24, ' ');
      for (std::size_t i = 0; text[i] != '\0'; ++i) r.data[i] = static_cast<std::uint8_t>(text[i]);
      f.records.push_back(r);
    }
    test::write_bytes(dir.file("IN.DAT"), test::build_tolvane(f));
    const test::RunResult r = run_tolx({"TOLVANE", "IN.DAT", "DBASEIII", "OUT.DBF"}, dir.path(),
                                       {std::string("TOLX_CODEPAGE=") + c.codepage});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(test::read_text(dir.file("OUT.CPG")), std::string("CP") + c.codepage);
    EXPECT_EQ(test::read_bytes(dir.file("OUT.DBF")).at(29), c.driver);
    const test::RunResult check = test::run_shell(
        python + " " + checker() + " export OUT.DBF '" + c.utf8 + "' plain", dir.path());
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  }
}

// The .CPG file is an output like the table: TOLX_CPG=0 writes none (and
// leaves one that is there alone), a failed or refused export leaves an
// existing one as it was, a successful one replaces it; an export whose .CPG
// would be the input is refused before anything is written.
TEST(DbaseKinds, TheCpgFileIsWrittenWholeOrNotAtAll) {
  TempDir dir;
  test::TolvaneFile f;
  f.record_length = 5 + 300;
  f.fields = {{3, "CUS:NAME", 0, 300}};
  test::TolvaneRecord record;
  record.data.assign(300, 'x');  // more than the 254 of a dBase field
  f.records = {record};
  test::write_bytes(dir.file("IN.DAT"), test::build_tolvane(f));
  const std::vector<std::string> args = {"TOLVANE", "IN.DAT", "DBASEIII", "OUT.DBF"};

  test::write_text(dir.file("OUT.CPG"), "old");
  test::RunResult r = run_tolx(args, dir.path(), {"TOLX_CPG=0"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(test::read_text(dir.file("OUT.CPG")), "old");

  r = run_tolx(args, dir.path(), {"TOLX_STRICT=1"});
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(test::read_text(dir.file("OUT.CPG")), "old");

  r = run_tolx(args, dir.path(), {"TOLX_CODEPAGE=850"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(test::read_text(dir.file("OUT.CPG")), "CP850");
  EXPECT_EQ(test::temporaries_of(dir.file("OUT.CPG")), std::vector<std::string>{});

  // A CSV input named like the .CPG of the table it goes to.
  test::write_text(dir.file("T.CPG"), "name\r\nx\r\n");
  r = run_tolx({"T=CSV", "I=T.CPG", "O=DBASEIII", "F=T.DBF"}, dir.path());
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_EQ(test::read_text(dir.file("T.CPG")), "name\r\nx\r\n");
  EXPECT_FALSE(test::exists(dir.file("T.DBF")));
}

// The memo and .CPG files of a dBase input are parts of the input: an
// output or a source file that would be one of them is refused before
// anything is written.
TEST(DbaseKinds, TheMemoAndCpgFilesOfADbaseInputAreNeverWritten) {
  TempDir dir;
  std::vector<std::uint8_t> table(32 + 32 + 1, 0);
  table[0] = 0x83;
  table[8] = 65;
  table[10] = 11;
  table[32] = 'M';
  table[32 + 11] = 'M';
  table[32 + 16] = 10;
  table[64] = 0x0D;
  table.push_back(0x1A);
  test::write_bytes(dir.file("T.DBF"), table);
  test::write_text(dir.file("T.DBT"), std::string(512, '\0') + "memo\x1A\x1A");
  test::write_text(dir.file("T.FPT"), "fox");
  test::write_text(dir.file("T.CPG"), "CP850");
  const std::vector<std::vector<std::string>> runs = {
      {"T=DBASE", "I=T.DBF", "F=t.dbt"},
      {"T=DBASE", "I=T.DBF", "O=CSV", "F=T.FPT"},
      {"T=DBASE", "I=T.DBF", "O=DIF", "F=T.CPG"},
      {"T=DBASE", "I=T.DBF", "F=OUT.DAT", "S=T.CPG"},
  };
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(command_text(args));
    const test::RunResult r = run_tolx(args, dir.path());
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_EQ(test::read_text(dir.file("T.DBT")), std::string(512, '\0') + "memo\x1A\x1A");
    EXPECT_EQ(test::read_text(dir.file("T.FPT")), "fox");
    EXPECT_EQ(test::read_text(dir.file("T.CPG")), "CP850");
  }
}

// A kind of table that is not read is named in the message, with exit code 5.
TEST(DbaseKinds, AKindThatIsNotReadIsNamed) {
  TempDir dir;
  // dBase 7: level 4 in the version byte, a 68-byte header and 48-byte
  // descriptors.
  std::vector<std::uint8_t> level7(68 + 48 + 1 + 1, 0);
  level7[0] = 0x04;
  level7[8] = static_cast<std::uint8_t>(68 + 48 + 1);
  level7[10] = 2;
  level7[68] = 'A';
  level7[68 + 32] = 'C';
  level7[68 + 33] = 1;
  level7[68 + 48] = 0x0D;
  test::write_bytes(dir.file("SEVEN.DBF"), level7);
  const test::RunResult r = run_tolx({"T=DBASE", "I=SEVEN.DBF", "F=SEVEN.DAT"}, dir.path());
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(r.err, "tolx: SEVEN.DBF: dBase 7 table: not supported\n");
}

// TOLX_DBASE_CODEPAGE gives the code page of a table that names none (here
// UTF-8); one that cannot be used stops TOLX at start.
TEST(DbaseKinds, TheDbaseCodePageSetting) {
  TempDir dir;
  std::vector<std::uint8_t> table(32 + 32 + 1, 0);
  table[0] = 0x03;
  table[4] = 1;
  table[8] = 65;
  table[10] = 1 + 6;
  table[32] = 'T';
  table[32 + 11] = 'C';
  table[32 + 16] = 6;
  table[64] = 0x0D;
  for (char c : std::string(" \xC3\xA6\xC3\xB8  ")) table.push_back(static_cast<std::uint8_t>(c));
  table.push_back(0x1A);
  test::write_bytes(dir.file("U.DBF"), table);
  test::RunResult r =
      run_tolx({"T=DBASE", "I=U.DBF", "F=U.DAT"}, dir.path(), {"TOLX_DBASE_CODEPAGE=UTF-8"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const e2e::ReadTolvane t = e2e::read_tolvane(dir.file("U.DAT"));
  ASSERT_EQ(t.problem, "");
  ASSERT_EQ(t.records.size(), 1u);
  // Code page 437 has the ae but no o-slash.
  EXPECT_EQ(t.records[0].text_at(0, 6), "\x91?");
  EXPECT_EQ(r.err, "tolx: U.DAT: 1 character written as \"?\" (T)\n");
  r = run_tolx({"T=DBASE", "I=U.DBF", "F=V.DAT"}, dir.path(), {"TOLX_DBASE_CODEPAGE=12345"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "tolx: TOLX_DBASE_CODEPAGE: code page 12345 cannot be used\n");
  EXPECT_FALSE(test::exists(dir.file("V.DAT")));
}

}  // namespace
}  // namespace tolx
