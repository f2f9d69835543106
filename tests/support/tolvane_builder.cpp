#include "support/tolvane_builder.h"

#include <algorithm>
#include <bit>
#include <fstream>
#include <stdexcept>

namespace tolx::test {

namespace {

// Own little-endian writers on purpose: the fixtures must not share code with
// the engine beyond the standard library.
void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v & 0xFF);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}
void put_text(std::vector<std::uint8_t>& out, std::size_t at, std::size_t width,
              std::string_view text) {
  for (std::size_t i = 0; i < width; ++i)
    out[at + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0x20;
}
void grow(std::vector<std::uint8_t>& data, std::size_t size) {
  if (data.size() < size) data.resize(size, 0);
}

std::vector<std::uint8_t> header_plain(const TolvaneFile& f) {
  std::vector<std::uint8_t> h(85, 0);
  h[0] = f.signature[0];
  h[1] = f.signature[1];
  put16(h, 2, f.flags);
  h[4] = f.key_count ? *f.key_count : static_cast<std::uint8_t>(f.keys.size());
  std::uint32_t deleted = 0;
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  for (std::size_t i = 0; i < f.records.size(); ++i) {
    if (f.records[i].status & 0x10) {
      ++deleted;
    } else {
      if (first == 0) first = static_cast<std::uint32_t>(i + 1);
      last = static_cast<std::uint32_t>(i + 1);
    }
  }
  put32(h, 5, f.record_count ? *f.record_count : static_cast<std::uint32_t>(f.records.size()));
  put32(h, 9, f.deleted_count ? *f.deleted_count : deleted);
  put16(h, 13, f.field_count ? *f.field_count : static_cast<std::uint16_t>(f.fields.size()));
  put16(h, 15, f.picture_count ? *f.picture_count : static_cast<std::uint16_t>(f.pictures.size()));
  put16(h, 17, f.array_count ? *f.array_count : static_cast<std::uint16_t>(f.arrays.size()));
  put16(h, 19, f.record_length);
  put32(h, 21, f.data_offset ? *f.data_offset : tolvane_data_offset(f));
  put32(h, 25, f.last_active ? *f.last_active : last);
  put32(h, 29, f.first_active ? *f.first_active : first);
  put32(h, 33, f.free_head);
  put_text(h, 37, 12, f.record_label);
  put_text(h, 49, 12, f.memo_label);
  put_text(h, 61, 3, f.file_prefix);
  put_text(h, 64, 3, f.record_prefix);
  put16(h, 67, f.memo_length);
  for (int i = 0; i < 6; ++i) h[69 + i] = f.reserved[i];
  put32(h, 75, f.update_time);
  put32(h, 79, f.update_date);
  if (f.flags & 0x02) {
    std::uint16_t sum = 0;
    for (int i = 0; i < 85; ++i) sum = static_cast<std::uint16_t>(sum + h[i]);
    put16(h, 83, f.checksum ? *f.checksum : sum);
  }
  return h;
}

std::uint16_t word_of(const TolvaneFile& f) {
  return f.key_word ? *f.key_word : tolvane_key_word(f.owner_id, f.derivation_constant);
}

}  // namespace

std::uint32_t tolvane_data_offset(const TolvaneFile& f) {
  std::uint32_t size = 85 + 27u * static_cast<std::uint32_t>(f.fields.size());
  for (const auto& k : f.keys) size += 19 + 6u * static_cast<std::uint32_t>(k.parts.size());
  for (const auto& p : f.pictures) size += 2 + static_cast<std::uint32_t>(p.text.size());
  for (const auto& a : f.arrays) size += 6 + 4u * static_cast<std::uint32_t>(a.sizes.size());
  return size;
}

std::uint16_t tolvane_key_word(std::string_view owner_id, std::uint16_t constant) {
  std::uint16_t sum = constant;
  for (std::size_t i = 0; i + 1 < owner_id.size(); i += 2) {
    const unsigned word = static_cast<unsigned char>(owner_id[i]) |
                          (static_cast<unsigned>(static_cast<unsigned char>(owner_id[i + 1])) << 8);
    sum = static_cast<std::uint16_t>(sum + word);
  }
  return sum;
}

void tolvane_scramble(std::uint16_t key_word, std::uint8_t* bytes, std::size_t length) {
  for (std::size_t i = 0; i + 1 < length; i += 2) {
    bytes[i] ^= static_cast<std::uint8_t>(key_word & 0xFF);
    bytes[i + 1] ^= static_cast<std::uint8_t>(key_word >> 8);
  }
}

