// Building key files from the records of an open data file.
//
// One build: the records are read in record order, a block of them at a
// time, every live record that qualifies gives an entry (record number, key
// value), the entries are sorted (key_sort.h, with runs in a ".KTP" file
// when the pool is small) and the sorted stream is written straight into the
// tree: the shape follows from the entry count, so every page's number,
// links and parent are known before it is filled. The leaves, the last pages
// of the file, go out in blocks of many pages; the levels above them stay in
// memory until the leaves are done and are then written in one piece (when
// memory is short, each level keeps only its current page and writes it as
// it fills). Page layouts are given in key_reader.h.
//
// Memory, all from the pool: the record block, then one block of
// (largest free block - 12) / (entry size + 8) entries. The block's front
// holds one page for each tree level (levels counted for the file's whole
// record count); the rest is the sorter's area, whose unused end then holds
// the leaf block and the upper levels.
//
// Several threads (worker_thread_setting, or the count given): the keys
// are built side by side on the worker threads of a WorkerGroup, each task
// with its own share of the pool, taken before the workers start. A key
// whose entries fit a share is built whole by one task; a larger one is
// dealt into buckets of its order and each bucket sorted and written on its
// own (see "Keys built in buckets" below). The workers make no file call of
// their own: the group's thread makes them, in turn, so the file system, the
// device-error box and the progress line stay on the calling thread
// (platform/workers.h). The builds share one ".KTP" file, each run or chunk
// a range of it. Duplicates are only noted by the workers; once every build
// has succeeded the report is written from the finished key files, key by
// key, in key order, so it reads as the one the builds one after another
// write. With one thread the keys are built one after another in key order
// on the calling thread.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/key_reader.h"
#include "datafile/key_sort.h"
#include "datafile/keys.h"
#include "platform/ascii.h"
#include "platform/workers.h"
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

constexpr std::size_t kRecordBlockBytes = 64 * 1024;  // most bytes one read of records takes
constexpr std::uint32_t kLeafBlockPages = 256;        // most leaves one write takes (128 KiB)
constexpr std::uint32_t kReportBlockPages = 64;       // key-file pages one read of the report takes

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
  const std::string& base = file.key_base_name.empty() ? file.name : file.key_base_name;
  if (fs().create(replace_extension(base, ".BLD"), g_report.handle) == fs_ok) return true;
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

// Compares each entry's key value with the one before and, for a key that
// does not allow duplicates, reports groups of equal values. Without a data
// file it only notes that there was one (a build on a worker thread, whose
// report is written afterwards).
class DuplicateCheck {
 public:
  DuplicateCheck(const DataFile* file, std::string key_file_name, std::uint32_t key_length)
      : file_(file), key_file_name_(std::move(key_file_name)), key_length_(key_length) {}

  bool check(const std::uint8_t* entry) {
    if (file_ == nullptr && found_) return true;
    const std::uint32_t record = load_le32(entry);
    const bool equal =
        have_previous_ && std::memcmp(previous_key_.data(), entry + 4, key_length_) == 0;
    bool good = true;
    if (equal) {
      found_ = true;
      if (file_ != nullptr) good = write_lines(record);
    } else {
      in_group_ = false;
      std::memcpy(previous_key_.data(), entry + 4, key_length_);
    }
    have_previous_ = true;
    previous_record_ = record;
    return good;
  }
  bool found() const { return found_; }

 private:
  bool write_lines(std::uint32_t record) {
    const DataFile& file = *file_;
    bool good = true;
    if (!heading_written_) {
      good = report_open(file);
      std::string heading = g_report.has_heading ? "\r\n" : "";
      heading += "The Following record numbers are duplicates for:\r\n";
      heading += key_file_name_;
      heading += "\r\n";
      good = good && report_write(file, heading);
      g_report.has_heading = true;
      heading_written_ = true;
    }
    if (good && !in_group_) {
      good = report_write(file, "\r\nRECORD NUMBER: " + std::to_string(previous_record_) + "\r\n");
      in_group_ = true;
    }
    return good && report_write(file, "RECORD NUMBER: " + std::to_string(record) + "\r\n");
  }

  const DataFile* file_;
  std::string key_file_name_;
  std::uint32_t key_length_;
  std::array<std::uint8_t, kKeyPageSize> previous_key_{};
  std::uint32_t previous_record_ = 0;
  bool have_previous_ = false;
  bool in_group_ = false;
  bool heading_written_ = false;
  bool found_ = false;
};

// The head of leaf number `leaf` (0-based) of a tree: count entries, its
// neighbours in the leaf level and its parent.
KeyPageHead leaf_head(const KeyTreeShape& shape, std::uint32_t leaf, std::uint32_t count,
                      std::uint32_t per_page) {
  KeyPageHead head;
  const std::uint32_t number = shape.first[0] + leaf;
  head.count = count;
  head.next = leaf + 1 < shape.pages[0] ? number + 1 : 0;
  head.previous = leaf > 0 ? number - 1 : 0;
  head.parent = shape.levels() > 1 ? shape.first[1] + leaf / per_page : 0;
  return head;
}

// Receives the sorted entries and fills the leaves and the levels above.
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
//
// The leaves are filled in a block of consecutive pages that is written
// when full. The pages above the leaves are pages 1 to first leaf - 1: kept
// whole in memory they are written at the end in one piece; otherwise each
// level fills one page and writes it when it is complete.
class TreeWriter final : public KeyEntrySink {
 public:
  struct Memory {
    std::uint8_t* leaves = nullptr;  // leaf_pages pages
    std::uint32_t leaf_pages = 1;
    std::uint8_t* upper = nullptr;   // every page above the leaves, or nullptr
    std::uint8_t* levels = nullptr;  // without upper: a page per level above the leaves
  };

  TreeWriter(const KeyFiles& files, FileHandle handle, const KeyTreeShape& shape,
             std::uint32_t per_page, std::uint32_t entry_size, std::uint64_t entries,
             const Memory& memory, DuplicateCheck* duplicates, const WorkerGroup* group)
      : files_(files),
        handle_(handle),
        shape_(shape),
        per_page_(per_page),
        size_(entry_size),
        key_length_(entry_size - 4),
        entries_(entries),
        memory_(memory),
        duplicates_(duplicates),
        group_(group),
        fill_(shape.levels(), 0),
        index_(shape.levels(), 0),
        placed_(shape.levels(), 0),
        block_first_(shape.first[0]) {
    if (memory_.upper != nullptr) {
      std::memset(memory_.upper, 0, upper_bytes());
    } else if (shape.levels() > 1) {
      std::memset(memory_.levels, 0, std::size_t{shape.levels() - 1} * kKeyPageSize);
    }
  }

  int put(const std::uint8_t* in, std::size_t count) override {
    if (group_ != nullptr && group_->stop_requested()) return -1;
    while (count > 0) {
      if (seen_ == entries_) return -1;  // more entries than counted
      const std::size_t take = static_cast<std::size_t>(
          std::min<std::uint64_t>({count, per_page_ - fill_[0], entries_ - seen_}));
      if (duplicates_ != nullptr) {
        for (std::size_t k = 0; k < take; ++k)
          if (!duplicates_->check(in + k * size_)) return -1;
      }
      std::memcpy(key_page_item(leaf(), fill_[0], size_), in, take * size_);
      if (seen_ == 0) first_record_ = load_le32(in);
      const std::uint8_t* last = in + (take - 1) * size_;
      last_record_ = load_le32(last);
      fill_[0] += static_cast<std::uint32_t>(take);
      seen_ += take;
      in += take * size_;
      count -= take;
      if (fill_[0] == per_page_ || seen_ == entries_) {
        if (close_leaf(last + 4) != 0) return -1;
      }
    }
    return 0;
  }

  bool complete() const {
    if (seen_ != entries_ || block_pages_ != 0) return false;
    for (std::uint32_t level = 0; level < shape_.levels(); ++level)
      if (index_[level] != shape_.pages[level]) return false;
    return true;
  }
  // Writes the pages above the leaves when they were kept in memory.
  bool write_upper() {
    if (memory_.upper == nullptr || upper_bytes() == 0) return true;
    return files_.write_at(handle_, kKeyPageSize, memory_.upper, upper_bytes());
  }
  std::uint32_t first_record() const { return first_record_; }
  std::uint32_t last_record() const { return last_record_; }

