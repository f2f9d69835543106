// The version 1 upgrade: a "T2" data file read field by field and written
// again in the current format through the program's DataFile, with its key
// files built afterwards.
//
// Version 1 header (62 bytes, little-endian):
//   OFFSET SIZE FIELD
//    0      2   signature "T2"
//    2      2   checksum: 16-bit sum of the 62 bytes with this field 0
//    4      4   record count
//    8      4   deleted count
//   12      4   (not used)
//   16      2   record length: 1 status byte + data
//   18      1   key count
//   19      8   (not used)
//   27      2   field count
//   29      2   picture count
//   31      2   array count
//   33      3   (not used)
//   36     12   record label
//   48      3   file prefix
//   51      3   record prefix
//   54      8   (not used)
// Descriptors follow in the current order: fields of 27 bytes, each key
// (22 bytes) followed by its parts (8 bytes each), pictures (2 + L), arrays
// (6 + 4n). A record is 1 status byte and the data.
//
// Version 1 field (27):  0 type, 1 label (16), 17 offset, 19 length,
//                        21 array number, 23 picture number, 25 (dropped)
// Version 1 key (22):    0 part count, 1 label (16), 17 flags (0x20 DUP,
//                        0x80 include blank keys), 18 carried, 19 (dropped)
// Version 1 part (8):    0 type, 1 field number, 3 offset, 5 length, 6 (dropped)
#include "datafile/upgrade.h"

#include <cstring>
#include <string>
#include <vector>

#include "datafile/data_file.h"
#include "datafile/keys.h"
#include "runtime/bytes.h"
#include "runtime/convert.h"
#include "runtime/file_io.h"
#include "runtime/pool.h"

namespace tolx {

namespace {

constexpr std::size_t kOldHeaderSize = 62;
constexpr std::size_t kOldFieldSize = 27;
constexpr std::size_t kOldKeySize = 22;
constexpr std::size_t kOldPartSize = 8;
constexpr std::uint8_t kOldDupFlag = 0x20;
constexpr std::uint8_t kOldIncludeBlankFlag = 0x80;
constexpr std::uint8_t kLiveStatus = 0x02;
constexpr std::uint8_t kDeletedStatus = 0x12;

// Everything the upgrade holds open; released on every way out.
struct Upgrade {
  explicit Upgrade(DataFile& output) : file(output) {}
  DataFile& file;
  FileHandle input = kNoHandle;
  std::uint8_t* record = nullptr;
  std::uint32_t record_size = 0;
  bool output_open = false;

