/*
 * Writes two kinds of benchmark data file whose record values follow from the record number or a
 * fixed seed, so that repeated runs work on the same data. The first writer goes through the
 * engine: it creates the shared DataFile, appends the fields, writes the descriptors and the
 * records, and puts the counts into the header last. The second builds the older layout by hand
 * and writes it with stdio, so its header must be complete before the first byte goes out.
 */
#include "bench_data.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "datafile/data_file.h"
#include "runtime/bytes.h"
#include "runtime/convert.h"

namespace tolx::bench {
namespace {

// Narrows its int arguments without a range check, so offset and length must stay below 65536. The
// digit counts matter for the decimal field alone.
FieldDesc field(int type, const char* label, int offset, int length, int before = 0,
                int after = 0) {
  FieldDesc f;
  f.type = static_cast<std::uint8_t>(type);
  set_label(f.label, label);
  f.offset = static_cast<std::uint16_t>(offset);
  f.length = static_cast<std::uint16_t>(length);
  f.digits_before = static_cast<std::uint8_t>(before);
  f.digits_after = static_cast<std::uint8_t>(after);
  return f;
}

const char* const kNames[] = {"Anna Lindqvist", "Bruno Castellani", "Chen Wei",
                              "Dolores O'Hara", "Emeka Okafor",     "Frida Berg",
                              "Gustav Nilsson", "Hana Kobayashi"};
const char* const kCodes[] = {"AX-100", "BQ-220", "CZ-3", "DL-4400", "E-55"};

}  // namespace

bool write_bench_data_file(const std::string& path, std::uint32_t count) {
  DataFile& file = bench::data_file();
  file.name = path;
  if (create_data_file(file) != 0) return false;
  // LONG 0..4, REAL 4..12, STRING(20) 12..32, SHORT 32..34, BYTE 34,
  // DECIMAL(9,2) 35..40, STRING(8) 40..48, REAL 48..56.
  const FieldDesc fields[] = {
      field(type_long, "BEN:ID", 0, 4),       field(type_real, "BEN:AMOUNT", 4, 8),
      field(type_string, "BEN:NAME", 12, 20), field(type_short, "BEN:YEAR", 32, 2),
      field(type_byte, "BEN:AGE", 34, 1),     field(type_decimal, "BEN:PRICE", 35, 5, 7, 2),
      field(type_string, "BEN:CODE", 40, 8),  field(type_real, "BEN:RATE", 48, 8),
  };
  for (const FieldDesc& f : fields)
    if (append_field(file, f) != 0) return false;
  // Five bytes stand before the data of each record, the first of them the status. The record
  // buffer below must keep the same size.
  file.header.record_length = 5 + 56;
  if (write_descriptors(file) != 0) return false;

  // Records are written one after another behind the descriptors; the
  // header gets the counts at the end.
  std::uint8_t record[5 + 56];
  std::uint32_t deleted = 0;
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  for (std::uint32_t n = 1; n <= count; ++n) {
    std::memset(record, 0, sizeof record);
    const bool dead = n % 97 == 0;
    record[0] = dead ? 0x11 : 0x01;
    if (dead) {
      ++deleted;
    } else {
      // Record 1 is no multiple of 97, so first is 1 for any count above 0. With count 97, last
      // stays 96 and deleted is 1; with count 0 all three stay 0.
      if (first == 0) first = n;
      last = n;
    }
    std::uint8_t* d = record + 5;
    // The product wraps modulo 2^32, and because the factor is odd no two record numbers share a
    // value. As a signed LONG, record 1 gives -1640531535 and record 2 gives 1013904226: unique,
    // but out of order.
    store_le32(d, n * 2654435761u);
    store_f64_le(d + 4, (static_cast<double>(n % 100000) - 50000.0) / 8.0);
    const char* name = kNames[n % 8];
    // Strings are padded with blanks and carry no terminating zero. The longest name has 16
    // characters and the longest code 7, so both copies stay inside their fields of 20 and 8.
    std::memset(d + 12, ' ', 20);
    std::memcpy(d + 12, name, std::strlen(name));
    store_le16(d + 32, static_cast<std::uint16_t>(1900 + n % 125));
    d[34] = static_cast<std::uint8_t>(n % 100);
    // Prices run from 0 to 9999.99, well within seven digits before the point; record 1234567
    // gives 2345.67.
    real_to_decimal(static_cast<double>(n % 1000000) / 100.0, d + 35, 7, 2);
    const char* code = kCodes[n % 5];
    std::memset(d + 40, ' ', 8);
    std::memcpy(d + 40, code, std::strlen(code));
    store_f64_le(d + 48, 1.0 / static_cast<double>(n));
    std::size_t written = 0;
    if (host_file_system().write(file.handle, record, sizeof record, written) != fs_ok ||
        written != sizeof record)
      return false;
  }
  file.header.record_count = count;
  file.header.deleted_count = deleted;
  file.header.first_active = first;
  file.header.last_active = last;
  return write_header(file) == 0 && close_data_file(file, CloseKeys::close) == 0;
}

namespace {

void put_le16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put_le32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  put_le16(b, at, v & 0xFFFF);
  put_le16(b, at + 2, v >> 16);
}
// Pads with blanks up to width and cuts a longer text there; no terminating zero is written.
void put_label(std::vector<std::uint8_t>& b, std::size_t at, std::size_t width, const char* text) {
  const std::size_t n = std::strlen(text);
  for (std::size_t i = 0; i < width; ++i)
    b[at + i] = i < n ? static_cast<std::uint8_t>(text[i]) : ' ';
}

// A linear congruential step modulo 2^64. The top 31 bits are returned because the low bits of
// such a generator repeat after short periods, so a LONG made from a result is never negative.
std::uint32_t next_random(std::uint64_t& state) {
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  return static_cast<std::uint32_t>(state >> 33);
}

}  // namespace

