// Feeds arbitrary bytes to every reader of outside input: the data-file open
// and record reads, and the dBase (with its memo and .CPG files), DIF and
// BASIC importers. The first byte chooses the reader (and, for data files,
// an exporter); the rest is the file.
#include <cstdint>
#include <string>

#include "datafile/data_file.h"
#include "formats/converters.h"
#include "fuzz_support.h"
#include "platform/file_system.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  tolx::fuzz::prepare();
  const std::string input = tolx::fuzz::path("IN.DAT");
  const std::string output = tolx::fuzz::path("OUT.DAT");
  tolx::fuzz::write_file(input, data + 1, size - 1);
  tolx::DataFile& file = tolx::fuzz::data_file();
  // The DIF and BASIC imports are handed what they work on.
  const tolx::FormatSettings settings{};
  tolx::ConversionContext ctx{.data = file,
                              .files = tolx::host_file_system(),
                              .progress = tolx::no_progress(),
                              .settings = settings,
                              .threads = 2,
                              .path = input,
                              .data_name = input};
  switch (data[0] % 4) {
    case 0: {
      file.name = input;
      if (tolx::open_data_file(file, tolx::OpenKeys::skip) == tolx::status_ok) {
        // The higher bits of the selector choose an exporter to run on the
        // open file; each closes it.
        (void)tolx::fuzz::read_and_export(file, (data[0] / 4) % (tolx::fuzz::exports().size() + 1));
        if (file.handle != tolx::kNoHandle) tolx::close_data_file(file, tolx::CloseKeys::keep);
      }
      break;
    }
    case 1: {
      // With bit 2 of the selector the table comes with the files beside
      // it: a kind byte (bit 0: the memo file is IN.FPT, else IN.DBT; bit
      // 1: a .CPG file too; the rest chooses the code page of the data
      // files), the memo file's length (16 bits, little-endian) and bytes,
      // for a .CPG its length byte and text, then the table.
      tolx::fuzz::remove_file(tolx::fuzz::path("IN.DBT"));
      tolx::fuzz::remove_file(tolx::fuzz::path("IN.FPT"));
      tolx::fuzz::remove_file(tolx::fuzz::path("IN.CPG"));
      tolx::FormatSettings settings;
      if ((data[0] & 0x04) != 0 && size >= 4) {
        const std::uint8_t kind = data[1];
        std::size_t at = 2;
        std::size_t memo = std::size_t{data[at]} | std::size_t{data[at + 1]} << 8;
        at += 2;
        if (memo > size - at) memo = size - at;
        tolx::fuzz::write_file(tolx::fuzz::path((kind & 1) != 0 ? "IN.FPT" : "IN.DBT"), data + at,
                               memo);
        at += memo;
        if ((kind & 2) != 0 && at < size) {
          std::size_t cpg = data[at++];
          if (cpg > size - at) cpg = size - at;
          tolx::fuzz::write_file(tolx::fuzz::path("IN.CPG"), data + at, cpg);
          at += cpg;
        }
        static constexpr int kPages[] = {437, 850, 1252, 866};
        settings.csv.codepage = kPages[(kind >> 2) % 4];
        tolx::fuzz::write_file(input, data + at, size - at);
      }
      file.name = output;
      if (tolx::fuzz::convert(tolx::read_dbase_table, input, settings) == tolx::ConvertResult::ok)
        tolx::close_data_file(file, tolx::CloseKeys::keep);
      break;
    }
    case 2:
      file.name = output;
      if (tolx::read_dif_file(ctx) == tolx::ConvertResult::ok)
        tolx::close_data_file(file, tolx::CloseKeys::keep);
      break;
    default:
      file.name = output;
      if (tolx::read_basic_file(ctx) == tolx::ConvertResult::ok)
        tolx::close_data_file(file, tolx::CloseKeys::keep);
      break;
  }
  tolx::fuzz::check_pool_balanced();
  return 0;
}
