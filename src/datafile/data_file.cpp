// The data-file engine: opening a data file with all its checks, record
// access, header and descriptor writes, unlock, and the name helpers.
#include "datafile/data_file.h"

#include <cstring>
#include <vector>

#include "datafile/keys.h"
#include "platform/dos_name.h"
#include "platform/secrets.h"
#include "runtime/bytes.h"
#include "runtime/convert.h"
#include "runtime/file_io.h"
#include "runtime/file_name.h"
#include "runtime/text.h"

namespace tolx {

namespace {

constexpr std::size_t kMaxNameLength = 78;         // the name field holds 79 bytes
constexpr std::size_t kOwnerIdUsed = 42;           // characters of the owner ID that count
constexpr std::uint32_t kHeaderWriteEvery = 4096;  // add_record's deferred header writes

// A character of a DOS name as it stands in a path: no wildcards.
bool is_name_char(char c) { return c != '*' && c != '?' && is_dos_name_character(c); }

// One component of a DOS path: NAME[.EXT] with 1 to 8 and 0 to 3 characters;
// trailing blanks are allowed and not counted; "." and ".." only before the
// last component.
bool component_is_valid(std::string_view part, bool last) {
  if (part.empty()) return false;
  if (part == "." || part == "..") return !last;
  const std::string_view core = trimmed(part);
  const std::size_t dot = core.find('.');
  const std::string_view name = core.substr(0, dot);
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view{} : core.substr(dot + 1);
  if (name.empty() || name.size() > 8 || ext.size() > 3) return false;
  for (char c : name)
    if (!is_name_char(c)) return false;
  for (char c : ext)
    if (!is_name_char(c)) return false;  // also refuses a second dot
  return true;
}

// The owner ID as it counts for the key: at most 42 characters, trailing
// blanks removed.
std::string_view owner_key_text(const std::string& owner_id) {
  return trimmed(std::string_view(owner_id).substr(0, kOwnerIdUsed));
}

void init_lists(DataFile& file) {
  list_init(file.fields, kFieldDescSize);
  list_init(file.keys, kKeyDescSize);
  list_init(file.key_parts, kKeyPartSize);
  var_list_init(file.pictures);
  var_list_init(file.arrays);
  list_init(file.key_files, kKeyFileBlockSize);
  file.lists_ready = true;
}

void free_descriptor_lists(DataFile& file) {
  if (!file.lists_ready) return;
  list_free_all(file.fields);
  list_free_all(file.keys);
  list_free_all(file.key_parts);
  var_list_free_all(file.pictures);
  var_list_free_all(file.arrays);
}

// Releases everything the block holds without writing: key files, memo file,
// buffers, lists and the ".DAT" handle. Returns the result of closing the
// ".DAT" (fs_ok when it was not open).
int release(DataFile& file, bool close_keys) {
  if (file.lists_ready && close_keys) close_key_files(file);
  if (file.memo_handle != kNoHandle) {
    file.files().close(file.memo_handle);
    file.memo_handle = kNoHandle;
  }
  if (file.memo_buffer != nullptr) {
    pool_free(file.memo_buffer, file.memo_buffer_size);
    file.memo_buffer = nullptr;
    file.memo_buffer_size = 0;
  }
  if (file.io_buffer != nullptr) {
    pool_free(file.io_buffer, kIoBufferSize);
    file.io_buffer = nullptr;
  }
  free_descriptor_lists(file);
  if (file.lists_ready && (close_keys || file.key_files.count == 0)) {
    list_free_all(file.key_files);
    file.lists_ready = false;
  }
  int result = fs_ok;
  if (file.handle != kNoHandle) {
    result = file.files().close(file.handle);
    file.handle = kNoHandle;
  }
  file.header_dirty = false;
  file.stamp_pending = false;
  file.adds_since_header = 0;
  file.read_only = false;
  return result;
}

// Ends a failed open: everything released, the status kept.
int fail_open(DataFile& file, int status) {
  release(file, true);
  file.status = status;
  return status;
}

// Opens path for reading and writing, unless its attributes say it may only
// be read: then fs_access_denied at once, so that a read-only medium is not
// written to (nor its device error raised) only to learn that.
int open_for_update(FileSystem& files, std::string_view path, FileHandle& handle) {
  handle = kNoHandle;
  std::uint8_t attributes = 0;
  if (files.get_attributes(path, attributes) == fs_ok && (attributes & file_attr::read_only))
    return fs_access_denied;
  return files.open(path, OpenMode::read_write, handle);
}

// Whatever a previous open left in the block is closed before it is reused,
// so that no handle or pool block is lost.
void reset_block(DataFile& file) {
  if (file.handle != kNoHandle && file.header_dirty) write_header(file);
  release(file, true);
  file.lists_ready = false;
}

std::uint64_t record_position(const FileHeader& header, std::uint32_t number) {
  return static_cast<std::uint64_t>(header.data_offset) +
         static_cast<std::uint64_t>(number - 1) * header.record_length;
}

// The 85 bytes as stored: checksum on the plain bytes, then bytes 4 to 84
// scrambled when the file has an owner ID. Updates the header's checksum.
void stored_header(FileHeader& header, std::uint16_t key_word, std::uint8_t* raw) {
  header.header_checksum = 0;
  encode_header(header, raw);
  if (header.flags & file_flag::owner) {
    header.header_checksum = header_checksum(raw);
    store_le16(raw + header_layout::header_checksum, header.header_checksum);
    scramble(key_word, raw + header_layout::key_count, header_layout::size - 4);
  }
}

// Reads and checks the descriptor block of an open file into the lists.
// Returns a FileStatus.
int read_descriptors(DataFile& file, std::uint64_t file_size) {
  FileSystem& files = file.files();
  FileHeader& h = file.header;
  const bool owner = (h.flags & file_flag::owner) != 0;
  const std::uint32_t data_length = h.record_length - kRecordPrefixSize;

  // Every entry has at least a fixed part: counts that claim more than the
  // file holds are refused before anything is allocated.
  const std::uint64_t least = header_layout::size + std::uint64_t{kFieldDescSize} * h.field_count +
                              std::uint64_t{kKeyDescSize} * h.key_count +
                              std::uint64_t{2} * h.picture_count +
                              std::uint64_t{kArrayHeadSize} * h.array_count;
  if (least > file_size) return status_bad_file;
  if (!seek_to(files, file.handle, header_layout::size)) return status_bad_file;
  std::uint64_t position = header_layout::size;

  std::uint8_t entry[kFieldDescSize];
  for (std::uint32_t i = 0; i < h.field_count; ++i) {
    if (!read_exact(files, file.handle, entry, kFieldDescSize)) return status_bad_file;
    position += kFieldDescSize;
    if (owner) scramble(file.key_word, entry, kFieldDescSize);
    FieldDesc field;
    decode_field(entry, field);
    if (std::uint32_t{field.offset} + field.length > data_length) return status_bad_file;
    if (field.array_number > h.array_count || field.picture_number > h.picture_count)
      return status_bad_file;
    if (list_append(file.fields, entry) == nullptr) return status_no_memory;
  }

  for (std::uint32_t k = 0; k < h.key_count; ++k) {
    if (!read_exact(files, file.handle, entry, kKeyDescSize)) return status_bad_file;
    position += kKeyDescSize;
    if (owner) scramble(file.key_word, entry, kKeyDescSize);
    KeyDesc key;
    decode_key(entry, key);
    if (position + std::uint64_t{kKeyPartSize} * key.part_count > file_size) return status_bad_file;
    if (list_append(file.keys, entry) == nullptr) return status_no_memory;
    for (std::uint32_t p = 0; p < key.part_count; ++p) {
      if (!read_exact(files, file.handle, entry, kKeyPartSize)) return status_bad_file;
      position += kKeyPartSize;
      if (owner) scramble(file.key_word, entry, kKeyPartSize);
      KeyPart part;
      decode_key_part(entry, part);
      if (part.field_number == 0 || part.field_number > h.field_count) return status_bad_file;
      if (std::uint32_t{part.offset} + part.length > data_length) return status_bad_file;
      if (list_append(file.key_parts, entry) == nullptr) return status_no_memory;
    }
  }

  std::vector<std::uint8_t> item;
  for (std::uint32_t i = 0; i < h.picture_count; ++i) {
    std::uint8_t length_word[2];
    if (!read_exact(files, file.handle, length_word, 2)) return status_bad_file;
    position += 2;
    const std::uint16_t length = load_le16(length_word);
    if (position + length > file_size) return status_bad_file;
    item.resize(2u + length);
    std::memcpy(item.data(), length_word, 2);
    if (length > 0 && !read_exact(files, file.handle, item.data() + 2, length))
      return status_bad_file;
    position += length;
    if (owner) scramble(file.key_word, item.data() + 2, length);
    if (var_list_insert(file.pictures, nullptr, item.data(),
                        static_cast<std::uint32_t>(item.size())) == nullptr)
      return status_no_memory;
  }

  for (std::uint32_t i = 0; i < h.array_count; ++i) {
    std::uint8_t head[kArrayHeadSize];
    if (!read_exact(files, file.handle, head, kArrayHeadSize)) return status_bad_file;
    position += kArrayHeadSize;
    const std::uint16_t own = load_le16(head);
    const std::uint16_t n = load_le16(head + 2);
    if (own > n) return status_bad_file;  // its own dimensions are among the n entries
    const std::uint32_t rest = 4u * n;
    if (position + rest > file_size) return status_bad_file;
    item.resize(kArrayHeadSize + rest);
    std::memcpy(item.data(), head, kArrayHeadSize);
    if (rest > 0 && !read_exact(files, file.handle, item.data() + kArrayHeadSize, rest))
      return status_bad_file;
    position += rest;
    if (var_list_insert(file.arrays, nullptr, item.data(),
                        static_cast<std::uint32_t>(item.size())) == nullptr)
      return status_no_memory;
  }

  // Records cannot start inside the descriptors; a larger offset is
  // tolerated (records are found from data_offset).
  if (h.data_offset < position) return status_bad_file;
  return status_ok;
}

}  // namespace

int open_data_file(DataFile& file, OpenKeys keys) {
  reset_block(file);
  file.status = status_ok;
  file.memo_handle = kNoHandle;
  file.current_record = 0;

  FileSystem& files = file.files();
  if (file.name.size() > kMaxNameLength || !path_is_valid(files, file.name))
    return fail_open(file, status_bad_name);
  if (file_exists(files, replace_extension(file.name, ".LOG")))
    return fail_open(file, status_log_found);

  files.disk_reset();
  FileHandle handle = kNoHandle;
  const int opened = open_for_update(files, file.name, handle);
  if (opened != fs_ok) {
    // A file that may only be read is read: an export never writes it.
    if ((opened != fs_access_denied && opened != fs_write_protected) ||
        files.open(file.name, OpenMode::read, handle) != fs_ok)
      return fail_open(file, status_not_found);
    file.read_only = true;
  }
  file.handle = handle;
  init_lists(file);

  std::uint8_t raw[header_layout::size] = {};
  std::size_t got = 0;
  if (files.read(file.handle, raw, header_layout::size, got) != fs_ok) got = 0;
  const bool version1 = got >= 2 && raw[0] == 'T' && raw[1] == '2';
  if (version1) return fail_open(file, status_version1);  // also when shorter than a header
  if (got < header_layout::size) return fail_open(file, status_bad_file);
  if (raw[0] != 'T' || raw[1] != '3') return fail_open(file, status_bad_file);

  // The flags lie before the scrambled part of the header.
  const std::string_view owner_text = owner_key_text(file.owner_id);
  file.key_word = derive_key_word(owner_text, file.owner_key);
  if (load_le16(raw + header_layout::flags) & file_flag::owner) {
    if (owner_text.empty()) return fail_open(file, status_owner_required);
    scramble(file.key_word, raw + header_layout::key_count, header_layout::size - 4);
    if (header_checksum(raw) != load_le16(raw + header_layout::header_checksum))
      return fail_open(file, status_wrong_owner);
  }
  decode_header(raw, file.header);
  // Unlocking writes the header: a locked file that may only be read
  // cannot be used.
  if (file.header.flags & file_flag::locked)
    return fail_open(file, file.read_only ? status_bad_file : status_locked);

  if (file.header.record_length < kRecordPrefixSize) return fail_open(file, status_bad_file);
  std::int64_t size = 0;
  if (files.seek(file.handle, 0, SeekFrom::end, size) != fs_ok || size < 0)
    return fail_open(file, status_bad_file);
  const int descriptors = read_descriptors(file, static_cast<std::uint64_t>(size));
  if (descriptors != status_ok) return fail_open(file, descriptors);

  if (file.header.flags & file_flag::memo) {
    FileHandle memo = kNoHandle;
    if (files.open(replace_extension(file.name, ".MEM"), OpenMode::read, memo) != fs_ok)
      return fail_open(file, status_memo_missing);
    file.memo_handle = memo;
    if (!read_exact(files, memo, file.memo_header, kMemoHeaderSize) || file.memo_header[0] != 'M' ||
        file.memo_header[1] != '3')
      return fail_open(file, status_memo_invalid);
    if (file.header.memo_length > 0) {
      file.memo_buffer = pool_alloc(file.header.memo_length);
      if (file.memo_buffer == nullptr) return fail_open(file, status_no_memory);
      file.memo_buffer_size = file.header.memo_length;
    }
  }

  file.io_buffer = pool_alloc(kIoBufferSize);
  if (file.io_buffer == nullptr) return fail_open(file, status_no_memory);

  if (keys == OpenKeys::open && !(file.header.flags & file_flag::no_key_files)) {
    const int keys = open_key_files(file);
    if (keys != status_ok) return fail_open(file, keys);
  }
  file.status = status_ok;
  return status_ok;
}

int close_data_file(DataFile& file, CloseKeys keys) {
  int result = 0;
  if (file.handle != kNoHandle && file.header_dirty && write_header(file) != 0) result = -1;
  const bool close_keys =
      keys == CloseKeys::close && !(file.header.flags & file_flag::no_key_files);
  if (release(file, close_keys) != fs_ok) result = -1;
  file.status = status_ok;
  wipe(file.owner_id);  // the owner ID is not needed once the file is closed
  file.key_word = 0;
  return result;
}

int read_record(DataFile& file, std::uint32_t number, std::uint8_t* buffer) {
  const FileHeader& h = file.header;
  if (number == 0 || number > h.record_count || file.handle == kNoHandle ||
      h.record_length < kRecordPrefixSize)
    return -1;
  if (!read_at(file.files(), file.handle, record_position(h, number), buffer, h.record_length))
    return -1;
  if (h.flags & file_flag::encrypt)
    scramble(file.key_word, buffer + kRecordPrefixSize, h.record_length - kRecordPrefixSize);
  file.current_record = number;
  return 0;
}

int read_records(DataFile& file, std::uint32_t first, std::uint32_t count, std::uint8_t* buffer) {
  const FileHeader& h = file.header;
  if (first == 0 || count == 0 || first > h.record_count || count - 1 > h.record_count - first ||
      file.handle == kNoHandle || h.record_length < kRecordPrefixSize)
    return -1;
  const std::size_t length = h.record_length;
  if (!read_at(file.files(), file.handle, record_position(h, first), buffer, length * count))
    return -1;
  if (h.flags & file_flag::encrypt) {
    for (std::uint32_t i = 0; i < count; ++i)
      scramble(file.key_word, buffer + i * length + kRecordPrefixSize, length - kRecordPrefixSize);
  }
  file.current_record = first + count - 1;
  return 0;
}

int add_record(DataFile& file, std::uint8_t* buffer) {
  FileHeader& h = file.header;
  if (file.handle == kNoHandle || file.read_only || h.record_length < kRecordPrefixSize) return -1;
  const bool live = (buffer[0] & kDeletedFlag) == 0;

  // A reclaimed slot is reused only when the chain's head really is a
  // deleted record; otherwise the record is appended and nothing is lost.
  bool reuse = false;
  std::uint32_t next_free = 0;
  if ((h.flags & file_flag::reclaim) && h.free_head != 0 && h.free_head <= h.record_count) {
    std::uint8_t prefix[kRecordPrefixSize];
    if (!read_at(file.files(), file.handle, record_position(h, h.free_head), prefix,
                 kRecordPrefixSize))
      return -1;
    if (prefix[0] & kDeletedFlag) {
      reuse = true;
      next_free = load_le32(prefix + 1);
    }
  }
  if (!reuse && h.record_count == 0xFFFFFFFFu) return -1;
  const std::uint32_t number = reuse ? h.free_head : h.record_count + 1;

  const bool encrypt = (h.flags & file_flag::encrypt) != 0;
  std::uint8_t* data = buffer + kRecordPrefixSize;
  const std::size_t data_length = h.record_length - kRecordPrefixSize;
  if (encrypt) scramble(file.key_word, data, data_length);
  const bool written =
      write_at(file.files(), file.handle, record_position(h, number), buffer, h.record_length);
  if (encrypt) scramble(file.key_word, data, data_length);
  if (!written) return -1;

  const bool none_live = h.record_count == h.deleted_count;
  if (reuse) {
    if (live) {
      if (none_live || h.first_active == 0 || number < h.first_active) h.first_active = number;
      if (none_live || number > h.last_active) h.last_active = number;
      if (h.deleted_count > 0) --h.deleted_count;
    }
    h.free_head = next_free;
  } else {
    if (live) {
      if (none_live) h.first_active = number;
      h.last_active = number;
    } else {
      ++h.deleted_count;
    }
    ++h.record_count;
  }
  file.current_record = number;

  // The header is written in batches; write_header and close_data_file
  // always bring it up to date, and stamp it with the time of that write
  // (reading the clock per record would cost more than the record itself).
  file.header_dirty = true;
  file.stamp_pending = true;
  if (++file.adds_since_header >= kHeaderWriteEvery) return write_header(file);
  return 0;
}

int add_records(DataFile& file, std::uint8_t* buffer, std::uint32_t count) {
  FileHeader& h = file.header;
  if (file.handle == kNoHandle || file.read_only || h.record_length < kRecordPrefixSize) return -1;
  if (count == 0) return 0;
  const std::size_t length = h.record_length;
  // Reclaimed slots are taken one record at a time, as add_record takes them.
  if ((h.flags & file_flag::reclaim) && h.free_head != 0) {
    for (std::uint32_t i = 0; i < count; ++i)
      if (add_record(file, buffer + i * length) != 0) return -1;
    return 0;
  }
  if (count > 0xFFFFFFFFu - h.record_count) return -1;

  const bool encrypt = (h.flags & file_flag::encrypt) != 0;
  auto scramble_all = [&] {
    for (std::uint32_t i = 0; i < count; ++i)
      scramble(file.key_word, buffer + i * length + kRecordPrefixSize, length - kRecordPrefixSize);
  };
  if (encrypt) scramble_all();
  const bool written = write_at(file.files(), file.handle, record_position(h, h.record_count + 1),
                                buffer, length * count);
  if (encrypt) scramble_all();
  if (!written) return -1;

  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t number = h.record_count + 1;
    if ((buffer[i * length] & kDeletedFlag) == 0) {
      if (h.record_count == h.deleted_count) h.first_active = number;
      h.last_active = number;
    } else {
      ++h.deleted_count;
    }
    ++h.record_count;
  }
  file.current_record = h.record_count;
  file.header_dirty = true;
  file.stamp_pending = true;
  file.adds_since_header += count;
  if (file.adds_since_header >= kHeaderWriteEvery) return write_header(file);
  return 0;
}

