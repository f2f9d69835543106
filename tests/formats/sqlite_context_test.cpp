// The SQLite converters in the context they are handed: the table an export
// writes is named after the data's name or the settings, an import reads the
// table or query the settings name and builds key files only where the
// context says, and what a converter knows of a failure comes back in the
// context's failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datafile/conversion_result.h"
#include "datafile/data_file.h"
#include "formats/converters.h"
#include "platform/file_system.h"
#include "platform/sqlite_database.h"
#include "support/pool_watch.h"
#include "support/test_support.h"
#include "support/tolvane_builder.h"

namespace tolx {
namespace {

// A data file of a LONG and a STRING(6), two records.
test::TolvaneFile two_records() {
  test::TolvaneFile f;
  f.record_length = 5 + 10;
  f.fields = {{1, "ID", 0, 4, 0, 0, 0, 0}, {3, "NAME", 4, 6, 0, 0, 0, 0}};
  for (int n = 1; n <= 2; ++n) {
    test::TolvaneRecord r;
    test::put_long(r.data, 0, n);
    test::put_string(r.data, 4, 6, "row " + std::to_string(n));
    f.records.push_back(r);
  }
  return f;
}

// Runs the statements on the database at path (made when missing).
void make_database(const std::string& path, const std::vector<std::string>& statements) {
  SqliteDatabase db;
  ASSERT_EQ(db.open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE), SQLITE_OK);
  for (const std::string& sql : statements) ASSERT_EQ(db.execute(sql.c_str()), SQLITE_OK) << sql;
}

// The names of the tables of the database at path, in order.
std::vector<std::string> tables_of(const std::string& path) {
  SqliteDatabase db;
  std::vector<std::string> names;
  if (db.open(path, SQLITE_OPEN_READONLY) != SQLITE_OK) return names;
  SqliteStatement q;
  if (q.prepare(db.get(), "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name") !=
      SQLITE_OK)
    return names;
  while (sqlite3_step(q.get()) == SQLITE_ROW)
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(q.get(), 0)));
  return names;
}

class SqliteContextTest : public ::testing::Test {
 protected:
  void SetUp() override { pool_.restart(); }
  void TearDown() override {
    close_data_file(data_, CloseKeys::close);
    pool_.expect_all_returned();
  }

  ConvertResult convert(ConvertFunction converter, std::string_view path,
                        std::string_view data_name = {}) {
    ConversionContext ctx{.data = data_,
                          .files = files_,
                          .progress = no_progress(),
                          .settings = settings_,
                          .threads = 2,
                          .path = path,
                          .data_name = data_name};
    const ConvertResult result = converter(ctx);
    failure_ = ctx.failure;
    return result;
  }
  // Opens IN.DAT (two_records) as the export's input.
  void open_input() {
    test::write_tolvane(dir_.file("IN.DAT"), two_records());
    data_.name = "IN.DAT";
    ASSERT_EQ(open_data_file(data_, OpenKeys::skip), status_ok);
  }
  // Imports path into OUT.DAT with converter; a data file it leaves open is
  // closed again.
  ConvertResult import(ConvertFunction converter, const std::string& path) {
    data_.name = "OUT.DAT";
    const ConvertResult result = convert(converter, path);
    if (data_.handle != kNoHandle) {
      EXPECT_EQ(close_data_file(data_, CloseKeys::close), 0);
    }
    return result;
  }

  FileSystem& files_ = host_file_system();
  test::TempDir dir_;
  test::ChangeDir cd_{dir_.path()};
  test::PoolWatch pool_;
  DataFile data_{files_};
  FormatSettings settings_;
  ConvertFailure failure_;
};