bool write_version1_bench_file(const std::string& path, std::uint32_t count,
                               const std::string& keys) {
  // Version 1 layout: 62-byte header, fields of 27 bytes, each key (22)
  // followed by its parts (8), then the records (status byte + data).
  constexpr std::uint32_t kData = 20 + 4 + 2;
  std::vector<std::uint8_t> head(62, 0);
  head[0] = 'T';
  head[1] = '2';
  put_le32(head, 4, count);
  put_le16(head, 16, 1 + kData);
  std::vector<int> chosen;
  for (char c : keys)
    if (c >= '1' && c <= '3') chosen.push_back(c - '1');
  head[18] = static_cast<std::uint8_t>(chosen.size());
  put_le16(head, 27, 3);
  put_label(head, 36, 12, "BENCH");
  put_label(head, 48, 3, "BEN");
  put_label(head, 51, 3, "BEN");
  std::vector<std::uint8_t> out;
  struct Field {
    std::uint8_t type;
    const char* label;
    std::uint16_t offset, length;
  };
  const Field fields[] = {
      {type_string, "NAME", 0, 20}, {type_long, "NUMBER", 20, 4}, {type_short, "YEAR", 24, 2}};
  for (const Field& f : fields) {
    std::vector<std::uint8_t> e(27, 0);
    e[0] = f.type;
    put_label(e, 1, 16, f.label);
    put_le16(e, 17, f.offset);
    put_le16(e, 19, f.length);
    out.insert(out.end(), e.begin(), e.end());
  }
  struct Part {
    std::uint8_t type;
    std::uint16_t field, offset;
    std::uint8_t length;
  };
  // The digits of `keys`, less one, index both this table and labels, so the two must keep the
  // same order. Part fields count from 1: {type_long, 2, 20, 4} is NUMBER.
  const std::vector<std::vector<Part>> key_parts = {
      {{type_long, 2, 20, 4}},
      {{type_string, 1, 0, 20}},
      {{type_short, 3, 24, 2}, {type_string, 1, 0, 20}}};
  const char* const labels[] = {"BYNUMBER", "BYNAME", "BYYEAR"};
  for (int k : chosen) {
    std::vector<std::uint8_t> e(22, 0);
    e[0] = static_cast<std::uint8_t>(key_parts[k].size());
    put_label(e, 1, 16, labels[k]);
    e[17] = 0x20;  // duplicates allowed
    out.insert(out.end(), e.begin(), e.end());
    for (const Part& p : key_parts[k]) {
      std::vector<std::uint8_t> pe(8, 0);
      pe[0] = p.type;
      put_le16(pe, 1, p.field);
      put_le16(pe, 3, p.offset);
      pe[5] = p.length;
      out.insert(out.end(), pe.begin(), pe.end());
    }
  }
  // The header goes out before the records, so the deleted ones are counted ahead with the test
  // that also sets the status byte below; the two must change together.
  std::uint32_t deleted = 0;
  for (std::uint32_t n = 1; n <= count; ++n) deleted += n % 101 == 0 ? 1 : 0;
  put_le32(head, 8, deleted);
  // The sum is taken while bytes 2 and 3 are still 0 and after the other header bytes are set; a
  // later change to head would make it wrong. It cannot wrap, as 62 bytes add up to 15810 at most.
  std::uint16_t sum = 0;
  for (std::uint8_t b : head) sum = static_cast<std::uint16_t>(sum + b);
  put_le16(head, 2, sum);

  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool good = std::fwrite(head.data(), 1, head.size(), f) == head.size() &&
              std::fwrite(out.data(), 1, out.size(), f) == out.size();
  static const char* const kSyllables[] = {"an", "Be", "co", "Da", "el", "Fi", "go", "Ha",
                                           "ir", "Jo", "ka", "Lu", "mo", "Ne", "ol", "Pa"};
  std::vector<std::uint8_t> block;
  block.reserve(std::size_t{4096} * (1 + kData));
  std::uint64_t state = 12345;
  for (std::uint32_t n = 1; n <= count && good; ++n) {
    std::uint8_t r[1 + kData];
    r[0] = n % 101 == 0 ? 0x10 : 0x00;
    std::uint32_t bits = next_random(state);
    std::size_t at = 1;
    for (int k = 0; k < 6; ++k, bits >>= 4) {
      std::memcpy(r + at, kSyllables[bits & 15], 2);
      at += 2;
    }
    std::memset(r + at, ' ', 1 + 20 - at);
    const std::uint32_t number = next_random(state);
    const std::uint16_t year = static_cast<std::uint16_t>(1900 + next_random(state) % 150);
    for (int i = 0; i < 4; ++i) r[21 + i] = static_cast<std::uint8_t>(number >> (8 * i));
    r[25] = static_cast<std::uint8_t>(year);
    r[26] = static_cast<std::uint8_t>(year >> 8);
    block.insert(block.end(), r, r + sizeof r);
    // Flushes after 4096 records (110592 bytes), so the reserved block never grows; n == count
    // lets out the last, shorter one.
    if (block.size() >= std::size_t{4096} * sizeof r || n == count) {
      good = std::fwrite(block.data(), 1, block.size(), f) == block.size();
      block.clear();
    }
  }
  // fclose comes first so that the file is closed after a failed write too. It also flushes, so an
  // error in the last buffered bytes shows here.
  return std::fclose(f) == 0 && good;
}

std::uint64_t file_size(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace tolx::bench