int write_header(DataFile& file) {
  if (file.handle == kNoHandle || file.read_only) return -1;
  if (file.stamp_pending) stamp_header(file);  // add_record changed the file since
  file.stamp_pending = false;
  std::uint8_t raw[header_layout::size];
  stored_header(file.header, file.key_word, raw);
  if (!write_at(file.files(), file.handle, 0, raw, header_layout::size)) return -1;
  file.header_dirty = false;
  file.adds_since_header = 0;
  // Left at the first record, where a writer of records goes on.
  if (!seek_to(file.files(), file.handle, file.header.data_offset)) return -1;
  return 0;
}

int write_descriptors(DataFile& file) {
  if (file.handle == kNoHandle || file.read_only || !file.lists_ready) return -1;
  FileHeader& h = file.header;
  const bool owner = (h.flags & file_flag::owner) != 0;

  // The counts and the data offset follow the lists, so that the block on
  // disk always matches its header.
  if (file.keys.count > 255 || file.fields.count > 0xFFFF || file.pictures.count > 0xFFFF ||
      file.arrays.count > 0xFFFF)
    return -1;
  std::uint64_t size = header_layout::size + std::uint64_t{kFieldDescSize} * file.fields.count +
                       std::uint64_t{kKeyDescSize} * file.keys.count +
                       std::uint64_t{kKeyPartSize} * file.key_parts.count;
  std::uint32_t parts_claimed = 0;
  for (const std::uint8_t* key = list_first(file.keys); key; key = list_next(file.keys, key))
    parts_claimed += key[0];
  if (parts_claimed != file.key_parts.count) return -1;
  for (const std::uint8_t* p = var_list_first(file.pictures); p;
       p = var_list_next(file.pictures, p)) {
    const std::uint32_t item = var_item_size(file.pictures, p);
    if (item < 2 || load_le16(p) != item - 2) return -1;
    size += item;
  }
  for (const std::uint8_t* a = var_list_first(file.arrays); a; a = var_list_next(file.arrays, a)) {
    const std::uint32_t item = var_item_size(file.arrays, a);
    if (item < kArrayHeadSize || kArrayHeadSize + 4u * load_le16(a + 2) != item) return -1;
    size += item;
  }
  if (size > 0xFFFFFFFFu) return -1;
  h.field_count = static_cast<std::uint16_t>(file.fields.count);
  h.key_count = static_cast<std::uint8_t>(file.keys.count);
  h.picture_count = static_cast<std::uint16_t>(file.pictures.count);
  h.array_count = static_cast<std::uint16_t>(file.arrays.count);
  h.data_offset = static_cast<std::uint32_t>(size);

  if (write_header(file) != 0 || !seek_to(file.files(), file.handle, header_layout::size))
    return -1;

  std::uint8_t entry[kFieldDescSize];
  auto put_entry = [&](const std::uint8_t* bytes, std::size_t n, bool scrambled) {
    std::memcpy(entry, bytes, n);
    if (scrambled) scramble(file.key_word, entry, n);
    return write_exact(file.files(), file.handle, entry, n);
  };
  for (const std::uint8_t* f = list_first(file.fields); f; f = list_next(file.fields, f))
    if (!put_entry(f, kFieldDescSize, owner)) return -1;
  const std::uint8_t* part = list_first(file.key_parts);
  for (const std::uint8_t* key = list_first(file.keys); key; key = list_next(file.keys, key)) {
    if (!put_entry(key, kKeyDescSize, owner)) return -1;
    for (std::uint32_t i = 0; i < key[0]; ++i, part = list_next(file.key_parts, part))
      if (part == nullptr || !put_entry(part, kKeyPartSize, owner)) return -1;
  }
  std::vector<std::uint8_t> text;
  for (const std::uint8_t* p = var_list_first(file.pictures); p;
       p = var_list_next(file.pictures, p)) {
    const std::uint32_t item = var_item_size(file.pictures, p);
    text.assign(p, p + item);
    if (owner) scramble(file.key_word, text.data() + 2, item - 2);
    if (!write_exact(file.files(), file.handle, text.data(), item)) return -1;
  }
  for (const std::uint8_t* a = var_list_first(file.arrays); a; a = var_list_next(file.arrays, a))
    if (!write_exact(file.files(), file.handle, a, var_item_size(file.arrays, a))) return -1;
  return 0;
}

