// Texts between a single-byte DOS code page and UTF-8.
//
// The character set of a code page comes from the C library's converter
// (iconv): at open every byte is converted once, and the texts are then
// translated through the tables that this gives, which keeps the per-byte
// cost to a table look-up. Bytes 0x00 to 0x7F must be ASCII in the code page;
// bytes 0x00 to 0x1F are the control characters, as they are in data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tolx {

class CodePage {
 public:
  CodePage() = default;
  CodePage(CodePage&&) noexcept = default;
  CodePage& operator=(CodePage&&) noexcept = default;

  // Sets page up for code page number (437, 850, 1252, or any other that the
  // C library knows as "CP" and the number). 0, or -1 when the library has no
  // such code page, when it is not a single-byte code page whose first 128
  // bytes are ASCII, or when memory for the tables is not available; page is
  // then left as it was.
  [[nodiscard]] static int open(int number, CodePage& page);

  int number() const { return number_; }

  // The most UTF-8 bytes that to_utf8 writes for one code-page byte.
  static constexpr std::size_t kMaxUtf8PerByte = 3;

  // Writes the UTF-8 form of the n code-page bytes at in to out, which holds
  // at least kMaxUtf8PerByte * n bytes (not terminated). A byte that the code
  // page leaves undefined becomes "?" and is counted in replaced (which is
  // added to, not reset). Returns the number of bytes written.
  // REQUIRES: open succeeded.
  std::size_t to_utf8(const char* in, std::size_t n, char* out, std::size_t& replaced) const;

  // Translates the UTF-8 text of n bytes at in into code-page bytes, storing
  // the first limit of them at out (not terminated). A character the code
  // page cannot hold, and each byte that is not part of a well-formed UTF-8
  // character, becomes "?"; those among the stored bytes are counted in
  // replaced (added to). Returns the number of code-page bytes the whole text
  // gives, which may exceed limit. REQUIRES: open succeeded.
  std::size_t from_utf8(const char* in, std::size_t n, char* out, std::size_t limit,
                        std::size_t& replaced) const;

 private:
  // The code-page byte of a character; 0 when the code page cannot hold it
  // (every character above U+007F comes from a byte above 0x7F).
  std::uint8_t byte_of(std::uint32_t code_point) const {
    if (code_point < 0x80) return static_cast<std::uint8_t>(code_point);
    if (code_point >= kReverseSize) return 0;
    return reverse_[code_point];
  }

  // Characters of the Basic Multilingual Plane; single-byte code pages hold
  // none above it.
  static constexpr std::size_t kReverseSize = 0x10000;

  int number_ = 0;
  // For each byte: its UTF-8 bytes in the low three bytes of the word, in
  // order from the lowest, and their count in the top byte.
  std::uint32_t forward_[256] = {};
  std::unique_ptr<std::uint8_t[]> reverse_;  // kReverseSize entries
};

}  // namespace tolx
