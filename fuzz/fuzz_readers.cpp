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
        static std::uint8_t record[65536];
        const std::uint32_t n = file.header.record_count < 64 ? file.header.record_count : 64;
        for (std::uint32_t i = 1; i <= n; ++i) (void)tolx::read_record(file, i, record);
        // The higher bits of the selector choose an exporter to run on the
        // open file; each closes it.
        switch ((data[0] / 4) % 5) {
          case 1:
            (void)tolx::export_dbase2(tolx::fuzz::path("OUT.DBF"));
            break;
          case 2:
            (void)tolx::export_dbase3(tolx::fuzz::path("OUT.DBF"));
            break;
          case 3:
            (void)tolx::write_dif_file(tolx::fuzz::path("OUT.DIF"));
            break;
          case 4:
            (void)tolx::write_basic_file(tolx::fuzz::path("OUT.BAS"));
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
  tolx::fuzz::check_pool_balanced();
  return 0;
}