void stamp_header(DataFile& file) {
  const LocalDateTime now = file.files().local_now();
  const std::int32_t date = date_from_mdy(now.month, now.day, now.year);
  const std::int32_t time = time_from_hms(now.hour, now.minute, now.second, now.hundredths);
  file.header.update_date = date < 0 ? 0u : static_cast<std::uint32_t>(date);
  file.header.update_time = time < 0 ? 0u : static_cast<std::uint32_t>(time);
}

int recompute_active(DataFile& file) {
  FileHeader& h = file.header;
  if (file.handle == kNoHandle || file.read_only) return -1;
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  auto is_deleted = [&](std::uint32_t number, bool& deleted) {
    std::uint8_t status = 0;
    if (!read_at(file.files(), file.handle, record_position(h, number), &status, 1)) return false;
    deleted = (status & kDeletedFlag) != 0;
    return true;
  };
  if (h.record_count != h.deleted_count) {
    bool deleted = true;
    std::uint32_t n = 1;
    for (; n <= h.record_count; ++n) {
      if (!is_deleted(n, deleted)) return -1;
      if (!deleted) break;
    }
    if (n <= h.record_count) {
      first = n;
      for (n = h.record_count; n >= first; --n) {
        if (!is_deleted(n, deleted)) return -1;
        if (!deleted) break;
      }
      last = n;
    }
  }
  h.first_active = first;
  h.last_active = last;
  return write_header(file);
}

