// Key files: building them from a data file's records, opening them, and
// reading and checking their trees.
//
// A key file is a tree of 512-byte pages; page n lies at offset n * 512.
// Page 0 is the header page (see key_reader.h for its bytes), the leaves are
// the last pages of the file and the levels above them lie before the first
// leaf, the root first (the root is always page 1). An entry is the record
// number (4 bytes, little-endian) followed by the key value; entry size = key
// length + 4 and entries per page = floor(499 / entry size).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "datafile/data_file.h"
#include "platform/workers.h"
#include "runtime/progress.h"

namespace tolx {

inline constexpr std::uint32_t kKeyPageSize = 512;
inline constexpr std::uint32_t kKeyPageHeadSize = 13;     // count, next, previous, parent
inline constexpr std::uint32_t kKeyPageRoom = 499;        // bytes of entries a page holds
inline constexpr std::uint32_t kKeyTextPartLimit = 250;   // stored bytes of one text part
inline constexpr std::uint32_t kKeyBuildMinFree = 40000;  // free pool bytes before each key

// Item i of a leaf or index page: entries and references are entry_size
// bytes each, right behind the page head.
inline std::uint8_t* key_page_item(std::uint8_t* page, std::uint32_t i, std::uint32_t entry_size) {
  return page + kKeyPageHeadSize + std::size_t{i} * entry_size;
}
inline const std::uint8_t* key_page_item(const std::uint8_t* page, std::uint32_t i,
                                         std::uint32_t entry_size) {
  return page + kKeyPageHeadSize + std::size_t{i} * entry_size;
}
// Reads / writes page number `page` of a key file (kKeyPageSize bytes at
// page * kKeyPageSize): one seek, then one read or write. false on a failure
// or a short read or write.
bool read_key_page(FileSystem& files, FileHandle handle, std::uint32_t page, std::uint8_t* bytes);
bool write_key_page(FileSystem& files, FileHandle handle, std::uint32_t page,
                    const std::uint8_t* bytes);

// False for an INDEX (kind 1), which has no key file; every other key has one.
inline bool key_has_file(const KeyDesc& key) { return (key.flags & key_flag::kind_mask) != 1; }

// What a build of key files found besides its result.
struct KeyBuildFindings {
  bool duplicates = false;  // a line was written to the duplicates report (".BLD")
};

// Builds every KEY of the open file (INDEX skipped). 0 or -1; on failure the
// data file's handle is closed and its status is 5 (1 when a record buffer
// cannot be allocated). With threads 1 the keys are built one after another
// in key-number order; with more, up to that many tasks build them side by
// side (as many as the pool gives kKeyBuildMinFree bytes each; a large key
// is dealt into buckets that are built side by side too), with the same key
// files and duplicates report as a build one after another. A failure of
// one stops the others; the status and result are the same. progress is
// only used on the calling thread. findings, when given, receives what the
// build found.
int build_key_files(DataFile& file, Progress& progress, unsigned threads,
                    KeyBuildFindings* findings = nullptr);
// When a build side by side deals a key into buckets of its order rather
// than building it whole (key_build_buckets.cpp): below these, the rounds
// cost more than they save. Tests lower them to exercise the buckets on
// small files.
struct KeyBuildLimits {
  std::uint32_t min_bucket_records = 262144;  // fewer records: every key whole
  std::uint32_t min_part_records = 65536;     // least records one task deals
};
int build_key_files(DataFile& file, Progress& progress, unsigned threads,
                    const KeyBuildLimits& limits, KeyBuildFindings* findings = nullptr);
// Builds key number (1-based) of the open file. 0 or -1.
int build_key_file(int key_number, DataFile& file, KeyBuildFindings* findings = nullptr);
// After a failed build whose cause the host did not name: what in the file
// or the memory kept the keys from being built ("" when nothing is seen).
std::string key_build_problem(const DataFile& file);

// Opens the key file of every non-INDEX key into file.key_files. Returns a
// FileStatus: 3 cannot open, 5 header or current block unreadable, 1 memory.
int open_key_files(DataFile& file);
void close_key_files(DataFile& file);

// ---- Key values ----------------------------------------------------------

// Bytes a key part contributes to the key value: its stored length, a text
// (or group, or any non-numeric) part at most 250.
std::uint32_t key_part_width(const KeyPart& part);
// Writes the key form of one component: value points at the part's bytes in
// the record data, width is key_part_width(part). Numbers are turned so that
// comparing the results as unsigned bytes gives the numeric order; text is
// copied, upper-cased ("a".."z" only) when nocase is set.
void encode_key_component(int type, const std::uint8_t* value, std::uint32_t width, bool nocase,
                          std::uint8_t* out);
// True when the component counts as blank for an OPT key: a number (LONG,
// SHORT, BYTE, REAL, DECIMAL) whose value is zero, any other part whose bytes
// are all blanks or NULs.
bool key_component_is_blank(int type, const std::uint8_t* value, std::uint32_t width);
// floor(499 / entry_size); 0 for an entry size of 0.
std::uint32_t key_entries_per_page(std::uint32_t entry_size);

// The parts of one key, gathered from the data file's lists.
struct KeyLayout {
  KeyDesc key;
  std::vector<KeyPart> parts;
  std::uint32_t key_length = 0;  // sum of key_part_width over the parts
  std::uint32_t entry_size = 0;  // key_length + 4
  std::uint32_t per_page = 0;    // key_entries_per_page(entry_size)
};
// Fills layout for key number (1-based). false when the key or one of its
// parts is missing, or a part does not lie inside the record data.
bool key_layout(const DataFile& file, int key_number, KeyLayout& layout);
// Forms the entry of a record (prefix first, unscrambled) into entry
// (entry_size bytes). Returns false when the key is OPT and blank, so the
// record has no entry.
bool make_key_entry(const KeyLayout& layout, std::uint32_t record_number,
                    const std::uint8_t* record, std::uint8_t* entry);

// ---- Tree shape ----------------------------------------------------------

// The shape of a tree of `entries` entries: level 0 holds the leaves, the
// last level the single root page. Pages are numbered as they lie in the
// file (the header page is 0).
struct KeyTreeShape {
  std::vector<std::uint32_t> pages;  // pages per level
  std::vector<std::uint32_t> first;  // first page of each level
  std::uint32_t page_count = 1;      // pages after the header page
  std::uint32_t levels() const { return static_cast<std::uint32_t>(pages.size()); }
};
// false when no tree can hold the entries: 0 entries per page, or 1 while
// there are two or more entries, or more pages than 32 bits can number.
// An empty key has one (empty) leaf page.
bool key_tree_shape(std::uint64_t entries, std::uint32_t per_page, KeyTreeShape& shape);

}  // namespace tolx