 private:
  std::size_t upper_bytes() const { return std::size_t{shape_.first[0] - 1} * kKeyPageSize; }
  std::uint8_t* leaf() { return memory_.leaves + std::size_t{block_pages_} * kKeyPageSize; }
  // The current page of a level above the leaves.
  std::uint8_t* page(std::uint32_t level) {
    if (memory_.upper != nullptr)
      return memory_.upper + std::size_t{shape_.first[level] + index_[level] - 1} * kKeyPageSize;
    return memory_.levels + std::size_t{level - 1} * kKeyPageSize;
  }

  KeyPageHead head_of(std::uint32_t level, std::uint32_t number) const {
    const std::uint32_t j = index_[level];
    KeyPageHead head;
    head.count = fill_[level];
    head.next = j + 1 < shape_.pages[level] ? number + 1 : 0;
    head.previous = j > 0 ? number - 1 : 0;
    head.parent = level + 1 < shape_.levels() ? shape_.first[level + 1] + j / per_page_ : 0;
    return head;
  }

  // Completes the current leaf (written with its block) and hands its last
  // key value up.
  int close_leaf(const std::uint8_t* last_key) {
    if (index_[0] >= shape_.pages[0]) return -1;
    const std::uint32_t number = shape_.first[0] + index_[0];
    std::uint8_t* p = leaf();
    encode_key_page_head(head_of(0, number), p);
    const std::size_t used = kKeyPageHeadSize + std::size_t{fill_[0]} * size_;
    std::memset(p + used, 0, kKeyPageSize - used);
    fill_[0] = 0;
    ++index_[0];
    ++block_pages_;
    if (block_pages_ == memory_.leaf_pages || index_[0] == shape_.pages[0]) {
      if (!files_.write_at(handle_, std::uint64_t{block_first_} * kKeyPageSize, memory_.leaves,
                           std::size_t{block_pages_} * kKeyPageSize))
        return -1;
      block_first_ += block_pages_;
      block_pages_ = 0;
    }
    if (shape_.levels() > 1) return add_reference(1, number, last_key);
    return 0;
  }

  int add_reference(std::uint32_t level, std::uint32_t child, const std::uint8_t* key) {
    if (index_[level] >= shape_.pages[level]) return -1;
    std::uint8_t* item = key_page_item(page(level), fill_[level], size_);
    store_le32(item, child);
    std::memcpy(item + 4, key, key_length_);
    ++fill_[level];
    ++placed_[level];
    if (fill_[level] == per_page_ || placed_[level] == shape_.pages[level - 1])
      return close_index(level, item + 4);
    return 0;
  }

  // Completes the current page of a level above the leaves and hands its
  // last key value up.
  int close_index(std::uint32_t level, const std::uint8_t* last_key) {
    const std::uint32_t number = shape_.first[level] + index_[level];
    std::uint8_t* p = page(level);
    encode_key_page_head(head_of(level, number), p);
    std::array<std::uint8_t, kKeyPageSize> key{};
    std::memcpy(key.data(), last_key, key_length_);
    if (memory_.upper == nullptr) {
      if (!files_.write_at(handle_, std::uint64_t{number} * kKeyPageSize, p, kKeyPageSize))
        return -1;
      std::memset(p, 0, kKeyPageSize);
    }
    fill_[level] = 0;
    ++index_[level];
    if (level + 1 < shape_.levels()) return add_reference(level + 1, number, key.data());
    return 0;
  }

  KeyFiles files_;
  FileHandle handle_;
  const KeyTreeShape& shape_;
  std::uint32_t per_page_;
  std::uint32_t size_;
  std::uint32_t key_length_;
  std::uint64_t entries_;
  Memory memory_;
  DuplicateCheck* duplicates_;
  const WorkerGroup* group_;
  std::vector<std::uint32_t> fill_;    // items in each level's current page
  std::vector<std::uint32_t> index_;   // pages of each level completed
  std::vector<std::uint64_t> placed_;  // references placed at each level
  std::uint32_t block_first_;          // page number of the leaf block's first page
  std::uint32_t block_pages_ = 0;      // completed leaves in the block
  std::uint64_t seen_ = 0;
  std::uint32_t first_record_ = 0;
  std::uint32_t last_record_ = 0;
};

// The tree writer's memory: the page per level at the area's front, and
// what the sorter can spare at the area's end for a leaf block and, better
// still, the levels above the leaves.
TreeWriter::Memory tree_memory(KeySorter& sorter, std::uint8_t* front, const KeyTreeShape& shape) {
  TreeWriter::Memory memory;
  memory.leaves = front;
  memory.levels = front + kKeyPageSize;
  const std::uint32_t leaves = shape.pages[0];
  const std::size_t upper = shape.page_count - leaves;
  std::uint32_t block = std::min(kLeafBlockPages, leaves);
  if (std::uint8_t* tail = sorter.take_tail((upper + block) * kKeyPageSize)) {
    memory.upper = upper > 0 ? tail : nullptr;
    memory.leaves = tail + upper * kKeyPageSize;
    memory.leaf_pages = block;
    return memory;
  }
  for (block /= 2; block > 1; block /= 2) {
    if (std::uint8_t* tail = sorter.take_tail(std::size_t{block} * kKeyPageSize)) {
      memory.leaves = tail;
      memory.leaf_pages = block;
      return memory;
    }
  }
  return memory;
}

// Where a build reads its records.
struct RecordSource {
  std::string name;                // the data file, opened for reading when handle is kNoHandle
  FileHandle handle = kNoHandle;   // an open handle of it
  std::uint32_t record_count = 0;  // records to read
  std::uint32_t record_length = 0;
  std::uint64_t data_offset = 0;
  bool encrypted = false;
  std::uint16_t key_word = 0;
};

RecordSource record_source(const DataFile& file) {
  RecordSource source;
  source.name = file.name;
  source.handle = file.handle;
  source.record_count = file.header.record_count;
  source.record_length = file.header.record_length;
  source.data_offset = file.header.data_offset;
  source.encrypted = (file.header.flags & file_flag::encrypt) != 0;
  source.key_word = file.key_word;
  return source;
}

// Bytes of the record block: whole records, as many as fit 64 KiB (and a
// sixteenth of the memory there is), at least one.
std::size_t record_block_bytes(std::uint32_t record_length, std::uint64_t memory,
                               std::uint64_t most = kRecordBlockBytes) {
  const std::uint64_t room = std::min<std::uint64_t>(most, memory / 16);
  return static_cast<std::size_t>(std::max<std::uint64_t>(1, room / record_length) * record_length);
}

// The memory of one build: the record block and the area (tree pages and
// sorter).
struct BuildMemory {
  std::uint8_t* records = nullptr;
  std::size_t record_bytes = 0;
  std::uint8_t* area = nullptr;
  std::size_t area_bytes = 0;
};

// Reads records first to last (1-based) and hands the entries of the live
// records that qualify to the sorter. 0 or -1.
int scan_records(const KeyFiles& files, FileHandle data, const RecordSource& source,
                 const KeyLayout& layout, std::uint32_t first, std::uint32_t last,
                 const BuildMemory& memory, KeySorter& sorter, const WorkerGroup* group) {
  const std::uint32_t length = source.record_length;
  const std::uint64_t per_block = memory.record_bytes / length;
  if (per_block == 0) return -1;
  for (std::uint64_t at = first; at <= last;) {
    if (group != nullptr && group->stop_requested()) return -1;
    const std::uint64_t n = std::min<std::uint64_t>(per_block, last - at + 1);
    if (!files.read_at(data, source.data_offset + (at - 1) * length, memory.records,
                       static_cast<std::size_t>(n * length)))
      return -1;
    for (std::uint64_t i = 0; i < n; ++i) {
      std::uint8_t* record = memory.records + i * length;
      if (record[0] & kDeletedFlag) continue;
      if (source.encrypted)
        scramble(source.key_word, record + kRecordPrefixSize, length - kRecordPrefixSize);
      if (!make_key_entry(layout, static_cast<std::uint32_t>(at + i), record, sorter.next_entry()))
        continue;
      if (sorter.commit() != 0) return -1;
    }
    at += n;
  }
  return 0;
}

// Levels of the tallest tree the file's records can give: the tree writer
// keeps a page for each at the front of the build's area.
std::uint32_t level_bound(const KeyLayout& layout, std::uint32_t record_count) {
  KeyTreeShape bound;
  if (layout.per_page >= 2 && key_tree_shape(record_count, layout.per_page, bound))
    return bound.levels();
  return 1;
}

