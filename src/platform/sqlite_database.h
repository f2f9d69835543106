// The SQLite library, which opens and locks database files itself: a
// connection and a prepared statement that close themselves, and the break
// (Ctrl-C) that stops a running statement.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

namespace tolx {
// An open database connection, closed when it goes away.
class SqliteDatabase {
 public:
  SqliteDatabase() = default;
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;
  ~SqliteDatabase() { close(); }
  // Opens host_path with the SQLITE_OPEN_* flags; the SQLite result code.
  // Never takes the name as a URI. The connection is for one thread at a
  // time.
  int open(const std::string& host_path, int flags);
  void close();
  sqlite3* get() const { return db_; }
  // The connection's last error message ("" without a connection).
  std::string message() const;
  // Runs one statement without values or results; the SQLite result code.
  int execute(const char* sql);

 private:
  sqlite3* db_ = nullptr;
};

// A prepared statement, finalized when it goes away.
class SqliteStatement {
 public:
  SqliteStatement() = default;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement() { finalize(); }
  // Prepares the whole of sql as one statement; tail (when given) is set to
  // what follows the first statement. The SQLite result code.
  int prepare(sqlite3* db, std::string_view sql, std::string_view* tail = nullptr);
  void finalize();
  sqlite3_stmt* get() const { return statement_; }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// Has every statement of db stop (SQLITE_INTERRUPT) once the user asks for
// a break (Ctrl-C).
void stop_on_break(sqlite3* db);

}  // namespace tolx
