// Opening and closing the key files of an open data file.
//
// Each open key file is one item of file.key_files (kKeyFileBlockSize bytes):
//   OFFSET SIZE FIELD
//    0      4   handle          the key file's handle, little-endian
//    4      2   key number      1-based
//    6      4   current page    the page that holds the last entry
//   10     35   header          the first 35 bytes of the header page
//   45     13   page head       the first 13 bytes of the current page
//   58    323   zero
#include <array>
#include <cstring>

#include "datafile/data_file.h"
#include "datafile/key_reader.h"
#include "datafile/keys.h"
#include "runtime/bytes.h"

namespace tolx {

namespace {

constexpr std::size_t kBlockHandle = 0;
constexpr std::size_t kBlockKeyNumber = 4;
constexpr std::size_t kBlockCurrentPage = 6;
constexpr std::size_t kBlockHeader = 10;
constexpr std::size_t kBlockPageHead = kBlockHeader + kKeyFileHeaderSize;  // 45

}  // namespace

int open_key_files(DataFile& file) {
  if (!file.lists_ready) return status_no_memory;
  FileSystem& files = file.files();
  std::uint32_t number = 0;
  for (const std::uint8_t* item = list_first(file.keys); item != nullptr;
       item = list_next(file.keys, item)) {
    ++number;
    KeyDesc key;
    decode_key(item, key);
    if (!key_has_file(key)) continue;

    FileHandle handle = kNoHandle;
    const std::string name =
        replace_extension(file.name, key_file_extension(static_cast<int>(number)));
    if (files.open(name, OpenMode::read, handle) != fs_ok) {
      close_key_files(file);
      return status_key_not_found;
    }
    std::array<std::uint8_t, kKeyPageSize> header{};
    std::array<std::uint8_t, kKeyPageSize> page{};
    KeyFileHeader fields;
    bool readable = read_key_page(files, handle, 0, header.data());
    decode_key_file_header(header.data(), fields);
    const std::uint32_t current = fields.last_page;
    readable = readable && read_key_page(files, handle, current, page.data());
    if (!readable) {
      files.close(handle);
      close_key_files(file);
      return status_key_unreadable;
    }
    std::array<std::uint8_t, kKeyFileBlockSize> block{};
    store_le32(block.data() + kBlockHandle, static_cast<std::uint32_t>(handle));
    store_le16(block.data() + kBlockKeyNumber, static_cast<std::uint16_t>(number));
    store_le32(block.data() + kBlockCurrentPage, current);
    std::memcpy(block.data() + kBlockHeader, header.data(), kKeyFileHeaderSize);
    std::memcpy(block.data() + kBlockPageHead, page.data(), kKeyPageHeadSize);
    if (list_append(file.key_files, block.data()) == nullptr) {
      files.close(handle);
      close_key_files(file);
      return status_no_memory;
    }
  }
  return status_ok;
}

void close_key_files(DataFile& file) {
  if (!file.lists_ready) return;
  for (const std::uint8_t* item = list_first(file.key_files); item != nullptr;
       item = list_next(file.key_files, item))
    file.files().close(static_cast<FileHandle>(load_le32s(item + kBlockHandle)));
  list_free_all(file.key_files);
}

}  // namespace tolx