int unlock_data_file(DataFile& file) {
  FileSystem& files = file.files();
  if (file.name.size() > kMaxNameLength || !path_is_valid(files, file.name))
    return file.status = status_bad_name;
  FileHandle handle = kNoHandle;
  if (open_for_update(files, file.name, handle) != fs_ok) {
    // There but not writable: the file is no use as it stands.
    return file.status = file_exists(files, file.name) ? status_bad_file : status_not_found;
  }

  // The header is read again from the file itself, so that only that file's
  // own header is rewritten.
  std::uint8_t raw[header_layout::size];
  int status = status_ok;
  FileHeader header;
  const std::string_view owner_text = owner_key_text(file.owner_id);
  const std::uint16_t key_word = derive_key_word(owner_text, file.owner_key);
  if (!read_exact(files, handle, raw, header_layout::size) || raw[0] != 'T' || raw[1] != '3') {
    status = status_bad_file;
  } else if (load_le16(raw + header_layout::flags) & file_flag::owner) {
    if (owner_text.empty()) {
      status = status_owner_required;
    } else {
      scramble(key_word, raw + header_layout::key_count, header_layout::size - 4);
      if (header_checksum(raw) != load_le16(raw + header_layout::header_checksum))
        status = status_wrong_owner;
    }
  }
  if (status == status_ok) {
    decode_header(raw, header);
    if (header.flags & file_flag::locked) {
      header.flags = static_cast<std::uint16_t>(header.flags & ~file_flag::locked);
      stored_header(header, key_word, raw);
      if (!write_at(files, handle, 0, raw, header_layout::size)) status = status_not_found;
    }
  }
  if (files.close(handle) != fs_ok && status == status_ok) status = status_not_found;
  if (status == status_ok) {
    file.header.flags = static_cast<std::uint16_t>(file.header.flags & ~file_flag::locked);
    file.key_word = key_word;
  }
  return file.status = status;
}

