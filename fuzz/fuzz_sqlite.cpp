// Feeds arbitrary databases to the SQLite import: a crafted file with any
// schema, pages, indexes and values. The first byte chooses what is read
// (the only table, the table named "t", or a query over it) and which dates
// and times the import looks for; the rest is the database file.
#include <cstdint>
#include <string>

#include "datafile/data_file.h"
#include "formats/converters.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  tolx::fuzz::prepare();
  const std::string input = tolx::fuzz::path("IN.DB");
  const std::string output = tolx::fuzz::path("OUT.DAT");
  tolx::fuzz::write_file(input, data + 1, size - 1);
  tolx::FormatSettings format_settings;
  tolx::SqliteSettings& settings = format_settings.sqlite;
  switch (data[0] % 3) {
    case 1:
      settings.table = "t";
      break;
    case 2:
      settings.query = "SELECT * FROM t ORDER BY 1";
      break;
    default:
      break;
  }
  tolx::FieldForms& forms = format_settings.forms;
  if ((data[0] & 0x10) != 0) forms.dates = {"A", "D"};
  if ((data[0] & 0x20) != 0) forms.times = {"B", "T"};
  tolx::DataFile& file = tolx::fuzz::data_file();
  file.name = output;
  if (tolx::fuzz::convert(tolx::read_sqlite_with_own_keys, input, format_settings) ==
      tolx::ConvertResult::ok)
    tolx::close_data_file(file, tolx::CloseKeys::keep);
  tolx::fuzz::check_pool_balanced();
  return 0;
}
