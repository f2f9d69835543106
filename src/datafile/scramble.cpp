// Owner ID key derivation and the word-wise scrambling of file contents.
#include <string_view>

#include "datafile/data_file.h"

namespace tolx {

std::uint16_t derive_key_word(std::string_view owner_id, std::uint16_t constant) {
  std::uint16_t sum = constant;
  // Whole 16-bit little-endian words only: a last odd character is not used.
  for (std::size_t i = 0; i + 1 < owner_id.size(); i += 2) {
    const auto low = static_cast<unsigned char>(owner_id[i]);
    const auto high = static_cast<unsigned char>(owner_id[i + 1]);
    sum = static_cast<std::uint16_t>(sum + (low | (high << 8)));
  }
  return sum;
}

void scramble(std::uint16_t key_word, std::uint8_t* bytes, std::size_t length) {
  const auto low = static_cast<std::uint8_t>(key_word);
  const auto high = static_cast<std::uint8_t>(key_word >> 8);
  const std::size_t words = length / 2;
  for (std::size_t i = 0; i < words; ++i) {
    bytes[2 * i] ^= low;
    bytes[2 * i + 1] ^= high;
  }
}

}  // namespace tolx