std::string key_file_extension(int number) {
  static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const unsigned n = number < 0 ? 0u : static_cast<unsigned>(number);
  std::string ext = ".K00";
  ext[2] = kDigits[(n / 36) % 36];
  ext[3] = kDigits[n % 36];
  return ext;
}

// A component that the host already holds under that name is taken as the
// host names it: the host's directories (and files) need not be DOS names,
// and a path such as /home/user/Documents/A.DAT must still open. Every
// other component must be a DOS name.
bool path_is_valid(FileSystem& files, std::string_view path) {
  const std::string_view whole = path;
  path.remove_prefix(dos_drive_prefix_length(path));
  if (!path.empty() && is_dos_separator(path[0])) path.remove_prefix(1);  // the root
  if (path.empty()) return false;
  while (true) {
    std::size_t end = 0;
    while (end < path.size() && !is_dos_separator(path[end])) ++end;
    const bool last = end == path.size();
    const std::string_view part = path.substr(0, end);
    if (!component_is_valid(part, last)) {
      if (part.empty() || part.find('\0') != std::string_view::npos) return false;
      const std::string_view so_far =
          whole.substr(0, static_cast<std::size_t>(part.end() - whole.begin()));
      const bool on_host = last ? file_exists(files, so_far) : directory_exists(files, so_far);
      if (!on_host) return false;
    }
    if (last) return true;
    path.remove_prefix(end + 1);
  }
}