// Writes the tree of the sealed sorter's entries and the header page into
// the open key file. 0 or -1.
int write_tree(const KeyFiles& files, FileHandle key_file, const KeyLayout& layout,
               std::uint32_t max_levels, std::uint8_t* front, KeySorter& sorter,
               DuplicateCheck* duplicates, const WorkerGroup* group) {
  KeyFileHeader header;
  header.key_flags = layout.key.flags;
  header.per_page = static_cast<std::uint8_t>(layout.per_page);
  header.part_count = layout.key.part_count;
  header.entry_size = static_cast<std::uint16_t>(layout.entry_size);

  std::array<std::uint8_t, kKeyPageSize> page{};
  const std::uint64_t count = sorter.count();
  if (count == 0) {
    // The header page and one page of zero bytes.
    if (!files.write_at(key_file, kKeyPageSize, page.data(), kKeyPageSize)) return -1;
  } else {
    KeyTreeShape shape;
    if (count > 0xFFFFFFFFu || !key_tree_shape(count, layout.per_page, shape) ||
        shape.levels() > max_levels)
      return -1;
    TreeWriter writer(files, key_file, shape, layout.per_page, layout.entry_size, count,
                      tree_memory(sorter, front, shape), duplicates, group);
    if (sorter.finish(writer) != 0 || !writer.complete() || !writer.write_upper()) return -1;
    header.entries = static_cast<std::uint32_t>(count);
    header.page_count = shape.page_count;
    header.last_page = shape.page_count;  // the last leaf is the file's last page
    header.first_record = writer.first_record();
    header.last_record = writer.last_record();
    header.levels = static_cast<std::uint16_t>(shape.levels());
  }
  encode_key_file_header(header, page.data());
  return files.write_at(key_file, 0, page.data(), kKeyPageSize) ? 0 : -1;
}

// Builds the key file key_name from every record: creates it, fills it and
// closes it. The records are read through source.handle, or through a
// handle of its own when that is kNoHandle. 0, or -1 with every handle it
// opened closed (the key file stays as far as it was written). duplicates is
// null for a key that allows them.
int build_into(const KeyFiles& files, const RecordSource& source, const KeyLayout& layout,
               const std::string& key_name, const BuildMemory& memory, KeyRunFile& runs,
               DuplicateCheck* duplicates, const WorkerGroup* group) {
  FileHandle key_file = kNoHandle;
  FileHandle data = source.handle;
  const bool own_data = data == kNoHandle;
  auto fail = [&] {
    if (key_file != kNoHandle) files.system().close(key_file);
    if (own_data && data != kNoHandle) files.system().close(data);
    return -1;
  };

  if (files.system().create(key_name, key_file) != fs_ok) {
    key_file = kNoHandle;
    return fail();
  }
  if (own_data && files.system().open(source.name, OpenMode::read, data) != fs_ok) {
    data = kNoHandle;
    return fail();
  }
  // A page per tree level at the area's front, the sorter behind them.
  const std::uint32_t max_levels = level_bound(layout, source.record_count);
  const std::size_t tree_bytes = std::size_t{max_levels} * kKeyPageSize;
  KeySorter sorter;
  if (memory.area_bytes <= tree_bytes ||
      !sorter.init(memory.area + tree_bytes, memory.area_bytes - tree_bytes, layout.entry_size,
                   runs))
    return fail();
  if (source.record_count > 0 &&
      scan_records(files, data, source, layout, 1, source.record_count, memory, sorter, group) != 0)
    return fail();
  if (sorter.seal() != 0 ||
      write_tree(files, key_file, layout, max_levels, memory.area, sorter, duplicates, group) != 0)
    return fail();
  const int closed = files.system().close(key_file);
  key_file = kNoHandle;
  if (closed != fs_ok) return fail();
  if (own_data) {
    const int data_closed = files.system().close(data);
    data = kNoHandle;
    if (data_closed != fs_ok) return -1;
  }
  return 0;
}

// Closes the data file's handle after a failed build, first writing a header
// that record appends had deferred.
void close_data_handle(DataFile& file) {
  if (file.handle == kNoHandle) return;
  if (file.header_dirty) write_header(file);
  fs().close(file.handle);
  file.handle = kNoHandle;
  file.header_dirty = false;
}

// The name key number will have, which the duplicates report gives.
std::string key_name_of(const DataFile& file, int key_number) {
  const std::string& base = file.key_base_name.empty() ? file.name : file.key_base_name;
  return replace_extension(base, key_file_extension(key_number < 0 ? 0 : key_number));
}

// The name key number is written under.
std::string key_written_name(const DataFile& file, int key_number) {
  return key_name_of(file, key_number) + file.key_write_suffix;
}

// The run file of the builds of file.
std::string run_file_name(const DataFile& file, const std::string& key_name) {
  return replace_extension(key_name, ".KTP") + file.key_write_suffix;
}

// Key files written under a set's temporaries have their run file made and
// held by the set too: the builds only open it, and leave it where it is.
KeyRunFile::Made run_file_made(const DataFile& file) {
  return file.key_write_suffix.empty() ? KeyRunFile::Made::here : KeyRunFile::Made::kept;
}

bool allows_duplicates(const KeyLayout& layout) { return (layout.key.flags & key_flag::dup) != 0; }

// One key on the calling thread, with its own share of the pool: the record
// block, then the largest free block as the area.
int build_one(int key_number, DataFile& file) {
  const std::uint32_t record_length = file.header.record_length;
  BuildMemory memory;
  const std::string key_name = key_name_of(file, key_number);
  KeyRunFile runs(KeyFiles(fs()), run_file_name(file, key_name), run_file_made(file));

  auto fail = [&](int status) {
    runs.discard();
    if (memory.area != nullptr)
      pool_free(memory.area, static_cast<std::uint32_t>(memory.area_bytes));
    if (memory.records != nullptr)
      pool_free(memory.records, static_cast<std::uint32_t>(memory.record_bytes));
    close_data_handle(file);
    file.status = status;
    return -1;
  };

  if (file.handle == kNoHandle || !file.lists_ready || record_length < kRecordPrefixSize)
    return fail(status_key_unreadable);
  memory.record_bytes = record_block_bytes(record_length, pool_largest_free());
  memory.records = pool_alloc(static_cast<std::uint32_t>(memory.record_bytes));
  if (memory.records == nullptr) return fail(status_no_memory);
  KeyLayout layout;
  if (!key_layout(file, key_number, layout) || layout.per_page == 0)
    return fail(status_key_unreadable);

  const std::uint32_t largest = pool_largest_free();
  const std::uint64_t slots = largest > 12 ? (largest - 12u) / (layout.entry_size + 8u) : 0;
  memory.area_bytes = static_cast<std::size_t>(slots * (layout.entry_size + 8u));
  memory.area = slots > 0 ? pool_alloc(static_cast<std::uint32_t>(memory.area_bytes)) : nullptr;
  if (memory.area == nullptr) return fail(status_key_unreadable);

  DuplicateCheck duplicates(&file, key_name, layout.key_length);
  if (build_into(KeyFiles(fs()), record_source(file), layout, key_written_name(file, key_number),
                 memory, runs, allows_duplicates(layout) ? nullptr : &duplicates, nullptr) != 0)
    return fail(status_key_unreadable);

  runs.discard();
  pool_free(memory.area, static_cast<std::uint32_t>(memory.area_bytes));
  pool_free(memory.records, static_cast<std::uint32_t>(memory.record_bytes));
  file.status = status_ok;
  return 0;
}

// Writes the report lines of a finished key file: its leaves are its
// entries in key order, the order in which its build saw them.
int report_from_key_file(const DataFile& file, const std::string& written,
                         const std::string& key_name, const KeyLayout& layout) {
  FileHandle handle = kNoHandle;
  if (fs().open(written, OpenMode::read, handle) != fs_ok) return -1;
  std::array<std::uint8_t, kKeyPageSize> one{};
  std::uint8_t* block = nullptr;
  std::uint32_t block_pages = 0;
  auto finish = [&](int result) {
    if (block != nullptr) pool_free(block, block_pages * kKeyPageSize);
    if (fs().close(handle) != fs_ok) result = -1;
    return result;
  };
  KeyFileHeader header;
  if (!read_key_page(handle, 0, one.data())) return finish(-1);
  decode_key_file_header(one.data(), header);
  KeyTreeShape shape;
  if (!key_tree_shape(header.entries, layout.per_page, shape)) return finish(-1);
  block_pages = std::min(kReportBlockPages, shape.pages[0]);
  block = pool_alloc(block_pages * kKeyPageSize);
  if (block == nullptr) return finish(-1);
  std::uint8_t* pages = block;
  DuplicateCheck check(&file, key_name, layout.key_length);
  const std::uint32_t last = shape.page_count;
  for (std::uint32_t p = shape.first[0]; p <= last && header.entries > 0;) {
    const std::uint32_t n = std::min(block_pages, last - p + 1);
    if (!read_at(handle, std::uint64_t{p} * kKeyPageSize, pages, std::size_t{n} * kKeyPageSize))
      return finish(-1);
    for (std::uint32_t k = 0; k < n; ++k) {
      const std::uint8_t* leaf = pages + std::size_t{k} * kKeyPageSize;
      for (std::uint32_t i = 0; i < leaf[0] && i < layout.per_page; ++i)
        if (!check.check(key_page_item(leaf, i, layout.entry_size))) return finish(-1);
    }
    p += n;
  }
  return finish(0);
}

