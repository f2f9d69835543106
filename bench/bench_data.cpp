#include "bench_data.h"

#include <sys/stat.h>

#include <cstring>

#include "datafile/data_file.h"
#include "runtime/bytes.h"
#include "runtime/convert.h"

namespace tolx::bench {
namespace {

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
  DataFile& file = data_file();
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
      if (first == 0) first = n;
      last = n;
    }
    std::uint8_t* d = record + 5;
    store_le32(d, n * 2654435761u);
    store_f64_le(d + 4, (static_cast<double>(n % 100000) - 50000.0) / 8.0);
    const char* name = kNames[n % 8];
    std::memset(d + 12, ' ', 20);
    std::memcpy(d + 12, name, std::strlen(name));
    store_le16(d + 32, static_cast<std::uint16_t>(1900 + n % 125));
    d[34] = static_cast<std::uint8_t>(n % 100);
    real_to_decimal(static_cast<double>(n % 1000000) / 100.0, d + 35, 7, 2);
    const char* code = kCodes[n % 5];
    std::memset(d + 40, ' ', 8);
    std::memcpy(d + 40, code, std::strlen(code));
    store_f64_le(d + 48, 1.0 / static_cast<double>(n));
    std::size_t written = 0;
    if (fs().write(file.handle, record, sizeof record, written) != fs_ok ||
        written != sizeof record)
      return false;
  }
  file.header.record_count = count;
  file.header.deleted_count = deleted;
  file.header.first_active = first;
  file.header.last_active = last;
  return write_header(file) == 0 && close_data_file(file, 0) == 0;
}

std::uint64_t file_size(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace tolx::bench