std::string replace_extension(std::string_view name, std::string_view ext) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (is_dos_separator(name[i]) || name[i] == ':') start = i + 1;
  // "." and ".." are directories, not extensions.
  const std::string_view last = name.substr(start);
  if (last == "." || last == "..") return std::string(name) + std::string(ext);
  // A temporary ("CUST.DAT.~TX") stands for the file it becomes: its files
  // are named after that one ("CUST.K01"), so its own ending goes first.
  std::string_view base = name;
  if (const std::size_t own = name.rfind('.');
      own != std::string_view::npos && own > start && name.compare(own, 2, ".~") == 0)
    base = name.substr(0, own);
  // The last dot: a host name may hold several ("2024.report.v2.DAT").
  std::size_t dot = base.rfind('.');
  if (dot != std::string_view::npos && dot < start) dot = std::string_view::npos;
  std::string result(dot == std::string_view::npos ? base : base.substr(0, dot));
  result += ext;
  return result;
}

std::vector<std::string> companion_files(FileSystem& files, std::string_view data_file_name) {
  std::vector<std::string> names;
  for (const std::string_view ext : {".MEM", ".LOG"}) {
    std::string name = replace_extension(data_file_name, ext);
    if (file_exists(files, name)) names.push_back(std::move(name));
  }
  // Key files: one search of the directory, then only ".K" and the two
  // base-36 digits of a key number, 1 to 255 (the build's ".KTP", 1069, is
  // no key file).
  const std::string pattern = replace_extension(data_file_name, ".K??");
  std::size_t directory = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i)
    if (is_dos_separator(pattern[i]) || (i == 1 && pattern[i] == ':')) directory = i + 1;
  auto digit = [](char c) {
    const char u = ascii_upper(c);
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'A' && u <= 'Z') return u - 'A' + 10;
    return -1;
  };
  FindState search;
  FindData found;
  for (int rc = files.find_first(pattern, file_attr::normal, search, found); rc == fs_ok;
       rc = files.find_next(search, found)) {
    const std::string& n = found.name;
    const std::size_t dot = n.rfind('.');
    if (dot == std::string::npos || n.size() != dot + 4 || ascii_upper(n[dot + 1]) != 'K') continue;
    const int high = digit(n[dot + 2]);
    const int low = digit(n[dot + 3]);
    const int number = high < 0 || low < 0 ? 0 : high * 36 + low;
    if (number < 1 || number > 255) continue;
    names.push_back(pattern.substr(0, directory) + n);
  }
  return names;
}