std::vector<std::uint8_t> build_tolvane_header(const TolvaneFile& f) {
  std::vector<std::uint8_t> h = header_plain(f);
  if (f.flags & 0x02) tolvane_scramble(word_of(f), h.data() + 4, 81);
  return h;
}

std::vector<std::uint8_t> build_tolvane(const TolvaneFile& f) {
  const bool owner = (f.flags & 0x02) != 0;
  const bool encrypt = (f.flags & 0x04) != 0;
  const std::uint16_t word = word_of(f);
  std::vector<std::uint8_t> out = build_tolvane_header(f);

  auto append_entry = [&](std::vector<std::uint8_t> entry, bool scrambled) {
    if (scrambled) tolvane_scramble(word, entry.data(), entry.size());
    out.insert(out.end(), entry.begin(), entry.end());
  };

  for (const auto& fd : f.fields) {
    std::vector<std::uint8_t> e(27, 0);
    e[0] = fd.type;
    put_text(e, 1, 16, fd.label);
    put16(e, 17, fd.offset);
    put16(e, 19, fd.length);
    e[21] = fd.digits_before;
    e[22] = fd.digits_after;
    put16(e, 23, fd.array_number);
    put16(e, 25, fd.picture_number);
    append_entry(std::move(e), owner);
  }
  for (const auto& k : f.keys) {
    std::vector<std::uint8_t> e(19, 0);
    e[0] = k.part_count ? *k.part_count : static_cast<std::uint8_t>(k.parts.size());
    put_text(e, 1, 16, k.label);
    e[17] = k.flags;
    e[18] = k.carried;
    append_entry(std::move(e), owner);
    for (const auto& p : k.parts) {
      std::vector<std::uint8_t> pe(6, 0);
      pe[0] = p.type;
      put16(pe, 1, p.field_number);
      put16(pe, 3, p.offset);
      pe[5] = p.length;
      append_entry(std::move(pe), owner);
    }
  }
  for (const auto& p : f.pictures) {
    std::vector<std::uint8_t> len(2, 0);
    put16(len, 0, p.length ? *p.length : static_cast<std::uint16_t>(p.text.size()));
    append_entry(std::move(len), false);
    append_entry(std::vector<std::uint8_t>(p.text.begin(), p.text.end()), owner);
  }
  for (const auto& a : f.arrays) {
    std::vector<std::uint8_t> e(6 + 4 * a.sizes.size(), 0);
    put16(e, 0, a.own_dimensions);
    put16(e, 2, a.n ? *a.n : static_cast<std::uint16_t>(a.sizes.size()));
    put16(e, 4, a.carried);
    for (std::size_t i = 0; i < a.sizes.size(); ++i) {
      put16(e, 6 + 4 * i, a.sizes[i]);
      put16(e, 8 + 4 * i, i < a.size_carried.size() ? a.size_carried[i] : 0);
    }
    append_entry(std::move(e), false);
  }
  const std::size_t data_length = f.record_length >= 5 ? f.record_length - 5u : 0u;
  for (const auto& r : f.records) {
    std::vector<std::uint8_t> rec(5, 0);
    rec[0] = r.status;
    put32(rec, 1, r.next);
    std::vector<std::uint8_t> data = r.data;
    data.resize(data_length, 0);
    if (encrypt) tolvane_scramble(word, data.data(), data.size());
    out.insert(out.end(), rec.begin(), rec.end());
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

std::vector<std::uint8_t> build_version1(const Version1File& f) {
  std::vector<std::uint8_t> h(62, 0xAA);
  h[0] = 'T';
  h[1] = static_cast<std::uint8_t>(f.version);
  put32(h, 4, f.record_count ? *f.record_count : static_cast<std::uint32_t>(f.records.size()));
  put32(h, 8, f.deleted_count);
  put16(h, 16, f.record_length);
  h[18] = static_cast<std::uint8_t>(f.keys.size());
  put16(h, 27, f.field_count ? *f.field_count : static_cast<std::uint16_t>(f.fields.size()));
  put16(h, 29, f.picture_count ? *f.picture_count : static_cast<std::uint16_t>(f.pictures.size()));
  put16(h, 31, f.array_count ? *f.array_count : static_cast<std::uint16_t>(f.arrays.size()));
  put_text(h, 36, 12, f.record_label);
  put_text(h, 48, 3, f.file_prefix);
  put_text(h, 51, 3, f.record_prefix);
  put16(h, 2, 0);
  std::uint16_t sum = 0;
  for (std::uint8_t b : h) sum = static_cast<std::uint16_t>(sum + b);
  put16(h, 2, f.checksum ? *f.checksum : sum);

  std::vector<std::uint8_t> out = h;
  for (const Version1Field& fd : f.fields) {
    std::vector<std::uint8_t> e(27, 0xBB);
    e[0] = fd.type;
    put_text(e, 1, 16, fd.label);
    put16(e, 17, fd.offset);
    put16(e, 19, fd.length);
    put16(e, 21, fd.array_number);
    put16(e, 23, fd.picture_number);
    out.insert(out.end(), e.begin(), e.end());
  }
  for (const Version1Key& k : f.keys) {
    std::vector<std::uint8_t> e(22, 0xCC);
    e[0] = static_cast<std::uint8_t>(k.parts.size());
    put_text(e, 1, 16, k.label);
    e[17] = k.flags;
    e[18] = k.carried;
    out.insert(out.end(), e.begin(), e.end());
    for (const Version1Part& p : k.parts) {
      std::vector<std::uint8_t> pe(8, 0xDD);
      pe[0] = p.type;
      put16(pe, 1, p.field);
      put16(pe, 3, p.offset);
      pe[5] = p.length;
      out.insert(out.end(), pe.begin(), pe.end());
    }
  }
  for (const std::string& p : f.pictures) {
    std::vector<std::uint8_t> e(2 + p.size());
    put16(e, 0, static_cast<std::uint16_t>(p.size()));
    std::copy(p.begin(), p.end(), e.begin() + 2);
    out.insert(out.end(), e.begin(), e.end());
  }
  for (const auto& a : f.arrays) out.insert(out.end(), a.begin(), a.end());
  for (const Version1Record& r : f.records) {
    out.push_back(r.status);
    std::vector<std::uint8_t> data = r.data;
    data.resize(f.record_length - 1u, 0);
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

std::string tolvane_sibling(const std::string& path, const std::string& ext) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::size_t dot = path.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    return path.substr(0, dot) + ext;
  return path + ext;
}

namespace {
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot create " + path);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}
}  // namespace

void write_tolvane(const std::string& path, const TolvaneFile& file) {
  write_file(path, build_tolvane(file));
  if (file.memo_file) write_file(tolvane_sibling(path, ".MEM"), file.memo_bytes);
}

void put_long(std::vector<std::uint8_t>& data, std::size_t offset, std::int32_t value) {
  grow(data, offset + 4);
  put32(data, offset, static_cast<std::uint32_t>(value));
}
void put_short(std::vector<std::uint8_t>& data, std::size_t offset, std::int16_t value) {
  grow(data, offset + 2);
  put16(data, offset, static_cast<std::uint16_t>(value));
}
void put_byte(std::vector<std::uint8_t>& data, std::size_t offset, std::uint8_t value) {
  grow(data, offset + 1);
  data[offset] = value;
}
void put_real(std::vector<std::uint8_t>& data, std::size_t offset, double value) {
  grow(data, offset + 8);
  const auto bits = std::bit_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i)
    data[offset + i] = static_cast<std::uint8_t>((bits >> (8 * i)) & 0xFF);
}
void put_string(std::vector<std::uint8_t>& data, std::size_t offset, std::size_t length,
                std::string_view text) {
  grow(data, offset + length);
  put_text(data, offset, length, text);
}

void put_decimal(std::vector<std::uint8_t>& data, std::size_t offset, int i, int d,
                 std::string_view text) {
  const std::size_t size = static_cast<std::size_t>((i + d) / 2 + 1);
  grow(data, offset + size);
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const std::size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view fraction =
      point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  std::string digits;
  for (int k = 0; k < i; ++k) {
    const int from_right = i - k;  // 1 = units digit
    const std::size_t n = whole.size();
    digits += static_cast<std::size_t>(from_right) <= n ? whole[n - from_right] : '0';
  }
  for (int k = 0; k < d; ++k)
    digits += static_cast<std::size_t>(k) < fraction.size() ? fraction[k] : '0';
  // Nibble 0 is the sign, then the digits in order.
  std::vector<int> nibbles(2 * size, 0);
  nibbles[0] = negative ? 0x8 : 0x0;
  for (std::size_t k = 0; k < digits.size(); ++k) nibbles[k + 1] = digits[k] - '0';
  for (std::size_t b = 0; b < size; ++b)
    data[offset + b] = static_cast<std::uint8_t>((nibbles[2 * b] << 4) | nibbles[2 * b + 1]);
}

}  // namespace tolx::test
