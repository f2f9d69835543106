// tolx --info over any bytes. The first byte of an input chooses the type
// (its value modulo 5: TOLVANE, DBASE, DIF, BASIC, CSV), the second whether
// an owner ID is given; the rest is the file. The description is made as
// text and as JSON, and the file must be left as it was.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/info.h"
#include "fuzz_support.h"
#include "platform/file_system.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  tolx::fuzz::prepare();
  static const char* const kTypes[] = {"TOLVANE", "DBASE", "DIF", "BASIC", "CSV"};
  static const char* const kNames[] = {"IN.DAT", "IN.DBF", "IN.DIF", "IN.BAS", "IN.CSV"};
  const unsigned choice = data[0] % 5;
  const std::string path = tolx::fuzz::path(kNames[choice]);
  tolx::fuzz::write_file(path, data + 2, size - 2);
  tolx::InfoRequest request;
  request.file = path;
  request.type = data[0] < 5 ? "" : kTypes[choice];
  if (data[1] & 1) request.owner_id = "Owner";
  tolx::FileInfo info;
  std::string error;
  if (tolx::describe_file(tolx::host_file_system(), request, tolx::InfoSettings(), info, error) ==
      0) {
    (void)tolx::info_text(info);
    (void)tolx::info_json(info);
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  std::vector<std::uint8_t> back(size - 2 + 1);
  const std::size_t got = f != nullptr ? std::fread(back.data(), 1, back.size(), f) : 0;
  if (f != nullptr) std::fclose(f);
  if (got != size - 2 || !std::equal(data + 2, data + size, back.begin())) std::abort();
  tolx::fuzz::remove_file(path);
  return 0;
}