TEST_F(SqliteContextTest, TheTableIsNamedAfterTheDataOrTheSettings) {
  struct Case {
    const char* name;
    std::string data_name;  // of the context
    std::string setting;    // the table the settings name
    std::string table;
  };
  const std::vector<Case> cases = {
      {"the data's name", "C:\\DATA\\CUST.DAT", "", "CUST"},
      {"no name: the data file's", "", "", "IN"},
      {"the settings' table", "CUST.DAT", "Sales", "Sales"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(dir_.file("OUT.DB").c_str());
    settings_.sqlite.table = c.setting;
    // The run asks after the data by the name it goes by, the data file's
    // when there is no other.
    const std::string asked = c.data_name.empty() ? "IN.DAT" : c.data_name;
    std::string table;
    EXPECT_EQ(sqlite_table_there(files_, settings_, "OUT.DB", asked, table), -1)
        << "no database yet";
    EXPECT_EQ(table, c.table);
    ASSERT_NO_FATAL_FAILURE(open_input());
    ASSERT_EQ(convert(write_sqlite_file, "OUT.DB", c.data_name), ConvertResult::ok);
    EXPECT_EQ(data_.handle, kNoHandle) << "the export closes the data file";
    EXPECT_EQ(tables_of(dir_.file("OUT.DB")), std::vector<std::string>{c.table});
    EXPECT_EQ(sqlite_table_there(files_, settings_, "OUT.DB", asked, table), 1);
    settings_.sqlite.table = "OTHER";
    EXPECT_EQ(sqlite_table_there(files_, settings_, "OUT.DB", asked, table), 0);
    EXPECT_EQ(table, "OTHER");
  }
}

TEST_F(SqliteContextTest, AFailureLeavesTheDatabasesWordsInTheContext) {
  test::write_text(dir_.file("NOTES.DB"), "plain text, no database");
  ASSERT_NO_FATAL_FAILURE(open_input());
  EXPECT_EQ(convert(write_sqlite_file, "NOTES.DB", "IN.DAT"), ConvertResult::write_error);
  EXPECT_EQ(failure_.reason, "not a database");
  EXPECT_EQ(failure_.text, "");
  EXPECT_EQ(test::read_text(dir_.file("NOTES.DB")), "plain text, no database");

  ASSERT_NO_FATAL_FAILURE(make_database(dir_.file("TWO.DB"),
                                        {"CREATE TABLE a (x INTEGER)", "CREATE TABLE b (y TEXT)"}));
  ASSERT_NO_FATAL_FAILURE(make_database(dir_.file("NONE.DB"), {"PRAGMA user_version = 1"}));
  struct Case {
    const char* name;
    std::string input;
    std::string query;  // of the settings
    ConvertResult result;
    std::string reason;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"two tables, none named", "TWO.DB", "", ConvertResult::bad_format, "",
       "Name the table: TOLX_SQLITE_TABLE"},
      {"no table", "NONE.DB", "", ConvertResult::bad_format, "no table", ""},
      {"a query that writes", "TWO.DB", "DELETE FROM a", ConvertResult::bad_format, "",
       "TOLX_SQLITE_QUERY must be one SELECT"},
      {"no database", "NOTES.DB", "", ConvertResult::bad_format, "file is not a database", ""},
      {"the query of the settings", "TWO.DB", "SELECT 1 AS ONE", ConvertResult::ok, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.sqlite.query = c.query;
    EXPECT_EQ(import(read_sqlite_file, c.input), c.result);
    EXPECT_EQ(failure_.reason, c.reason);
    EXPECT_EQ(failure_.text, c.text);
  }
}

// The key files an import builds: none without a set of the run's outputs
// (a data file for another converter), beside the data file under their own
// names for the keyed form.
TEST_F(SqliteContextTest, KeyFilesAreBuiltOnlyWhereTheContextSays) {
  ASSERT_NO_FATAL_FAILURE(
      make_database(dir_.file("KEYED.DB"),
                    {"CREATE TABLE t (id INTEGER, name TEXT)",
                     "INSERT INTO t VALUES (2, 'b'), (1, 'a')", "CREATE INDEX t_id ON t (id)"}));
  const std::string key_file = dir_.file("OUT" + key_file_extension(1));
  EXPECT_EQ(import(read_sqlite_file, "KEYED.DB"), ConvertResult::ok);
  EXPECT_FALSE(test::exists(key_file)) << "no set: no key file";
  EXPECT_EQ(import(read_sqlite_with_own_keys, "KEYED.DB"), ConvertResult::ok);
  EXPECT_TRUE(test::exists(key_file));
}

}  // namespace
}  // namespace tolx
