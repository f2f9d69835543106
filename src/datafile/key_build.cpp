// Building key files from the records of an open data file.
//
// One build: the records are read in record order, every live record that
// qualifies gives an entry (record number, key value), the entries are sorted
// (key_sort.h, with runs in a ".KTP" file when the pool is small) and the
// sorted stream is written straight into the tree: the shape follows from the
// entry count, so every page's number, links and parent are known before it
// is filled, and each level above the leaves keeps only its current page in
// memory. Page layouts are given in key_reader.h.
//
// Memory, all from the pool: the record buffer, then one block of
// (largest free block - 12) / (entry size + 8) entries. The block's front
// holds the tree writer's pages (the current leaf and the current page of
// each level above, levels counted for the file's whole record count); the
// rest is the sorter's area.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "datafile/key_reader.h"
#include "datafile/key_sort.h"
#include "datafile/keys.h"
#include "platform/ascii.h"
#include "runtime/bytes.h"
#include "runtime/convert.h"
#include "runtime/file_io.h"
#include "runtime/pool.h"

namespace tolx {

// ---- Key values ------------------------------------------------------------

namespace {

bool is_numeric(int type) {
  return type == type_long || type == type_short || type == type_byte || type == type_real ||
         type == type_decimal;
}

// Key text is not terminated and may hold NUL bytes: every byte is
// upper-cased on its own ("a".."z" only), NUL bytes included as they are.
void upper_case(std::uint8_t* bytes, std::uint32_t width) {
  for (std::uint32_t i = 0; i < width; ++i)
    bytes[i] = static_cast<std::uint8_t>(ascii_upper(static_cast<char>(bytes[i])));
}

}  // namespace

std::uint32_t key_part_width(const KeyPart& part) {
  const int type = part.type & 0x0F;
  return is_numeric(type) ? part.length : std::min<std::uint32_t>(part.length, kKeyTextPartLimit);
}

void encode_key_component(int type, const std::uint8_t* value, std::uint32_t width, bool nocase,
                          std::uint8_t* out) {
  if (width == 0) return;
  switch (type & 0x0F) {
    case type_long:
    case type_short:
      // Stored little-endian and signed: most significant byte first, and
      // the sign bit inverted so that negative values come first.
      for (std::uint32_t i = 0; i < width; ++i) out[i] = value[width - 1 - i];
      out[0] ^= 0x80;
      break;
    case type_real:
      // IEEE double, little-endian: most significant (sign) byte first; a
      // negative value inverted whole (a larger magnitude then sorts lower),
      // a positive one with the sign bit set so that it sorts above them.
      for (std::uint32_t i = 0; i < width; ++i) out[i] = value[width - 1 - i];
      if (out[0] & 0x80) {
        for (std::uint32_t i = 0; i < width; ++i) out[i] = static_cast<std::uint8_t>(~out[i]);
      } else {
        out[0] |= 0x80;
      }
      break;
    case type_decimal:
      // Packed digits are already most significant first; the sign is bit 7
      // of the first byte.
      if (value[0] & 0x80) {
        for (std::uint32_t i = 0; i < width; ++i) out[i] = static_cast<std::uint8_t>(~value[i]);
      } else {
        std::memcpy(out, value, width);
        out[0] |= 0x80;
      }
      break;
    case type_byte:
      std::memcpy(out, value, width);
      break;
    default:
      std::memcpy(out, value, width);
      if (nocase) upper_case(out, width);
      break;
  }
}

bool key_component_is_blank(int type, const std::uint8_t* value, std::uint32_t width) {
  if (width == 0) return true;
  const auto zero = [](const std::uint8_t* p, std::uint32_t n) {
    return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
  };
  switch (type & 0x0F) {
    case type_long:
    case type_short:
    case type_byte:
      return zero(value, width);
    case type_real:  // +0.0 and -0.0
      return zero(value, width - 1) && (value[width - 1] & 0x7F) == 0;
    case type_decimal:  // every digit 0, whatever the sign
      return (value[0] & 0x0F) == 0 && zero(value + 1, width - 1);
    default:
      return std::all_of(value, value + width, [](std::uint8_t b) { return b == ' ' || b == 0; });
  }
}

std::uint32_t key_entries_per_page(std::uint32_t entry_size) {
  return entry_size == 0 ? 0 : kKeyPageRoom / entry_size;
}

bool key_layout(const DataFile& file, int key_number, KeyLayout& layout) {
  layout = KeyLayout{};
  if (key_number < 1 || !get_key(file, static_cast<std::uint32_t>(key_number), layout.key))
    return false;
  // The parts of all keys are numbered consecutively across the file.
  std::uint32_t first_part = 1;
  for (int n = 1; n < key_number; ++n) {
    KeyDesc earlier;
    if (!get_key(file, static_cast<std::uint32_t>(n), earlier)) return false;
    first_part += earlier.part_count;
  }
  const std::uint32_t record_length = file.header.record_length;
  if (record_length < kRecordPrefixSize) return false;
  const std::uint32_t data_length = record_length - static_cast<std::uint32_t>(kRecordPrefixSize);
  for (std::uint32_t i = 0; i < layout.key.part_count; ++i) {
    KeyPart part;
    if (!get_key_part(file, first_part + i, part)) return false;
    const std::uint32_t width = key_part_width(part);
    if (std::uint32_t{part.offset} + width > data_length) return false;
    layout.parts.push_back(part);
    layout.key_length += width;
  }
  layout.entry_size = layout.key_length + 4;
  layout.per_page = key_entries_per_page(layout.entry_size);
  return true;
}

bool make_key_entry(const KeyLayout& layout, std::uint32_t record_number,
                    const std::uint8_t* record, std::uint8_t* entry) {
  store_le32(entry, record_number);
  const bool nocase = (layout.key.flags & key_flag::nocase) != 0;
  const bool optional = (layout.key.flags & key_flag::include_blank) == 0;
  bool blank = true;
  std::uint8_t* out = entry + 4;
  for (const KeyPart& part : layout.parts) {
    const std::uint32_t width = key_part_width(part);
    const std::uint8_t* value = record + kRecordPrefixSize + part.offset;
    if (blank && !key_component_is_blank(part.type, value, width)) blank = false;
    encode_key_component(part.type, value, width, nocase, out);
    out += width;
  }
  return !(optional && blank);
}

bool key_tree_shape(std::uint64_t entries, std::uint32_t per_page, KeyTreeShape& shape) {
  shape = KeyTreeShape{};
  if (per_page == 0) return false;
  if (entries == 0) {
    shape.pages = {1};
    shape.first = {1};
    shape.page_count = 1;
    return true;
  }
  // With one entry per page the levels above could never narrow to one page.
  if (per_page == 1 && entries > 1) return false;
  std::uint64_t below = entries;
  std::uint64_t total = 0;
  do {
    const std::uint64_t pages = (below + per_page - 1) / per_page;
    shape.pages.push_back(static_cast<std::uint32_t>(pages));
    total += pages;
    if (total > 0xFFFFFFFEu) return false;
    below = pages;
  } while (below > 1);
  shape.page_count = static_cast<std::uint32_t>(total);
  // The root is page 1, each level down follows, the leaves are last.
  shape.first.assign(shape.pages.size(), 0);
  std::uint32_t next = 1;
  for (std::size_t level = shape.pages.size(); level-- > 0;) {
    shape.first[level] = next;
    next += shape.pages[level];
  }
  return true;
}

// ---- The build -------------------------------------------------------------

namespace {

// The duplicates report (".BLD" beside the data file), kept open from its
// first line to the end of the build_key_files run.
struct DuplicateReport {
  FileHandle handle = kNoHandle;
  bool in_run = false;       // build_key_files is running
  bool found = false;        // a line was written
  bool has_heading = false;  // some key's heading is in the report
};
DuplicateReport g_report;

// Creates the report at its first line.
bool report_open(const DataFile& file) {
  if (g_report.handle != kNoHandle) return true;
  g_report.has_heading = false;
  if (fs().create(replace_extension(file.name, ".BLD"), g_report.handle) == fs_ok) return true;
  g_report.handle = kNoHandle;
  return false;
}

bool report_write(const DataFile& file, std::string_view text) {
  if (!report_open(file) || !write_exact(g_report.handle, text.data(), text.size())) return false;
  g_report.found = true;
  return true;
}

// Closes the report if it is open; false when closing failed.
bool report_close() {
  if (g_report.handle == kNoHandle) return true;
  const int rc = fs().close(g_report.handle);
  g_report.handle = kNoHandle;
  return rc == fs_ok;
}

// Compares each entry's key value with the one before and reports groups of
// equal values, for a key that does not allow duplicates.
class DuplicateCheck {
 public:
  DuplicateCheck(const DataFile& file, std::string key_file_name, std::uint32_t key_length)
      : file_(file), key_file_name_(std::move(key_file_name)), key_length_(key_length) {}

