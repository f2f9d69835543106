// Feeds arbitrary bytes to every reader of outside input: the data-file open
// and record reads, and the dBase, DIF and BASIC importers. The first byte
// chooses the reader (and, for data files, an exporter); the rest is the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "datafile/data_file.h"
#include "formats/converters.h"
#include "runtime/pool.h"

namespace {

std::string scratch_dir() {
  static std::string dir = [] {
    char name[] = "/tmp/tolx-fuzz-XXXXXX";
    std::string made(mkdtemp(name));
    // Work inside the scratch folder with short DOS names.
    if (chdir(made.c_str()) != 0) std::abort();
    return made;
  }();
  return dir;
}

void write_input(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static bool pool_ready = false;
  if (!pool_ready) {
    tolx::reset_pool(4u * 1024u * 1024u);
    pool_ready = true;
  }
  const std::string dir = scratch_dir();
  (void)dir;
  const std::string input = "IN.DAT";
  const std::string output = "OUT.DAT";
  write_input(input, data + 1, size - 1);
  tolx::DataFile& file = tolx::data_file();
  switch (data[0] % 4) {
    case 0: {
      file.name = input;
      if (tolx::open_data_file(file, 1) == tolx::status_ok) {
        std::uint8_t record[65536];
        const std::uint32_t n = file.header.record_count < 64 ? file.header.record_count : 64;
        for (std::uint32_t i = 1; i <= n; ++i) (void)tolx::read_record(file, i, record);
        // The higher bits of the selector choose an exporter to run on the
        // open file; each closes it.
        switch ((data[0] / 4) % 5) {
          case 1:
            (void)tolx::export_dbase2("OUT.DBF");
            break;
          case 2:
            (void)tolx::export_dbase3("OUT.DBF");
            break;
          case 3:
            (void)tolx::write_dif_file("OUT.DIF");
            break;
          case 4:
            (void)tolx::write_basic_file("OUT.BAS");
            break;
          default:
            break;
        }
        if (file.handle != tolx::kNoHandle) tolx::close_data_file(file, 1);
      }
      break;
    }
    case 1:
      file.name = output;
      if (tolx::read_dbase_table(input) == 0) tolx::close_data_file(file, 1);
      break;
    case 2:
      file.name = output;
      if (tolx::read_dif_file(input) == 0) tolx::close_data_file(file, 1);
      break;
    default:
      file.name = output;
      if (tolx::read_basic_file(input) == 0) tolx::close_data_file(file, 1);
      break;
  }
  return 0;
}
