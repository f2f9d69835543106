// Field-by-field encoding of the header and the fixed-size descriptors.
#include "datafile/layout.h"

#include <cstring>

#include "runtime/bytes.h"

namespace tolx {

namespace {

template <std::size_t N>
void load_chars(const std::uint8_t* from, std::array<char, N>& to) {
  std::memcpy(to.data(), from, N);
}
template <std::size_t N>
void store_chars(const std::array<char, N>& from, std::uint8_t* to) {
  std::memcpy(to, from.data(), N);
}

}  // namespace

void decode_header(const std::uint8_t* b, FileHeader& h) {
  namespace at = header_layout;
  h.signature[0] = b[at::signature];
  h.signature[1] = b[at::signature + 1];
  h.flags = load_le16(b + at::flags);
  h.key_count = b[at::key_count];
  h.record_count = load_le32(b + at::record_count);
  h.deleted_count = load_le32(b + at::deleted_count);
  h.field_count = load_le16(b + at::field_count);
  h.picture_count = load_le16(b + at::picture_count);
  h.array_count = load_le16(b + at::array_count);
  h.record_length = load_le16(b + at::record_length);
  h.data_offset = load_le32(b + at::data_offset);
  h.last_active = load_le32(b + at::last_active);
  h.first_active = load_le32(b + at::first_active);
  h.free_head = load_le32(b + at::free_head);
  load_chars(b + at::record_label, h.record_label);
  load_chars(b + at::memo_label, h.memo_label);
  load_chars(b + at::file_prefix, h.file_prefix);
  load_chars(b + at::record_prefix, h.record_prefix);
  h.memo_length = load_le16(b + at::memo_length);
  std::memcpy(h.reserved.data(), b + at::reserved, h.reserved.size());
  h.update_time = load_le32(b + at::update_time);
  h.update_date = load_le32(b + at::update_date);
  h.header_checksum = load_le16(b + at::header_checksum);
}

void encode_header(const FileHeader& h, std::uint8_t* b) {
  namespace at = header_layout;
  b[at::signature] = h.signature[0];
  b[at::signature + 1] = h.signature[1];
  store_le16(b + at::flags, h.flags);
  b[at::key_count] = h.key_count;
  store_le32(b + at::record_count, h.record_count);
  store_le32(b + at::deleted_count, h.deleted_count);
  store_le16(b + at::field_count, h.field_count);
  store_le16(b + at::picture_count, h.picture_count);
  store_le16(b + at::array_count, h.array_count);
  store_le16(b + at::record_length, h.record_length);
  store_le32(b + at::data_offset, h.data_offset);
  store_le32(b + at::last_active, h.last_active);
  store_le32(b + at::first_active, h.first_active);
  store_le32(b + at::free_head, h.free_head);
  store_chars(h.record_label, b + at::record_label);
  store_chars(h.memo_label, b + at::memo_label);
  store_chars(h.file_prefix, b + at::file_prefix);
  store_chars(h.record_prefix, b + at::record_prefix);
  store_le16(b + at::memo_length, h.memo_length);
  std::memcpy(b + at::reserved, h.reserved.data(), h.reserved.size());
  store_le32(b + at::update_time, h.update_time);
  store_le32(b + at::update_date, h.update_date);
  store_le16(b + at::header_checksum, h.header_checksum);
}

void decode_field(const std::uint8_t* b, FieldDesc& f) {
  f.type = b[0];
  load_chars(b + 1, f.label);
  f.offset = load_le16(b + 17);
  f.length = load_le16(b + 19);
  f.digits_before = b[21];
  f.digits_after = b[22];
  f.array_number = load_le16(b + 23);
  f.picture_number = load_le16(b + 25);
}

void encode_field(const FieldDesc& f, std::uint8_t* b) {
  b[0] = f.type;
  store_chars(f.label, b + 1);
  store_le16(b + 17, f.offset);
  store_le16(b + 19, f.length);
  b[21] = f.digits_before;
  b[22] = f.digits_after;
  store_le16(b + 23, f.array_number);
  store_le16(b + 25, f.picture_number);
}

void decode_key(const std::uint8_t* b, KeyDesc& k) {
  k.part_count = b[0];
  load_chars(b + 1, k.label);
  k.flags = b[17];
  k.carried = b[18];
}

void encode_key(const KeyDesc& k, std::uint8_t* b) {
  b[0] = k.part_count;
  store_chars(k.label, b + 1);
  b[17] = k.flags;
  b[18] = k.carried;
}

void decode_key_part(const std::uint8_t* b, KeyPart& p) {
  p.type = b[0];
  p.field_number = load_le16(b + 1);
  p.offset = load_le16(b + 3);
  p.length = b[5];
}

void encode_key_part(const KeyPart& p, std::uint8_t* b) {
  b[0] = p.type;
  store_le16(b + 1, p.field_number);
  store_le16(b + 3, p.offset);
  b[5] = p.length;
}

std::uint16_t header_checksum(const std::uint8_t* header_bytes) {
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < header_layout::size; ++i) {
    if (i == header_layout::header_checksum || i == header_layout::header_checksum + 1) continue;
    sum = static_cast<std::uint16_t>(sum + header_bytes[i]);
  }
  return sum;
}

std::string label_text(const char* label, std::size_t width) {
  std::size_t end = width;
  while (end > 0 && (label[end - 1] == ' ' || label[end - 1] == '\0')) --end;
  std::string text(label, end);
  // An embedded NUL reads as a blank, so that a cleared label never puts NUL
  // bytes into text.
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text;
}

void set_label(char* label, std::size_t width, std::string_view text) {
  for (std::size_t i = 0; i < width; ++i) label[i] = i < text.size() ? text[i] : ' ';
}

}  // namespace tolx
