// A test-only writer of TOLVANE data files (and of version 1 files), laid out
// byte by byte with its own offsets and its own scrambling, independent of the
// engine in src/datafile.
// Tests build fixtures with it and compare them with what the engine writes or
// reads, so that a fault shared by the engine's reader and writer cannot hide.
//
// It depends on the standard library and runtime/bytes.h only.
//
// Every count, offset and active-record number is derived from the contents
// unless the matching std::optional override is set; overrides exist to lay
// out inconsistent (bad) files on purpose.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolx::test {

// The engine's built-in derivation constant, restated here on purpose (the
// datafile tests check that both agree).
inline constexpr std::uint16_t kTolvaneDerivationConstant = 0x5A3C;

// One FieldDesc (27 bytes). The label is stored blank-padded to 16 bytes (cut
// when longer).
struct TolvaneField {
  std::uint8_t type = 3;
  std::string label;
  std::uint16_t offset = 0;
  std::uint16_t length = 0;
  std::uint8_t digits_before = 0;
  std::uint8_t digits_after = 0;
  std::uint16_t array_number = 0;
  std::uint16_t picture_number = 0;
};

// One KeyPart (6 bytes).
struct TolvaneKeyPart {
  std::uint8_t type = 3;
  std::uint16_t field_number = 1;
  std::uint16_t offset = 0;
  std::uint8_t length = 0;
};

// One KeyDesc (19 bytes) with its parts. part_count defaults to parts.size().
struct TolvaneKey {
  std::string label;
  std::uint8_t flags = 0;
  std::uint8_t carried = 0;
  std::vector<TolvaneKeyPart> parts;
  std::optional<std::uint8_t> part_count;
};

// One ArrayDesc (6 + 4n bytes). n defaults to sizes.size(); size_carried gives
// the second word of each entry (missing ones are 0). Only the entries in
// sizes are written, whatever n says.
struct TolvaneArray {
  std::uint16_t own_dimensions = 1;
  std::uint16_t carried = 0;
  std::vector<std::uint16_t> sizes;
  std::vector<std::uint16_t> size_carried;
  std::optional<std::uint16_t> n;
};

// One picture: the length word defaults to text.size().
struct TolvanePicture {
  std::string text;
  std::optional<std::uint16_t> length;
};

// One record: the 5-byte prefix and the data part. data is padded with NUL
// bytes or cut to record_length - 5.
struct TolvaneRecord {
  std::uint8_t status = 0x01;
  std::uint32_t next = 0;
  std::vector<std::uint8_t> data;
};

struct TolvaneFile {
  std::array<std::uint8_t, 2> signature{{'T', '3'}};
  std::uint16_t flags = 0;
  std::uint16_t record_length = 5;
  std::uint32_t free_head = 0;
  std::string record_label;   // 12 bytes, blank-padded
  std::string memo_label;     // 12 bytes
  std::string file_prefix;    // 3 bytes
  std::string record_prefix;  // 3 bytes
  std::uint16_t memo_length = 0;
  std::array<std::uint8_t, 6> reserved{};
  std::uint32_t update_time = 0;
  std::uint32_t update_date = 0;

  std::vector<TolvaneField> fields;
  std::vector<TolvaneKey> keys;
  std::vector<TolvanePicture> pictures;
  std::vector<TolvaneArray> arrays;
  std::vector<TolvaneRecord> records;

  // Overrides of the derived header values.
  std::optional<std::uint8_t> key_count;
  std::optional<std::uint32_t> record_count;
  std::optional<std::uint32_t> deleted_count;
  std::optional<std::uint16_t> field_count;
  std::optional<std::uint16_t> picture_count;
  std::optional<std::uint16_t> array_count;
  std::optional<std::uint32_t> data_offset;
  std::optional<std::uint32_t> last_active;
  std::optional<std::uint32_t> first_active;
  // Stored instead of the computed checksum (owner flag only).
  std::optional<std::uint16_t> checksum;

  // Scrambling: with flag 0x02 the header bytes 4..84 and the descriptors are
  // scrambled, with 0x04 the record data; the word is derived from owner_id
  // and derivation_constant unless key_word is set.
  std::string owner_id;
  std::uint16_t derivation_constant = kTolvaneDerivationConstant;
  std::optional<std::uint16_t> key_word;

  // Memo file written beside the data file by write_tolvane.
  bool memo_file = false;
  std::vector<std::uint8_t> memo_bytes{'M', '3', 0, 0, 0, 0};
};

