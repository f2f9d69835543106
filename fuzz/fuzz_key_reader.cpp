// The key-file reader over arbitrary key files: the header check, the tree
// walk of verify, a seek for a key value taken from the input, and the leaf
// chain from the first entry on (bounded, since a damaged chain may loop).
#include <cstdint>
#include <string>
#include <vector>

#include "datafile/key_reader.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolx::fuzz::prepare();
  tolx::fuzz::write_file(tolx::fuzz::path("IN.K01"), data, size);
  tolx::KeyFileReader reader(tolx::host_file_system());
  if (reader.open(tolx::fuzz::path("IN.K01")) == tolx::status_ok) {
    std::string problem;
    (void)reader.verify(problem);
    std::vector<std::uint8_t> key(reader.key_length(), 0);
    // The key value sought: the input's last bytes.
    for (std::size_t i = 0; i < key.size() && i < size; ++i) key[i] = data[size - 1 - i];
    tolx::KeyCursor cursor;
    (void)reader.seek(key.data(), cursor);
    int rc = reader.first(cursor);
    for (int steps = 0; rc == 0 && steps < 4096; ++steps) {
      (void)cursor.record(reader.header().entry_size);
      rc = reader.next(cursor);
    }
    reader.close();
  }
  tolx::fuzz::check_pool_balanced();
  return 0;
}
