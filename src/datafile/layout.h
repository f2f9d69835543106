// The bytes of a data file: header, descriptors and record prefix.
//
// FileHeader (offset 0, 85 bytes, little-endian):
//   OFFSET SIZE FIELD            NOTES
//    0      2   signature        "T3" current format, "T2" version 1
//    2      2   flags            file_flag bits
//    4      1   key_count
//    5      4   record_count     slots, deleted ones included
//    9      4   deleted_count
//   13      2   field_count
//   15      2   picture_count
//   17      2   array_count
//   19      2   record_length    the 5-byte prefix included
//   21      4   data_offset      85 + all descriptors
//   25      4   last_active      0: none
//   29      4   first_active     0: none
//   33      4   free_head        reclaim chain, 0: none
//   37     12   record_label     blank-padded, may be "PRE:NAME"
//   49     12   memo_label
//   61      3   file_prefix
//   64      3   record_prefix
//   67      2   memo_length
//   69      6   reserved         carried unchanged, zero in new files
//   75      4   update_time      time value
//   79      4   update_date      date value
//   83      2   header_checksum  only with the owner flag
//
// Descriptor block, right after the header: field_count FieldDesc (27 bytes);
// per key one KeyDesc (19) followed by its KeyPart entries (6); picture_count
// pictures (2-byte length L + L bytes); array_count ArrayDesc (6 + 4n).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/convert.h"

