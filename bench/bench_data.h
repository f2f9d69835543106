// Data for the conversion benchmarks: a TOLVANE data file of many records
// with eight fields of mixed types, written through the engine.
#pragma once

#include <cstdint>
#include <string>

#include "datafile/data_file.h"
#include "platform/file_system.h"

namespace tolx::bench {

// The data file the benchmarks write and convert, on the host's files.
inline DataFile& data_file() {
  static DataFile file(host_file_system());
  return file;
}

inline constexpr std::uint32_t kBenchRecords = 1000000;

// Writes path (a data file) with count records of the fields LONG, REAL,
// STRING(20), SHORT, BYTE, DECIMAL(9,2), STRING(8), REAL; every 97th record
// deleted. Values vary with the record number and are reproducible. Returns
// false when the file cannot be written.
bool write_bench_data_file(const std::string& path, std::uint32_t count = kBenchRecords);

// Writes path as a version 1 ("T2") data file of count records: NAME
// STRING(20) (mixed-case syllables), NUMBER LONG and YEAR SHORT, and the keys
// that `keys` names by digit (all allowing duplicates): 1 NUMBER, 2 NAME,
// 3 YEAR + NAME ("123" all three, "" none). Every 101st record is deleted.
// false when the file cannot be written.
bool write_version1_bench_file(const std::string& path, std::uint32_t count,
                               const std::string& keys = "123");

// Size of a file in bytes (0 when missing).
std::uint64_t file_size(const std::string& path);

}  // namespace tolx::bench