  bool check(const std::uint8_t* entry) {
    const std::uint32_t record = load_le32(entry);
    const bool equal =
        have_previous_ && std::memcmp(previous_key_.data(), entry + 4, key_length_) == 0;
    bool good = true;
    if (equal) {
      if (!heading_written_) {
        good = report_open(file_);
        std::string heading = g_report.has_heading ? "\r\n" : "";
        heading += "The Following record numbers are duplicates for:\r\n";
        heading += key_file_name_;
        heading += "\r\n";
        good = good && report_write(file_, heading);
        g_report.has_heading = true;
        heading_written_ = true;
      }
      if (good && !in_group_) {
        good =
            report_write(file_, "\r\nRECORD NUMBER: " + std::to_string(previous_record_) + "\r\n");
        in_group_ = true;
      }
      if (good) good = report_write(file_, "RECORD NUMBER: " + std::to_string(record) + "\r\n");
    } else {
      in_group_ = false;
      std::memcpy(previous_key_.data(), entry + 4, key_length_);
    }
    have_previous_ = true;
    previous_record_ = record;
    return good;
  }

 private:
  const DataFile& file_;
  std::string key_file_name_;
  std::uint32_t key_length_;
  std::array<std::uint8_t, kKeyPageSize> previous_key_{};
  std::uint32_t previous_record_ = 0;
  bool have_previous_ = false;
  bool in_group_ = false;
  bool heading_written_ = false;
};

// Receives the sorted entries and writes the leaves and, as their pages
// complete, the pages of the levels above.
//
// Leaf page:                          Index page (levels above the leaves):
//   0  1  entries n                     0  1  references n
//   1  4  next leaf, 0 for the last     1  4  next page of the level, 0 for the last
//   5  4  previous leaf, 0 the first    5  4  previous page of the level, 0 the first
//   9  4  parent, 0 when it is the root 9  4  parent, 0 for the root
//  13     n entries:                   13     n references:
//           record number (4)                   child page (4)
//           key value (key length)              the child's last key value (key length)
// Page j of a level has parent j / entries-per-page in the level above; the
// children of one index page are consecutive pages of the level below.
class TreeWriter final : public KeyEntrySink {
 public:
  TreeWriter(FileHandle handle, const KeyTreeShape& shape, std::uint32_t per_page,
             std::uint32_t entry_size, std::uint64_t entries, std::uint8_t* pages,
             DuplicateCheck* duplicates)
      : handle_(handle),
        shape_(shape),
        per_page_(per_page),
        size_(entry_size),
        key_length_(entry_size - 4),
        entries_(entries),
        pages_(pages),
        duplicates_(duplicates),
        fill_(shape.levels(), 0),
        index_(shape.levels(), 0),
        placed_(shape.levels(), 0) {
    std::memset(pages_, 0, std::size_t{shape.levels()} * kKeyPageSize);
  }

