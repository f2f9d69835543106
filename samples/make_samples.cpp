// Writes the shipped sample files into a directory (default: the current one):
//
//   SAMPLE.DAT  a small TOLVANE data file with every field type: LONG, STRING,
//               STRING(@picture), REAL, BYTE, SHORT, a GROUP with two members,
//               DECIMAL and a dimensioned SHORT; six customers, one deleted.
//   CUST.DBF    a small dBase III table with C, N, L and D fields and one
//               deleted record, for the import example.
//
// The clock is fixed (15 March 2024, 10:30), so every run writes the same
// bytes.
//
//   usage: make_samples [DIRECTORY]
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/data_file.h"
#include "platform/file_system.h"
#include "runtime/bytes.h"
#include "runtime/convert.h"
#include "runtime/file_io.h"
#include "runtime/pool.h"

namespace tolx {
namespace {

FieldDesc field(int type, std::string_view label, int offset, int length, int before = 0,
                int after = 0, int array = 0, int picture = 0) {
  FieldDesc f;
  f.type = static_cast<std::uint8_t>(type);
  set_label(f.label, label);
  f.offset = static_cast<std::uint16_t>(offset);
  f.length = static_cast<std::uint16_t>(length);
  f.digits_before = static_cast<std::uint8_t>(before);
  f.digits_after = static_cast<std::uint8_t>(after);
  f.array_number = static_cast<std::uint16_t>(array);
  f.picture_number = static_cast<std::uint16_t>(picture);
  return f;
}

void put_text(std::uint8_t* at, std::size_t width, std::string_view text) {
  std::memset(at, ' ', width);
  std::memcpy(at, text.data(), text.size() < width ? text.size() : width);
}

struct Customer {
  std::int32_t id;
  const char* name;
  const char* phone;
  double balance;
  std::uint8_t age;
  std::int16_t since;
  const char* street;
  const char* city;
  double credit;
  std::int16_t orders[4];
  bool deleted;
};

const Customer kCustomers[] = {
    {1001,
     "Anna Lindqvist",
     "(555)201-3344",
     1250.75,
     34,
     2009,
     "12 Harbour Road",
     "Bergen",
     5000.00,
     {3, 1, 4, 1},
     false},
    {1002,
     "Bruno Castellani",
     "(555)482-1190",
     -85.5,
     51,
     1998,
     "Via Roma 7",
     "Torino",
     1500.50,
     {0, 2, 0, 5},
     false},
    {1003,
     "Chen Wei",
     "(555)733-0021",
     0,
     27,
     2021,
     "88 Garden Street",
     "Vancouver",
     250.25,
     {1, 0, 0, 0},
     true},
    {1004,
     "Dolores O'Hara",
     "(555)310-7788",
     99999.99,
     68,
     1985,
     "4 Quay Lane",
     "Cork",
     12000.00,
     {7, 7, 6, 9},
     false},
    {1005,
     "Emeka Okafor",
     "(555)650-4410",
     3.25e-3,
     42,
     2014,
     "21 Marina Drive",
     "Lagos",
     -300.75,
     {2, 2, 2, 2},
     false},
    {1006,
     "Frida \"Fritz\" Berg",
     "(555)909-1212",
     -1234567.125,
     19,
     2023,
     "Storgatan 3",
     "Uppsala",
     0.01,
     {0, 0, 1, 0},
     false},
};

// SAMPLE.DAT through the engine's writers.
bool write_sample_dat(FileSystem& files, const std::string& path) {
  DataFile file(files);
  file.name = path;
  if (create_data_file(file) != 0) return false;
  FileHeader& h = file.header;
  set_label(h.record_label, "CUS:RECORD");
  set_label(h.memo_label, "");
  set_label(h.file_prefix, "CUS");
  set_label(h.record_prefix, "CUS");
  h.record_length = 5 + 90;

  const FieldDesc fields[] = {
      field(type_long, "CUS:ID", 0, 4),
      field(type_string, "CUS:NAME", 4, 20),
      field(type_picture, "CUS:PHONE", 24, 13, 0, 0, 0, 1),
      field(type_real, "CUS:BALANCE", 37, 8),
      field(type_byte, "CUS:AGE", 45, 1),
      field(type_short, "CUS:SINCE", 46, 2),
      field(type_group, "CUS:ADDRESS", 48, 30),
      field(type_string, "CUS:STREET", 48, 20),
      field(type_string, "CUS:CITY", 68, 10),
      field(type_decimal, "CUS:CREDIT", 78, decimal_size(5, 2), 5, 2),
      field(type_short, "CUS:ORDERS", 82, 2, 0, 0, 1),
  };
  for (const FieldDesc& f : fields)
    if (append_field(file, f) != 0) return false;
  const std::string_view picture = "P(###)###-####P";
  std::uint8_t picture_item[2 + 15];
  store_le16(picture_item, static_cast<std::uint16_t>(picture.size()));
  std::memcpy(picture_item + 2, picture.data(), picture.size());
  if (var_list_insert(file.pictures, nullptr, picture_item, sizeof picture_item) == nullptr)
    return false;
  // CUS:ORDERS DIM(4): one own dimension of size 4.
  std::uint8_t array_item[kArrayHeadSize + 4] = {};
  store_le16(array_item, 1);
  store_le16(array_item + 2, 1);
  store_le16(array_item + 6, 4);
  if (var_list_insert(file.arrays, nullptr, array_item, sizeof array_item) == nullptr) return false;
  if (write_descriptors(file) != 0) return false;

  std::uint8_t record[5 + 90];
  for (const Customer& c : kCustomers) {
    std::memset(record, 0, sizeof record);
    record[0] = c.deleted ? 0x11 : 0x01;
    std::uint8_t* d = record + 5;
    store_le32(d + 0, static_cast<std::uint32_t>(c.id));
    put_text(d + 4, 20, c.name);
    put_text(d + 24, 13, c.phone);
    store_f64_le(d + 37, c.balance);
    d[45] = c.age;
    store_le16(d + 46, static_cast<std::uint16_t>(c.since));
    put_text(d + 48, 20, c.street);
    put_text(d + 68, 10, c.city);
    real_to_decimal(c.credit, d + 78, 5, 2);
    for (int i = 0; i < 4; ++i) store_le16(d + 82 + 2 * i, static_cast<std::uint16_t>(c.orders[i]));
    if (add_record(file, record) != 0) return false;
  }
  return write_header(file) == 0 && close_data_file(file, CloseKeys::close) == 0;
}

// CUST.DBF laid out field by field.
bool write_cust_dbf(FileSystem& files, const std::string& path) {
  struct Column {
    const char* name;
    char type;
    std::uint8_t width;
    std::uint8_t decimals;
  };
  const Column columns[] = {{"CUSTNO", 'N', 6, 0},   {"name", 'C', 24, 0},  {"CITY", 'C', 14, 0},
                            {"BALANCE", 'N', 12, 2}, {"ACTIVE", 'L', 1, 0}, {"JOINED", 'D', 8, 0}};
  // Each row: deletion flag, then every column's text at its width.
  const std::vector<std::vector<std::string_view>> rows = {
      {" ", "2001", "Greta Holm", "Stockholm", "1520.40", "T", "20110412"},
      {" ", "2002", "Hamid Rahimi", "Rotterdam", "-75.00", "T", "20170930"},
      {"*", "2003", "Ines Duarte", "Porto", "0.00", "F", "20050101"},
      {" ", "2004", "Jonas Vik", "Tromso", "250000.00", "F", ""},
      {" ", "2005", "Keiko Tanaka", "Osaka", "12.5", "?", "19991231"},
  };
  const std::size_t n = std::size(columns);
  const std::size_t header_length = 32 + 32 * n + 1;
  std::size_t record_length = 1;
  for (const Column& c : columns) record_length += c.width;

  std::vector<std::uint8_t> bytes(header_length, 0);
  bytes[0] = 3;
  bytes[1] = 124;  // 2024
  bytes[2] = 3;
  bytes[3] = 15;
  store_le32(&bytes[4], static_cast<std::uint32_t>(std::size(rows)));
  store_le16(&bytes[8], static_cast<std::uint16_t>(header_length));
  store_le16(&bytes[10], static_cast<std::uint16_t>(record_length));
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* d = &bytes[32 + 32 * i];
    std::memcpy(d, columns[i].name, std::strlen(columns[i].name));
    d[11] = static_cast<std::uint8_t>(columns[i].type);
    d[16] = columns[i].width;
    d[17] = columns[i].decimals;
  }
  bytes[header_length - 1] = 0x0D;
  for (const auto& row : rows) {
    bytes.push_back(static_cast<std::uint8_t>(row[0][0]));
    for (std::size_t i = 0; i < n; ++i) {
      // Numbers right-aligned, texts left-aligned, blank-filled.
      const std::string_view text = row[i + 1];
      const std::size_t pad = columns[i].width - text.size();
      if (columns[i].type == 'N') bytes.insert(bytes.end(), pad, ' ');
      bytes.insert(bytes.end(), text.begin(), text.end());
      if (columns[i].type != 'N') bytes.insert(bytes.end(), pad, ' ');
    }
  }
  bytes.push_back(0x1A);

  FileHandle handle = kNoHandle;
  if (files.create(path, handle) != fs_ok) return false;
  const bool wrote = write_exact(files, handle, bytes.data(), bytes.size());
  return files.close(handle) == fs_ok && wrote;
}

}  // namespace
}  // namespace tolx

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fputs("usage: make_samples [DIRECTORY]\n", stderr);
    return 2;
  }
  const std::string dir = argc == 2 ? argv[1] : ".";
  tolx::FixedClockFileSystem clock(tolx::host_file_system(),
                                   tolx::LocalDateTime{2024, 3, 15, 10, 30});
  int result = 0;
  if (!tolx::write_sample_dat(clock, dir + "/SAMPLE.DAT")) {
    std::fputs("make_samples: cannot write SAMPLE.DAT\n", stderr);
    result = 1;
  }
  if (!tolx::write_cust_dbf(clock, dir + "/CUST.DBF")) {
    std::fputs("make_samples: cannot write CUST.DBF\n", stderr);
    result = 1;
  }
  return result;
}
