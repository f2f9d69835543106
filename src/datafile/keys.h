// Key files: building them from a data file's records, opening them, and
// reading and checking their trees.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "datafile/data_file.h"

namespace tolx {

inline constexpr std::uint32_t kKeyPageSize = 512;

// Builds every KEY of the open file in key-number order (INDEX skipped).
// 0 or -1; on failure the data file's handle is closed and its status is 5
// (1 when a record buffer cannot be allocated).
int build_key_files(DataFile& file);
// Builds key number (1-based) of the open file. 0 or -1.
int build_key_file(int key_number, DataFile& file);
// Set by build_key_files when a duplicates report line was written.
bool key_duplicates_found();

// Opens the key file of every non-INDEX key into file.key_files. Returns a
// FileStatus: 3 cannot open, 5 header or current block unreadable, 1 memory.
int open_key_files(DataFile& file);
void close_key_files(DataFile& file);

}  // namespace tolx
