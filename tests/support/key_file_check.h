// Key files read back in tests: the whole tree checked by the key-file reader
// (a file that does not open or fails the check fails the test), then every
// entry in key order. Header-only, for the test programs that link the
// data-file engine.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "datafile/data_file.h"
#include "datafile/key_reader.h"
#include "runtime/bytes.h"

namespace tolx::test {

// One entry: the record number and the key value. Ordered as the tree orders
// entries: key value bytes, then record number.
struct KeyEntry {
  std::uint32_t record;
  std::vector<std::uint8_t> key;
  bool operator<(const KeyEntry& o) const { return key != o.key ? key < o.key : record < o.record; }
  bool operator==(const KeyEntry& o) const { return record == o.record && key == o.key; }
};

// The entries of the key file at path in key order; header, when given,
// receives the file's header page.
inline std::vector<KeyEntry> read_checked_key_file(const std::string& path,
                                                   KeyFileHeader* header = nullptr) {
  KeyFileReader reader(host_file_system());
  EXPECT_EQ(reader.open(path), status_ok) << path;
  std::string problem;
  EXPECT_EQ(reader.verify(problem), 0) << path << ": " << problem;
  if (header != nullptr) *header = reader.header();
  std::vector<KeyEntry> entries;
  KeyCursor cursor;
  const std::uint32_t size = reader.header().entry_size;
  for (int r = reader.first(cursor); r == 0; r = reader.next(cursor)) {
    const std::uint8_t* e = cursor.entry(size);
    entries.push_back({load_le32(e), std::vector<std::uint8_t>(e + 4, e + size)});
  }
  return entries;
}

// The record numbers of those entries, in key order.
inline std::vector<std::uint32_t> checked_key_records(const std::string& path,
                                                      KeyFileHeader* header = nullptr) {
  std::vector<std::uint32_t> records;
  for (const KeyEntry& e : read_checked_key_file(path, header)) records.push_back(e.record);
  return records;
}

}  // namespace tolx::test
