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

// Opens the input for reading (one that may not be written is upgraded too)
// and reads its version 1 header into old.
ConvertResult read_old_header(Upgrade& run, std::string_view input_path,
                              std::uint8_t (&old)[kOldHeaderSize]) {
  FileSystem& files = run.file.files();
  int opened = files.open(input_path, OpenMode::read_write, run.input);
  if (opened == fs_access_denied || opened == fs_write_protected)
    opened = files.open(input_path, OpenMode::read, run.input);
  if (opened != fs_ok) {
    run.input = kNoHandle;
    return ConvertResult::read_error;
  }
  if (!read_exact(files, run.input, old, kOldHeaderSize)) return ConvertResult::read_error;
  return ConvertResult::ok;
}

// Creates the output data file, never over the input: writing over it would
// destroy it before it is read, under whatever name (a link, another case)
// the output names it.
ConvertResult create_output(Upgrade& run, std::string_view input_path,
                            std::string_view output_path) {
  DataFile& file = run.file;
  if (same_file(file.files(), input_path, output_path)) return ConvertResult::write_error;
  file.name = std::string(output_path);
  file.owner_id.clear();
  if (create_data_file(file) != 0)
    return file.status == status_no_memory ? ConvertResult::no_memory : ConvertResult::write_error;
  run.output_open = true;
  return ConvertResult::ok;
}

// The checksum and signature of the version 1 header, and a record length
// that has its status byte and whose new length (4 bytes longer) still fits
// its 16-bit field.
bool old_header_is_valid(std::uint8_t (&old)[kOldHeaderSize]) {
  const std::uint16_t stored_sum = load_le16(old + 2);
  store_le16(old + 2, 0);
  std::uint16_t sum = 0;
  for (std::uint8_t b : old) sum = static_cast<std::uint16_t>(sum + b);
  if (sum != stored_sum) return false;
  if (old[0] != 'T' || old[1] != '2') return false;
  const std::uint32_t old_length = load_le16(old + 16);
  return old_length >= 1 && old_length + 4 <= 0xFFFFu;
}

// The current header from the version 1 one, stamped now.
void set_header_from_old(DataFile& file, const std::uint8_t (&old)[kOldHeaderSize]) {
  FileHeader& h = file.header;
  h = FileHeader{};
  h.signature = {{'T', '3'}};
  h.flags = 0;
  h.key_count = old[18];
  h.record_count = load_le32(old + 4);
  h.deleted_count = load_le32(old + 8);
  h.field_count = load_le16(old + 27);
  h.picture_count = load_le16(old + 29);
  h.array_count = load_le16(old + 31);
  h.record_length = static_cast<std::uint16_t>(load_le16(old + 16) + 4);
  std::memcpy(h.record_label.data(), old + 36, h.record_label.size());
  h.memo_label.fill(' ');
  std::memcpy(h.file_prefix.data(), old + 48, h.file_prefix.size());
  std::memcpy(h.record_prefix.data(), old + 51, h.record_prefix.size());
  stamp_header(file);
}

// The descriptors, read from the input after its header and appended to the
// output's lists; data_offset grows by the bytes each takes in the current
// format. A descriptor whose bytes would lie outside the record data
// (data_length bytes), or a number that names no picture, array or field
// (which would make a data file that no reader opens), is a read error.
class DescriptorCopy {
 public:
  DescriptorCopy(Upgrade& run, std::uint32_t data_length, std::uint64_t& data_offset)
      : run_(run),
        file_(run.file),
        files_(run.file.files()),
        data_length_(data_length),
        data_offset_(data_offset) {}

  ConvertResult fields() {
    const FileHeader& h = file_.header;
    for (std::uint32_t i = 0; i < h.field_count; ++i) {
      std::uint8_t e[kOldFieldSize];
      if (!read_exact(files_, run_.input, e, sizeof e)) return ConvertResult::read_error;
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
      if (f.array_number > h.array_count || f.picture_number > h.picture_count)
        return ConvertResult::read_error;
      if (append_field(file_, f) != 0) return ConvertResult::no_memory;
      data_offset_ += kFieldDescSize;
    }
    return ConvertResult::ok;
  }