// ---- Keys built in buckets, side by side ------------------------------------
//
// A key too large for one thread's share of the memory is cut into buckets
// of its order: a sample of its entries gives the splitters, each bucket
// about half of what one thread's share sorts in memory. The first round
// reads the records in parts side by side and deals every entry to its
// bucket; a bucket's entries go to the run file in chunks. The bucket counts
// give the tree's shape and with it the place of every entry, so the second
// round sorts each bucket on its own and writes its leaves where they lie,
// and the reference of each leaf into the levels above, which stay in
// memory. A leaf that two buckets share is filled in memory by both and
// written afterwards; so are the levels above the leaves, in one piece.

constexpr std::uint32_t kSampleBlocks = 32;   // record blocks read for the sample
constexpr std::size_t kSampleEntries = 8192;  // most sampled entries of a key
constexpr std::uint32_t kMaxBuckets = 4096;   // most buckets of a key
// Least entries of a bucket in one first-round write, on average.
constexpr std::uint64_t kMinChunkEntries = 8;
// Least read buffer of a run when a whole key merges runs side by side.
constexpr std::uint64_t kMinMergeShare = 64 * 1024;
// Most bytes one read of records or one write of leaves takes.
constexpr std::size_t kSideBlockBytes = 1024 * 1024;

// Entries of one bucket, written by one task of the first round.
struct Chunk {
  std::uint64_t offset = 0;  // in the run file
  std::uint32_t count = 0;
};

// A file that several tasks write at given offsets: each seek and its write
// are one request to the group's thread, so no other task's call comes
// between them.
class SharedWriter {
 public:
  SharedWriter(const KeyFiles& files, FileHandle handle) : files_(files), handle_(handle) {}
  bool write_at(std::uint64_t offset, const std::uint8_t* bytes, std::size_t n) const {
    return files_.write_at(handle_, offset, bytes, n);
  }

 private:
  KeyFiles files_;
  FileHandle handle_;
};

// One key built in buckets.
struct BucketedKey {
  std::size_t key = 0;  // index into the build's keys
  std::uint32_t buckets = 1;
  std::uint32_t parts = 1;
  std::vector<std::uint8_t> splitters;  // buckets - 1 entries, ascending
  std::vector<std::uint64_t> splitter_prefix;
  std::vector<std::vector<Chunk>> chunks;  // [part * buckets + bucket]
  // From the end of the first round on:
  std::vector<std::uint64_t> first_entry;  // index of each bucket's first entry; [buckets]: all
  KeyTreeShape shape;
  std::uint8_t* upper = nullptr;  // pages 1 to first leaf - 1
  std::size_t upper_bytes = 0;
  std::vector<std::uint32_t> shared;  // leaves (0-based) that two buckets or more fill, ascending
  std::uint8_t* shared_pages = nullptr;
  std::size_t shared_bytes = 0;
  std::uint8_t* edges = nullptr;  // the first and the last entry of each bucket
  std::size_t edges_bytes = 0;
  std::vector<char> duplicated;  // per bucket: two equal key values inside it
  FileHandle key_file = kNoHandle;
  std::unique_ptr<SharedWriter> writer;
  std::uint32_t first_record = 0;
  std::uint32_t last_record = 0;

  std::uint64_t entries() const { return first_entry.empty() ? 0 : first_entry.back(); }
  std::uint8_t* edge(std::uint32_t bucket, bool last, std::uint32_t size) const {
    return edges + (std::size_t{bucket} * 2 + (last ? 1 : 0)) * size;
  }
  // Page number (in the file) p of the levels above the leaves, in memory.
  std::uint8_t* upper_page(std::uint32_t p) const {
    return upper + std::size_t{p - 1} * kKeyPageSize;
  }
};

// The bucket of an entry: the number of splitters below it. A search
// without branches over the splitters' prefixes first; entries whose prefix
// equals a splitter's (few) are then compared whole.
std::uint32_t bucket_of(const BucketedKey& k, const std::uint8_t* entry, std::uint32_t key_length,
                        std::uint32_t size) {
  const std::uint64_t prefix = key_entry_prefix(entry, key_length);
  const std::uint64_t* first = k.splitter_prefix.data();
  const std::uint32_t splitters = k.buckets - 1;
  std::uint32_t base = 0;
  std::uint32_t n = splitters;
  while (n > 1) {
    const std::uint32_t half = n / 2;
    // A product, not a branch: the outcome is a coin toss for the branch
    // predictor.
    base += half * static_cast<std::uint32_t>(first[base + half - 1] < prefix);
    n -= half;
  }
  std::uint32_t below = base + (n == 1 ? static_cast<std::uint32_t>(first[base] < prefix) : 0u);
  while (below < splitters && first[below] == prefix &&
         compare_key_entries(k.splitters.data() + std::size_t{below} * size, entry, key_length) < 0)
    ++below;
  return below;
}

// Reads a sample of the records through the data file's own handle and
// chooses each key's splitters from it. block is a record block. false on a
// read failure.
bool choose_splitters(const DataFile& file, const RecordSource& source,
                      const std::vector<KeyLayout>& layouts, std::vector<BucketedKey>& keys,
                      const BuildMemory& block) {
  const std::uint32_t length = source.record_length;
  const std::uint64_t per_block = block.record_bytes / length;
  const std::uint64_t records = source.record_count;
  const std::uint64_t blocks =
      std::min<std::uint64_t>(kSampleBlocks, (records + per_block - 1) / per_block);
  // Every step-th record read goes into the sample.
  const std::uint64_t read = std::min(records, blocks * per_block);
  const std::uint64_t step = std::max<std::uint64_t>(1, read / kSampleEntries);
  std::vector<std::vector<std::uint8_t>> samples(keys.size());
  std::array<std::uint8_t, kKeyPageSize> entry{};
  std::uint64_t seen = 0;
  for (std::uint64_t s = 0; s < blocks; ++s) {
    const std::uint64_t first = records * s / blocks + 1;
    const std::uint64_t n = std::min(per_block, records - first + 1);
    if (!read_at(fs(), file.handle, source.data_offset + (first - 1) * length, block.records,
                 static_cast<std::size_t>(n * length)))
      return false;
    for (std::uint64_t i = 0; i < n; ++i, ++seen) {
      std::uint8_t* record = block.records + i * length;
      if (seen % step != 0 || (record[0] & kDeletedFlag)) continue;
      if (source.encrypted)
        scramble(source.key_word, record + kRecordPrefixSize, length - kRecordPrefixSize);
      for (std::size_t k = 0; k < keys.size(); ++k) {
        const KeyLayout& layout = layouts[keys[k].key];
        if (make_key_entry(layout, static_cast<std::uint32_t>(first + i), record, entry.data()))
          samples[k].insert(samples[k].end(), entry.begin(), entry.begin() + layout.entry_size);
      }
    }
  }
  for (std::size_t k = 0; k < keys.size(); ++k) {
    BucketedKey& key = keys[k];
    const KeyLayout& layout = layouts[key.key];
    const std::uint32_t size = layout.entry_size;
    const std::vector<std::uint8_t>& sample = samples[k];
    const std::size_t count = sample.size() / size;
    std::vector<std::uint32_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<std::uint32_t>(i);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return compare_key_entries(sample.data() + std::size_t{a} * size,
                                 sample.data() + std::size_t{b} * size, layout.key_length) < 0;
    });
    // Fewer sampled entries than buckets: as many buckets as entries.
    key.buckets = static_cast<std::uint32_t>(std::clamp<std::size_t>(count, 1, key.buckets));
    key.splitters.resize(std::size_t{key.buckets - 1} * size);
    key.splitter_prefix.resize(key.buckets - 1);
    for (std::uint32_t b = 1; b < key.buckets; ++b) {
      const std::uint8_t* chosen =
          sample.data() + std::size_t{order[count * b / key.buckets]} * size;
      std::memcpy(key.splitters.data() + std::size_t{b - 1} * size, chosen, size);
      key.splitter_prefix[b - 1] = key_entry_prefix(chosen, layout.key_length);
    }
    key.chunks.assign(std::size_t{key.parts} * key.buckets, {});
  }
  return true;
}