  int put(const std::uint8_t* entry) override {
    if (seen_ == entries_) return -1;  // more entries than counted
    if (duplicates_ != nullptr && !duplicates_->check(entry)) return -1;
    std::memcpy(key_page_item(page(0), fill_[0], size_), entry, size_);
    ++fill_[0];
    ++seen_;
    if (seen_ == 1) first_record_ = load_le32(entry);
    last_record_ = load_le32(entry);
    if (fill_[0] == per_page_ || seen_ == entries_) return close_page(0, entry + 4);
    return 0;
  }

  bool complete() const {
    if (seen_ != entries_) return false;
    for (std::uint32_t level = 0; level < shape_.levels(); ++level)
      if (index_[level] != shape_.pages[level]) return false;
    return true;
  }
  std::uint32_t first_record() const { return first_record_; }
  std::uint32_t last_record() const { return last_record_; }

 private:
  std::uint8_t* page(std::uint32_t level) { return pages_ + std::size_t{level} * kKeyPageSize; }

  // Writes the current page of a level and hands its last key value up.
  int close_page(std::uint32_t level, const std::uint8_t* last_key) {
    const std::uint32_t j = index_[level];
    if (j >= shape_.pages[level]) return -1;
    const std::uint32_t number = shape_.first[level] + j;
    KeyPageHead head;
    head.count = fill_[level];
    head.next = j + 1 < shape_.pages[level] ? number + 1 : 0;
    head.previous = j > 0 ? number - 1 : 0;
    head.parent = level + 1 < shape_.levels() ? shape_.first[level + 1] + j / per_page_ : 0;
    encode_key_page_head(head, page(level));
    if (!write_key_page(handle_, number, page(level))) return -1;
    std::array<std::uint8_t, kKeyPageSize> key{};
    std::memcpy(key.data(), last_key, key_length_);
    std::memset(page(level), 0, kKeyPageSize);
    fill_[level] = 0;
    ++index_[level];
    if (level + 1 < shape_.levels()) return add_reference(level + 1, number, key.data());
    return 0;
  }

