// The version 1 upgrade over arbitrary version 1 files, and the key builds
// behind it. The harness gives every input the "T2" signature and the header
// checksum its bytes call for, so that the fuzzer reaches the descriptors,
// the records and the key builder rather than stopping at the checksum.
// Key files that an upgrade reports as built must read back as sound trees.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "datafile/data_file.h"
#include "datafile/key_reader.h"
#include "datafile/keys.h"
#include "datafile/upgrade.h"
#include "fuzz_support.h"

namespace {

constexpr std::size_t kOldHeaderSize = 62;

void remove_outputs() {
  tolx::fuzz::remove_file(tolx::fuzz::path("OUT.DAT"));
  tolx::fuzz::remove_file(tolx::fuzz::path("OUT.BLD"));
  for (int k = 1; k <= 255; ++k) {
    const std::string name =
        tolx::replace_extension(tolx::fuzz::path("OUT.DAT"), tolx::key_file_extension(k));
    if (std::remove(name.c_str()) != 0 && k > 40) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolx::fuzz::prepare();
  std::vector<std::uint8_t> bytes(data, data + size);
  if (bytes.size() >= kOldHeaderSize) {
    bytes[0] = 'T';
    bytes[1] = '2';
    bytes[2] = bytes[3] = 0;
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < kOldHeaderSize; ++i)
      sum = static_cast<std::uint16_t>(sum + bytes[i]);
    bytes[2] = static_cast<std::uint8_t>(sum & 0xFF);
    bytes[3] = static_cast<std::uint8_t>(sum >> 8);
  }
  tolx::fuzz::write_file(tolx::fuzz::path("IN.DAT"), bytes.data(), bytes.size());
  const tolx::ConvertResult result = tolx::upgrade_version1(
      tolx::fuzz::data_file(), tolx::fuzz::path("IN.DAT"), tolx::fuzz::path("OUT.DAT"),
      tolx::no_progress(), tolx::processor_count());
  if (result == tolx::ConvertResult::ok) {
    tolx::DataFile& file = tolx::fuzz::data_file();
    file.name = tolx::fuzz::path("OUT.DAT");
    if (tolx::open_data_file(file, tolx::OpenKeys::skip) != tolx::status_ok) std::abort();
    const std::uint32_t keys = file.keys.count;
    std::vector<bool> has_file;
    for (std::uint32_t k = 1; k <= keys; ++k) {
      tolx::KeyDesc key;
      has_file.push_back(tolx::get_key(file, k, key) && tolx::key_has_file(key));
    }
    tolx::close_data_file(file, tolx::CloseKeys::keep);
    for (std::uint32_t k = 1; k <= keys; ++k) {
      if (!has_file[k - 1]) continue;
      tolx::KeyFileReader reader(tolx::host_file_system());
      const std::string name = tolx::replace_extension(
          tolx::fuzz::path("OUT.DAT"), tolx::key_file_extension(static_cast<int>(k)));
      std::string problem;
      if (reader.open(name) != tolx::status_ok || reader.verify(problem) != 0) {
        std::fprintf(stderr, "key file %s: %s\n", name.c_str(), problem.c_str());
        std::abort();
      }
    }
  }
  remove_outputs();
  tolx::fuzz::check_pool_balanced();
  return 0;
}
