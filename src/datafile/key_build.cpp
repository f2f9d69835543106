// Building key files from the records of an open data file, one key after
// another, each by one build: the records are read in record order, a block
// of them at a time, every live record that qualifies gives an entry (record
// number, key value; key_values.cpp), the entries are sorted (key_sort.h,
// with runs in a ".KTP" file when the pool is small) and the sorted stream is
// written straight into the tree: the shape follows from the entry count, so
// every page's number, links and parent are known before it is filled. The
// leaves, the last pages of the file, go out in blocks of many pages; the
// levels above them stay in memory until the leaves are done and are then
// written in one piece (when memory is short, each level keeps only its
// current page and writes it as it fills). Page layouts are given in
// key_reader.h.
//
// Memory, all from the pool: the record block, then one block of
// (largest free block - 12) / (entry size + 8) entries. The block's front
// holds one page for each tree level (levels counted for the file's whole
// record count); the rest is the sorter's area, whose unused end then holds
// the leaf block and the upper levels.
//
// With several threads build_key_files first offers the keys to the build
// side by side (key_build_buckets.cpp); with one thread, or when that build
// answers that one key after another does better, the keys are built here
// one after another in key order on the calling thread.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/key_build_parts.h"
#include "datafile/key_reader.h"
#include "datafile/key_sort.h"
#include "datafile/keys.h"
#include "platform/workers.h"
#include "runtime/bytes.h"
#include "runtime/file_io.h"
#include "runtime/pool.h"

namespace tolx {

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

}  // namespace tolx

