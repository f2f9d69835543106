// Helpers of the whole-conversion tests: the third-party readers behind
// foreign_dump.py, a data file with every field type and an independent reader
// of the data files that imports write. Version 1 files come from
// test::build_version1 (support/tolvane_builder.h).
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/tolvane_builder.h"

namespace tolx::e2e {

// Every entry of dir by name, with a checksum of a file's bytes and whether
// it can be written: what a test compares before and after to see that
// nothing was written, replaced, made read-only or left behind. The
// library's string hash is quick on the large inputs of the break tests.
inline std::map<std::string, std::string> directory_checksums(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string& value = out[entry.path().filename().string()];
    if (!entry.is_regular_file()) {
      value = "(not a file)";
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes(static_cast<std::size_t>(entry.file_size()), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    value = std::to_string(std::hash<std::string>{}(bytes)) + "/" + std::to_string(bytes.size());
    const auto perms = std::filesystem::status(entry.path()).permissions();
    if ((perms & std::filesystem::perms::owner_write) == std::filesystem::perms::none)
      value += " (read-only)";
  }
  return out;
}

// A data file of count records of one LONG field, laid out directly: far
// more records than a test could wait for, written in a moment.
inline std::vector<std::uint8_t> big_data_file(std::uint32_t count) {
  test::TolvaneFile f;
  f.record_length = 5 + 4;
  f.record_label = "BIG:RECORD";
  f.file_prefix = "BIG";
  f.fields = {{1, "BIG:NUMBER", 0, 4}};
  f.record_count = count;
  f.first_active = 1;
  f.last_active = count;
  std::vector<std::uint8_t> bytes = test::build_tolvane(f);
  const std::size_t start = bytes.size();
  bytes.resize(start + std::size_t{count} * f.record_length, 0);
  for (std::uint32_t n = 0; n < count; ++n) {
    std::uint8_t* record = bytes.data() + start + std::size_t{n} * f.record_length;
    record[0] = 0x01;  // active, next 0
    for (int b = 0; b < 4; ++b) record[5 + b] = static_cast<std::uint8_t>(n >> (8 * b));
  }
  return bytes;
}

// The binary started in dir without waiting for it, its standard input and
// output on /dev/null and its standard error to err_path. One thread by
// default, so that a run lasts long enough to be caught half-way.
inline pid_t start_tolx(const std::vector<std::string>& args, const std::string& dir,
                        const std::string& err_path = "/dev/null", bool one_thread = true) {
  const std::string binary = test::tolx_binary();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    if (one_thread) ::setenv("TOLX_THREADS", "1", 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int devnull = ::open("/dev/null", O_RDWR);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(err, 2);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

// "tolx A B C" for traces.
inline std::string command_text(const std::vector<std::string>& args) {
  std::string text = "tolx";
  for (const std::string& a : args) text += " " + a;
  return text;
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Runs foreign_dump.py MODE FILE in dir with the given interpreter.
inline test::RunResult dump_foreign(const std::string& python, const std::string& mode,
                                    const std::string& file, const std::string& dir) {
  return test::run_shell(
      python + " " + test::source_dir() + "/tests/e2e/foreign_dump.py " + mode + " '" + file + "'",
      dir);
}

// ---- A data file with every field type ------------------------------------

// Record data layout of every_type_file():
//   0 LONG ID, 4 REAL BALANCE, 12 STRING(12) NAME, 24 STRING(@P###-####P) PHONE
//   (8), 32 BYTE AGE, 33 SHORT YEAR, 35 GROUP ADDRESS (16) holding 35
//   STRING(10) STREET and 45 STRING(6) CITY, 51 DECIMAL(7,2) AMOUNT, 55 LONG
//   SCORE DIM(3).
// Record 2 is deleted. Every label carries the prefix CUS.
struct EveryTypeRow {
  std::uint8_t status;
  std::int32_t id;
  double balance;
  const char* name;
  const char* phone;
  std::uint8_t age;
  std::int16_t year;
  const char* street;
  const char* city;
  const char* amount;
  std::int32_t score[3];
};

inline const std::vector<EveryTypeRow>& every_type_rows() {
  static const std::vector<EveryTypeRow> rows = {
      {0x01,
       1,
       -1234.5,
       "Smith & Sons",
       "555-1234",
       42,
       1999,
       "Main \"A\"",
       "Oslo",
       "-12345.67",
       {7, 8, 9}},
      {0x11, 2, 0.25, "Gone", "000-0000", 0, -1, "Nowhere", "X", "0.01", {0, 0, 0}},
      {0x01,
       -2147483647 - 1,
       1e20,
       "O'Brien, Ltd",
       "Tel 1234",
       255,
       -32768,
       "",
       "Bergen",
       "99999.99",
       {-1, 0, 1}},
  };
  return rows;
}

inline test::TolvaneFile every_type_file(std::uint16_t flags = 0, const std::string& owner = "") {
  test::TolvaneFile f;
  f.flags = flags;
  f.owner_id = owner;
  f.record_length = 5 + 67;
  f.record_label = "CUS:RECORD";
  f.file_prefix = "CUS";
  f.fields = {
      {1, "CUS:ID", 0, 4},
      {2, "CUS:BALANCE", 4, 8},
      {3, "CUS:NAME", 12, 12},
      {4, "CUS:PHONE", 24, 8, 0, 0, 0, 1},
      {5, "CUS:AGE", 32, 1},
      {6, "CUS:YEAR", 33, 2},
      {7, "CUS:ADDRESS", 35, 16},
      {3, "CUS:STREET", 35, 10},
      {3, "CUS:CITY", 45, 6},
      {8, "CUS:AMOUNT", 51, 4, 5, 2},
      {1, "CUS:SCORE", 55, 4, 0, 0, 1, 0},
  };
  f.pictures = {{"P###-####P", {}}};
  f.arrays = {{1, 0, {3}, {}, {}}};
  for (const EveryTypeRow& row : every_type_rows()) {
    test::TolvaneRecord r;
    r.status = row.status;
    test::put_long(r.data, 0, row.id);
    test::put_real(r.data, 4, row.balance);
    test::put_string(r.data, 12, 12, row.name);
    test::put_string(r.data, 24, 8, row.phone);
    test::put_byte(r.data, 32, row.age);
    test::put_short(r.data, 33, row.year);
    test::put_string(r.data, 35, 10, row.street);
    test::put_string(r.data, 45, 6, row.city);
    test::put_decimal(r.data, 51, 5, 2, row.amount);
    for (int k = 0; k < 3; ++k)
      test::put_long(r.data, 55 + 4 * static_cast<std::size_t>(k), row.score[k]);
    f.records.push_back(r);
  }
  return f;
}

// ---- An independent reader of plain data files ------------------------------

inline std::uint32_t le(const std::vector<std::uint8_t>& b, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | b.at(at + static_cast<std::size_t>(i));
  return v;
}

struct ReadField {
  int type = 0;
  std::string label;  // trailing blanks cut
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

struct ReadRecord {
  std::uint8_t status = 0;
  std::vector<std::uint8_t> data;  // after the 5-byte prefix

  std::int32_t long_at(std::size_t at) const { return static_cast<std::int32_t>(le(data, at, 4)); }
  double real_at(std::size_t at) const {
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | data.at(at + static_cast<std::size_t>(i));
    return std::bit_cast<double>(bits);
  }
  std::string text_at(std::size_t at, std::size_t length) const {
    std::string text(data.begin() + static_cast<std::ptrdiff_t>(at),
                     data.begin() + static_cast<std::ptrdiff_t>(at + length));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
};

// One KeyDesc with its parts, each part as "type/field/offset/length".
struct ReadKey {
  std::string label;  // trailing blanks cut
  int flags = 0;
  int carried = 0;
  std::vector<std::string> parts;
};

// A data file without owner flag, pictures or arrays, read byte by byte at the
// layout's offsets.
struct ReadTolvane {
  std::string problem;  // empty when the file reads whole
  std::vector<std::uint8_t> header;
  std::uint32_t record_count = 0, deleted_count = 0, data_offset = 0;
  std::uint32_t first_active = 0, last_active = 0;
  std::uint16_t flags = 0, record_length = 0;
  std::vector<ReadField> fields;
  std::vector<ReadKey> keys;
  std::vector<ReadRecord> records;
};

inline ReadTolvane read_tolvane(const std::string& path) {
  ReadTolvane t;
  const std::vector<std::uint8_t> b = test::read_bytes(path);
  if (b.size() < 85 || b[0] != 'T' || b[1] != '3') {
    t.problem = "no current-format header";
    return t;
  }
  t.header.assign(b.begin(), b.begin() + 85);
  t.flags = static_cast<std::uint16_t>(le(b, 2, 2));
  t.record_count = le(b, 5, 4);
  t.deleted_count = le(b, 9, 4);
  const std::uint32_t field_count = le(b, 13, 2);
  t.record_length = static_cast<std::uint16_t>(le(b, 19, 2));
  t.data_offset = le(b, 21, 4);
  t.last_active = le(b, 25, 4);
  t.first_active = le(b, 29, 4);
  std::size_t at = 85 + 27 * std::size_t{field_count};
  for (std::uint32_t k = 0; k < b[4] && at + 19 <= b.size(); ++k) {
    ReadKey key;
    const std::uint32_t parts = b[at];
    key.label.assign(b.begin() + static_cast<std::ptrdiff_t>(at + 1),
                     b.begin() + static_cast<std::ptrdiff_t>(at + 17));
    while (!key.label.empty() && key.label.back() == ' ') key.label.pop_back();
    key.flags = b[at + 17];
    key.carried = b[at + 18];
    at += 19;
    for (std::uint32_t p = 0; p < parts && at + 6 <= b.size(); ++p, at += 6)
      key.parts.push_back(std::to_string(b[at]) + "/" + std::to_string(le(b, at + 1, 2)) + "/" +
                          std::to_string(le(b, at + 3, 2)) + "/" + std::to_string(b[at + 5]));
    t.keys.push_back(key);
  }
  if (le(b, 15, 2) != 0 || le(b, 17, 2) != 0 || t.data_offset != at || t.record_length < 5) {
    t.problem = "descriptor counts without pictures and arrays expected";
    return t;
  }
  if (b.size() != t.data_offset + std::size_t{t.record_count} * t.record_length) {
    t.problem = "file size " + std::to_string(b.size()) + " does not match the header";
    return t;
  }
  for (std::uint32_t i = 0; i < field_count; ++i) {
    const std::size_t fa = 85 + 27 * std::size_t{i};
    ReadField f;
    f.type = b[fa];
    f.label.assign(b.begin() + static_cast<std::ptrdiff_t>(fa + 1),
                   b.begin() + static_cast<std::ptrdiff_t>(fa + 17));
    while (!f.label.empty() && f.label.back() == ' ') f.label.pop_back();
    f.offset = le(b, fa + 17, 2);
    f.length = le(b, fa + 19, 2);
    t.fields.push_back(f);
  }
  for (std::uint32_t n = 0; n < t.record_count; ++n) {
    const std::size_t ra = t.data_offset + std::size_t{n} * t.record_length;
    ReadRecord r;
    r.status = b[ra];
    r.data.assign(b.begin() + static_cast<std::ptrdiff_t>(ra + 5),
                  b.begin() + static_cast<std::ptrdiff_t>(ra + t.record_length));
    t.records.push_back(r);
  }
  return t;
}

// The name under which the program reports a file of dir: drive C, the host
// path upper-cased with DOS separators.
inline std::string dos_name(const std::string& dir, const std::string& name) {
  std::string path = "C:" + dir + "/" + name;
  for (char& c : path) {
    if (c == '/') c = '\\';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return path;
}

// The .TMP text for the data file name of dir with the given definition lines
// after the FILE line.
inline std::string definition(const std::string& dir, const std::string& name,
                              const std::vector<std::string>& lines) {
  const std::string path = dos_name(dir, name);
  std::string text = "!          File definition for converted file " + path + "\r\n\r\n" +
                     "                 FILE,NAME('" + path + "')\r\n";
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

inline std::string number(double value) {
  char text[40];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// The data file as lines: "H" with the header counts, "F" per field, "R" per
// record with its status and values (LONG and REAL as numbers, STRING quoted
// with trailing blanks cut).
inline std::vector<std::string> describe(const ReadTolvane& t) {
  std::vector<std::string> lines = {
      "H records=" + std::to_string(t.record_count) +
      " deleted=" + std::to_string(t.deleted_count) + " first=" + std::to_string(t.first_active) +
      " last=" + std::to_string(t.last_active) + " length=" + std::to_string(t.record_length)};
  for (const ReadField& f : t.fields)
    lines.push_back("F " + std::to_string(f.type) + " " + f.label + " " + std::to_string(f.offset) +
                    " " + std::to_string(f.length));
  for (const ReadRecord& r : t.records) {
    std::string line = "R " + std::to_string(r.status);
    for (const ReadField& f : t.fields) {
      line += "|";
      if (f.type == 1) line += std::to_string(r.long_at(f.offset));
      if (f.type == 2) line += number(r.real_at(f.offset));
      if (f.type == 3) line += "\"" + r.text_at(f.offset, f.length) + "\"";
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace tolx::e2e