// First round: deals the entries of records first to last to the key's
// buckets. The area holds the entries as they come, each with its bucket
// number (2 bytes) in a table behind them; when it is full the entries are
// moved into bucket order where they lie and written to the run file in one
// piece, every bucket's share of it a chunk. 0 or -1.
int deal_part(const KeyFiles& files, const RecordSource& source, const KeyLayout& layout,
              BucketedKey& key, std::uint32_t part, std::uint32_t first, std::uint32_t last,
              const BuildMemory& memory, KeyRunFile& runs, const WorkerGroup* group) {
  const std::uint32_t size = layout.entry_size;
  const std::uint32_t buckets = key.buckets;
  const std::size_t capacity = memory.area_bytes / (size + 2u);
  if (capacity < 2) return -1;
  std::uint8_t* entries = memory.area;
  std::uint8_t* numbers = memory.area + capacity * size;
  std::vector<std::uint64_t> count(buckets, 0);
  std::vector<std::uint64_t> start(buckets, 0);
  std::vector<std::uint64_t> next(buckets, 0);
  std::vector<Chunk>* chunks = key.chunks.data() + std::size_t{part} * buckets;
  std::size_t filled = 0;
  std::array<std::uint8_t, kKeyPageSize> carried{};
  auto flush = [&] {
    std::uint64_t at = 0;
    for (std::uint32_t b = 0; b < buckets; ++b) {
      start[b] = next[b] = at;
      at += count[b];
    }
    // Each entry found out of place goes to the next free place of its
    // bucket, the one there taking its place until it is in its own.
    for (std::uint32_t b = 0; b < buckets; ++b) {
      const std::uint64_t end = start[b] + count[b];
      for (std::uint64_t i = next[b]; i < end; i = next[b]) {
        std::uint32_t t = load_le16(numbers + 2 * i);
        while (t != b) {
          const std::uint64_t to = next[t]++;
          std::uint8_t* here = entries + i * size;
          std::uint8_t* there = entries + to * size;
          copy_entry_bytes(carried.data(), there, size);
          copy_entry_bytes(there, here, size);
          copy_entry_bytes(here, carried.data(), size);
          const std::uint32_t u = load_le16(numbers + 2 * to);
          store_le16(numbers + 2 * to, static_cast<std::uint16_t>(t));
          store_le16(numbers + 2 * i, static_cast<std::uint16_t>(u));
          t = u;
        }
        ++next[b];
      }
    }
    const std::size_t bytes = filled * size;
    std::uint64_t offset = 0;
    if (!runs.reserve(bytes, offset) || !runs.write_at(offset, entries, bytes)) return false;
    for (std::uint32_t b = 0; b < buckets; ++b) {
      if (count[b] > 0)
        chunks[b].push_back({offset + start[b] * size, static_cast<std::uint32_t>(count[b])});
      count[b] = 0;
    }
    filled = 0;
    return true;
  };

  FileHandle data = kNoHandle;
  if (files.system().open(source.name, OpenMode::read, data) != fs_ok) return -1;
  const std::uint32_t length = source.record_length;
  const std::uint64_t per_block = memory.record_bytes / length;
  bool good = per_block > 0;
  for (std::uint64_t at = first; good && at <= last;) {
    if (group != nullptr && group->stop_requested()) {
      good = false;
      break;
    }
    const std::uint64_t n = std::min<std::uint64_t>(per_block, last - at + 1);
    if (!files.read_at(data, source.data_offset + (at - 1) * length, memory.records,
                       static_cast<std::size_t>(n * length))) {
      good = false;
      break;
    }
    for (std::uint64_t i = 0; i < n && good; ++i) {
      std::uint8_t* record = memory.records + i * length;
      if (record[0] & kDeletedFlag) continue;
      if (source.encrypted)
        scramble(source.key_word, record + kRecordPrefixSize, length - kRecordPrefixSize);
      std::uint8_t* entry = entries + filled * size;
      if (!make_key_entry(layout, static_cast<std::uint32_t>(at + i), record, entry)) continue;
      const std::uint32_t b = bucket_of(key, entry, layout.key_length, size);
      store_le16(numbers + 2 * filled, static_cast<std::uint16_t>(b));
      ++count[b];
      if (++filled == capacity) good = flush();
    }
    at += n;
  }
  if (good && filled > 0) good = flush();
  if (files.system().close(data) != fs_ok) good = false;
  return good ? 0 : -1;
}

// Second round: receives one bucket's entries in order and puts them at
// their places: the leaves the bucket fills alone go out in blocks of
// pages, the entries of a leaf it shares go to that leaf's page in memory,
// and the last entry of each leaf gives the leaf's reference in the level
// above.
class BucketLeafWriter final : public KeyEntrySink {
 public:
  BucketLeafWriter(const KeyLayout& layout, BucketedKey& key, std::uint32_t bucket,
                   std::uint8_t* stage, std::size_t stage_bytes, const WorkerGroup* group)
      : key_(key),
        bucket_(bucket),
        size_(layout.entry_size),
        key_length_(layout.key_length),
        per_page_(layout.per_page),
        unique_(!allows_duplicates(layout)),
        stage_(stage),
        stage_pages_(static_cast<std::uint32_t>(stage_bytes / kKeyPageSize)),
        group_(group),
        start_(key.first_entry[bucket]),
        end_(key.first_entry[bucket + 1]),
        total_(key.entries()),
        at_(start_) {}

  int put(const std::uint8_t* in, std::size_t count) override {
    if (group_ != nullptr && group_->stop_requested()) return -1;
    if (count > end_ - at_) return -1;  // more entries than counted
    while (count > 0) {
      const std::uint64_t leaf = at_ / per_page_;
      const std::uint32_t slot = static_cast<std::uint32_t>(at_ % per_page_);
      const std::uint64_t leaf_end = std::min<std::uint64_t>((leaf + 1) * per_page_, total_);
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(count, leaf_end - at_));
      if (at_ == start_) std::memcpy(key_.edge(bucket_, false, size_), in, size_);
      if (unique_ && !key_.duplicated[bucket_]) note_duplicates(in, take);
      std::uint8_t* page = page_of(static_cast<std::uint32_t>(leaf));
      if (page == nullptr) return -1;
      std::memcpy(key_page_item(page, slot, size_), in, take * size_);
      if (at_ == 0) key_.first_record = load_le32(in);
      at_ += take;
      in += take * size_;
      count -= take;
      const std::uint8_t* last = in - size_;
      if (at_ == total_) key_.last_record = load_le32(last);
      if (at_ == end_) std::memcpy(key_.edge(bucket_, true, size_), last, size_);
      if (at_ == leaf_end && close_leaf(static_cast<std::uint32_t>(leaf), last) != 0) return -1;
    }
    return 0;
  }

  // Writes the staged leaves. 0 or -1.
  int finish() {
    if (at_ != end_) return -1;
    return flush();
  }

 private:
  bool owned(std::uint32_t leaf) const {
    const std::uint64_t begin = std::uint64_t{leaf} * per_page_;
    const std::uint64_t end = std::min<std::uint64_t>(begin + per_page_, total_);
    return begin >= start_ && end <= end_;
  }
  // The page the entries of a leaf go to: the next staged page for a leaf
  // of this bucket alone, else its page in memory.
  std::uint8_t* page_of(std::uint32_t leaf) {
    if (owned(leaf)) {
      if (staged_ == 0) stage_first_ = leaf;
      return stage_ + std::size_t{staged_} * kKeyPageSize;
    }
    const auto it = std::lower_bound(key_.shared.begin(), key_.shared.end(), leaf);
    if (it == key_.shared.end() || *it != leaf) return nullptr;
    return key_.shared_pages + static_cast<std::size_t>(it - key_.shared.begin()) * kKeyPageSize;
  }

  int close_leaf(std::uint32_t leaf, const std::uint8_t* last) {
    const KeyTreeShape& shape = key_.shape;
    if (owned(leaf)) {
      std::uint8_t* page = stage_ + std::size_t{staged_} * kKeyPageSize;
      const std::uint32_t count = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(per_page_, total_ - std::uint64_t{leaf} * per_page_));
      encode_key_page_head(leaf_head(shape, leaf, count, per_page_), page);
      const std::size_t used = kKeyPageHeadSize + std::size_t{count} * size_;
      std::memset(page + used, 0, kKeyPageSize - used);
      if (++staged_ == stage_pages_ && flush() != 0) return -1;
    }
    if (shape.levels() > 1) {
      // Leaf j is reference j % per_page of page j / per_page of level 1.
      std::uint8_t* parent = key_.upper_page(shape.first[1] + leaf / per_page_);
      std::uint8_t* item = key_page_item(parent, leaf % per_page_, size_);
      store_le32(item, shape.first[0] + leaf);
      std::memcpy(item + 4, last + 4, key_length_);
    }
    return 0;
  }

  int flush() {
    if (staged_ == 0) return 0;
    const std::uint64_t offset = std::uint64_t{key_.shape.first[0] + stage_first_} * kKeyPageSize;
    if (!key_.writer->write_at(offset, stage_, std::size_t{staged_} * kKeyPageSize)) return -1;
    staged_ = 0;
    return 0;
  }

  // Notes two equal key values among the next entries (and the one before).
  void note_duplicates(const std::uint8_t* in, std::size_t n) {
    const std::uint8_t* before = at_ > start_ ? previous_.data() : nullptr;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* entry = in + i * size_;
      if (before != nullptr && std::memcmp(before + 4, entry + 4, key_length_) == 0) {
        key_.duplicated[bucket_] = 1;
        return;
      }
      before = entry;
    }
    std::memcpy(previous_.data(), before, size_);
  }

  BucketedKey& key_;
  std::uint32_t bucket_;
  std::uint32_t size_;
  std::uint32_t key_length_;
  std::uint32_t per_page_;
  bool unique_;
  std::uint8_t* stage_;
  std::uint32_t stage_pages_;
  const WorkerGroup* group_;
  std::uint64_t start_;  // index of the bucket's first entry in the key order
  std::uint64_t end_;
  std::uint64_t total_;
  std::uint64_t at_;  // index of the next entry
  std::uint32_t staged_ = 0;
  std::uint32_t stage_first_ = 0;  // leaf of the first staged page
  std::array<std::uint8_t, kKeyPageSize> previous_{};
};