int create_data_file(DataFile& file) {
  reset_block(file);
  file.status = status_ok;
  file.header = FileHeader{};
  file.header.data_offset = header_layout::size;
  file.current_record = 0;
  file.key_word = derive_key_word(owner_key_text(file.owner_id), file.owner_key);
  FileHandle handle = kNoHandle;
  if (file.files().create(file.name, handle) != fs_ok) {
    file.status = status_not_found;
    return -1;
  }
  file.handle = handle;
  init_lists(file);
  file.io_buffer = pool_alloc(kIoBufferSize);
  if (file.io_buffer == nullptr) {
    release(file, true);
    file.status = status_no_memory;
    return -1;
  }
  return 0;
}

int append_field(DataFile& file, const FieldDesc& field) {
  if (!file.lists_ready) return -1;
  std::uint8_t entry[kFieldDescSize];
  encode_field(field, entry);
  return list_append(file.fields, entry) == nullptr ? -1 : 0;
}

namespace {
const std::uint8_t* nth_item(const ItemList& list, std::uint32_t number) {
  if (number == 0 || number > list.count) return nullptr;
  std::uint32_t position = number;
  return list_nth(list, position);
}
}  // namespace

bool get_field(const DataFile& file, std::uint32_t number, FieldDesc& field) {
  const std::uint8_t* item = nth_item(file.fields, number);
  if (item == nullptr) return false;
  decode_field(item, field);
  return true;
}

bool get_key(const DataFile& file, std::uint32_t number, KeyDesc& key) {
  const std::uint8_t* item = nth_item(file.keys, number);
  if (item == nullptr) return false;
  decode_key(item, key);
  return true;
}

bool get_key_part(const DataFile& file, std::uint32_t number, KeyPart& part) {
  const std::uint8_t* item = nth_item(file.key_parts, number);
  if (item == nullptr) return false;
  decode_key_part(item, part);
  return true;
}

std::string picture_text(const DataFile& file, std::uint32_t number) {
  if (number == 0 || number > file.pictures.count) return {};
  const std::uint8_t* item = var_list_nth(file.pictures, number);
  if (item == nullptr) return {};
  const std::uint32_t size = var_item_size(file.pictures, item);
  if (size < 2) return {};
  std::uint32_t length = load_le16(item);
  if (length > size - 2) length = size - 2;
  return std::string(reinterpret_cast<const char*>(item + 2), length);
}

}  // namespace tolx
