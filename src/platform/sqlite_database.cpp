/*
 * Keeps one SQLite handle per object and frees it exactly once: opening or preparing again first
 * releases the handle held before, and a released pointer goes back to null.
 */
#include "platform/sqlite_database.h"

#include "platform/break.h"

namespace tolx {

int SqliteDatabase::open(const std::string& host_path, int flags) {
  close();
  // One thread uses a connection: no locks of the library's own around it.
  const int rc = sqlite3_open_v2(host_path.c_str(), &db_,
                                 (flags & ~SQLITE_OPEN_URI) | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite usually leaves a handle even after a failed open, so db_ keeps it: message() can then
  // tell the reason, and close() frees it.
  if (rc != SQLITE_OK) return rc;
  sqlite3_extended_result_codes(db_, 0);
  return SQLITE_OK;
}

void SqliteDatabase::close() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

std::string SqliteDatabase::message() const {
  return db_ != nullptr ? std::string(sqlite3_errmsg(db_)) : std::string();
}

int SqliteDatabase::execute(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
}

int SqliteStatement::prepare(sqlite3* db, std::string_view sql, std::string_view* tail) {
  finalize();
  const char* end = nullptr;
  const int rc =
      sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement_, &end);
  // end points into sql's own buffer, so tail shares the caller's memory: for "A;B" the offset is
  // 2 and tail is "B".
  if (tail != nullptr)
    *tail = end != nullptr ? sql.substr(static_cast<std::size_t>(end - sql.data()))
                           : std::string_view();
  return rc;
}

void SqliteStatement::finalize() {
  if (statement_ != nullptr) sqlite3_finalize(statement_);
  statement_ = nullptr;
}

void stop_on_break(sqlite3* db) {
  sqlite3_progress_handler(
      db, 4096, [](void*) { return break_requested() ? 1 : 0; }, nullptr);
}

}  // namespace tolx