// Second round: sorts one bucket and writes it. 0 or -1.
int sort_bucket(const KeyLayout& layout, BucketedKey& key, std::uint32_t bucket,
                const BuildMemory& memory, KeyRunFile& runs, const WorkerGroup* group) {
  const std::uint32_t size = layout.entry_size;
  KeySorter sorter;
  if (!sorter.init(memory.area, memory.area_bytes, size, runs)) return -1;
  for (std::uint32_t part = 0; part < key.parts; ++part) {
    for (const Chunk& chunk : key.chunks[std::size_t{part} * key.buckets + bucket]) {
      std::uint64_t offset = chunk.offset;
      for (std::uint32_t left = chunk.count; left > 0;) {
        const std::uint32_t n = std::min(left, sorter.free_slots());
        if (!runs.read_at(offset, sorter.next_entry(), std::size_t{n} * size) ||
            sorter.commit_many(n) != 0)
          return -1;
        offset += std::uint64_t{n} * size;
        left -= n;
      }
    }
  }
  if (sorter.seal() != 0) return -1;
  BucketLeafWriter writer(layout, key, bucket, memory.records, memory.record_bytes, group);
  if (sorter.finish(writer) != 0) return -1;
  return writer.finish();
}

// Between the rounds: the entry counts, the tree's shape, the leaves that
// buckets share and the memory of the pages kept in memory. false when
// the tree cannot be made or the memory cannot be had.
bool prepare_tree(const KeyLayout& layout, BucketedKey& key) {
  key.first_entry.assign(key.buckets + 1, 0);
  for (std::uint32_t b = 0; b < key.buckets; ++b) {
    std::uint64_t count = 0;
    for (std::uint32_t part = 0; part < key.parts; ++part)
      for (const Chunk& chunk : key.chunks[std::size_t{part} * key.buckets + b])
        count += chunk.count;
    key.first_entry[b + 1] = key.first_entry[b] + count;
  }
  const std::uint64_t total = key.entries();
  if (total > 0xFFFFFFFFu || !key_tree_shape(total, layout.per_page, key.shape)) return false;
  key.shared.clear();
  for (std::uint32_t b = 1; b < key.buckets; ++b) {
    const std::uint64_t at = key.first_entry[b];
    if (at % layout.per_page == 0 || at >= total) continue;
    const auto leaf = static_cast<std::uint32_t>(at / layout.per_page);
    if (key.shared.empty() || key.shared.back() != leaf) key.shared.push_back(leaf);
  }
  key.duplicated.assign(key.buckets, 0);
  key.upper_bytes = std::size_t{key.shape.first[0] - 1} * kKeyPageSize;
  key.shared_bytes = key.shared.size() * kKeyPageSize;
  key.edges_bytes = std::size_t{key.buckets} * 2 * layout.entry_size;
  auto take = [](std::size_t bytes, std::uint8_t*& block) {
    if (bytes == 0) return true;
    if (bytes > 0xFFFFFFFFu || (block = pool_alloc(static_cast<std::uint32_t>(bytes))) == nullptr)
      return false;
    std::memset(block, 0, bytes);
    return true;
  };
  return take(key.upper_bytes, key.upper) && take(key.shared_bytes, key.shared_pages) &&
         take(key.edges_bytes, key.edges);
}

void release_tree(BucketedKey& key) {
  if (key.upper != nullptr) pool_free(key.upper, static_cast<std::uint32_t>(key.upper_bytes));
  if (key.shared_pages != nullptr)
    pool_free(key.shared_pages, static_cast<std::uint32_t>(key.shared_bytes));
  if (key.edges != nullptr) pool_free(key.edges, static_cast<std::uint32_t>(key.edges_bytes));
  key.upper = key.shared_pages = key.edges = nullptr;
}

// After the second round, on the calling thread: the shared leaves, the
// levels above the leaves and the header page; closes the key file. Tells
// whether two equal key values were met. 0 or -1.
int complete_tree(const KeyLayout& layout, BucketedKey& key, bool& duplicated) {
  const std::uint32_t size = layout.entry_size;
  const std::uint32_t per_page = layout.per_page;
  const KeyTreeShape& shape = key.shape;
  const std::uint64_t total = key.entries();
  KeyFileHeader header;
  header.key_flags = layout.key.flags;
  header.per_page = static_cast<std::uint8_t>(per_page);
  header.part_count = layout.key.part_count;
  header.entry_size = static_cast<std::uint16_t>(size);
  std::array<std::uint8_t, kKeyPageSize> page{};
  bool good = true;
  duplicated = false;
  if (total == 0) {
    good = write_at(fs(), key.key_file, kKeyPageSize, page.data(), kKeyPageSize);
  } else {
    for (std::size_t i = 0; i < key.shared.size() && good; ++i) {
      const std::uint32_t leaf = key.shared[i];
      std::uint8_t* image = key.shared_pages + i * kKeyPageSize;
      const std::uint32_t count = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(per_page, total - std::uint64_t{leaf} * per_page));
      encode_key_page_head(leaf_head(shape, leaf, count, per_page), image);
      good = write_at(fs(), key.key_file, std::uint64_t{shape.first[0] + leaf} * kKeyPageSize,
                      image, kKeyPageSize);
    }
    // Equal values inside a bucket, or across the edge of two, of a key that
    // does not allow them.
    const std::uint8_t* before = nullptr;
    for (std::uint32_t b = 0; b < key.buckets && !allows_duplicates(layout); ++b) {
      if (key.first_entry[b] == key.first_entry[b + 1]) continue;
      if (key.duplicated[b] ||
          (before != nullptr &&
           std::memcmp(before + 4, key.edge(b, false, size) + 4, layout.key_length) == 0))
        duplicated = true;
      before = key.edge(b, true, size);
    }
    // The levels above: level 1 holds the leaves' references; each page
    // of a level above it refers to pages of the level below by their last
    // key value.
    for (std::uint32_t level = 1; level < shape.levels(); ++level) {
      const std::uint32_t below = shape.pages[level - 1];
      for (std::uint32_t j = 0; j < shape.pages[level]; ++j) {
        std::uint8_t* p = key.upper_page(shape.first[level] + j);
        const std::uint32_t count = std::min(per_page, below - j * per_page);
        if (level > 1) {
          for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t child = shape.first[level - 1] + j * per_page + i;
            const std::uint8_t* c = key.upper_page(child);
            std::uint8_t* item = key_page_item(p, i, size);
            store_le32(item, child);
            std::memcpy(item + 4, key_page_item(c, c[0] - 1u, size) + 4, layout.key_length);
          }
        }
        KeyPageHead head;
        head.count = count;
        const std::uint32_t number = shape.first[level] + j;
        head.next = j + 1 < shape.pages[level] ? number + 1 : 0;
        head.previous = j > 0 ? number - 1 : 0;
        head.parent = level + 1 < shape.levels() ? shape.first[level + 1] + j / per_page : 0;
        encode_key_page_head(head, p);
      }
    }
    if (good && key.upper_bytes > 0)
      good = write_at(fs(), key.key_file, kKeyPageSize, key.upper, key.upper_bytes);
    header.entries = static_cast<std::uint32_t>(total);
    header.page_count = shape.page_count;
    header.last_page = shape.page_count;
    header.first_record = key.first_record;
    header.last_record = key.last_record;
    header.levels = static_cast<std::uint16_t>(shape.levels());
  }
  encode_key_file_header(header, page.data());
  good = good && write_at(fs(), key.key_file, 0, page.data(), kKeyPageSize);
  const int closed = fs().close(key.key_file);
  key.key_file = kNoHandle;
  return good && closed == fs_ok ? 0 : -1;
}