  ~Upgrade() { release(); }
  // Closes both files and frees the buffer; false when closing the output
  // failed (its written data may then be lost).
  bool release() {
    file.key_base_name.clear();
    file.key_write_suffix.clear();
    if (record != nullptr) pool_free(record, record_size);
    record = nullptr;
    if (input != kNoHandle) file.files().close(input);
    input = kNoHandle;
    bool good = true;
    if (output_open) good = close_data_file(file, CloseKeys::keep) == 0;
    output_open = false;
    return good;
  }
};

}  // namespace

namespace {

// Where the key files go: beside the data file under their names (keys
// null, with_keys set), under temporaries of the set keys, or nowhere.
ConvertResult upgrade(DataFile& file, std::string_view input_path, std::string_view output_path,
                      OutputSet* keys, bool with_keys, Progress& progress, unsigned threads,
                      ConvertFailure* failure) {
  Upgrade run(file);
  FileSystem& files = file.files();

  // The input is only read: one that may not be written is upgraded too.
  int opened = files.open(input_path, OpenMode::read_write, run.input);
  if (opened == fs_access_denied || opened == fs_write_protected)
    opened = files.open(input_path, OpenMode::read, run.input);
  if (opened != fs_ok) {
    run.input = kNoHandle;
    return ConvertResult::read_error;
  }
  std::uint8_t old[kOldHeaderSize];
  if (!read_exact(files, run.input, old, sizeof old)) return ConvertResult::read_error;

  // Writing over the input would destroy it before it is read, under
  // whatever name (a link, another case) the output names it.
  if (same_file(files, input_path, output_path)) return ConvertResult::write_error;
  file.name = std::string(output_path);
  file.owner_id.clear();
  if (create_data_file(file) != 0)
    return file.status == status_no_memory ? ConvertResult::no_memory : ConvertResult::write_error;
  run.output_open = true;

  const std::uint16_t stored_sum = load_le16(old + 2);
  store_le16(old + 2, 0);
  std::uint16_t sum = 0;
  for (std::uint8_t b : old) sum = static_cast<std::uint16_t>(sum + b);
  if (sum != stored_sum) return ConvertResult::read_error;
  if (old[0] != 'T' || old[1] != '2') return ConvertResult::read_error;

  const std::uint32_t old_records = load_le32(old + 4);
  const std::uint32_t old_length = load_le16(old + 16);
  // A record needs its status byte, and the new length (4 bytes longer)
  // must still fit its 16-bit field.
  if (old_length < 1 || old_length + 4 > 0xFFFFu) return ConvertResult::read_error;
  const std::uint32_t data_length = old_length - 1;

  FileHeader& h = file.header;
  h = FileHeader{};
  h.signature = {{'T', '3'}};
  h.flags = 0;
  h.key_count = old[18];
  h.record_count = old_records;
  h.deleted_count = load_le32(old + 8);
  h.field_count = load_le16(old + 27);
  h.picture_count = load_le16(old + 29);
  h.array_count = load_le16(old + 31);
  h.record_length = static_cast<std::uint16_t>(old_length + 4);
  std::memcpy(h.record_label.data(), old + 36, h.record_label.size());
  h.memo_label.fill(' ');
  std::memcpy(h.file_prefix.data(), old + 48, h.file_prefix.size());
  std::memcpy(h.record_prefix.data(), old + 51, h.record_prefix.size());
  stamp_header(file);
  std::uint64_t data_offset = header_layout::size;

  // A descriptor whose bytes would lie outside the record data is refused.
  auto inside = [&](std::uint32_t offset, std::uint32_t length) {
    return std::uint64_t{offset} + length <= data_length;
  };

  for (std::uint32_t i = 0; i < h.field_count; ++i) {
    std::uint8_t e[kOldFieldSize];
    if (!read_exact(files, run.input, e, sizeof e)) return ConvertResult::read_error;
    FieldDesc f;
    f.type = e[0];
    std::memcpy(f.label.data(), e + 1, f.label.size());
    f.offset = load_le16(e + 17);
    f.length = load_le16(e + 19);
    f.digits_before = 0;
    f.digits_after = 0;
    f.array_number = load_le16(e + 21);
    f.picture_number = load_le16(e + 23);
    if (!inside(f.offset, f.length)) return ConvertResult::read_error;
    // A number that names no picture or array would make a data file that
    // no reader opens.
    if (f.array_number > h.array_count || f.picture_number > h.picture_count)
      return ConvertResult::read_error;
    if (append_field(file, f) != 0) return ConvertResult::no_memory;
    data_offset += kFieldDescSize;
  }
  for (std::uint32_t i = 0; i < h.key_count; ++i) {
    std::uint8_t e[kOldKeySize];
    if (!read_exact(files, run.input, e, sizeof e)) return ConvertResult::read_error;
    KeyDesc k;
    k.part_count = e[0];
    std::memcpy(k.label.data(), e + 1, k.label.size());
    k.flags = 0;  // kind KEY
    if (e[17] & kOldDupFlag) k.flags |= key_flag::dup;
    if (e[17] & kOldIncludeBlankFlag) k.flags |= key_flag::include_blank;
    k.carried = e[18];
    std::uint8_t image[kKeyDescSize];
    encode_key(k, image);
    if (list_append(file.keys, image) == nullptr) return ConvertResult::no_memory;
    data_offset += kKeyDescSize;
    for (std::uint32_t j = 0; j < k.part_count; ++j) {
      std::uint8_t pe[kOldPartSize];
      if (!read_exact(files, run.input, pe, sizeof pe)) return ConvertResult::read_error;
      KeyPart p;
      p.type = pe[0];
      p.field_number = load_le16(pe + 1);
      p.offset = load_le16(pe + 3);
      p.length = pe[5];
      if (!inside(p.offset, p.length)) return ConvertResult::read_error;
      if (p.field_number == 0 || p.field_number > h.field_count) return ConvertResult::read_error;
      std::uint8_t part_image[kKeyPartSize];
      encode_key_part(p, part_image);
      if (list_append(file.key_parts, part_image) == nullptr) return ConvertResult::no_memory;
      data_offset += kKeyPartSize;
    }
  }
  std::vector<std::uint8_t> item;
  for (std::uint32_t i = 0; i < h.picture_count; ++i) {
    std::uint8_t length[2];
    if (!read_exact(files, run.input, length, sizeof length)) return ConvertResult::read_error;
    item.assign(2 + std::size_t{load_le16(length)}, 0);
    std::memcpy(item.data(), length, 2);
    if (!read_exact(files, run.input, item.data() + 2, item.size() - 2))
      return ConvertResult::read_error;
    if (var_list_insert(file.pictures, nullptr, item.data(),
                        static_cast<std::uint32_t>(item.size())) == nullptr)
      return ConvertResult::no_memory;
    data_offset += item.size();
  }
  for (std::uint32_t i = 0; i < h.array_count; ++i) {
    std::uint8_t head[kArrayHeadSize];
    if (!read_exact(files, run.input, head, sizeof head)) return ConvertResult::read_error;
    item.assign(kArrayHeadSize + 4 * std::size_t{load_le16(head + 2)}, 0);
    std::memcpy(item.data(), head, kArrayHeadSize);
    // Its own dimensions are among its entries.
    if (load_le16(head) > load_le16(head + 2)) return ConvertResult::read_error;
    if (!read_exact(files, run.input, item.data() + kArrayHeadSize, item.size() - kArrayHeadSize))
      return ConvertResult::read_error;
    if (var_list_insert(file.arrays, nullptr, item.data(),
                        static_cast<std::uint32_t>(item.size())) == nullptr)
      return ConvertResult::no_memory;
    data_offset += item.size();
  }
  if (data_offset > 0xFFFFFFFFu - h.record_length) return ConvertResult::read_error;
  h.data_offset = static_cast<std::uint32_t>(data_offset);
  if (write_descriptors(file) != 0) return ConvertResult::write_error;

  run.record_size = h.record_length;
  run.record = pool_alloc(run.record_size);
  if (run.record == nullptr) return ConvertResult::no_memory;
  h.record_count = 0;
  h.deleted_count = 0;

  // Records, appended one after the other; a short version 1 file ends the
  // copy with the records read so far, and the progress is told of the cut.
  const std::uint64_t room = 0xFFFFFFFFull - h.data_offset;
  progress.total(old_records);
  while (h.record_count < old_records) {
    const std::uint32_t number = h.record_count + 1;
    if (std::uint64_t{number} * h.record_length > room) break;  // no offset past 4 GB
    progress.record(number);
    std::memset(run.record, 0, run.record_size);
    std::uint8_t status = 0;
    if (!read_exact(files, run.input, &status, 1)) break;
    if (!read_exact(files, run.input, run.record + kRecordPrefixSize, data_length)) break;
    const bool deleted = (status & kDeletedFlag) != 0;
    run.record[0] = deleted ? kDeletedStatus : kLiveStatus;
    const std::uint64_t at =
        std::uint64_t{h.data_offset} + std::uint64_t{h.record_count} * h.record_length;
    if (!write_at(files, file.handle, at, run.record, run.record_size)) {
      pool_free(run.record, run.record_size);
      run.record = nullptr;
      files.close(run.input);
      run.input = kNoHandle;
      write_descriptors(file);  // the header then counts the records written
      return ConvertResult::write_error;
    }
    ++h.record_count;
    if (deleted) ++h.deleted_count;
  }
  pool_free(run.record, run.record_size);
  run.record = nullptr;
  if (h.record_count < old_records) {
    // The records the header counts but the file does not hold, named by
    // the first record missing.
    char where[32] = "record ";
    format_long(std::int64_t{h.record_count} + 1, where + 7);
    progress.cut_many(CutKind::version1_short, where, old_records - h.record_count);
  }
  if (recompute_active(file) != 0) return ConvertResult::write_error;

  if (with_keys && keys != nullptr) {
    // Every key file, and the run file of the builds, under a temporary of
    // the set, named after the data file's own name.
    const std::string& base = keys->name();
    std::size_t index = 0;
    for (std::uint32_t k = 1; k <= h.key_count; ++k) {
      KeyLayout layout;
      if (!key_layout(file, static_cast<int>(k), layout) || !key_has_file(layout.key)) continue;
      if (keys->add(replace_extension(base, key_file_extension(static_cast<int>(k))),
                    kDefaultFileMode, OutputSet::Order::first, index) != fs_ok)
        return ConvertResult::key_error;
    }
    if (h.key_count > 0 && keys->add_scratch(replace_extension(base, ".KTP"), index) != fs_ok)
      return ConvertResult::key_error;
    file.key_base_name = base;
    file.key_write_suffix = keys->suffix();
  }
  if (with_keys && build_key_files(file, progress, threads) != 0) {
    if (failure != nullptr) failure->reason = key_build_problem(file);
    return ConvertResult::key_error;
  }

  if (!run.release()) return ConvertResult::write_error;
  return ConvertResult::ok;
}

}  // namespace

ConvertResult upgrade_version1(DataFile& file, std::string_view input_path,
                               std::string_view output_path, Progress& progress, unsigned threads) {
  return upgrade(file, input_path, output_path, nullptr, true, progress, threads, nullptr);
}

ConvertResult upgrade_version1(DataFile& file, std::string_view input_path,
                               std::string_view data_path, OutputSet* keys, Progress& progress,
                               unsigned threads, ConvertFailure* failure) {
  return upgrade(file, input_path, data_path, keys, keys != nullptr, progress, threads, failure);
}

}  // namespace tolx
