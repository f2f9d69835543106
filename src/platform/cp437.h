// Code page 437, the character set of the text screen, mapped to Unicode.
#pragma once

#include <cstdint>
#include <string>

namespace tolx {

// The Unicode character that shows code page 437 byte c on a screen: the
// graphic forms for 0x01-0x1F and 0x7F (smileys, arrows, the house), the
// accented letters, Greek letters and symbols, and the box-drawing and block
// characters. Byte 0x00 shows as a blank.
char32_t cp437_to_unicode(std::uint8_t c);

// The inverse: the code page 437 byte that shows Unicode scalar u, or 0 when
// code page 437 has no such character. 0x20-0x7E give themselves; the blank
// of byte 0x00 is not returned (U+0020 gives 0x20).
std::uint8_t unicode_to_cp437(char32_t u);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t u);

}  // namespace tolx