namespace tolx {

namespace header_layout {
inline constexpr std::size_t signature = 0;
inline constexpr std::size_t flags = 2;
inline constexpr std::size_t key_count = 4;
inline constexpr std::size_t record_count = 5;
inline constexpr std::size_t deleted_count = 9;
inline constexpr std::size_t field_count = 13;
inline constexpr std::size_t picture_count = 15;
inline constexpr std::size_t array_count = 17;
inline constexpr std::size_t record_length = 19;
inline constexpr std::size_t data_offset = 21;
inline constexpr std::size_t last_active = 25;
inline constexpr std::size_t first_active = 29;
inline constexpr std::size_t free_head = 33;
inline constexpr std::size_t record_label = 37;
inline constexpr std::size_t memo_label = 49;
inline constexpr std::size_t file_prefix = 61;
inline constexpr std::size_t record_prefix = 64;
inline constexpr std::size_t memo_length = 67;
inline constexpr std::size_t reserved = 69;
inline constexpr std::size_t update_time = 75;
inline constexpr std::size_t update_date = 79;
inline constexpr std::size_t header_checksum = 83;
inline constexpr std::size_t size = 85;
}  // namespace header_layout

namespace file_flag {
inline constexpr std::uint16_t locked = 0x01;
inline constexpr std::uint16_t owner = 0x02;
inline constexpr std::uint16_t encrypt = 0x04;
inline constexpr std::uint16_t memo = 0x08;
inline constexpr std::uint16_t no_key_files = 0x10;
inline constexpr std::uint16_t reclaim = 0x20;
inline constexpr std::uint16_t protect = 0x40;
inline constexpr std::uint16_t create = 0x80;
}  // namespace file_flag

inline constexpr std::uint8_t kDeletedFlag = 0x10;  // RecordPrefix status bit
inline constexpr std::size_t kRecordPrefixSize = 5;
inline constexpr std::size_t kFieldDescSize = 27;
inline constexpr std::size_t kKeyDescSize = 19;
inline constexpr std::size_t kKeyPartSize = 6;
inline constexpr std::size_t kArrayHeadSize = 6;
inline constexpr std::size_t kMemoHeaderSize = 6;

// Labels and prefixes are kept as their blank-padded on-disk bytes.
struct FileHeader {
  std::array<std::uint8_t, 2> signature{{'T', '3'}};
  std::uint16_t flags = 0;
  std::uint8_t key_count = 0;
  std::uint32_t record_count = 0;
  std::uint32_t deleted_count = 0;
  std::uint16_t field_count = 0;
  std::uint16_t picture_count = 0;
  std::uint16_t array_count = 0;
  std::uint16_t record_length = 0;
  std::uint32_t data_offset = 0;
  std::uint32_t last_active = 0;
  std::uint32_t first_active = 0;
  std::uint32_t free_head = 0;
  std::array<char, 12> record_label{};
  std::array<char, 12> memo_label{};
  std::array<char, 3> file_prefix{};
  std::array<char, 3> record_prefix{};
  std::uint16_t memo_length = 0;
  std::array<std::uint8_t, 6> reserved{};
  std::uint32_t update_time = 0;
  std::uint32_t update_date = 0;
  std::uint16_t header_checksum = 0;
};

// FieldDesc (27 bytes):
//   0 1 type (low four bits)   1 16 label   17 2 offset in the record data
//  19 2 length   21 1 digits before the point   22 1 digits after
//  23 2 array number (1-based, 0 none)   25 2 picture number (type 4)
struct FieldDesc {
  std::uint8_t type = 0;
  std::array<char, 16> label{};
  std::uint16_t offset = 0;
  std::uint16_t length = 0;
  std::uint8_t digits_before = 0;
  std::uint8_t digits_after = 0;
  std::uint16_t array_number = 0;
  std::uint16_t picture_number = 0;
  int kind() const { return type & 0x0F; }
};

// KeyDesc (19 bytes): 0 1 part_count, 1 16 label, 17 1 flags, 18 1 carried.
namespace key_flag {
inline constexpr std::uint8_t kind_mask = 0x0F;  // 0 KEY, 1 INDEX
inline constexpr std::uint8_t dup = 0x10;
inline constexpr std::uint8_t nocase = 0x20;
inline constexpr std::uint8_t include_blank = 0x40;  // clear means OPT
}  // namespace key_flag

struct KeyDesc {
  std::uint8_t part_count = 0;
  std::array<char, 16> label{};
  std::uint8_t flags = 0;
  std::uint8_t carried = 0;
};

// KeyPart (6 bytes): 0 1 type, 1 2 field number (1-based), 3 2 offset, 5 1 length.
struct KeyPart {
  std::uint8_t type = 0;
  std::uint16_t field_number = 0;
  std::uint16_t offset = 0;
  std::uint8_t length = 0;
};

void decode_header(const std::uint8_t* bytes, FileHeader& header);
void encode_header(const FileHeader& header, std::uint8_t* bytes);
void decode_field(const std::uint8_t* bytes, FieldDesc& field);
void encode_field(const FieldDesc& field, std::uint8_t* bytes);
void decode_key(const std::uint8_t* bytes, KeyDesc& key);
void encode_key(const KeyDesc& key, std::uint8_t* bytes);
void decode_key_part(const std::uint8_t* bytes, KeyPart& part);
void encode_key_part(const KeyPart& part, std::uint8_t* bytes);

// The 16-bit sum of the 85 header bytes with the checksum field taken as 0.
std::uint16_t header_checksum(const std::uint8_t* header_bytes);

// Bytes a stored value of a numeric field type occupies (LONG 4, REAL 8,
// BYTE 1, SHORT 2, DECIMAL from its digit counts); 0 for texts and groups,
// whose length is their own.
std::uint32_t stored_value_size(const FieldDesc& field);

// A blank-padded label as text without trailing blanks (NUL bytes count as
// blanks).
std::string label_text(const char* label, std::size_t width);
template <std::size_t N>
std::string label_text(const std::array<char, N>& label) {
  return label_text(label.data(), N);
}
// Stores text blank-padded into a label of width bytes (cut when longer).
void set_label(char* label, std::size_t width, std::string_view text);
template <std::size_t N>
void set_label(std::array<char, N>& label, std::string_view text) {
  set_label(label.data(), N, text);
}

}  // namespace tolx
