// Key values: the bytes a key's entry holds for a record, formed from the
// key's parts as the data file's descriptors give them. Numbers are turned
// so that comparing values as unsigned bytes gives their order; texts are
// copied (upper-cased for a NOCASE key); an OPT key gives no entry for a
// record whose parts are all blank.
#include <algorithm>
#include <cstring>

#include "datafile/keys.h"
#include "platform/ascii.h"
#include "runtime/bytes.h"

namespace tolx {

namespace {

bool is_numeric(int type) {
  return type == type_long || type == type_short || type == type_byte || type == type_real ||
         type == type_decimal;
}

// Key text is not terminated and may hold NUL bytes: every byte is
// upper-cased on its own ("a".."z" only), NUL bytes included as they are.
void upper_case(std::uint8_t* bytes, std::uint32_t width) {
  for (std::uint32_t i = 0; i < width; ++i)
    bytes[i] = static_cast<std::uint8_t>(ascii_upper(static_cast<char>(bytes[i])));
}

}  // namespace

std::uint32_t key_part_width(const KeyPart& part) {
  const int type = part.type & 0x0F;
  return is_numeric(type) ? part.length : std::min<std::uint32_t>(part.length, kKeyTextPartLimit);
}

void encode_key_component(int type, const std::uint8_t* value, std::uint32_t width, bool nocase,
                          std::uint8_t* out) {
  if (width == 0) return;
  switch (type & 0x0F) {
    case type_long:
    case type_short:
      // Stored little-endian and signed: most significant byte first, and
      // the sign bit inverted so that negative values come first.
      for (std::uint32_t i = 0; i < width; ++i) out[i] = value[width - 1 - i];
      out[0] ^= 0x80;
      break;
    case type_real:
      // IEEE double, little-endian: most significant (sign) byte first; a
      // negative value inverted whole (a larger magnitude then sorts lower),
      // a positive one with the sign bit set so that it sorts above them.
      for (std::uint32_t i = 0; i < width; ++i) out[i] = value[width - 1 - i];
      if (out[0] & 0x80) {
        for (std::uint32_t i = 0; i < width; ++i) out[i] = static_cast<std::uint8_t>(~out[i]);
      } else {
        out[0] |= 0x80;
      }
      break;
    case type_decimal:
      // Packed digits are already most significant first; the sign is bit 7
      // of the first byte.
      if (value[0] & 0x80) {
        for (std::uint32_t i = 0; i < width; ++i) out[i] = static_cast<std::uint8_t>(~value[i]);
      } else {
        std::memcpy(out, value, width);
        out[0] |= 0x80;
      }
      break;
    case type_byte:
      std::memcpy(out, value, width);
      break;
    default:
      std::memcpy(out, value, width);
      if (nocase) upper_case(out, width);
      break;
  }
}

bool key_component_is_blank(int type, const std::uint8_t* value, std::uint32_t width) {
  if (width == 0) return true;
  const auto zero = [](const std::uint8_t* p, std::uint32_t n) {
    return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
  };
  switch (type & 0x0F) {
    case type_long:
    case type_short:
    case type_byte:
      return zero(value, width);
    case type_real:  // +0.0 and -0.0
      return zero(value, width - 1) && (value[width - 1] & 0x7F) == 0;
    case type_decimal:  // every digit 0, whatever the sign
      return (value[0] & 0x0F) == 0 && zero(value + 1, width - 1);
    default:
      return std::all_of(value, value + width, [](std::uint8_t b) { return b == ' ' || b == 0; });
  }
}

std::uint32_t key_entries_per_page(std::uint32_t entry_size) {
  return entry_size == 0 ? 0 : kKeyPageRoom / entry_size;
}

bool key_layout(const DataFile& file, int key_number, KeyLayout& layout) {
  layout = KeyLayout{};
  if (key_number < 1 || !get_key(file, static_cast<std::uint32_t>(key_number), layout.key))
    return false;
  // The parts of all keys are numbered consecutively across the file.
  std::uint32_t first_part = 1;
  for (int n = 1; n < key_number; ++n) {
    KeyDesc earlier;
    if (!get_key(file, static_cast<std::uint32_t>(n), earlier)) return false;
    first_part += earlier.part_count;
  }
  const std::uint32_t record_length = file.header.record_length;
  if (record_length < kRecordPrefixSize) return false;
  const std::uint32_t data_length = record_length - static_cast<std::uint32_t>(kRecordPrefixSize);
  for (std::uint32_t i = 0; i < layout.key.part_count; ++i) {
    KeyPart part;
    if (!get_key_part(file, first_part + i, part)) return false;
    const std::uint32_t width = key_part_width(part);
    if (std::uint32_t{part.offset} + width > data_length) return false;
    layout.parts.push_back(part);
    layout.key_length += width;
  }
  layout.entry_size = layout.key_length + 4;
  layout.per_page = key_entries_per_page(layout.entry_size);
  return true;
}

bool make_key_entry(const KeyLayout& layout, std::uint32_t record_number,
                    const std::uint8_t* record, std::uint8_t* entry) {
  store_le32(entry, record_number);
  const bool nocase = (layout.key.flags & key_flag::nocase) != 0;
  const bool optional = (layout.key.flags & key_flag::include_blank) == 0;
  bool blank = true;
  std::uint8_t* out = entry + 4;
  for (const KeyPart& part : layout.parts) {
    const std::uint32_t width = key_part_width(part);
    const std::uint8_t* value = record + kRecordPrefixSize + part.offset;
    if (blank && !key_component_is_blank(part.type, value, width)) blank = false;
    encode_key_component(part.type, value, width, nocase, out);
    out += width;
  }
  return !(optional && blank);
}

}  // namespace tolx