// The derived values, as build_tolvane computes them.
std::uint32_t tolvane_data_offset(const TolvaneFile& file);
std::uint16_t tolvane_key_word(std::string_view owner_id,
                               std::uint16_t constant = kTolvaneDerivationConstant);
void tolvane_scramble(std::uint16_t key_word, std::uint8_t* bytes, std::size_t length);

// The whole file: header, descriptors, records.
std::vector<std::uint8_t> build_tolvane(const TolvaneFile& file);
// Only the 85 header bytes as stored (scrambled when the owner flag is set).
std::vector<std::uint8_t> build_tolvane_header(const TolvaneFile& file);
// Writes build_tolvane to path and, with memo_file, memo_bytes to the same
// name with extension ".MEM". Throws std::runtime_error when it cannot.
void write_tolvane(const std::string& path, const TolvaneFile& file);
// path with its extension replaced by ext (ext includes the dot).
std::string tolvane_sibling(const std::string& path, const std::string& ext);

// ---- Version 1 ("T2") files ---------------------------------------------
//
// Header (62 bytes): 0 "T2", 2 checksum (16-bit byte sum with this field 0),
// 4 record count, 8 deleted count, 16 record length (1 status byte + data),
// 18 key count, 27 field count, 29 picture count, 31 array count, 36 record
// label (12), 48 file prefix (3), 51 record prefix (3); every other header
// byte is 0xAA, so that a reader that uses one is caught. Then fields (27
// bytes; 0 type, 1 label, 17 offset, 19 length, 21 array number, 23 picture
// number, rest 0xBB), each key (22 bytes; 0 part count, 1 label, 17 flags,
// 18 carried, rest 0xCC) followed by its parts (8 bytes; 0 type, 1 field
// number, 3 offset, 5 length, rest 0xDD), pictures (2-byte length + text),
// arrays (whole images) and records (status byte + data).

struct Version1Part {
  std::uint8_t type;
  std::uint16_t field;
  std::uint16_t offset;
  std::uint8_t length;
};
struct Version1Key {
  std::string label;
  std::uint8_t flags;  // 0x20 DUP, 0x80 blank keys included
  std::uint8_t carried;
  std::vector<Version1Part> parts;
};
struct Version1Field {
  std::uint8_t type;
  std::string label;
  std::uint16_t offset;
  std::uint16_t length;
  std::uint16_t array_number = 0;
  std::uint16_t picture_number = 0;
};
struct Version1Record {
  std::uint8_t status;
  std::vector<std::uint8_t> data;  // padded with 0 or cut to record_length - 1
};
// Counts are those of the contents unless overridden; the deleted count is
// stored as given.
struct Version1File {
  std::uint16_t record_length = 1;
  std::string record_label;
  std::string file_prefix;
  std::string record_prefix;
  std::vector<Version1Field> fields;
  std::vector<Version1Key> keys;
  std::vector<std::string> pictures;
  std::vector<std::vector<std::uint8_t>> arrays;  // whole ArrayDesc images
  std::vector<Version1Record> records;
  std::optional<std::uint32_t> record_count;
  std::uint32_t deleted_count = 0;
  std::optional<std::uint16_t> field_count;
  std::optional<std::uint16_t> picture_count;
  std::optional<std::uint16_t> array_count;
  std::optional<std::uint16_t> checksum;  // stored instead of the computed one
  char version = '2';                     // the signature's second byte
};

std::vector<std::uint8_t> build_version1(const Version1File& file);

// Values into record data at an offset (the vector grows when needed).
void put_long(std::vector<std::uint8_t>& data, std::size_t offset, std::int32_t value);
void put_short(std::vector<std::uint8_t>& data, std::size_t offset, std::int16_t value);
void put_byte(std::vector<std::uint8_t>& data, std::size_t offset, std::uint8_t value);
void put_real(std::vector<std::uint8_t>& data, std::size_t offset, double value);
// Text blank-padded (or cut) to length bytes.
void put_string(std::vector<std::uint8_t>& data, std::size_t offset, std::size_t length,
                std::string_view text);
// A packed DECIMAL of i integer digits and d decimals from a text such as
// "-123.45": (i + d) / 2 + 1 bytes, sign in bit 7 of the first byte, then the
// digits nibble by nibble (integer digits right-aligned, decimals left-aligned,
// extra digits dropped).
void put_decimal(std::vector<std::uint8_t>& data, std::size_t offset, int i, int d,
                 std::string_view text);

}  // namespace tolx::test
