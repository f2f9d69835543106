#include "formats/sqlite_shared.h"

#include <cstring>

#include "formats/converters.h"
#include "platform/break.h"
#include "platform/file_system.h"

namespace tolx {

namespace {
std::string g_reason;
std::string g_text;
}  // namespace

int SqliteDatabase::open(const std::string& host_path, int flags) {
  close();
  const int rc = sqlite3_open_v2(host_path.c_str(), &db_, flags & ~SQLITE_OPEN_URI, nullptr);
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
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement_,
                                    &end);
  if (tail != nullptr)
    *tail = end != nullptr ? sql.substr(static_cast<std::size_t>(end - sql.data()))
                           : std::string_view();
  return rc;
}

void SqliteStatement::finalize() {
  if (statement_ != nullptr) sqlite3_finalize(statement_);
  statement_ = nullptr;
}

std::string quoted_identifier(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '"';
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

bool sqlite_host_path(std::string_view path, std::string& host_path) {
  return fs().resolve(path, host_path) == fs_ok && !host_path.empty();
}

bool looks_like_database(const unsigned char* head, std::size_t n) {
  static const char kMagic[] = "SQLite format 3";  // and its NUL: 16 bytes
  if (n == 0) return true;
  return n >= sizeof kMagic && std::memcmp(head, kMagic, sizeof kMagic) == 0;
}

void stop_on_break(sqlite3* db) {
  sqlite3_progress_handler(
      db, 4096, [](void*) { return break_requested() ? 1 : 0; }, nullptr);
}

void set_sqlite_failure(std::string reason, std::string text) {
  g_reason = std::move(reason);
  g_text = std::move(text);
}

std::string_view sqlite_failure_reason() { return g_reason; }
std::string_view sqlite_failure_text() { return g_text; }

}  // namespace tolx