// What build_side_by_side answers when the keys are better built one after
// another; it has then done nothing.
constexpr int kBuildOneAfterAnother = 1;

// The memory of the tasks running at once: for each of `slots` worker
// threads a block (records, or leaves to write) and an equal share of the
// largest free block.
class SlotMemory {
 public:
  enum Taken { taken, too_small, no_block, no_share };
  ~SlotMemory() { release(); }
  // too_small when a share would be below the least a build needs; no_block
  // or no_share when an allocation failed. Only `taken` holds memory. unit
  // is the record length (or a page).
  Taken take(unsigned slots, std::uint32_t unit) {
    release();
    const std::uint32_t largest = pool_largest_free();
    const std::size_t block_bytes = record_block_bytes(unit, largest / slots, kSideBlockBytes);
    const std::uint64_t held = std::uint64_t{slots} * (block_bytes + 24);
    const std::size_t share =
        largest > held ? static_cast<std::size_t>((largest - held) / slots) : 0;
    if (share + block_bytes < kKeyBuildMinFree) return too_small;
    memory_.assign(slots, BuildMemory{});
    for (BuildMemory& m : memory_) {
      m.record_bytes = block_bytes;
      m.records = pool_alloc(static_cast<std::uint32_t>(block_bytes));
      if (m.records == nullptr) {
        release();
        return no_block;
      }
      m.area_bytes = share;
      m.area = pool_alloc(static_cast<std::uint32_t>(share));
      if (m.area == nullptr) {
        release();
        return no_share;
      }
    }
    return taken;
  }
  // The most slots from `slots` down that get a share; 0 when not even one.
  unsigned take_most(unsigned slots, std::uint32_t unit, Taken& result) {
    for (; slots > 0; --slots) {
      result = take(slots, unit);
      if (result != too_small) return result == taken ? slots : 0;
    }
    return 0;
  }
  void release() {
    for (BuildMemory& m : memory_) {
      if (m.area != nullptr) pool_free(m.area, static_cast<std::uint32_t>(m.area_bytes));
      if (m.records != nullptr) pool_free(m.records, static_cast<std::uint32_t>(m.record_bytes));
    }
    memory_.clear();
  }
  const BuildMemory& operator[](unsigned slot) const { return memory_[slot]; }
  unsigned slots() const { return static_cast<unsigned>(memory_.size()); }

 private:
  std::vector<BuildMemory> memory_;
};

// The status of a build that could not have its memory.
int memory_status(SlotMemory::Taken result) {
  return result == SlotMemory::no_block ? status_no_memory : status_key_unreadable;
}

// Bytes of the levels above the leaves of a tree of `entries` entries.
std::uint64_t upper_bytes_bound(const KeyLayout& layout, std::uint64_t entries) {
  KeyTreeShape shape;
  if (!key_tree_shape(entries, layout.per_page, shape)) return UINT64_MAX / 4;
  return std::uint64_t{shape.first[0] - 1} * kKeyPageSize;
}

// How keys are built side by side: each whole by one task, or dealt into
// buckets by `parts` tasks. worth is false when the build one key after
// another does better: one task only, or a key that would be built whole
// with runs merged through read buffers too small.
struct SideBySidePlan {
  std::vector<std::uint32_t> buckets;  // per key; 0: whole
  std::uint32_t parts = 1;
  bool worth = false;
};

SideBySidePlan plan_side_by_side(const std::vector<KeyLayout>& layouts, std::uint32_t records,
                                 unsigned threads, std::uint64_t free_bytes,
                                 const KeyBuildLimits& limits) {
  const std::size_t keys = layouts.size();
  SideBySidePlan plan;
  plan.buckets.assign(keys, 0);
  const unsigned per_key = std::max<unsigned>(1, threads / static_cast<unsigned>(keys));
  plan.parts = std::min<std::uint32_t>(
      per_key,
      std::max<std::uint32_t>(1, records / std::max<std::uint32_t>(1, limits.min_part_records)));
  auto need = [&](std::size_t i) { return std::uint64_t{records} * (layouts[i].entry_size + 8u); };
  std::vector<char> in_buckets(keys, 0);
  auto first_share = [&] {
    std::size_t tasks = 0;
    for (std::size_t i = 0; i < keys; ++i) tasks += in_buckets[i] ? plan.parts : 1;
    return std::pair<std::size_t, std::uint64_t>(
        tasks, free_bytes / std::max<std::size_t>(1, std::min<std::size_t>(threads, tasks)));
  };
  // A key of many records goes in buckets while it does not fit a
  // first-round share, and the levels above the leaves of the bucketed keys
  // take at most half the memory.
  std::uint64_t kept = 0;
  for (bool changed = true; changed;) {
    changed = false;
    const std::uint64_t share = first_share().second;
    for (std::size_t i = 0; i < keys; ++i) {
      if (in_buckets[i] || need(i) <= share || records < limits.min_bucket_records) continue;
      const std::uint64_t upper = upper_bytes_bound(layouts[i], records);
      if (kept + upper > free_bytes / 2) continue;
      kept += upper;
      in_buckets[i] = 1;
      changed = true;
    }
  }
  // Buckets of about half what a second-round share sorts in memory (a
  // sixteenth of the share is its block of leaves to write), each dealt in
  // chunks of some entries on average.
  const std::uint64_t second_share = (free_bytes - std::min(free_bytes, kept)) / threads;
  const std::uint64_t dealt_share = first_share().second;
  for (std::size_t i = 0; i < keys; ++i) {
    if (!in_buckets[i]) continue;
    const std::uint32_t size = layouts[i].entry_size;
    const std::uint64_t holds = (second_share - second_share / 16) / (size + 8u);
    const std::uint64_t buckets = holds > 1 ? (2 * std::uint64_t{records} + holds - 1) / holds : 0;
    const std::uint64_t edges = buckets * (kKeyPageSize + 2u * size);
    if (buckets < 2 || buckets > kMaxBuckets ||
        dealt_share / (size + 2u) < kMinChunkEntries * buckets || kept + edges > free_bytes / 2) {
      in_buckets[i] = 0;
      continue;
    }
    kept += edges;
    plan.buckets[i] = static_cast<std::uint32_t>(buckets);
  }
  // A whole key that does not fit its share merges its runs in one pass with
  // read buffers of a useful size, or the keys are better built one after
  // another.
  const auto [tasks, share] = first_share();
  for (std::size_t i = 0; i < keys; ++i) {
    if (in_buckets[i] || need(i) <= share) continue;
    const std::uint64_t runs = (need(i) + share - 1) / share;
    if (share / runs < kMinMergeShare) return plan;
  }
  plan.worth = tasks >= 2 && threads >= 2;
  return plan;
}