  // Each key followed by its parts.
  ConvertResult keys() {
    const FileHeader& h = file_.header;
    for (std::uint32_t i = 0; i < h.key_count; ++i) {
      std::uint8_t e[kOldKeySize];
      if (!read_exact(files_, run_.input, e, sizeof e)) return ConvertResult::read_error;
      KeyDesc k;
      k.part_count = e[0];
      std::memcpy(k.label.data(), e + 1, k.label.size());
      k.flags = 0;  // kind KEY
      if (e[17] & kOldDupFlag) k.flags |= key_flag::dup;
      if (e[17] & kOldIncludeBlankFlag) k.flags |= key_flag::include_blank;
      k.carried = e[18];
      std::uint8_t image[kKeyDescSize];
      encode_key(k, image);
      if (list_append(file_.keys, image) == nullptr) return ConvertResult::no_memory;
      data_offset_ += kKeyDescSize;
      for (std::uint32_t j = 0; j < k.part_count; ++j) {
        std::uint8_t pe[kOldPartSize];
        if (!read_exact(files_, run_.input, pe, sizeof pe)) return ConvertResult::read_error;
        KeyPart p;
        p.type = pe[0];
        p.field_number = load_le16(pe + 1);
        p.offset = load_le16(pe + 3);
        p.length = pe[5];
        if (!inside(p.offset, p.length)) return ConvertResult::read_error;
        if (p.field_number == 0 || p.field_number > h.field_count) return ConvertResult::read_error;
        std::uint8_t part_image[kKeyPartSize];
        encode_key_part(p, part_image);
        if (list_append(file_.key_parts, part_image) == nullptr) return ConvertResult::no_memory;
        data_offset_ += kKeyPartSize;
      }
    }
    return ConvertResult::ok;
  }

  ConvertResult pictures() {
    for (std::uint32_t i = 0; i < file_.header.picture_count; ++i) {
      std::uint8_t length[2];
      if (!read_exact(files_, run_.input, length, sizeof length)) return ConvertResult::read_error;
      item_.assign(2 + std::size_t{load_le16(length)}, 0);
      std::memcpy(item_.data(), length, 2);
      if (!read_exact(files_, run_.input, item_.data() + 2, item_.size() - 2))
        return ConvertResult::read_error;
      if (var_list_insert(file_.pictures, nullptr, item_.data(),
                          static_cast<std::uint32_t>(item_.size())) == nullptr)
        return ConvertResult::no_memory;
      data_offset_ += item_.size();
    }
    return ConvertResult::ok;
  }

  ConvertResult arrays() {
    for (std::uint32_t i = 0; i < file_.header.array_count; ++i) {
      std::uint8_t head[kArrayHeadSize];
      if (!read_exact(files_, run_.input, head, sizeof head)) return ConvertResult::read_error;
      item_.assign(kArrayHeadSize + 4 * std::size_t{load_le16(head + 2)}, 0);
      std::memcpy(item_.data(), head, kArrayHeadSize);
      // Its own dimensions are among its entries.
      if (load_le16(head) > load_le16(head + 2)) return ConvertResult::read_error;
      if (!read_exact(files_, run_.input, item_.data() + kArrayHeadSize,
                      item_.size() - kArrayHeadSize))
        return ConvertResult::read_error;
      if (var_list_insert(file_.arrays, nullptr, item_.data(),
                          static_cast<std::uint32_t>(item_.size())) == nullptr)
        return ConvertResult::no_memory;
      data_offset_ += item_.size();
    }
    return ConvertResult::ok;
  }

