// What the fuzzing harnesses share: a scratch folder to work in, the pool,
// writing the bytes of one input to a file, and the exports of the format
// table run on an open data file.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "datafile/data_file.h"
#include "driver/format_table.h"
#include "formats/converters.h"
#include "platform/file_system.h"
#include "runtime/pool.h"

namespace tolx::fuzz {

// The data file every harness reads and writes, on the host's files.
inline DataFile& data_file() {
  static DataFile file(host_file_system());
  return file;
}

// Every pool block handed out while one input ran must have come back.
inline void check_pool_balanced() {
  static const std::uint64_t whole = pool_total_free();
  if (pool_total_free() != whole) std::abort();
}

// A fresh scratch folder, made once per process and removed at its exit.
// The harnesses name their files inside it by full path and never change
// the current directory, which libFuzzer's relative corpus paths depend on.
inline const std::string& scratch() {
  static const std::string dir = [] {
    std::string name = std::filesystem::temp_directory_path().string() + "/tolx-fuzz-XXXXXX";
    if (mkdtemp(name.data()) == nullptr) std::abort();
    return name;
  }();
  // Registered once the folder's name is made, so it runs before that name
  // goes away.
  static const bool removed_at_exit = std::atexit([] {
                                        std::error_code ignored;
                                        std::filesystem::remove_all(scratch(), ignored);
                                      }) == 0;
  (void)removed_at_exit;
  return dir;
}

// The scratch folder's file of that (short, DOS) name.
inline std::string path(const char* name) { return scratch() + "/" + name; }

// Sets up the pool of four megabytes once per process.
inline void prepare() {
  static const bool ready = [] {
    reset_pool(4u * 1024u * 1024u);
    check_pool_balanced();  // takes the balance of the empty pool
    // Two threads: the block pipelines and side-by-side key builds are
    // fuzzed too, without starting a thread per processor for every input.
    ::setenv("TOLX_THREADS", "2", 0);
    return true;
  }();
  (void)ready;
}

inline void write_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

inline void remove_file(const std::string& path) { (void)std::remove(path.c_str()); }

// A converter on path over the program's data file and file system, with
// settings, on two threads as every conversion of the harnesses.
inline ConvertResult convert(ConvertFunction converter, const std::string& path,
                             const FormatSettings& settings = {}) {
  ConversionContext ctx{.data = data_file(),
                        .files = host_file_system(),
                        .progress = no_progress(),
                        .settings = settings,
                        .threads = 2,
                        .path = path};
  return converter(ctx);
}

// The exports of the format table, in its order.
inline const std::vector<const tolx::FormatEntry*>& exports() {
  static const std::vector<const tolx::FormatEntry*> rows = [] {
    std::vector<const tolx::FormatEntry*> out;
    for (const tolx::FormatEntry& f : tolx::formats())
      if (f.export_to != nullptr) out.push_back(&f);
    return out;
  }();
  return rows;
}

// Reads the first records of the open data file, then runs the export that
// choice names (1 to exports().size(): the table's exports in its order,
// into OUT with the format's extension), which closes it; false for any
// other choice, with the file still open.
inline bool read_and_export(tolx::DataFile& file, unsigned choice) {
  static std::uint8_t record[65536];
  const std::uint32_t n = file.header.record_count < 64 ? file.header.record_count : 64;
  for (std::uint32_t i = 1; i <= n; ++i) (void)tolx::read_record(file, i, record);
  if (choice < 1 || choice > exports().size()) return false;
  const tolx::FormatEntry& format = *exports()[choice - 1];
  const std::string output = path("OUT") + std::string(format.extension);
  static const tolx::FormatSettings settings{};
  tolx::ConversionContext ctx{.data = file,
                              .files = tolx::host_file_system(),
                              .progress = tolx::no_progress(),
                              .settings = settings,
                              .threads = 2,
                              .path = output,
                              .data_name = "IN.DAT",
                              .record_limit = format.record_limit};
  (void)format.export_to(ctx);
  return true;
}

}  // namespace tolx::fuzz
