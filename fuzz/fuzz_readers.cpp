// Feeds arbitrary bytes to every reader of outside input: the data-file open
// and record reads, and the dBase, DIF and BASIC importers. The first byte
// chooses the reader (and, for data files, an exporter); the rest is the file.
#include <cstdint>
#include <string>

#include "datafile/data_file.h"
#include "formats/converters.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  tolx::fuzz::prepare();
  const std::string input = tolx::fuzz::path("IN.DAT");
  const std::string output = tolx::fuzz::path("OUT.DAT");
  tolx::fuzz::write_file(input, data + 1, size - 1);
  tolx::DataFile& file = tolx::data_file();
  switch (data[0] % 4) {
    case 0: {
      file.name = input;
      if (tolx::open_data_file(file, 1) == tolx::status_ok) {
        // The higher bits of the selector choose an exporter to run on the
        // open file; each closes it.
        (void)tolx::fuzz::read_and_export(file, (data[0] / 4) % 5);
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
  tolx::fuzz::check_pool_balanced();
  return 0;
}
