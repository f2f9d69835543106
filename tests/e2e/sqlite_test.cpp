// SQLite through the binary, checked with the sqlite3 shell and Python's
// sqlite3 module: typed columns and values, indexes from keys and keys from
// indexes, several tables in one database, and a database that a failed,
// refused or stopped run leaves byte for byte as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/key_file_check.h"

namespace tolx {
namespace {

namespace fs = std::filesystem;
using e2e::command_text;
using e2e::split_lines;
using test::run_tolx;
using test::TempDir;

// Prints what a database holds: per table its columns with their declared
// types, each row as the values with their typeof(), and its indexes with
// their unique and partial flags, their columns and collations.
const char kDump[] =
    "import sqlite3, sys\n"
    "db = sqlite3.connect(sys.argv[1])\n"
    "tables = [r[0] for r in db.execute(\"select name from sqlite_schema where type='table' "
    "order by name\")]\n"
    "for t in (sys.argv[2:] or tables):\n"
    "    q = '\"' + t.replace('\"', '\"\"') + '\"'\n"
    "    cols = db.execute('pragma table_info(' + q + ')').fetchall()\n"
    "    print('table', t, ' '.join(c[1] + ':' + c[2] for c in cols))\n"
    "    sel = ', '.join('quote(\"%s\"), typeof(\"%s\")' % (c[1], c[1]) for c in cols)\n"
    "    for row in db.execute('select ' + sel + ' from ' + q):\n"
    "        print(' ', ' '.join('%s/%s' % (row[i], row[i + 1]) for i in range(0, len(row), 2)))\n"
    "    for ix in db.execute('pragma index_list(' + q + ')').fetchall()[::-1]:\n"
    "        parts = db.execute('pragma index_xinfo(\"%s\")' % ix[1]).fetchall()\n"
    "        keys = ','.join('%s %s' % (p[2], p[4]) for p in parts if p[5])\n"
    "        print('  index', ix[1], 'unique' if ix[2] else 'dup', 'partial' if ix[4] else "
    "'whole', keys)\n";

std::string python() { return test::python_with("sqlite3"); }

// The dump of a database (tables: all, or the ones named).
std::vector<std::string> dump(const TempDir& dir, const std::string& db,
                              const std::string& tables = "") {
  test::write_text(dir.file("dump.py"), kDump);
  const test::RunResult r = test::run_shell(python() + " dump.py " + db + " " + tables, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return split_lines(r.out);
}

// Runs a Python script in dir (with the sqlite3 module); its output.
std::string run_python(const TempDir& dir, const std::string& script) {
  test::write_text(dir.file("script.py"), "import sqlite3, sys\n" + script);
  const test::RunResult r = test::run_shell(python() + " script.py", dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// The every-type data file with four keys: ID unique, NAME DUP NOCASE, CITY
// OPT and DUP, and the INDEX kind over the year and the name.
test::TolvaneFile keyed_file() {
  test::TolvaneFile f = e2e::every_type_file();
  f.keys = {{"CUS:BYID", 0x40, 0, {{1, 1, 0, 4}}, {}},
            {"CUS:BYNAME", 0x10 | 0x20 | 0x40, 0, {{3, 3, 12, 12}}, {}},
            {"CUS:BYCITY", 0x10, 0, {{3, 9, 45, 6}}, {}},
            {"CUS:BYYEAR", 0x01 | 0x10 | 0x40, 0, {{6, 6, 33, 2}, {3, 3, 12, 12}}, {}}};
  return f;
}

#define REQUIRE_SQLITE_READERS()                                  \
  do {                                                            \
    TOLX_REQUIRE_TOOL(!python().empty(), "python3 with sqlite3"); \
    TOLX_REQUIRE_TOOL(test::have_program("sqlite3"), "sqlite3");  \
  } while (0)

// Every field type into typed columns: LONG, SHORT, BYTE as INTEGER, REAL,
// DECIMAL with its digits, texts without trailing blanks, the array as one
// column per element, the deleted record left out; the keys as indexes.
TEST(Sqlite, ExportWritesTypedColumnsAndIndexes) {
  REQUIRE_SQLITE_READERS();
  TempDir dir;
  test::write_tolvane(dir.file("CUST.DAT"), keyed_file());
  const std::vector<std::string> args = {"T=TOLVANE", "I=CUST.DAT", "O=SQLITE", "F=SHOP.DB"};
  SCOPED_TRACE(command_text(args));
  const test::RunResult r = run_tolx(args, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dump(dir, "SHOP.DB"),
            (std::vector<std::string>{
                "table CUST ID:INTEGER BALANCE:REAL NAME:TEXT PHONE:TEXT AGE:INTEGER "
                "YEAR:INTEGER STREET:TEXT CITY:TEXT AMOUNT:DECIMAL(7,2) SCORE_1:INTEGER "
                "SCORE_2:INTEGER SCORE_3:INTEGER",
                "  1/integer -1234.5/real 'Smith & Sons'/text '555-1234'/text 42/integer "
                "1999/integer 'Main \"A\"'/text 'Oslo'/text -12345.67/real 7/integer "
                "8/integer 9/integer",
                "  -2147483648/integer 1.0e+20/real 'O''Brien, Ltd'/text 'Tel 1234'/text "
                "255/integer -32768/integer ''/text 'Bergen'/text 99999.99/real -1/integer "
                "0/integer 1/integer",
                "  index BYID unique whole ID BINARY", "  index BYNAME dup whole NAME NOCASE",
                "  index BYCITY dup partial CITY BINARY",
                "  index BYYEAR dup whole YEAR BINARY,NAME BINARY"}));
  // The partial index leaves out exactly the rows an OPT key leaves out.
  const test::RunResult shell = test::run_shell(
      "sqlite3 SHOP.DB \"select sql from sqlite_schema where name = 'BYCITY'\"", dir.path());
  EXPECT_EQ(shell.out, "CREATE INDEX \"BYCITY\" ON \"CUST\" (\"CITY\") WHERE \"CITY\" <> ''\n");

  // An encrypted file, read with its owner ID, gives the same rows.
  test::TolvaneFile owned = keyed_file();
  owned.flags = 0x02 | 0x04;
  owned.owner_id = "Secret";
  test::write_tolvane(dir.file("CUST2.DAT"), owned);
  const test::RunResult secret =
      run_tolx({"T=TOLVANE", "I=CUST2.DAT", "O=SQLITE", "F=OWNED.DB", "/V"}, dir.path(),
               {"TOLX_OWNER_ID=Secret", "TOLX_SQLITE_TABLE=CUST"});
  ASSERT_EQ(secret.exit_code, 0) << secret.err;
  EXPECT_EQ(dump(dir, "OWNED.DB"), dump(dir, "SHOP.DB"));
}

// A DECIMAL of more digits than a double keeps is text under a declared type
// that says so, and every digit arrives; a key without DUP over repeated
// values is a plain index, reported.
TEST(Sqlite, WideDecimalsStayExactAndRepeatedKeysAreReported) {
  REQUIRE_SQLITE_READERS();
  TempDir dir;
  test::TolvaneFile f;
  f.record_length = 5 + 11 + 4;
  f.fields = {{8, "BIG", 0, 11, 18, 2}, {1, "CODE", 11, 4}};
  f.keys = {{"BYCODE", 0x40, 0, {{1, 2, 11, 4}}, {}}, {"BYBIG", 0x10, 0, {{8, 1, 0, 11}}, {}}};
  for (const char* digits : {"123456789012345678.12", "-0.05", "123456789012345678.12", "0"}) {
    test::TolvaneRecord r;
    test::put_decimal(r.data, 0, 18, 2, digits);
    test::put_long(r.data, 11, 7);
    f.records.push_back(r);
  }
  test::write_tolvane(dir.file("WIDE.DAT"), f);
  const test::RunResult r = run_tolx({"T=TOLVANE", "I=WIDE.DAT", "O=SQLITE", "F=W.DB"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "tolx: W.DB: 1 key with repeated values indexed without UNIQUE (BYCODE)\n");
  EXPECT_EQ(dump(dir, "W.DB"),
            (std::vector<std::string>{
                "table WIDE BIG:DECIMAL TEXT(20,2) CODE:INTEGER",
                "  '123456789012345678.12'/text 7/integer", "  '-0.05'/text 7/integer",
                "  '123456789012345678.12'/text 7/integer", "  '0.00'/text 7/integer",
                "  index BYCODE dup whole CODE BINARY", "  index BYBIG dup partial BIG BINARY"}));
  // The OPT key's index holds the rows whose value is not zero.
  EXPECT_EQ(run_python(dir,
                       "db = sqlite3.connect('W.DB')\n"
                       "sql = db.execute(\"select sql from sqlite_schema where name = 'BYBIG'\")"
                       ".fetchone()[0]\n"
                       "where = sql.split(' WHERE ', 1)[1]\n"
                       "print(db.execute('select count(*) from WIDE indexed by BYBIG where ' + "
                       "where).fetchone()[0])\n"),
            "3\n");
  // Strict: the same run is refused and the database stays as it was.
  const std::vector<std::uint8_t> before = test::read_bytes(dir.file("W.DB"));
  const test::RunResult strict =
      run_tolx({"T=TOLVANE", "I=WIDE.DAT", "O=SQLITE", "F=W.DB"}, dir.path(), {"TOLX_STRICT=1"});
  EXPECT_EQ(strict.exit_code, 5);
  EXPECT_NE(strict.err.find("Conversion refused: it would cut data"), std::string::npos)
      << strict.err;
  EXPECT_EQ(test::read_bytes(dir.file("W.DB")), before);
  // Into a database the run would make, nothing is left.
  EXPECT_EQ(
      run_tolx({"T=TOLVANE", "I=WIDE.DAT", "O=SQLITE", "F=NEW.DB"}, dir.path(), {"TOLX_STRICT=1"})
          .exit_code,
      5);
  EXPECT_FALSE(test::exists(dir.file("NEW.DB")));
}

// A data file without a field that has a column still gives its records:
// rows of one NULL column.
TEST(Sqlite, RecordsWithoutColumnsAreRowsAllTheSame) {
  REQUIRE_SQLITE_READERS();
  TempDir dir;
  test::TolvaneFile f;
  f.record_length = 5 + 4;
  f.fields = {{7, "EMPTYGROUP", 0, 0}};
  f.records.resize(3);
  test::write_tolvane(dir.file("NONE.DAT"), f);
  const test::RunResult r = run_tolx({"T=TOLVANE", "I=NONE.DAT", "O=SQLITE", "F=N.DB"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(dump(dir, "N.DB"), (std::vector<std::string>{"table NONE EMPTY:TEXT", "  NULL/null",
                                                         "  NULL/null", "  NULL/null"}));
}

// Two data files into one database make two tables; converting one again
// replaces its table (and its indexes) and leaves the other table as it was;
// TOLX_SQLITE_TABLE names another table.
TEST(Sqlite, OneDatabaseHoldsSeveralTablesAndReplacesOne) {
  REQUIRE_SQLITE_READERS();
  TempDir dir;
  test::write_tolvane(dir.file("CUST.DAT"), keyed_file());
  // ORDERS has keys of the same labels: its indexes take its name before them.
  test::TolvaneFile orders = keyed_file();
  orders.records.resize(1);
  test::write_tolvane(dir.file("ORDERS.DAT"), orders);
  ASSERT_EQ(run_tolx({"T=TOLVANE", "I=CUST.DAT", "O=SQLITE", "F=SHOP.DB"}, dir.path()).exit_code,
            0);
  ASSERT_EQ(run_tolx({"T=TOLVANE", "I=ORDERS.DAT", "O=SQLITE", "F=shop.db"}, dir.path()).exit_code,
            0);
  const std::vector<std::string> cust = dump(dir, "SHOP.DB", "CUST");
  const std::vector<std::string> orders_dump = dump(dir, "SHOP.DB", "ORDERS");
  ASSERT_EQ(orders_dump.size(), 6u);
  EXPECT_EQ(orders_dump[2], "  index ORDERS_BYID unique whole ID BINARY");
  // Read back, the keys have their labels again.
  ASSERT_EQ(
      run_tolx({"T=SQLITE", "I=SHOP.DB", "F=ORDERS2.DAT"}, dir.path(), {"TOLX_SQLITE_TABLE=ORDERS"})
          .exit_code,
      0);
  const e2e::ReadTolvane back = e2e::read_tolvane(dir.file("ORDERS2.DAT"));
  ASSERT_EQ(back.keys.size(), 4u);
  EXPECT_EQ(back.keys[0].label, "BYID");
  EXPECT_EQ(back.keys[3].label, "BYYEAR");

  // CUST again, now with one record and no keys.
  test::TolvaneFile fewer = e2e::every_type_file();
  fewer.records.resize(1);
  test::write_tolvane(dir.file("CUST.DAT"), fewer);
  const std::vector<std::string> orders_before = dump(dir, "SHOP.DB", "ORDERS");
  ASSERT_EQ(run_tolx({"T=TOLVANE", "I=CUST.DAT", "O=SQLITE", "F=SHOP.DB"}, dir.path()).exit_code,
            0);
  std::vector<std::string> replaced = dump(dir, "SHOP.DB", "CUST");
  EXPECT_EQ(replaced.size(), 2u);  // the table line and one row, no index
  EXPECT_EQ(replaced.at(1), cust.at(1));
  EXPECT_EQ(dump(dir, "SHOP.DB", "ORDERS"), orders_before);

  ASSERT_EQ(run_tolx({"T=TOLVANE", "I=CUST.DAT", "O=SQLITE", "F=SHOP.DB"}, dir.path(),
                     {"TOLX_SQLITE_TABLE=Customer \"2026\""})
                .exit_code,
            0);
  // A CSV file goes in through a temporary data file, its table named after
  // the input.
  test::write_text(dir.file("PRICES.CSV"), "item,price\r\npen,1.25\r\n");
  ASSERT_EQ(run_tolx({"T=CSV", "I=PRICES.CSV", "O=SQLITE", "F=SHOP.DB"}, dir.path()).exit_code, 0);
  EXPECT_EQ(
      dump(dir, "SHOP.DB", "PRICES"),
      (std::vector<std::string>{"table PRICES ITEM:TEXT PRICE:REAL", "  'pen'/text 1.25/real"}));
  EXPECT_EQ(run_python(dir,
                       "db = sqlite3.connect('SHOP.DB')\n"
                       "print(sorted(r[0] for r in db.execute(\"select name from sqlite_schema "
                       "where type = 'table'\")))\n"),
            "['CUST', 'Customer \"2026\"', 'ORDERS', 'PRICES']\n");
  EXPECT_FALSE(test::exists(dir.file("SHOP.$$$")));
}

// A run that cannot write the table leaves the database byte for byte: a
// file that is no database is refused, one held by another writer is "in
// use", one where the name is a view's fails with the database's words.
TEST(Sqlite, AFailedRunLeavesTheFileAsItWas) {
  REQUIRE_SQLITE_READERS();
  TempDir dir;
  test::write_tolvane(dir.file("CUST.DAT"), keyed_file());
  test::write_text(dir.file("NOTES.DB"), "these are my notes, not a database\n");
  run_python(dir,
             "db = sqlite3.connect('VIEW.DB')\n"
             "db.execute('create table t(a)')\n"
             "db.execute('create view CUST as select a from t')\n"
             "db.commit()\n");
  run_python(dir,
             "db = sqlite3.connect('BUSY.DB')\n"
             "db.execute('create table t(a)')\n"
             "db.commit()\n");
  struct Case {
    const char* file;
    const char* hold;    // a shell command that holds the database meanwhile
    const char* notice;  // what the run says of the table (where it cannot
                         // look, that it will be replaced)
    const char* line;    // the line on standard error
  };
  const std::vector<Case> cases = {
      {"NOTES.DB", nullptr, "replaced",
       "tolx: NOTES.DB: Unable to create SQLite file: not a database\n"},
      {"VIEW.DB", nullptr, "added",
       "tolx: VIEW.DB: Unable to create SQLite file: use DROP VIEW to delete view CUST\n"},
      {"BUSY.DB", "(echo 'begin exclusive; select 1;'; sleep 6) | sqlite3 BUSY.DB > /dev/null &",
       "replaced", "tolx: BUSY.DB: Output file in use\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<std::uint8_t> before = test::read_bytes(dir.file(c.file));
    if (c.hold != nullptr) {
      test::run_shell(c.hold, dir.path());
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const test::RunResult r =
        run_tolx({"T=TOLVANE", "I=CUST.DAT", "O=SQLITE", std::string("F=") + c.file}, dir.path());
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_EQ(r.err,
              std::string("Existing database: table CUST will be ") + c.notice + "\n" + c.line);
    EXPECT_EQ(test::read_bytes(dir.file(c.file)), before);
    EXPECT_FALSE(test::exists(dir.file(std::string(c.file) + "-journal")));
  }
}

// A run stopped while it writes: Ctrl-C (SIGINT) rolls the transaction back
// at once; after SIGTERM or kill -9 the database's journal puts it back the
// next time it is opened. Either way the file holds what it held before.
TEST(Sqlite, AStoppedRunLeavesTheDatabaseAsItWas) {
  REQUIRE_SQLITE_READERS();
  TempDir dir;
  test::write_bytes(dir.file("BIG.DAT"), e2e::big_data_file(2000000));
  test::write_tolvane(dir.file("CUST.DAT"), keyed_file());
  ASSERT_EQ(run_tolx({"T=TOLVANE", "I=CUST.DAT", "O=SQLITE", "F=SHOP.DB"}, dir.path()).exit_code,
            0);
  // BIG replaces an older BIG table, beside CUST.
  ASSERT_EQ(run_tolx({"T=TOLVANE", "I=CUST.DAT", "O=SQLITE", "F=SHOP.DB"}, dir.path(),
                     {"TOLX_SQLITE_TABLE=BIG"})
                .exit_code,
            0);
  const std::vector<std::uint8_t> before = test::read_bytes(dir.file("SHOP.DB"));
  const std::string journal = dir.file("SHOP.DB-journal");
  for (const int signal_number : {SIGINT, SIGTERM, SIGKILL}) {
    SCOPED_TRACE("signal " + std::to_string(signal_number));
    const pid_t pid = e2e::start_tolx({"T=TOLVANE", "I=BIG.DAT", "O=SQLITE", "F=SHOP.DB", "/V"},
                                      dir.path(), "/dev/null", false);
    ASSERT_GT(pid, 0);
    // Under way: the journal is there (the old table dropped), and records
    // go in for a while yet.
    bool under_way = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!under_way && std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) break;
      under_way = test::exists(journal);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(pid, signal_number);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(under_way) << "the run ended before it could be stopped";
    if (signal_number == SIGINT) {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 130);
      EXPECT_FALSE(test::exists(journal));
    } else {
      EXPECT_TRUE(WIFSIGNALED(status));
      // The next reader rolls the journal back.
      EXPECT_EQ(test::run_shell("sqlite3 SHOP.DB 'pragma integrity_check'", dir.path()).out,
                "ok\n");
    }
    EXPECT_EQ(test::read_bytes(dir.file("SHOP.DB")), before);
  }
}

// A database written by Python comes in with types by its values, NULLs,
// BLOBs and long texts reported, and its indexes as key files.
TEST(Sqlite, ImportTakesWhatPythonWrites) {
  REQUIRE_SQLITE_READERS();
  TempDir dir;
  run_python(dir,
             "db = sqlite3.connect('PEOPLE.DB')\n"
             "db.execute('create table people (id integer primary key, name text, score real, "
             "big integer, photo blob, note text, \"a very long column name indeed\")')\n"
             "db.execute('create unique index people_byname on people (name collate nocase)')\n"
             "db.execute('create index byscore on people (score) where score > 0')\n"
             "db.execute('create index bylower on people (lower(name))')\n"
             "db.executemany('insert into people values (?, ?, ?, ?, ?, ?, ?)', [\n"
             "    (3, 'Åsa', 2.5, 7, b'\\x00\\x01', 'x' * 300, 12345678.5),\n"
             "    (1, 'bob', None, 2 ** 40, None, 'ok', 1.0),\n"
             "    (2, 'Cy', 1, -3, None, None, 'x')])\n"
             "db.commit()\n");
  const std::vector<std::string> args = {"T=SQLITE", "I=PEOPLE.DB", "F=PEOPLE.DAT"};
  SCOPED_TRACE(command_text(args));
  const test::RunResult r = run_tolx(args, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(split_lines(r.err),
            (std::vector<std::string>{
                "tolx: PEOPLE.DAT: 1 text cut to fit its field (NOTE)",
                "tolx: PEOPLE.DAT: 1 field of a type that is not imported left out (PHOTO)",
                "tolx: PEOPLE.DAT: 2 null values stored as 0 or blank (first: SCORE)",
                "tolx: PEOPLE.DAT: 1 index that cannot be a key left out (BYLOWER)",
                "tolx: PEOPLE.DAT: 1 field name cut to 16 characters (A_VERY_LONG_COLU)"}));
  const e2e::ReadTolvane t = e2e::read_tolvane(dir.file("PEOPLE.DAT"));
  ASSERT_EQ(t.problem, "");
  std::vector<std::string> fields;
  for (const e2e::ReadField& f : t.fields)
    fields.push_back(f.label + ":" + std::to_string(f.type) + "/" + std::to_string(f.length));
  EXPECT_EQ(fields, (std::vector<std::string>{"ID:1/4", "NAME:3/3", "SCORE:2/8", "BIG:2/8",
                                              "NOTE:3/255", "A_VERY_LONG_COLU:3/24"}));
  // In the table's order: by its INTEGER PRIMARY KEY.
  ASSERT_EQ(t.records.size(), 3u);
  EXPECT_EQ(t.records[2].text_at(4, 3),
            "\x8F"
            "sa");  // Å in code page 437
  EXPECT_EQ(t.records[0].real_at(15), 1099511627776.0);
  EXPECT_EQ(t.records[1].real_at(7), 1.0);
  // A column of numbers and a text: the numbers as SQLite writes them, the
  // first one seen before any text included.
  EXPECT_EQ(t.records[0].text_at(278, 24), "1.0");
  EXPECT_EQ(t.records[1].text_at(278, 24), "x");
  EXPECT_EQ(t.records[2].text_at(278, 24), "12345678.5");
  EXPECT_EQ(t.records[1].text_at(23, 255), "");  // a NULL text
  // Keys: NAME unique without case, SCORE with duplicates and blanks left
  // out (the partial index); each key file checks and holds its entries.
  ASSERT_EQ(t.keys.size(), 2u);
  EXPECT_EQ(t.keys[0].label, "BYNAME");
  EXPECT_EQ(t.keys[0].flags, 0x20 | 0x40);
  EXPECT_EQ(t.keys[1].label, "BYSCORE");
  EXPECT_EQ(t.keys[1].flags, 0x10);
  EXPECT_EQ(test::read_checked_key_file(dir.file("PEOPLE.K01")).size(), 3u);
  EXPECT_EQ(test::read_checked_key_file(dir.file("PEOPLE.K02")).size(), 2u);  // the NULL score
  const std::string definition = test::read_text(dir.file("PEOPLE.TMP"));
  EXPECT_NE(definition.find("BYNAME             KEY(NAME),NOCASE"), std::string::npos)
      << definition;
  EXPECT_NE(definition.find("BYSCORE            KEY(SCORE),DUP,OPT"), std::string::npos)
      << definition;

  // Strict: refused, and neither the data file nor its key files are left.
  const test::RunResult strict =
      run_tolx({"T=SQLITE", "I=PEOPLE.DB", "F=STRICT.DAT"}, dir.path(), {"TOLX_STRICT=1"});
  EXPECT_EQ(strict.exit_code, 5);
  for (const char* name : {"STRICT.DAT", "STRICT.K01", "STRICT.K02"})
    EXPECT_FALSE(test::exists(dir.file(name))) << name;
}

// Which rows come in: the only table, the one named, or a query; a database
// of several tables and none named, a table that is not there, a query that
// would write and a file that is no database are refused (exit 5).
TEST(Sqlite, ImportChoosesTableOrQuery) {
  REQUIRE_SQLITE_READERS();
  TempDir dir;
  run_python(dir,
             "db = sqlite3.connect('ONE.DB')\n"
             "db.execute('create table only_one (n)')\n"
             "db.executemany('insert into only_one values (?)', [(1,), (2,), (3,)])\n"
             "db.commit()\n"
             "db = sqlite3.connect('TWO.DB')\n"
             "db.execute('create table a (n)')\n"
             "db.execute('create table \"b\"\"x\" (n, m)')\n"
             "db.executemany('insert into \"b\"\"x\" values (?, ?)', [(1, 'p'), (2, 'q')])\n"
             "db.commit()\n");
  test::write_text(dir.file("TEXT.DB"), "no database here");
  struct Case {
    const char* file;
    std::vector<std::string> env;
    int exit_code;
    const char* err;        // standard error, exactly
    std::uint32_t records;  // when it succeeds
  };
  const std::vector<Case> cases = {
      {"ONE.DB", {}, 0, "", 3},
      {"TWO.DB", {"TOLX_SQLITE_TABLE=b\"x"}, 0, "", 2},
      {"TWO.DB",
       {"TOLX_SQLITE_QUERY=select n * 10 as tens from \"b\"\"x\" where m = 'q';"},
       0,
       "",
       1},
      {"TWO.DB", {}, 5, "tolx: TWO.DB: Name the table: TOLX_SQLITE_TABLE\n", 0},
      {"TWO.DB",
       {"TOLX_SQLITE_TABLE=c"},
       5,
       "tolx: TWO.DB: Unable to read SQLite file: no such table: c\n",
       0},
      {"TWO.DB",
       {"TOLX_SQLITE_QUERY=delete from a"},
       5,
       "tolx: TWO.DB: TOLX_SQLITE_QUERY must be one SELECT\n",
       0},
      {"TWO.DB",
       {"TOLX_SQLITE_QUERY=select 1; drop table a"},
       5,
       "tolx: TWO.DB: TOLX_SQLITE_QUERY must be one SELECT\n",
       0},
      {"TEXT.DB",
       {},
       5,
       "tolx: TEXT.DB: SQLite file has illegal format: file is not a database\n",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.env.empty() ? "" : " " + c.env[0]));
    const std::vector<std::uint8_t> before = test::read_bytes(dir.file(c.file));
    const test::RunResult r =
        run_tolx({"T=SQLITE", std::string("I=") + c.file, "F=OUT.DAT"}, dir.path(), c.env);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(test::read_bytes(dir.file(c.file)), before);
    if (c.exit_code == 0) {
      EXPECT_EQ(e2e::read_tolvane(dir.file("OUT.DAT")).records.size(), c.records);
    }
    for (const char* made : {"OUT.DAT", "OUT.TMP"}) fs::remove(dir.file(made));
  }
  EXPECT_EQ(dump(dir, "TWO.DB", "a").size(), 1u);  // the table is still there
}

// Dates and times named in the settings: exported as ISO texts (CSV,
// SQLite), D fields (dBase III); imported from those into day counts, an
// invalid one 0 and reported; the round trip through SQLite gives the same
// values back.
TEST(Sqlite, DatesAndTimesStayDates) {
  REQUIRE_SQLITE_READERS();
  TempDir dir;
  test::TolvaneFile f;
  f.record_length = 5 + 12;
  f.fields = {{1, "CUS:ID", 0, 4}, {1, "CUS:JOINED", 4, 4}, {1, "CUS:AT", 8, 4}};
  struct Row {
    std::int32_t id, joined, at;
  };
  // 72687: 1 January 2000; 4: 1 January 1801; 109211: 31 December 2099.
  // 4500001: 12:30:00.00; 1: midnight.
  const std::vector<Row> rows = {{1, 72687, 4500001}, {2, 0, 0}, {3, 4, 1}, {4, 109211, 8640000}};
  for (const Row& row : rows) {
    test::TolvaneRecord r;
    test::put_long(r.data, 0, row.id);
    test::put_long(r.data, 4, row.joined);
    test::put_long(r.data, 8, row.at);
    f.records.push_back(r);
  }
  test::write_tolvane(dir.file("D.DAT"), f);
  const std::vector<std::string> env = {"TOLX_DATE_FIELDS=joined, birth", "TOLX_TIME_FIELDS=AT"};
  for (const char* type : {"SQLITE", "CSV", "DBASEIII"}) {
    const test::RunResult r =
        run_tolx({"T=TOLVANE", "I=D.DAT", std::string("O=") + type, std::string("F=D.") + type},
                 dir.path(), env);
    ASSERT_EQ(r.exit_code, 0) << type << ": " << r.err;
    EXPECT_EQ(r.err, "") << type;
  }
  EXPECT_EQ(dump(dir, "D.SQLITE"),
            (std::vector<std::string>{"table D ID:INTEGER JOINED:DATE AT:TIME",
                                      "  1/integer '2000-01-01'/text '12:30:00.00'/text",
                                      "  2/integer NULL/null NULL/null",
                                      "  3/integer '1801-01-01'/text '00:00:00.00'/text",
                                      "  4/integer '2099-12-31'/text '23:59:59.99'/text"}));
  EXPECT_EQ(test::read_text(dir.file("D.CSV")),
            "ID,JOINED,AT\r\n1,2000-01-01,12:30:00.00\r\n2,,\r\n3,1801-01-01,00:00:00.00\r\n"
            "4,2099-12-31,23:59:59.99\r\n");
  const std::string dbf = test::python_with("dbfread");
  if (!dbf.empty()) {
    test::write_text(dir.file("dbf.py"),
                     "import dbfread\n"
                     "t = dbfread.DBF('D.DBASEIII')\n"
                     "print([(x.name, x.type) for x in t.fields])\n"
                     "print([str(r['CUS_JOINED']) for r in t])\n");
    EXPECT_EQ(test::run_shell(dbf + " dbf.py", dir.path()).out,
              "[('CUS_ID', 'N'), ('CUS_JOINED', 'D'), ('CUS_AT', 'N')]\n"
              "['2000-01-01', 'None', '1801-01-01', '2099-12-31']\n");
  }
  // Back in: the same day counts and time values from each.
  for (const char* type : {"SQLITE", "CSV", "DBASE"}) {
    SCOPED_TRACE(type);
    const std::string input =
        std::string("D.") + (std::string(type) == "DBASE" ? "DBASEIII" : type);
    const test::RunResult r =
        run_tolx({std::string("T=") + type, "I=" + input, std::string("F=BACK_") + type + ".DAT"},
                 dir.path(), env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const e2e::ReadTolvane t = e2e::read_tolvane(dir.file(std::string("BACK_") + type + ".DAT"));
    ASSERT_EQ(t.records.size(), 4u);
    ASSERT_EQ(t.fields.size(), 3u);
    EXPECT_EQ(t.fields[1].type, 1);
    // dBase has no time type: the time stays a number there.
    const bool time_as_number = std::string(type) == "DBASE";
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(t.records[i].long_at(t.fields[1].offset), rows[i].joined);
      if (time_as_number) {
        EXPECT_EQ(t.records[i].real_at(t.fields[2].offset), rows[i].at);
      } else {
        EXPECT_EQ(t.records[i].long_at(t.fields[2].offset), rows[i].at);
      }
    }
  }
  // dBase II has no D fields: the date goes as eight characters of a C field,
  // and comes back as a date when its column is named so.
  ASSERT_EQ(run_tolx({"T=TOLVANE", "I=D.DAT", "O=DBASEII", "F=D2.DBF"}, dir.path(), env).exit_code,
            0);
  const std::vector<std::uint8_t> d2 = test::read_bytes(dir.file("D2.DBF"));
  ASSERT_GT(d2.size(), 8u + 3 * 16 + 2);
  EXPECT_EQ(d2.at(8 + 16 + 11), 'C');  // the second field's letter
  EXPECT_EQ(d2.at(8 + 16 + 12), 8);    // and its width
  const test::RunResult two =
      run_tolx({"T=DBASE", "I=D2.DBF", "F=BACK2.DAT"}, dir.path(), {"TOLX_DATE_FIELDS=cus_joined"});
  ASSERT_EQ(two.exit_code, 0) << two.err;
  const e2e::ReadTolvane back2 = e2e::read_tolvane(dir.file("BACK2.DAT"));
  ASSERT_EQ(back2.records.size(), 4u);
  ASSERT_EQ(back2.fields.size(), 3u);
  EXPECT_EQ(back2.fields[1].type, 1);
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(back2.records[i].long_at(back2.fields[1].offset), rows[i].joined);

  // A dBase D field named as a date tells a date that is none; unnamed it
  // is 0 as ever.
  test::write_text(dir.file("dbf3.py"),
                   "import struct\n"
                   "rows = [b'20240229', b'19990230', b'        ']\n"
                   "head = struct.pack('<B3BIHH20x', 3, 124, 1, 1, len(rows), 65, 9)\n"
                   "field = struct.pack('<11sc4xBB14x', b'JOINED', b'D', 8, 0)\n"
                   "with open('J.DBF', 'wb') as f:\n"
                   "    f.write(head + field + b'\\r' + b''.join(b' ' + r for r in rows) + "
                   "b'\\x1a')\n");
  ASSERT_EQ(test::run_shell(python() + " dbf3.py", dir.path()).exit_code, 0);
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "named" : "not named");
    const test::RunResult r = run_tolx({"T=DBASE", "I=J.DBF", named ? "F=J1.DAT" : "F=J2.DAT"},
                                       dir.path(), named ? env : std::vector<std::string>{});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, named ? "tolx: J1.DAT: 1 invalid date or time stored as 0 or left empty "
                             "(JOINED)\n"
                           : "");
    const e2e::ReadTolvane t = e2e::read_tolvane(dir.file(named ? "J1.DAT" : "J2.DAT"));
    ASSERT_EQ(t.records.size(), 3u);
    EXPECT_EQ(t.records[0].long_at(0), 81512);  // 29 February 2024
    EXPECT_EQ(t.records[1].long_at(0), 0);
    EXPECT_EQ(t.records[2].long_at(0), 0);
  }

  // Texts that are no dates or times are 0 and reported.
  run_python(dir,
             "db = sqlite3.connect('BAD.DB')\n"
             "db.execute('create table t (joined, at)')\n"
             "db.executemany('insert into t values (?, ?)', [('2001-02-30', '25:00'), "
             "('2001-02-28T10:00:00', '10:00'), ('soon', 7.5)])\n"
             "db.commit()\n");
  const test::RunResult bad = run_tolx({"T=SQLITE", "I=BAD.DB", "F=BAD.DAT"}, dir.path(), env);
  ASSERT_EQ(bad.exit_code, 0) << bad.err;
  EXPECT_EQ(bad.err,
            "tolx: BAD.DAT: 4 invalid dates or times stored as 0 or left empty (first: JOINED)\n");
  const e2e::ReadTolvane t = e2e::read_tolvane(dir.file("BAD.DAT"));
  ASSERT_EQ(t.records.size(), 3u);
  EXPECT_EQ(t.records[0].long_at(0), 0);
  EXPECT_EQ(t.records[0].long_at(4), 0);
  EXPECT_EQ(t.records[1].long_at(0), 73111);  // 28 February 2001
  EXPECT_EQ(t.records[1].long_at(4), 3600001);
}

// The table is named after the input, whatever it is: a TOLVANE data file,
// a foreign file that goes through a temporary data file, a version 1 file
// upgraded on the way; TOLX_SQLITE_TABLE names another. The notice for an
// existing database says whether that table is there (in any case) or will
// be added. A database read into another foreign format leaves no key file.
TEST(Sqlite, TheTableIsNamedAfterTheInputAndTheNoticeSaysWhetherItIsThere) {
  REQUIRE_SQLITE_READERS();
  TempDir dir;
  test::write_tolvane(dir.file("CUST.DAT"), keyed_file());
  ASSERT_EQ(run_tolx({"T=TOLVANE", "I=CUST.DAT", "O=DBASEIII", "F=CUST.DBF"}, dir.path()).exit_code,
            0);
  fs::remove(dir.file("CUST.DAT"));
  test::write_text(dir.file("people.csv"), "name,age\r\nAda,36\r\n");
  test::Version1File v1;
  v1.record_length = 1 + 4;
  v1.record_label = "ORD:ORDERS";
  v1.file_prefix = "ORD";
  v1.fields = {{1, "ORD:NUMBER", 0, 4}};
  v1.records = {{0x00, {}}};
  test::put_long(v1.records[0].data, 0, 77);
  test::write_bytes(dir.file("V1.DAT"), test::build_version1(v1));

  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* err;    // standard error, exactly
    const char* table;  // the table written
  };
  const std::vector<Case> cases = {
      {{"T=DBASE", "I=CUST.DBF", "O=SQLITE", "F=shop"}, {}, "", "CUST"},
      {{"T=CSV", "I=people.csv", "O=SQLITE", "F=shop"},
       {},
       "Existing database: table people will be added\n",
       "people"},
      {{"T=CSV", "I=people.csv", "O=SQLITE", "F=SHOP.DB"},
       {},
       "Existing database: table people will be replaced\n",
       "people"},
      {{"T=TOLVANE", "I=V1.DAT", "O=SQLITE", "F=shop"},
       {},
       "tolx: V1.DAT: Version 1 file format\nExisting database: table V1 will be added\n",
       "V1"},
      {{"T=CSV", "I=people.csv", "O=SQLITE", "F=shop"},
       {"TOLX_SQLITE_TABLE=cust"},
       "Existing database: table cust will be replaced\n",
       "cust"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(command_text(c.args));
    const test::RunResult r = run_tolx(c.args, dir.path(), c.env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_GT(dump(dir, "SHOP.DB", c.table).size(), 1u) << c.table;  // its rows
  }
  EXPECT_EQ(run_python(dir,
                       "db = sqlite3.connect('SHOP.DB')\n"
                       "print(sorted(r[0] for r in db.execute(\"select name from sqlite_schema "
                       "where type = 'table'\")))\n"),
            "['V1', 'cust', 'people']\n");
  EXPECT_EQ(dump(dir, "SHOP.DB", "V1"),
            (std::vector<std::string>{"table V1 NUMBER:INTEGER", "  77/integer"}));

  // A table with indexes read into CSV: through a data file without key
  // files, and nothing beside the output.
  test::write_tolvane(dir.file("CUST.DAT"), keyed_file());
  ASSERT_EQ(run_tolx({"T=TOLVANE", "I=CUST.DAT", "O=SQLITE", "F=KEYED.DB"}, dir.path()).exit_code,
            0);
  const test::RunResult csv =
      run_tolx({"T=SQLITE", "I=KEYED.DB", "O=CSV", "F=cust.csv", "/V"}, dir.path());
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  EXPECT_EQ(split_lines(test::read_text(dir.file("CUST.CSV"))).size(), 3u);
  for (const auto& e : fs::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    EXPECT_EQ(name.find(".K0"), std::string::npos) << name;
    EXPECT_EQ(name.find(".~TX"), std::string::npos) << name;
  }
}

// A database with a table of rows and two indexes: ID unique, NAME with
// repeats.
void write_indexed_database(const TempDir& dir, const std::string& name, int rows) {
  run_python(dir, "db = sqlite3.connect('" + name +
                      "')\n"
                      "db.execute('create table t (id integer, name text)')\n"
                      "db.execute('create unique index byid on t (id)')\n"
                      "db.execute('create index byname on t (name)')\n"
                      "db.executemany('insert into t values (?, ?)', ((n * 7919 % " +
                      std::to_string(rows) + ", 'N%d' % (n % 997)) for n in range(" +
                      std::to_string(rows) +
                      ")))\n"
                      "db.commit()\n");
}

// An import into an existing data file with key files writes the data file,
// its key files and its definition as one set: a failure after the key
// files were built (the definition cannot be written, too few file
// descriptors) and a signal while they are built leave the old files byte
// for byte, and no temporary beside them.
TEST(Sqlite, AnImportThatFailsOrIsStoppedLeavesTheOldDataAndKeyFiles) {
  REQUIRE_SQLITE_READERS();
  TempDir dir;
  write_indexed_database(dir, "SMALL.DB", 3000);
  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> old = {
      {"OUT.DAT", std::vector<std::uint8_t>(3000, 0x11)},
      {"OUT.K01", std::vector<std::uint8_t>(1024, 0x22)},
      {"OUT.K02", std::vector<std::uint8_t>(1536, 0x33)},
      {"OUT.TMP", std::vector<std::uint8_t>(40, 'x')}};
  auto write_old = [&] {
    for (const auto& [name, bytes] : old) {
      std::error_code ignored;  // a file not there yet
      fs::permissions(dir.file(name), fs::perms::owner_read | fs::perms::owner_write,
                      fs::perm_options::add, ignored);
      test::write_bytes(dir.file(name), bytes);
    }
  };
  auto is_old = [&] {
    for (const auto& [name, bytes] : old)
      if (!test::exists(dir.file(name)) || test::read_bytes(dir.file(name)) != bytes) return false;
    return true;
  };

  // The definition cannot replace a read-only OUT.TMP: found only once the
  // key files are built.
  write_old();
  fs::permissions(dir.file("OUT.TMP"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const test::RunResult r =
      run_tolx({"T=SQLITE", "I=SMALL.DB", "F=OUT.DAT", "S=OUT.TMP"}, dir.path());
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.err.find("tolx: OUT.TMP: Unable to create source file\n"), std::string::npos)
      << r.err;
  EXPECT_TRUE(is_old());
  EXPECT_EQ(test::temporaries_in(dir.path()), std::vector<std::string>{});
  EXPECT_FALSE(test::exists(dir.file("OUT.KTP")));

  // A key file that is a link to a file elsewhere: the build would not
  // write the set's temporary there, so the run stops and changes nothing.
  {
    TempDir other;
    test::write_bytes(other.file("X.K01"), {'o', 'l', 'd'});
    write_old();
    fs::remove(dir.file("OUT.K01"));
    fs::create_symlink(other.file("X.K01"), dir.file("OUT.K01"));
    const test::RunResult link = run_tolx({"T=SQLITE", "I=SMALL.DB", "F=OUT.DAT"}, dir.path());
    EXPECT_EQ(link.exit_code, 5);
    EXPECT_NE(link.err.find("tolx: OUT.DAT: Unable to write to output file"), std::string::npos)
        << link.err;
    EXPECT_EQ(test::read_bytes(other.file("X.K01")), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(test::read_bytes(dir.file("OUT.DAT")), old[0].second);
    EXPECT_EQ(test::temporaries_in(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(test::temporaries_in(other.path()), std::vector<std::string>{});
    fs::remove(dir.file("OUT.K01"));
  }

  // Too few file descriptors, at every count where the run gets as far as
  // the import: the old files, or all of the new ones.
  int failed = 0;
  for (int limit = 5; limit <= 14; ++limit) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    write_old();
    const test::RunResult u =
        test::run_shell("ulimit -n " + std::to_string(limit) + "; exec '" + test::tolx_binary() +
                            "' T=SQLITE I=SMALL.DB F=OUT.DAT S=OUT.TMP",
                        dir.path());
    // Where the sanitizers' own checks ran out (they cannot print memory or
    // tell a type), they ended the run as kill -9 would: the old files, and
    // temporaries that the next run into them removes.
    if (u.err.find("memory cannot be printed") != std::string::npos ||
        u.err.find("runtime error: ") != std::string::npos) {
      EXPECT_TRUE(is_old());
      for (const std::string& t : test::temporaries_in(dir.path())) fs::remove(t);
      continue;
    }
    if (u.exit_code == 0) {
      EXPECT_EQ(e2e::read_tolvane(dir.file("OUT.DAT")).record_count, 3000u);
      EXPECT_EQ(test::read_checked_key_file(dir.file("OUT.K01")).size(), 3000u);
      EXPECT_EQ(test::read_checked_key_file(dir.file("OUT.K02")).size(), 3000u);
    } else {
      ++failed;
      EXPECT_TRUE(is_old()) << u.err;
    }
    EXPECT_EQ(test::temporaries_in(dir.path()), std::vector<std::string>{})
        << u.exit_code << " " << u.err;
  }
  EXPECT_GT(failed, 0);

  // Stopped while the key files are being built.
  write_indexed_database(dir, "BIG.DB", 200000);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(signal_number));
    write_old();
    const pid_t pid = e2e::start_tolx({"T=SQLITE", "I=BIG.DB", "F=OUT.DAT", "S=OUT.TMP"},
                                      dir.path(), "/dev/null", false);
    ASSERT_GT(pid, 0);
    bool building = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!building && std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) break;
      building = !test::temporaries_of(dir.file("OUT.K01")).empty();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(pid, signal_number);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(building) << "the run ended before its key files were begun";
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(is_old());
    EXPECT_EQ(test::temporaries_in(dir.path()), std::vector<std::string>{});
    EXPECT_FALSE(test::exists(dir.file("OUT.KTP")));
  }
}

}  // namespace
}  // namespace tolx
