// Data files with a memo file beside them. The first byte of an input is
// the length of the memo file's bytes that follow it; the rest is the data
// file, whose memo flag the harness sets. The open reads and checks the
// memo header and takes the memo buffer; a DIF export then reads every
// record.
#include <cstdint>
#include <string>
#include <vector>

#include "datafile/data_file.h"
#include "formats/converters.h"
#include "fuzz_support.h"
#include "platform/file_system.h"
#include "runtime/bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  tolx::fuzz::prepare();
  const std::size_t memo = data[0] < size - 1 ? data[0] : size - 1;
  tolx::fuzz::write_file(tolx::fuzz::path("IN.MEM"), data + 1, memo);
  std::vector<std::uint8_t> bytes(data + 1 + memo, data + size);
  if (bytes.size() >= 4) {
    const std::uint16_t flags = tolx::load_le16(bytes.data() + 2);
    // The memo flag set, the owner and locked flags clear: those have
    // harnesses of their own.
    tolx::store_le16(bytes.data() + 2, static_cast<std::uint16_t>((flags | 0x08) & ~0x07));
  }
  tolx::fuzz::write_file(tolx::fuzz::path("IN.DAT"), bytes.data(), bytes.size());
  tolx::DataFile& file = tolx::fuzz::data_file();
  file.name = tolx::fuzz::path("IN.DAT");
  file.owner_id.clear();
  if (tolx::open_data_file(file, tolx::OpenKeys::skip) == tolx::status_ok) {
    const tolx::FormatSettings settings{};
    const std::string output = tolx::fuzz::path("OUT.DIF");
    tolx::ConversionContext ctx{.data = file,
                                .files = tolx::host_file_system(),
                                .progress = tolx::no_progress(),
                                .settings = settings,
                                .threads = 2,
                                .path = output,
                                .data_name = "IN.DAT"};
    (void)tolx::write_dif_file(ctx);
    if (file.handle != tolx::kNoHandle || file.lists_ready)
      tolx::close_data_file(file, tolx::CloseKeys::keep);
  }
  tolx::fuzz::check_pool_balanced();
  return 0;
}
