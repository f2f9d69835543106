// What the fuzzing harnesses share: a scratch folder to work in, the pool,
// and writing the bytes of one input to a file.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/pool.h"

namespace tolx::fuzz {

// Every pool block handed out while one input ran must have come back.
inline void check_pool_balanced() {
  static const std::uint64_t whole = pool_total_free();
  if (pool_total_free() != whole) std::abort();
}

// A fresh scratch folder, made once per process. The harnesses name their
// files inside it by full path and never change the current directory,
// which libFuzzer's relative corpus paths depend on.
inline const std::string& scratch() {
  static const std::string dir = [] {
    char name[] = "/tmp/tolx-fuzz-XXXXXX";
    const char* made = mkdtemp(name);
    if (made == nullptr) std::abort();
    return std::string(made);
  }();
  return dir;
}

// The scratch folder's file of that (short, DOS) name.
inline std::string path(const char* name) { return scratch() + "/" + name; }

// Sets up the pool of four megabytes once per process.
inline void prepare() {
  static const bool ready = [] {
    reset_pool(4u * 1024u * 1024u);
    check_pool_balanced();  // takes the balance of the empty pool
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

}  // namespace tolx::fuzz
