// The input files of bench/run:
//
//   bench_files data PATH [RECORDS]             8 mixed fields (bench_data.h)
//   bench_files version1 PATH [RECORDS] [KEYS]  a version 1 file; KEYS names the
//                                               keys by digit (bench_data.h),
//                                               "0" for none
//   bench_files lines PATH NUMBER OUT           the entries of key NUMBER of a
//                                               data file as text lines
//   bench_files keys PATH                       builds every key file of a data
//                                               file, as tolx does (TOLX_THREADS)
//
// The lines are what `LC_ALL=C sort` sorts in the place of the key build:
// the key value, then a blank and the record number in ten digits, so that
// the byte order of the lines is the order of the entries. The key value is
// written as it is when every byte of it is printable, else in hex.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_data.h"
#include "datafile/data_file.h"
#include "datafile/keys.h"

namespace {

using namespace tolx;

std::uint32_t number_arg(int argc, char** argv, int i, std::uint32_t fallback) {
  return argc > i ? static_cast<std::uint32_t>(std::strtoul(argv[i], nullptr, 10)) : fallback;
}

int write_lines(const char* path, int number, const char* out_path) {
  DataFile& file = bench::data_file();
  file.name = path;
  if (open_data_file(file, OpenKeys::skip) != status_ok) return 1;
  KeyLayout layout;
  if (!key_layout(file, number, layout)) return 1;
  std::vector<std::uint8_t> record(file.header.record_length);
  std::vector<std::uint8_t> entry(layout.entry_size);
  // First pass: are the key values printable throughout?
  bool printable = true;
  for (std::uint32_t n = 1; n <= file.header.record_count && printable; ++n) {
    if (read_record(file, n, record.data()) != 0) return 1;
    if ((record[0] & kDeletedFlag) || !make_key_entry(layout, n, record.data(), entry.data()))
      continue;
    for (std::uint32_t i = 4; i < layout.entry_size; ++i)
      if (entry[i] < 0x20 || entry[i] > 0x7E) printable = false;
  }
  std::FILE* out = std::fopen(out_path, "wb");
  if (out == nullptr) return 1;
  std::string line;
  static const char kHex[] = "0123456789ABCDEF";
  bool good = true;
  for (std::uint32_t n = 1; n <= file.header.record_count && good; ++n) {
    if (read_record(file, n, record.data()) != 0) good = false;
    if (!good || (record[0] & kDeletedFlag)) continue;
    if (!make_key_entry(layout, n, record.data(), entry.data())) continue;
    line.clear();
    for (std::uint32_t i = 4; i < layout.entry_size; ++i) {
      if (printable) {
        line += static_cast<char>(entry[i]);
      } else {
        line += kHex[entry[i] >> 4];
        line += kHex[entry[i] & 15];
      }
    }
    char digits[16];
    std::snprintf(digits, sizeof digits, " %010u\n", n);
    line += digits;
    good = std::fwrite(line.data(), 1, line.size(), out) == line.size();
  }
  good = std::fclose(out) == 0 && good;
  return close_data_file(file, CloseKeys::keep) == 0 && good ? 0 : 1;
}

int build_keys(const char* path) {
  DataFile& file = bench::data_file();
  file.name = path;
  if (open_data_file(file, OpenKeys::skip) != status_ok) return 1;
  const int rc = build_key_files(file, no_progress(), processor_count());
  const bool closed = file.handle == kNoHandle || close_data_file(file, CloseKeys::keep) == 0;
  return rc == 0 && closed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 2 ? argv[1] : "";
  if (what == "data") {
    return tolx::bench::write_bench_data_file(argv[2],
                                              number_arg(argc, argv, 3, tolx::bench::kBenchRecords))
               ? 0
               : 1;
  }
  if (what == "version1") {
    const std::uint32_t records = number_arg(argc, argv, 3, 5000000);
    const std::string keys = argc > 4 ? argv[4] : "123";
    return tolx::bench::write_version1_bench_file(argv[2], records, keys) ? 0 : 1;
  }
  if (what == "keys") return build_keys(argv[2]);
  if (what == "lines" && argc > 4) return write_lines(argv[2], std::atoi(argv[3]), argv[4]);
  std::fputs(
      "usage: bench_files data PATH [RECORDS] | version1 PATH [RECORDS] [KEYS] |\n"
      "       lines PATH NUMBER OUT | keys PATH\n",
      stderr);
  return 2;
}
