// CSV files imported into a data file. The first byte of an input chooses
// the separator (found from the header, comma, semicolon or tab) and the
// threads; the rest is the file. Every import that succeeds leaves its data
// file open, and the DIF export then reads every record of it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "datafile/data_file.h"
#include "formats/converters.h"
#include "fuzz_support.h"
#include "platform/file_system.h"

namespace {

// Runs a converter on the program's data file and file system for the file
// at path.
tolx::ConvertResult convert(tolx::ConvertFunction converter, const std::string& path,
                            const tolx::FormatSettings& settings, unsigned threads) {
  tolx::ConversionContext ctx{.data = tolx::fuzz::data_file(),
                              .files = tolx::host_file_system(),
                              .progress = tolx::no_progress(),
                              .settings = settings,
                              .threads = threads,
                              .path = path,
                              .data_name = path};
  return converter(ctx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  tolx::fuzz::prepare();
  static const char kSeparators[] = {0, ',', ';', '\t'};
  tolx::FormatSettings settings;
  settings.csv.separator = kSeparators[data[0] & 3];
  const unsigned threads = (data[0] & 4) != 0 ? 1 : 2;
  tolx::fuzz::write_file(tolx::fuzz::path("IN.CSV"), data + 1, size - 1);
  tolx::DataFile& file = tolx::fuzz::data_file();
  file.name = tolx::fuzz::path("OUT.DAT");
  file.owner_id.clear();
  if (convert(tolx::read_csv_file, tolx::fuzz::path("IN.CSV"), settings, threads) ==
      tolx::ConvertResult::ok) {
    if (file.handle != tolx::kNoHandle || file.lists_ready)
      tolx::close_data_file(file, tolx::CloseKeys::keep);
    file.name = tolx::fuzz::path("OUT.DAT");
    if (tolx::open_data_file(file, tolx::OpenKeys::skip) == tolx::status_ok)
      (void)convert(tolx::write_dif_file, tolx::fuzz::path("OUT.DIF"), settings, threads);
  }
  if (file.handle != tolx::kNoHandle || file.lists_ready)
    tolx::close_data_file(file, tolx::CloseKeys::keep);
  tolx::fuzz::check_pool_balanced();
  return 0;
}
