// What the SQLite export and import share: the handles of a database and a
// statement that close themselves, identifiers quoted for SQL, the host path
// of a file name, and the words of the last failure.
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
  // Never takes the name as a URI.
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

// An identifier as SQL names it: in double quotes, a double quote inside
// written twice. Names from a data file or a database are only ever put into
// SQL this way; values go in as bound parameters.
std::string quoted_identifier(std::string_view name);

// The host path that a DOS file name stands for (see FileSystem::resolve),
// for the library, which opens files itself. false when it cannot be
// resolved.
bool sqlite_host_path(std::string_view path, std::string& host_path);

// True when the first bytes of a file (n of them) are those of an SQLite
// database, or when the file is empty (SQLite makes an empty file a
// database).
bool looks_like_database(const unsigned char* head, std::size_t n);

// Has every statement of db stop (SQLITE_INTERRUPT) once the user asks for
// a break (Ctrl-C).
void stop_on_break(sqlite3* db);

// The words of the last failure, for sqlite_failure_reason(), and the text
// that replaces the format's own message (empty: the format's own).
void set_sqlite_failure(std::string reason, std::string text = {});

}  // namespace tolx
