// Owner ID key derivation and the word-wise scrambling of file contents.
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "datafile/data_file.h"

namespace tolx {

namespace {

// The setting's value, or -1 when it is not a number from 0 to 65535.
long parse_constant(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return -1;
  unsigned long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size() || value > 0xFFFFu) return -1;
  return static_cast<long>(value);
}

}  // namespace

std::uint16_t derivation_constant() {
  const char* setting = std::getenv("TOLX_OWNER_KEY");
  if (setting == nullptr) return kDefaultDerivationConstant;
  const long value = parse_constant(setting);
  return value < 0 ? kDefaultDerivationConstant : static_cast<std::uint16_t>(value);
}

std::uint16_t derive_key_word(std::string_view owner_id) {
  std::uint16_t sum = derivation_constant();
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
