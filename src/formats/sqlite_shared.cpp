/*
 * Stateless helpers for SQLite conversions, usable in any order: they quote identifiers, resolve
 * host paths, check a file's first bytes and fill in failure texts.
 */
#include "formats/sqlite_shared.h"

#include <cstring>
#include <utility>

#include "formats/converters.h"
#include "platform/file_system.h"

namespace tolx {

std::string quoted_identifier(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '"';
  for (char c : name) {
    out += c;
    // Doubles the quote just copied: a"b comes out as "a""b".
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

bool sqlite_host_path(FileSystem& files, std::string_view path, std::string& host_path) {
  return files.resolve(path, host_path) == fs_ok && !host_path.empty();
}

bool looks_like_database(const unsigned char* head, std::size_t n) {
  static const char kMagic[] = "SQLite format 3";  // and its NUL: 16 bytes
  if (n == 0) return true;
  // The length test comes first, so with 1 to 15 bytes memcmp never reads past head.
  return n >= sizeof kMagic && std::memcmp(head, kMagic, sizeof kMagic) == 0;
}

void set_sqlite_failure(ConvertFailure& failure, std::string reason, std::string text) {
  failure.reason = std::move(reason);
  failure.text = std::move(text);
}

}  // namespace tolx
