// Reading and checking key files.
//
// Header page (page 0; integers little-endian, every other byte 0):
//   OFFSET SIZE FIELD
//    0      2   1
//    2      2   0
//    4      4   entries in the file
//    8      4   pages after the header page
//   12      4   page holding the last entry (1 when the file is empty)
//   16      4   record number of the last entry
//   20      4   record number of the first entry
//   24      4   0
//   28      1   the key's flags byte
//   29      1   entries per page
//   30      1   the first byte of the key descriptor (its part count)
//   31      2   entry size
//   33      2   tree levels, the leaves included
//
// Leaf page (the last pages of the file):
//    0      1   entries in the page
//    1      4   next leaf page, 0 for the last leaf
//    5      4   previous leaf page, 0 for the first leaf
//    9      4   parent page in the level above, 0 when the leaf is the root
//   13      n x entry size   the entries (record number, key value) in key order
//
// Index page (every level above the leaves; the root is page 1, then each
// level down to the leaves, every level's pages in key order):
//    0      1   references in the page (at most entries per page)
//    1      4   next page of the same level, 0 for the last
//    5      4   previous page of the same level, 0 for the first
//    9      4   parent page in the level above, 0 for the root
//   13      n x entry size   references in key order, each:
//                 0   4           child page (a page of the level below)
//                 4   key length  the last key value held under that child
// A reference is as long as an entry, so an index page fits its references
// exactly as a leaf fits its entries. The children of one index page are
// consecutive pages of the level below. To find the first entry with a key
// value at or above a given one, descend from the root into the first
// reference whose key value is at or above it.
//
// An empty key file is the header page and one page of zero bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/keys.h"
#include "platform/file_system.h"

namespace tolx {

struct KeyFileHeader {
  std::uint16_t one = 1;
  std::uint16_t zero = 0;
  std::uint32_t entries = 0;
  std::uint32_t page_count = 1;
  std::uint32_t last_page = 1;
  std::uint32_t last_record = 0;
  std::uint32_t first_record = 0;
  std::uint32_t reserved = 0;
  std::uint8_t key_flags = 0;
  std::uint8_t per_page = 0;
  std::uint8_t part_count = 0;
  std::uint16_t entry_size = 0;
  std::uint16_t levels = 1;
};

// Bytes of the header page that carry the header; the rest of the page is 0.
inline constexpr std::size_t kKeyFileHeaderSize = 35;

// The header page's bytes (kKeyPageSize of them; encode zero-fills the rest).
void decode_key_file_header(const std::uint8_t* page, KeyFileHeader& header);
void encode_key_file_header(const KeyFileHeader& header, std::uint8_t* page);

// Page head, leaf or index page.
struct KeyPageHead {
  std::uint32_t count = 0;
  std::uint32_t next = 0;
  std::uint32_t previous = 0;
  std::uint32_t parent = 0;
};
void decode_key_page_head(const std::uint8_t* page, KeyPageHead& head);
void encode_key_page_head(const KeyPageHead& head, std::uint8_t* page);

// A position in the leaves.
struct KeyCursor {
  std::uint32_t page = 0;  // 0: no position
  std::uint32_t slot = 0;
  std::array<std::uint8_t, kKeyPageSize> bytes{};  // the leaf page
  const std::uint8_t* entry(std::uint32_t entry_size) const {
    return key_page_item(bytes.data(), slot, entry_size);
  }
  std::uint32_t record(std::uint32_t entry_size) const;
};

class KeyFileReader {
 public:
  // A reader of key files reached through files, which must outlive it.
  explicit KeyFileReader(FileSystem& files) : files_(files) {}
  ~KeyFileReader();
  KeyFileReader(const KeyFileReader&) = delete;
  KeyFileReader& operator=(const KeyFileReader&) = delete;

  // Opens the file read-only and reads its header page. Returns a FileStatus:
  // 0, 3 when the file cannot be opened, 5 when the header page cannot be
  // read or does not describe a key file (its fixed words, entry size,
  // entries per page, or a page count that the file's size contradicts).
  int open(std::string_view path);
  void close();
  bool is_open() const { return handle_ != kNoHandle; }
  const KeyFileHeader& header() const { return header_; }
  std::uint32_t key_length() const { return header_.entry_size - 4u; }

  // Reads page n (0 .. page count). false on a read failure or a page out of range.
  bool read_page(std::uint32_t page, std::uint8_t* bytes);

  // Walks and checks the whole tree: the shape the entry count gives, every
  // page's count and links, the parents, the entries in strictly ascending
  // order, every reference's child and key value, the header's first and
  // last entries. 0, or -1 with the first problem described in problem.
  int verify(std::string& problem);

  // Positions at the first entry whose key value is at or above key_value
  // (key_length() bytes). 0 found an equal key value, 1 positioned at a
  // greater one, 2 no such entry (past the end), -1 unreadable or damaged.
  int seek(const std::uint8_t* key_value, KeyCursor& cursor);
  // The first entry: 0, 2 when the file is empty, -1 on failure.
  int first(KeyCursor& cursor);
  // Moves to the next entry: 0, 2 past the last one, -1 on failure.
  int next(KeyCursor& cursor);

 private:
  FileSystem& files() const { return files_; }

  FileSystem& files_;
  FileHandle handle_ = kNoHandle;
  KeyFileHeader header_;
  KeyTreeShape shape_;
};

}  // namespace tolx