// The keys (key numbers) built side by side on up to `threads` worker
// threads (0, -1 or kBuildOneAfterAnother). A key whose entries fit one
// thread's share of the memory is built whole by one task; a larger one in
// buckets when the memory allows it (see above), else whole with runs.
int build_side_by_side(DataFile& file, const std::vector<int>& numbers, unsigned threads,
                       const KeyBuildLimits& limits, std::uint32_t key_count, Progress& progress) {
  const std::size_t keys = numbers.size();
  std::vector<KeyLayout> layouts(keys);
  std::vector<std::string> names(keys);
  std::vector<std::string> finals(keys);  // the names the files will have
  std::vector<BucketedKey> bucketed;
  SlotMemory memory;
  auto release = [&] {
    memory.release();
    for (BucketedKey& k : bucketed) {
      if (k.key_file != kNoHandle) fs().close(k.key_file);
      k.key_file = kNoHandle;
      release_tree(k);
    }
  };
  auto fail = [&](int status) {
    release();
    close_data_handle(file);
    file.status = status;
    return -1;
  };

  const std::uint32_t record_length = file.header.record_length;
  if (file.handle == kNoHandle || record_length < kRecordPrefixSize)
    return fail(status_key_unreadable);
  for (std::size_t i = 0; i < keys; ++i) {
    if (!key_layout(file, numbers[i], layouts[i]) || layouts[i].per_page == 0)
      return fail(status_key_unreadable);
    finals[i] = key_name_of(file, numbers[i]);
    names[i] = key_written_name(file, numbers[i]);
  }
  const RecordSource source = [&] {
    RecordSource s = record_source(file);
    s.handle = kNoHandle;  // each task reads through a handle of its own
    return s;
  }();
  const std::uint32_t records = source.record_count;

  const SideBySidePlan plan =
      plan_side_by_side(layouts, records, threads, pool_largest_free(), limits);
  if (!plan.worth) return kBuildOneAfterAnother;
  for (std::size_t i = 0; i < keys; ++i) {
    if (plan.buckets[i] == 0) continue;
    BucketedKey k;
    k.key = i;
    k.buckets = plan.buckets[i];
    k.parts = plan.parts;
    bucketed.push_back(std::move(k));
  }
  std::vector<std::size_t> bucket_of_key(keys, SIZE_MAX);
  for (std::size_t b = 0; b < bucketed.size(); ++b) bucket_of_key[bucketed[b].key] = b;

  // First round: whole keys and the parts of the bucketed ones.
  struct Task {
    std::size_t key = 0;
    std::uint32_t part = 0;
  };
  // In key order, so that the status line names the keys in their order.
  std::vector<Task> first_round;
  for (std::size_t i = 0; i < keys; ++i) {
    const std::uint32_t parts = bucket_of_key[i] == SIZE_MAX ? 1 : bucketed[bucket_of_key[i]].parts;
    for (std::uint32_t p = 0; p < parts; ++p) first_round.push_back({i, p});
  }
  // One task, or memory for only one: nothing to gain over the build one
  // key after another.
  unsigned slots = static_cast<unsigned>(std::min<std::size_t>(threads, first_round.size()));
  SlotMemory::Taken taken = SlotMemory::too_small;
  if (slots > 1) {
    for (; slots > 1; --slots)
      if ((taken = memory.take(slots, record_length)) != SlotMemory::too_small) break;
  }
  if (taken == SlotMemory::no_block || taken == SlotMemory::no_share)
    return fail(memory_status(taken));
  if (slots <= 1 || taken != SlotMemory::taken) {
    release();
    return kBuildOneAfterAnother;
  }
  if (!bucketed.empty() &&
      !choose_splitters(file, record_source(file), layouts, bucketed, memory[0]))
    return fail(status_key_unreadable);

  WorkerGroup group(fs());
  const KeyFiles files(group);
  // One run file for every build: the name the builds one after another use.
  KeyRunFile run_file(files, run_file_name(file, finals[0]), run_file_made(file));
  std::vector<char> duplicated(keys, 0);
  std::vector<char> announced(keys, 0);
  int status = status_key_unreadable;  // of a failure
  const auto announce = [&](std::size_t key) {
    if (announced[key]) return;
    announced[key] = 1;
    progress.status(key_count == 1 ? std::string("Building key file")
                                   : "Building key file #" + std::to_string(numbers[key]));
  };
  std::size_t failures = group.run(
      first_round.size(), slots,
      [&](std::size_t t, unsigned slot) {
        const std::size_t i = first_round[t].key;
        if (bucket_of_key[i] == SIZE_MAX) {
          DuplicateCheck noted(nullptr, finals[i], layouts[i].key_length);
          const int result = build_into(files, source, layouts[i], names[i], memory[slot], run_file,
                                        allows_duplicates(layouts[i]) ? nullptr : &noted, &group);
          duplicated[i] = noted.found() ? 1 : 0;
          return result;
        }
        BucketedKey& k = bucketed[bucket_of_key[i]];
        // Part p of n takes the records from p * records / n on.
        const auto bound = [&](std::uint32_t p) {
          return static_cast<std::uint32_t>(std::uint64_t{records} * p / k.parts);
        };
        const std::uint32_t part = first_round[t].part;
        return deal_part(files, source, layouts[i], k, part, bound(part) + 1, bound(part + 1),
                         memory[slot], run_file, &group);
      },
      [&](std::size_t t) { announce(first_round[t].key); });
  memory.release();

  // Second round: every bucket of the bucketed keys.
  if (failures == 0 && !bucketed.empty()) {
    std::vector<std::pair<std::size_t, std::uint32_t>> second_round;
    for (std::size_t b = 0; b < bucketed.size() && failures == 0; ++b) {
      BucketedKey& k = bucketed[b];
      const std::size_t i = k.key;
      if (!prepare_tree(layouts[i], k) || fs().create(names[i], k.key_file) != fs_ok) {
        k.key_file = kNoHandle;
        failures = 1;
        break;
      }
      k.writer = std::make_unique<SharedWriter>(files, k.key_file);
      for (std::uint32_t bucket = 0; bucket < k.buckets; ++bucket)
        if (k.first_entry[bucket] != k.first_entry[bucket + 1])
          second_round.emplace_back(b, bucket);
    }
    if (failures == 0 && !second_round.empty()) {
      slots = memory.take_most(
          static_cast<unsigned>(std::min<std::size_t>(threads, second_round.size())), kKeyPageSize,
          taken);
      if (slots == 0) {
        failures = 1;
        status = memory_status(taken);
      } else {
        failures = group.run(second_round.size(), slots, [&](std::size_t t, unsigned slot) {
          const auto [b, bucket] = second_round[t];
          return sort_bucket(layouts[bucketed[b].key], bucketed[b], bucket, memory[slot], run_file,
                             &group);
        });
      }
      memory.release();
    }
    for (std::size_t b = 0; b < bucketed.size() && failures == 0; ++b) {
      bool found = false;
      if (complete_tree(layouts[bucketed[b].key], bucketed[b], found) != 0) failures = 1;
      duplicated[bucketed[b].key] = found ? 1 : 0;
      release_tree(bucketed[b]);
    }
  }
  const bool removed = run_file.discard() == 0;
  if (failures != 0 || !removed) return fail(status);
  release();
  // The report, key by key in key order, as the builds one after another
  // write it.
  for (std::size_t i = 0; i < keys; ++i) {
    if (duplicated[i] && report_from_key_file(file, names[i], finals[i], layouts[i]) != 0)
      return fail(status_key_unreadable);
  }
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

int build_key_files(DataFile& file, Progress& progress, unsigned threads) {
  return build_key_files(file, progress, threads, KeyBuildLimits{});
}

int build_key_files(DataFile& file, Progress& progress, unsigned threads,
                    const KeyBuildLimits& limits) {
  g_report.found = false;
  file.status = status_ok;
  if (!file.lists_ready || file.keys.count == 0) return 0;

  g_report.in_run = true;
  int result = 0;
  const std::uint32_t keys = file.keys.count;
  // The keys that have a file; side by side when the threads allow it, each
  // build gets at least its minimum of memory and there is more than one
  // task to run.
  std::vector<int> numbers;
  bool listed = true;
  for (std::uint32_t number = 1; number <= keys && listed; ++number) {
    KeyDesc key;
    listed = get_key(file, number, key);
    if (listed && key_has_file(key)) numbers.push_back(static_cast<int>(number));
  }
  const std::uint64_t most = std::min<std::uint64_t>(threads, pool_total_free() / kKeyBuildMinFree);
  result = kBuildOneAfterAnother;
  if (listed && !numbers.empty() && most >= 2)
    result = build_side_by_side(file, numbers, static_cast<unsigned>(most), limits, keys, progress);
  if (result == kBuildOneAfterAnother) {
    result = 0;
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

std::string key_build_problem(const DataFile& file) {
  if (!file.lists_ready) return {};
  for (std::uint32_t number = 1; number <= file.keys.count; ++number) {
    KeyDesc key;
    if (!get_key(file, number, key) || !key_has_file(key)) continue;
    KeyLayout layout;
    if (!key_layout(file, static_cast<int>(number), layout) || layout.per_page == 0)
      return "key " + std::to_string(number) + " is too long for a key page";
  }
  if (pool_total_free() < 2 * kKeyBuildMinFree || pool_largest_free() < kKeyBuildMinFree)
    return "the working memory is too small (TOLX_POOL_SIZE)";
  return {};
}

}  // namespace tolx