  int add_reference(std::uint32_t level, std::uint32_t child, const std::uint8_t* key) {
    std::uint8_t* item = key_page_item(page(level), fill_[level], size_);
    store_le32(item, child);
    std::memcpy(item + 4, key, key_length_);
    ++fill_[level];
    ++placed_[level];
    if (fill_[level] == per_page_ || placed_[level] == shape_.pages[level - 1])
      return close_page(level, item + 4);
    return 0;
  }

  FileHandle handle_;
  const KeyTreeShape& shape_;
  std::uint32_t per_page_;
  std::uint32_t size_;
  std::uint32_t key_length_;
  std::uint64_t entries_;
  std::uint8_t* pages_;
  DuplicateCheck* duplicates_;
  std::vector<std::uint32_t> fill_;    // items in each level's current page
  std::vector<std::uint32_t> index_;   // pages of each level written
  std::vector<std::uint64_t> placed_;  // references placed at each level
  std::uint64_t seen_ = 0;
  std::uint32_t first_record_ = 0;
  std::uint32_t last_record_ = 0;
};

// Closes the data file's handle after a failed build, first writing a header
// that record appends had deferred.
void close_data_handle(DataFile& file) {
  if (file.handle == kNoHandle) return;
  if (file.header_dirty) write_header(file);
  fs().close(file.handle);
  file.handle = kNoHandle;
  file.header_dirty = false;
}

int build_one(int key_number, DataFile& file) {
  std::uint8_t* record = nullptr;
  const std::uint32_t record_length = file.header.record_length;
  std::uint8_t* area = nullptr;
  std::uint32_t area_bytes = 0;
  FileHandle key_file = kNoHandle;
  KeySorter sorter;

  auto fail = [&](int status) {
    if (key_file != kNoHandle) fs().close(key_file);
    sorter.discard();
    if (area != nullptr) pool_free(area, area_bytes);
    if (record != nullptr) pool_free(record, record_length);
    close_data_handle(file);
    file.status = status;
    return -1;
  };

  if (file.handle == kNoHandle || !file.lists_ready || record_length < kRecordPrefixSize)
    return fail(status_key_unreadable);
  record = pool_alloc(record_length);
  if (record == nullptr) return fail(status_no_memory);
  const std::string key_name =
      replace_extension(file.name, key_file_extension(key_number < 0 ? 0 : key_number));
  if (fs().create(key_name, key_file) != fs_ok) {
    key_file = kNoHandle;
    return fail(status_key_unreadable);
  }
  KeyLayout layout;
  if (!key_layout(file, key_number, layout) || layout.per_page == 0)
    return fail(status_key_unreadable);

  KeyFileHeader header;
  header.key_flags = layout.key.flags;
  header.per_page = static_cast<std::uint8_t>(layout.per_page);
  header.part_count = layout.key.part_count;
  header.entry_size = static_cast<std::uint16_t>(layout.entry_size);

  // The sort buffer, with the tree writer's pages at its front.
  const std::uint32_t largest = pool_largest_free();
  const std::uint64_t slots = largest > 12 ? (largest - 12u) / (layout.entry_size + 8u) : 0;
  area_bytes = static_cast<std::uint32_t>(slots * (layout.entry_size + 8u));
  area = slots > 0 ? pool_alloc(area_bytes) : nullptr;
  if (area == nullptr) return fail(status_key_unreadable);
  KeyTreeShape bound;
  std::uint32_t max_levels = 1;
  if (layout.per_page >= 2 && key_tree_shape(file.header.record_count, layout.per_page, bound))
    max_levels = bound.levels();
  const std::uint32_t tree_bytes = max_levels * kKeyPageSize;
  if (area_bytes <= tree_bytes ||
      !sorter.init(area + tree_bytes, area_bytes - tree_bytes, layout.entry_size,
                   replace_extension(key_name, ".KTP")))
    return fail(status_key_unreadable);

  std::array<std::uint8_t, kKeyPageSize> entry{};
  for (std::uint32_t number = 1; number <= file.header.record_count && number != 0; ++number) {
    if (read_record(file, number, record) != 0) return fail(status_key_unreadable);
    if (record[0] & kDeletedFlag) continue;
    if (!make_key_entry(layout, number, record, entry.data())) continue;
    if (sorter.add(entry.data()) != 0) return fail(status_key_unreadable);
  }

  std::array<std::uint8_t, kKeyPageSize> page{};
  const std::uint64_t count = sorter.count();
  if (count == 0) {
    // The header page and one page of zero bytes.
    if (!write_key_page(key_file, 1, page.data())) return fail(status_key_unreadable);
  } else {
    KeyTreeShape shape;
    if (!key_tree_shape(count, layout.per_page, shape) || shape.levels() > max_levels)
      return fail(status_key_unreadable);
    DuplicateCheck duplicates(file, key_name, layout.key_length);
    const bool unique = (layout.key.flags & key_flag::dup) == 0;
    TreeWriter writer(key_file, shape, layout.per_page, layout.entry_size, count, area,
                      unique ? &duplicates : nullptr);
    if (sorter.finish(writer) != 0 || !writer.complete()) return fail(status_key_unreadable);
    header.entries = static_cast<std::uint32_t>(count);
    header.page_count = shape.page_count;
    header.last_page = shape.page_count;  // the last leaf is the file's last page
    header.first_record = writer.first_record();
    header.last_record = writer.last_record();
    header.levels = static_cast<std::uint16_t>(shape.levels());
  }
  encode_key_file_header(header, page.data());
  if (!write_key_page(key_file, 0, page.data())) return fail(status_key_unreadable);
  const int closed = fs().close(key_file);
  key_file = kNoHandle;
  if (closed != fs_ok) return fail(status_key_unreadable);

  sorter.discard();
  pool_free(area, area_bytes);
  pool_free(record, record_length);
  file.status = status_ok;
  return 0;
}

}  // namespace

int build_key_file(int key_number, DataFile& file) {
  const bool own_report = !g_report.in_run;
  if (own_report) g_report.found = false;
  int result = build_one(key_number, file);
  if (own_report && !report_close() && result == 0) {
    close_data_handle(file);
    file.status = status_key_unreadable;
    result = -1;
  }
  return result;
}

int build_key_files(DataFile& file, Progress& progress) {
  g_report.found = false;
  file.status = status_ok;
  if (!file.lists_ready || file.keys.count == 0) return 0;

  g_report.in_run = true;
  int result = 0;
  const std::uint32_t keys = file.keys.count;
  for (std::uint32_t number = 1; number <= keys; ++number) {
    KeyDesc key;
    if (!get_key(file, number, key)) {
      file.status = status_key_unreadable;
      result = -1;
      break;
    }
    if (!key_has_file(key)) continue;
    if (pool_total_free() < kKeyBuildMinFree) {
      file.status = status_key_unreadable;
      result = -1;
      break;
    }
    progress.status(keys == 1 ? std::string("Building key file")
                              : "Building key file #" + std::to_string(number));
    if (build_one(static_cast<int>(number), file) != 0) {
      result = -1;
      break;
    }
  }
  g_report.in_run = false;
  if (!report_close() && result == 0) {
    file.status = status_key_unreadable;
    result = -1;
  }
  if (result != 0) close_data_handle(file);
  return result;
}

bool key_duplicates_found() { return g_report.found; }

}  // namespace tolx
