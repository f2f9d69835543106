// Reading key files: the header page, pages by number, a check of the whole
// tree and the search for a key value. Page layouts are given in key_reader.h.
#include "datafile/key_reader.h"

#include <algorithm>
#include <cstring>

#include "datafile/key_sort.h"
#include "runtime/byte_codec.h"
#include "runtime/bytes.h"
#include "runtime/file_io.h"

namespace tolx {

namespace {

namespace at {
constexpr std::size_t one = 0;
constexpr std::size_t zero = 2;
constexpr std::size_t entries = 4;
constexpr std::size_t page_count = 8;
constexpr std::size_t last_page = 12;
constexpr std::size_t last_record = 16;
constexpr std::size_t first_record = 20;
constexpr std::size_t reserved = 24;
constexpr std::size_t key_flags = 28;
constexpr std::size_t per_page = 29;
constexpr std::size_t part_count = 30;
constexpr std::size_t entry_size = 31;
constexpr std::size_t levels = 33;
static_assert(levels + 2 == kKeyFileHeaderSize);
}  // namespace at

// Each layout once, for decode (ByteReader) and encode (ByteWriter).
template <class Codec, class Header>
void key_file_header_fields(const Codec& c, Header& h) {
  c.u16(at::one, h.one);
  c.u16(at::zero, h.zero);
  c.u32(at::entries, h.entries);
  c.u32(at::page_count, h.page_count);
  c.u32(at::last_page, h.last_page);
  c.u32(at::last_record, h.last_record);
  c.u32(at::first_record, h.first_record);
  c.u32(at::reserved, h.reserved);
  c.u8(at::key_flags, h.key_flags);
  c.u8(at::per_page, h.per_page);
  c.u8(at::part_count, h.part_count);
  c.u16(at::entry_size, h.entry_size);
  c.u16(at::levels, h.levels);
}

template <class Codec, class Head>
void key_page_head_fields(const Codec& c, Head& head) {
  c.u8(0, head.count);
  c.u32(1, head.next);
  c.u32(5, head.previous);
  c.u32(9, head.parent);
}

bool all_zero(const std::uint8_t* bytes, std::size_t n) {
  return std::all_of(bytes, bytes + n, [](std::uint8_t b) { return b == 0; });
}

}  // namespace

void decode_key_file_header(const std::uint8_t* p, KeyFileHeader& h) {
  key_file_header_fields(ByteReader{p}, h);
}

void encode_key_file_header(const KeyFileHeader& h, std::uint8_t* p) {
  std::memset(p, 0, kKeyPageSize);
  key_file_header_fields(ByteWriter{p}, h);
}

bool read_key_page(FileSystem& files, FileHandle handle, std::uint32_t page, std::uint8_t* bytes) {
  return read_at(files, handle, std::uint64_t{page} * kKeyPageSize, bytes, kKeyPageSize);
}

bool write_key_page(FileSystem& files, FileHandle handle, std::uint32_t page,
                    const std::uint8_t* bytes) {
  return write_at(files, handle, std::uint64_t{page} * kKeyPageSize, bytes, kKeyPageSize);
}

void decode_key_page_head(const std::uint8_t* p, KeyPageHead& head) {
  key_page_head_fields(ByteReader{p}, head);
}

void encode_key_page_head(const KeyPageHead& head, std::uint8_t* p) {
  key_page_head_fields(ByteWriter{p}, head);
}

std::uint32_t KeyCursor::record(std::uint32_t entry_size) const {
  return load_le32(entry(entry_size));
}

KeyFileReader::~KeyFileReader() { close(); }

void KeyFileReader::close() {
  if (handle_ != kNoHandle) files().close(handle_);
  handle_ = kNoHandle;
}

int KeyFileReader::open(std::string_view path) {
  close();
  if (files().open(path, OpenMode::read, handle_) != fs_ok) {
    handle_ = kNoHandle;
    return status_key_not_found;
  }
  std::array<std::uint8_t, kKeyPageSize> page{};
  std::int64_t size = 0;
  bool good = read_exact(files(), handle_, page.data(), page.size());
  if (good) decode_key_file_header(page.data(), header_);
  const KeyFileHeader& h = header_;
  good = good && h.one == 1 && h.zero == 0 && h.entry_size >= 4 && h.per_page >= 1 &&
         h.per_page == key_entries_per_page(h.entry_size) && h.levels >= 1;
  if (good && h.entries == 0) {
    good = h.page_count == 1 && h.levels == 1;
    shape_ = KeyTreeShape{};
    key_tree_shape(0, h.per_page, shape_);
  } else if (good) {
    good = key_tree_shape(h.entries, h.per_page, shape_) && shape_.page_count == h.page_count &&
           shape_.levels() == h.levels;
  }
  good = good && files().seek(handle_, 0, SeekFrom::end, size) == fs_ok &&
         static_cast<std::uint64_t>(size) == (std::uint64_t{h.page_count} + 1) * kKeyPageSize;
  if (!good) {
    close();
    return status_key_unreadable;
  }
  return status_ok;
}

bool KeyFileReader::read_page(std::uint32_t page, std::uint8_t* bytes) {
  if (handle_ == kNoHandle || page > header_.page_count) return false;
  return read_key_page(files(), handle_, page, bytes);
}

int KeyFileReader::verify(std::string& problem) {
  auto fail = [&](std::string text) {
    problem = std::move(text);
    return -1;
  };
  if (handle_ == kNoHandle) return fail("not open");
  const KeyFileHeader& h = header_;
  const std::uint32_t size = h.entry_size;
  const std::uint32_t key_length = size - 4;
  const std::uint32_t per_page = h.per_page;
  std::array<std::uint8_t, kKeyPageSize> page{};
  if (!read_page(0, page.data())) return fail("header page unreadable");
  if (!all_zero(page.data() + kKeyFileHeaderSize, kKeyPageSize - kKeyFileHeaderSize) ||
      h.reserved != 0)
    return fail("header page: bytes that must be 0 are not");

  if (h.entries == 0) {
    if (h.last_page != 1 || h.first_record != 0 || h.last_record != 0)
      return fail("empty file: header entries set");
    if (!read_page(1, page.data()) || !all_zero(page.data(), kKeyPageSize))
      return fail("empty file: page 1 is not a page of zero bytes");
    return 0;
  }
  if (h.last_page != h.page_count)
    return fail("header: last page " + std::to_string(h.last_page) + ", the last leaf is " +
                std::to_string(h.page_count));

  std::array<std::uint8_t, kKeyPageSize> parent{};
  std::array<std::uint8_t, kKeyPageSize> previous{};  // last entry or reference seen
  const std::uint32_t levels = shape_.levels();
  std::uint64_t seen = 0;
  for (std::uint32_t level = levels; level-- > 0;) {
    const bool leaf = level == 0;
    const std::uint64_t items_below = leaf ? h.entries : shape_.pages[level - 1];
    std::uint32_t parent_loaded = 0;
    for (std::uint32_t j = 0; j < shape_.pages[level]; ++j) {
      const std::uint32_t number = shape_.first[level] + j;
      const std::string where = (leaf ? "leaf " : "index page ") + std::to_string(number);
      if (!read_page(number, page.data())) return fail(where + " unreadable");
      KeyPageHead head;
      decode_key_page_head(page.data(), head);
      const std::uint64_t expected_count =
          std::min<std::uint64_t>(per_page, items_below - std::uint64_t{j} * per_page);
      if (head.count != expected_count)
        return fail(where + ": count " + std::to_string(head.count) + ", expected " +
                    std::to_string(expected_count));
      const std::uint32_t next = j + 1 < shape_.pages[level] ? number + 1 : 0;
      const std::uint32_t prev = j > 0 ? number - 1 : 0;
      const std::uint32_t up = level + 1 < levels ? shape_.first[level + 1] + j / per_page : 0;
      if (head.next != next || head.previous != prev)
        return fail(where + ": next/previous links wrong");
      if (head.parent != up)
        return fail(where + ": parent " + std::to_string(head.parent) + ", expected " +
                    std::to_string(up));
      const std::size_t used = kKeyPageHeadSize + std::size_t{head.count} * size;
      if (!all_zero(page.data() + used, kKeyPageSize - used))
        return fail(where + ": bytes behind the entries are not 0");

      for (std::uint32_t i = 0; i < head.count; ++i) {
        const std::uint8_t* item = key_page_item(page.data(), i, size);
        if (leaf) {
          if (seen == 0 && load_le32(item) != h.first_record)
            return fail(where + ": first entry is not the header's first record");
          if (seen > 0 && compare_key_entries(previous.data(), item, key_length) >= 0)
            return fail(where + ": entry " + std::to_string(i) + " out of order");
          ++seen;
        } else {
          const std::uint64_t child =
              std::uint64_t{shape_.first[level - 1]} + std::uint64_t{j} * per_page + i;
          if (load_le32(item) != child)
            return fail(where + ": reference " + std::to_string(i) + " names page " +
                        std::to_string(load_le32(item)) + ", expected " + std::to_string(child));
          if (i > 0 && std::memcmp(previous.data() + 4, item + 4, key_length) > 0)
            return fail(where + ": reference " + std::to_string(i) + " out of order");
        }
        std::memcpy(previous.data(), item, size);
      }
      // This page's last key value is what its parent's reference holds.
      if (up != 0) {
        if (parent_loaded != up) {
          if (!read_page(up, parent.data())) return fail(where + ": parent unreadable");
          parent_loaded = up;
        }
        const std::uint8_t* ref = key_page_item(parent.data(), j % per_page, size);
        if (load_le32(ref) != number || std::memcmp(ref + 4, previous.data() + 4, key_length) != 0)
          return fail(where + ": the parent's reference does not hold its last key value");
      }
    }
  }
  if (seen != h.entries) return fail("leaves hold a different number of entries");
  if (load_le32(previous.data()) != h.last_record)
    return fail("last entry is not the header's last record");
  return 0;
}

int KeyFileReader::first(KeyCursor& cursor) {
  cursor.page = 0;
  if (handle_ == kNoHandle) return -1;
  if (header_.entries == 0) return 2;
  if (!read_page(shape_.first[0], cursor.bytes.data())) return -1;
  if (cursor.bytes[0] == 0 || cursor.bytes[0] > header_.per_page) return -1;
  cursor.page = shape_.first[0];
  cursor.slot = 0;
  return 0;
}

int KeyFileReader::next(KeyCursor& cursor) {
  if (cursor.page == 0) return -1;
  if (cursor.slot + 1u < cursor.bytes[0]) {
    ++cursor.slot;
    return 0;
  }
  KeyPageHead head;
  decode_key_page_head(cursor.bytes.data(), head);
  if (head.next == 0) return 2;
  if (head.next < shape_.first[0] || head.next > header_.page_count || head.next <= cursor.page ||
      !read_page(head.next, cursor.bytes.data()) || cursor.bytes[0] == 0 ||
      cursor.bytes[0] > header_.per_page) {
    cursor.page = 0;
    return -1;
  }
  cursor.page = head.next;
  cursor.slot = 0;
  return 0;
}

int KeyFileReader::seek(const std::uint8_t* key_value, KeyCursor& cursor) {
  cursor.page = 0;
  if (handle_ == kNoHandle) return -1;
  if (header_.entries == 0) return 2;
  const std::uint32_t size = header_.entry_size;
  const std::uint32_t key_length = size - 4;
  auto at_or_above = [&](const std::uint8_t* item) {
    return key_length == 0 || std::memcmp(item + 4, key_value, key_length) >= 0;
  };
  std::uint32_t number = 1;  // the root
  for (std::uint32_t level = shape_.levels(); level-- > 0;) {
    if (!read_page(number, cursor.bytes.data())) return -1;
    const std::uint32_t count = cursor.bytes[0];
    if (count == 0 || count > header_.per_page) return -1;
    std::uint32_t i = 0;
    while (i < count && !at_or_above(key_page_item(cursor.bytes.data(), i, size))) ++i;
    if (level == 0) {
      cursor.page = number;
      if (i == count) {  // only when the index above holds a stale key value
        cursor.slot = count - 1;
        const int moved = next(cursor);
        if (moved != 0) return moved;
      } else {
        cursor.slot = i;
      }
      const bool equal =
          key_length == 0 || std::memcmp(cursor.entry(size) + 4, key_value, key_length) == 0;
      return equal ? 0 : 1;
    }
    if (i == count) return 2;
    const std::uint32_t child = load_le32(key_page_item(cursor.bytes.data(), i, size));
    if (child < shape_.first[level - 1] ||
        child >= shape_.first[level - 1] + shape_.pages[level - 1])
      return -1;
    number = child;
  }
  return -1;
}

}  // namespace tolx