namespace tolx::key_build {

namespace {

constexpr std::uint32_t kLeafBlockPages = 256;   // most leaves one write takes (128 KiB)
constexpr std::uint32_t kReportBlockPages = 64;  // key-file pages one read of the report takes

// Creates the report at its first line.
bool report_open(DuplicateReport& report, const DataFile& file) {
  if (report.handle != kNoHandle) return true;
  report.has_heading = false;
  const std::string& base = file.key_base_name.empty() ? file.name : file.key_base_name;
  if (file.files().create(replace_extension(base, ".BLD"), report.handle) == fs_ok) return true;
  report.handle = kNoHandle;
  return false;
}

bool report_write(DuplicateReport& report, const DataFile& file, std::string_view text) {
  if (!report_open(report, file) ||
      !write_exact(file.files(), report.handle, text.data(), text.size()))
    return false;
  report.found = true;
  return true;
}

// Closes the report if it is open; false when closing failed.
bool report_close(FileSystem& files, DuplicateReport& report) {
  if (report.handle == kNoHandle) return true;
  const int rc = files.close(report.handle);
  report.handle = kNoHandle;
  return rc == fs_ok;
}

}  // namespace

bool DuplicateCheck::check(const std::uint8_t* entry) {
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

bool DuplicateCheck::write_lines(std::uint32_t record) {
  const DataFile& file = *file_;
  DuplicateReport& report = *report_;
  bool good = true;
  if (!heading_written_) {
    good = report_open(report, file);
    std::string heading = report.has_heading ? "\r\n" : "";
    heading += "The Following record numbers are duplicates for:\r\n";
    heading += key_file_name_;
    heading += "\r\n";
    good = good && report_write(report, file, heading);
    report.has_heading = true;
    heading_written_ = true;
  }
  if (good && !in_group_) {
    good = report_write(report, file,
                        "\r\nRECORD NUMBER: " + std::to_string(previous_record_) + "\r\n");
    in_group_ = true;
  }
  return good && report_write(report, file, "RECORD NUMBER: " + std::to_string(record) + "\r\n");
}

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

namespace {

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

}  // namespace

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

std::size_t record_block_bytes(std::uint32_t record_length, std::uint64_t memory,
                               std::uint64_t most) {
  const std::uint64_t room = std::min<std::uint64_t>(most, memory / 16);
  return static_cast<std::size_t>(std::max<std::uint64_t>(1, room / record_length) * record_length);
}

namespace {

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

}  // namespace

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
  file.files().close(file.handle);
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

namespace {

// One key on the calling thread, with its own share of the pool: the record
// block, then the largest free block as the area.
int build_one(int key_number, DataFile& file, DuplicateReport& report) {
  const std::uint32_t record_length = file.header.record_length;
  BuildMemory memory;
  const std::string key_name = key_name_of(file, key_number);
  KeyRunFile runs(KeyFiles(file.files()), run_file_name(file, key_name), run_file_made(file));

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

  DuplicateCheck duplicates(&file, &report, key_name, layout.key_length);
  if (build_into(KeyFiles(file.files()), record_source(file), layout,
                 key_written_name(file, key_number), memory, runs,
                 allows_duplicates(layout) ? nullptr : &duplicates, nullptr) != 0)
    return fail(status_key_unreadable);

  runs.discard();
  pool_free(memory.area, static_cast<std::uint32_t>(memory.area_bytes));
  pool_free(memory.records, static_cast<std::uint32_t>(memory.record_bytes));
  file.status = status_ok;
  return 0;
}

}  // namespace

int report_from_key_file(const DataFile& file, DuplicateReport& report, const std::string& written,
                         const std::string& key_name, const KeyLayout& layout) {
  FileHandle handle = kNoHandle;
  FileSystem& files = file.files();
  if (files.open(written, OpenMode::read, handle) != fs_ok) return -1;
  std::array<std::uint8_t, kKeyPageSize> one{};
  std::uint8_t* block = nullptr;
  std::uint32_t block_pages = 0;
  auto finish = [&](int result) {
    if (block != nullptr) pool_free(block, block_pages * kKeyPageSize);
    if (files.close(handle) != fs_ok) result = -1;
    return result;
  };
  KeyFileHeader header;
  if (!read_key_page(files, handle, 0, one.data())) return finish(-1);
  decode_key_file_header(one.data(), header);
  KeyTreeShape shape;
  if (!key_tree_shape(header.entries, layout.per_page, shape)) return finish(-1);
  block_pages = std::min(kReportBlockPages, shape.pages[0]);
  block = pool_alloc(block_pages * kKeyPageSize);
  if (block == nullptr) return finish(-1);
  std::uint8_t* pages = block;
  DuplicateCheck check(&file, &report, key_name, layout.key_length);
  const std::uint32_t last = shape.page_count;
  for (std::uint32_t p = shape.first[0]; p <= last && header.entries > 0;) {
    const std::uint32_t n = std::min(block_pages, last - p + 1);
    if (!read_at(files, handle, std::uint64_t{p} * kKeyPageSize, pages,
                 std::size_t{n} * kKeyPageSize))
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

}  // namespace tolx::key_build

namespace tolx {

using namespace key_build;

int build_key_file(int key_number, DataFile& file, KeyBuildFindings* findings) {
  DuplicateReport report;
  int result = build_one(key_number, file, report);
  if (!report_close(file.files(), report) && result == 0) {
    close_data_handle(file);
    file.status = status_key_unreadable;
    result = -1;
  }
  if (findings != nullptr) findings->duplicates = report.found;
  return result;
}

int build_key_files(DataFile& file, Progress& progress, unsigned threads,
                    KeyBuildFindings* findings) {
  return build_key_files(file, progress, threads, KeyBuildLimits{}, findings);
}

int build_key_files(DataFile& file, Progress& progress, unsigned threads,
                    const KeyBuildLimits& limits, KeyBuildFindings* findings) {
  if (findings != nullptr) findings->duplicates = false;
  file.status = status_ok;
  if (!file.lists_ready || file.keys.count == 0) return 0;

  DuplicateReport report;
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
    result = build_side_by_side(file, numbers, static_cast<unsigned>(most), limits, keys, progress,
                                report);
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
      if (build_one(static_cast<int>(number), file, report) != 0) {
        result = -1;
        break;
      }
    }
  }
  if (!report_close(file.files(), report) && result == 0) {
    file.status = status_key_unreadable;
    result = -1;
  }
  if (result != 0) close_data_handle(file);
  if (findings != nullptr) findings->duplicates = report.found;
  return result;
}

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
