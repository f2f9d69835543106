// What the SQLite export and import share: identifiers quoted for SQL, the
// host path of a file name, the test for a database file, and the words of
// a failure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "datafile/conversion_result.h"
#include "platform/file_system.h"
#include "platform/sqlite_database.h"
#include "runtime/progress.h"

namespace tolx {

// An identifier as SQL names it: in double quotes, a double quote inside
// written twice. Names from a data file or a database are only ever put into
// SQL this way; values go in as bound parameters.
std::string quoted_identifier(std::string_view name);

// The host path that a DOS file name stands for in files (see
// FileSystem::resolve), for the library, which opens files itself. false
// when it cannot be resolved.
bool sqlite_host_path(FileSystem& files, std::string_view path, std::string& host_path);

// True when the first bytes of a file (n of them) are those of an SQLite
// database, or when the file is empty (SQLite makes an empty file a
// database).
bool looks_like_database(const unsigned char* head, std::size_t n);

// Passes everything on and counts the cuts.
class CountingProgress final : public Progress {
 public:
  explicit CountingProgress(Progress& target) : target_(target) {}
  void status(std::string_view text) override { target_.status(text); }
  void record(std::uint32_t number) override { target_.record(number); }
  void clear() override { target_.clear(); }
  void total(std::uint32_t records) override { target_.total(records); }
  void cut(CutKind kind, std::string_view where) override {
    ++cuts_;
    target_.cut(kind, where);
  }
  void cut_many(CutKind kind, std::string_view where, std::uint64_t count) override {
    cuts_ += count;
    target_.cut_many(kind, where, count);
  }
  std::uint64_t cuts() const { return cuts_; }

 private:
  Progress& target_;
  std::uint64_t cuts_ = 0;
};

// The words of a failure into failure: the reason in words for the user
// (the database's own message, or "not a database"; empty when the file
// system tells why), and the text that replaces the format's own message
// (empty: the format's own).
void set_sqlite_failure(ConvertFailure& failure, std::string reason, std::string text = {});

}  // namespace tolx
