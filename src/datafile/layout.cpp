// Field-by-field encoding of the header and the fixed-size descriptors.
#include "datafile/layout.h"

#include "runtime/byte_codec.h"

namespace tolx {

namespace {

// Each layout once, for decode (ByteReader) and encode (ByteWriter).
template <class Codec, class Header>
void header_fields(const Codec& c, Header& h) {
  namespace at = header_layout;
  // Each call names its own byte offset, so the order of the calls carries no meaning; an offset
  // must agree with the width of its call, or neighbouring fields overlap.
  c.raw(at::signature, h.signature);
  c.u16(at::flags, h.flags);
  c.u8(at::key_count, h.key_count);
  c.u32(at::record_count, h.record_count);
  c.u32(at::deleted_count, h.deleted_count);
  c.u16(at::field_count, h.field_count);
  c.u16(at::picture_count, h.picture_count);
  c.u16(at::array_count, h.array_count);
  c.u16(at::record_length, h.record_length);
  c.u32(at::data_offset, h.data_offset);
  c.u32(at::last_active, h.last_active);
  c.u32(at::first_active, h.first_active);
  c.u32(at::free_head, h.free_head);
  c.raw(at::record_label, h.record_label);
  c.raw(at::memo_label, h.memo_label);
  c.raw(at::file_prefix, h.file_prefix);
  c.raw(at::record_prefix, h.record_prefix);
  c.u16(at::memo_length, h.memo_length);
  c.raw(at::reserved, h.reserved);
  c.u32(at::update_time, h.update_time);
  c.u32(at::update_date, h.update_date);
  // Copied like any other field: decoding does not verify the sum and encoding does not compute
  // it, so a caller that needs it runs header_checksum over the encoded bytes.
  c.u16(at::header_checksum, h.header_checksum);
}

// The last field starts at 25 and takes 2 bytes, which gives the 27 of kFieldDescSize; a changed
// width here has to change that constant too.
template <class Codec, class Field>
void field_fields(const Codec& c, Field& f) {
  c.u8(0, f.type);
  c.raw(1, f.label);
  c.u16(17, f.offset);
  c.u16(19, f.length);
  c.u8(21, f.digits_before);
  c.u8(22, f.digits_after);
  c.u16(23, f.array_number);
  c.u16(25, f.picture_number);
}

template <class Codec, class Key>
void key_fields(const Codec& c, Key& k) {
  c.u8(0, k.part_count);
  c.raw(1, k.label);
  c.u8(17, k.flags);
  c.u8(18, k.carried);
}

template <class Codec, class Part>
void key_part_fields(const Codec& c, Part& p) {
  c.u8(0, p.type);
  c.u16(1, p.field_number);
  c.u16(3, p.offset);
  // One byte, where a field's own length has two, so a part covers at most 255 bytes.
  c.u8(5, p.length);
}

}  // namespace

void decode_header(const std::uint8_t* b, FileHeader& h) { header_fields(ByteReader{b}, h); }
// Header deduces to a const FileHeader here, which lets the one template serve both directions
// while encoding cannot alter the struct.
void encode_header(const FileHeader& h, std::uint8_t* b) { header_fields(ByteWriter{b}, h); }
void decode_field(const std::uint8_t* b, FieldDesc& f) { field_fields(ByteReader{b}, f); }
void encode_field(const FieldDesc& f, std::uint8_t* b) { field_fields(ByteWriter{b}, f); }
void decode_key(const std::uint8_t* b, KeyDesc& k) { key_fields(ByteReader{b}, k); }
void encode_key(const KeyDesc& k, std::uint8_t* b) { key_fields(ByteWriter{b}, k); }
void decode_key_part(const std::uint8_t* b, KeyPart& p) { key_part_fields(ByteReader{b}, p); }
void encode_key_part(const KeyPart& p, std::uint8_t* b) { key_part_fields(ByteWriter{b}, p); }

std::uint16_t header_checksum(const std::uint8_t* header_bytes) {
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < header_layout::size; ++i) {
    // Skipping both bytes of the field gives the same sum whether or not a checksum is already
    // stored. The other 83 bytes add up to at most 83 * 255 = 21165, so the sum never wraps.
    if (i == header_layout::header_checksum || i == header_layout::header_checksum + 1) continue;
    sum = static_cast<std::uint16_t>(sum + header_bytes[i]);
  }
  return sum;
}

std::string label_text(const char* label, std::size_t width) {
  std::size_t end = width;
  while (end > 0 && (label[end - 1] == ' ' || label[end - 1] == '\0')) --end;
  // The length is passed because a label that fills its width has no terminating NUL. A label of
  // blanks or NULs only has end 0 and gives an empty string.
  std::string text(label, end);
  // An embedded NUL reads as a blank, so that a cleared label never puts NUL
  // bytes into text.
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text;
}

void set_label(char* label, std::size_t width, std::string_view text) {
  // Writes the full width, so no tail of a longer earlier label survives; empty text gives all
  // blanks.
  for (std::size_t i = 0; i < width; ++i) label[i] = i < text.size() ? text[i] : ' ';
}

std::uint32_t stored_value_size(const FieldDesc& field) {
  // kind() drops the high four bits of the type, so flags there do not affect the size.
  switch (field.kind()) {
    case type_long:
      return 4;
    case type_real:
      return 8;
    case type_byte:
      return 1;
    case type_short:
      return 2;
    case type_decimal:
      return static_cast<std::uint32_t>(decimal_size(field.digits_before, field.digits_after));
    default:
      return 0;
  }
}

}  // namespace tolx