 private:
  bool inside(std::uint32_t offset, std::uint32_t length) const {
    return std::uint64_t{offset} + length <= data_length_;
  }

  Upgrade& run_;
  DataFile& file_;
  FileSystem& files_;
  std::uint32_t data_length_;
  std::uint64_t& data_offset_;
  std::vector<std::uint8_t> item_;
};

// Appends the old_records records, one after the other, each with its
// status byte turned into a current prefix. A short version 1 file ends the
// copy with the records read so far, and the progress is told of the cut.
ConvertResult copy_records(Upgrade& run, std::uint32_t old_records, std::uint32_t data_length,
                           Progress& progress) {
  DataFile& file = run.file;
  FileSystem& files = file.files();
  FileHeader& h = file.header;
  run.record_size = h.record_length;
  run.record = pool_alloc(run.record_size);
  if (run.record == nullptr) return ConvertResult::no_memory;
  h.record_count = 0;
  h.deleted_count = 0;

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
  return ConvertResult::ok;
}

// Every key file, and the run file of the builds, under a temporary of the
// set keys, named after the data file's own name (the set's first target).
ConvertResult add_key_files_to_set(DataFile& file, OutputSet& keys) {
  const std::string& base = keys.name();
  std::size_t index = 0;
  const std::uint32_t key_count = file.header.key_count;
  for (std::uint32_t k = 1; k <= key_count; ++k) {
    KeyLayout layout;
    if (!key_layout(file, static_cast<int>(k), layout) || !key_has_file(layout.key)) continue;
    if (keys.add(replace_extension(base, key_file_extension(static_cast<int>(k))), kDefaultFileMode,
                 OutputSet::Order::first, index) != fs_ok)
      return ConvertResult::key_error;
  }
  if (key_count > 0 && keys.add_scratch(replace_extension(base, ".KTP"), index) != fs_ok)
    return ConvertResult::key_error;
  file.key_base_name = base;
  file.key_write_suffix = keys.suffix();
  return ConvertResult::ok;
}

// Where the key files go: beside the data file under their names (keys
// null, with_keys set), under temporaries of the set keys, or nowhere.
ConvertResult upgrade(DataFile& file, std::string_view input_path, std::string_view output_path,
                      OutputSet* keys, bool with_keys, Progress& progress, unsigned threads,
                      ConvertFailure* failure) {
  Upgrade run(file);
  std::uint8_t old[kOldHeaderSize];
  if (const ConvertResult r = read_old_header(run, input_path, old); r != ConvertResult::ok)
    return r;
  if (const ConvertResult r = create_output(run, input_path, output_path); r != ConvertResult::ok)
    return r;
  if (!old_header_is_valid(old)) return ConvertResult::read_error;
  const std::uint32_t old_records = load_le32(old + 4);
  const std::uint32_t data_length = load_le16(old + 16) - 1u;
  set_header_from_old(file, old);

  std::uint64_t data_offset = header_layout::size;
  DescriptorCopy copy(run, data_length, data_offset);
  ConvertResult copied = copy.fields();
  if (copied == ConvertResult::ok) copied = copy.keys();
  if (copied == ConvertResult::ok) copied = copy.pictures();
  if (copied == ConvertResult::ok) copied = copy.arrays();
  if (copied != ConvertResult::ok) return copied;
  FileHeader& h = file.header;
  if (data_offset > 0xFFFFFFFFu - h.record_length) return ConvertResult::read_error;
  h.data_offset = static_cast<std::uint32_t>(data_offset);
  if (write_descriptors(file) != 0) return ConvertResult::write_error;

  if (const ConvertResult r = copy_records(run, old_records, data_length, progress);
      r != ConvertResult::ok)
    return r;
  if (recompute_active(file) != 0) return ConvertResult::write_error;

  if (with_keys && keys != nullptr) {
    if (const ConvertResult r = add_key_files_to_set(file, *keys); r != ConvertResult::ok) return r;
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
