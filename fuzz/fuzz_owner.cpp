// Data files with an owner ID and scrambled records. The first two bytes of
// an input are the scrambling word; the harness forms an owner ID that
// derives that word, sets the owner flag (and, by the third byte, the
// encrypt flag) and stores the checksum of the unscrambled header, so every
// input passes the owner check and the fuzzer works on the scrambled
// descriptors and records. The third byte also chooses what runs on the
// open file: record reads, an exporter, or the definition writer.
#include <cstdint>
#include <string>
#include <vector>

#include "datafile/data_file.h"
#include "datafile/definition.h"
#include "formats/converters.h"
#include "fuzz_support.h"
#include "runtime/bytes.h"

namespace {

// An owner ID whose key word is key_word: two characters carry the word
// that the derivation constant leaves over; a trailing blank (which the
// engine drops) is avoided by two leading characters more.
std::string owner_for(std::uint16_t key_word) {
  const std::uint16_t rest =
      static_cast<std::uint16_t>(key_word - tolx::kDefaultDerivationConstant);
  auto pair = [](std::uint16_t w) {
    return std::string{static_cast<char>(w & 0xFF), static_cast<char>(w >> 8)};
  };
  if ((rest >> 8) != ' ') return pair(rest);
  for (std::uint16_t lead = 0x4141;; ++lead) {
    const std::uint16_t tail = static_cast<std::uint16_t>(rest - lead);
    if ((tail >> 8) != ' ') return pair(lead) + pair(tail);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3 + tolx::header_layout::size) return 0;
  tolx::fuzz::prepare();
  const std::uint16_t key_word = tolx::load_le16(data);
  const std::uint8_t choice = data[2];
  std::vector<std::uint8_t> bytes(data + 3, data + size);
  std::uint8_t* header = bytes.data();
  header[0] = 'T';
  header[1] = '3';
  std::uint16_t flags = static_cast<std::uint16_t>(tolx::load_le16(header + 2) | 0x02);
  flags = static_cast<std::uint16_t>((choice & 1) ? (flags | 0x04) : (flags & ~0x04));
  flags = static_cast<std::uint16_t>(flags & ~0x01);  // an unlock would only write
  tolx::store_le16(header + 2, flags);
  const std::size_t scrambled = tolx::header_layout::size - 4;
  tolx::scramble(key_word, header + 4, scrambled);
  tolx::store_le16(header + tolx::header_layout::header_checksum, tolx::header_checksum(header));
  tolx::scramble(key_word, header + 4, scrambled);
  tolx::fuzz::write_file(tolx::fuzz::path("IN.DAT"), bytes.data(), bytes.size());

  tolx::DataFile& file = tolx::fuzz::data_file();
  file.name = tolx::fuzz::path("IN.DAT");
  file.owner_id = owner_for(key_word);
  if (tolx::open_data_file(file, tolx::OpenKeys::skip) == tolx::status_ok) {
    // 0 reads records alone, 1 to the number of exports runs one, the next
    // writes the FILE definition.
    const unsigned what = (choice >> 1) % static_cast<unsigned>(tolx::fuzz::exports().size() + 2);
    if (!tolx::fuzz::read_and_export(file, what) && what == tolx::fuzz::exports().size() + 1) {
      tolx::VarList lines;
      tolx::var_list_init(lines);
      (void)tolx::write_definition(file, lines, tolx::DefinitionName::written);
      tolx::var_list_free_all(lines);
    }
    if (file.handle != tolx::kNoHandle || file.lists_ready)
      tolx::close_data_file(file, tolx::CloseKeys::keep);
  }
  tolx::fuzz::check_pool_balanced();
  return 0;
}
