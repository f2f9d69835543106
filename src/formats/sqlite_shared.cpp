#include "formats/sqlite_shared.h"

#include <cstring>

#include "formats/converters.h"
#include "platform/file_system.h"

namespace tolx {

namespace {
std::string g_reason;
std::string g_text;
}  // namespace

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

void set_sqlite_failure(std::string reason, std::string text) {
  g_reason = std::move(reason);
  g_text = std::move(text);
}

std::string_view sqlite_failure_reason() { return g_reason; }
std::string_view sqlite_failure_text() { return g_text; }

}  // namespace tolx
