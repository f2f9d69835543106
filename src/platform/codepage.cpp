#include "platform/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <new>

namespace tolx {
namespace {

constexpr std::uint32_t kCountShift = 24;
constexpr std::uint32_t kUndefined = 0x80000000u;  // the byte has no character
constexpr std::uint32_t kQuestionMark = '?' | (1u << kCountShift) | kUndefined;

// The one character of a UTF-8 sequence of n bytes; false when the bytes are
// not exactly one well-formed character.
bool single_code_point(const unsigned char* s, std::size_t n, std::uint32_t& code_point) {
  if (n == 1 && s[0] < 0x80) {
    code_point = s[0];
    return true;
  }
  std::uint32_t cp = 0;
  std::size_t want = 0;
  if ((s[0] & 0xE0) == 0xC0) {
    cp = s[0] & 0x1Fu;
    want = 2;
  } else if ((s[0] & 0xF0) == 0xE0) {
    cp = s[0] & 0x0Fu;
    want = 3;
  } else if ((s[0] & 0xF8) == 0xF0) {
    cp = s[0] & 0x07u;
    want = 4;
  }
  if (want == 0 || n != want) return false;
  for (std::size_t k = 1; k < n; ++k) {
    if ((s[k] & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (s[k] & 0x3Fu);
  }
  code_point = cp;
  return true;
}

// Converts one byte through the converter: the UTF-8 bytes in out and their
// count, 0 for a byte the code page leaves undefined, -1 for a byte that is
// only the start of a longer sequence (a multi-byte code page) or a failure.
int convert_byte(iconv_t cd, unsigned char byte, unsigned char (&out)[16]) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
  char in = static_cast<char>(byte);
  char* in_at = &in;
  std::size_t in_left = 1;
  char* out_at = reinterpret_cast<char*>(out);
  std::size_t out_left = sizeof out;
  if (iconv(cd, &in_at, &in_left, &out_at, &out_left) == static_cast<std::size_t>(-1)) {
    if (errno == EILSEQ) return 0;
    return -1;
  }
  // A converter that holds a character back until it sees the next one
  // gives it up here.
  if (iconv(cd, nullptr, nullptr, &out_at, &out_left) == static_cast<std::size_t>(-1)) return -1;
  return static_cast<int>(sizeof out - out_left);
}

}  // namespace

int CodePage::open(int number, CodePage& page) {
  if (number <= 0) return -1;
  char name[24];
  std::snprintf(name, sizeof name, "CP%d", number);
  const iconv_t cd = iconv_open("UTF-8", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return -1;

  CodePage made;
  made.number_ = number;
  made.reverse_.reset(new (std::nothrow) std::uint8_t[kReverseSize]());
  bool usable = made.reverse_ != nullptr;
  for (unsigned b = 0; b < 256 && usable; ++b) {
    unsigned char out[16];
    const int n = convert_byte(cd, static_cast<unsigned char>(b), out);
    std::uint32_t cp = 0;
    if (n < 0) {
      usable = false;
    } else if (n == 0) {
      made.forward_[b] = kQuestionMark;
    } else if (!single_code_point(out, static_cast<std::size_t>(n), cp) || cp >= kReverseSize) {
      usable = false;  // a byte of several characters, or one beyond the first plane
    } else if (b < 0x80 && cp != b) {
      usable = false;  // not ASCII below 0x80
    } else {
      std::uint32_t word = static_cast<std::uint32_t>(n) << kCountShift;
      for (int k = 0; k < n; ++k) word |= std::uint32_t{out[k]} << (8 * k);
      made.forward_[b] = word;
      // Where two bytes give one character the first one is its byte.
      if (b >= 0x80 && cp >= 0x80 && made.reverse_[cp] == 0)
        made.reverse_[cp] = static_cast<std::uint8_t>(b);
    }
  }
  iconv_close(cd);
  if (!usable) return -1;
  page = std::move(made);
  return 0;
}

std::size_t CodePage::to_utf8(const char* in, std::size_t n, char* out,
                              std::size_t& replaced) const {
  char* o = out;
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      *o++ = static_cast<char>(b);
      continue;
    }
    const std::uint32_t word = forward_[b];
    o[0] = static_cast<char>(word & 0xFF);
    o[1] = static_cast<char>((word >> 8) & 0xFF);
    o[2] = static_cast<char>((word >> 16) & 0xFF);
    o += (word >> kCountShift) & 0x7F;
    if (word & kUndefined) ++replaced;
  }
  return static_cast<std::size_t>(o - out);
}

std::size_t CodePage::from_utf8(const char* in, std::size_t n, char* out, std::size_t limit,
                                std::size_t& replaced) const {
  const auto* s = reinterpret_cast<const unsigned char*>(in);
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < n) {
    // A run of ASCII is copied as it is.
    while (i < n && s[i] < 0x80) {
      if (count < limit) out[count] = static_cast<char>(s[i]);
      ++count;
      ++i;
    }
    if (i == n) break;
    // One character of two to four bytes; a byte that does not start a
    // well-formed one stands for itself alone.
    const unsigned char lead = s[i];
    std::size_t length = 0;
    std::uint32_t cp = 0;
    std::uint32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      cp = lead & 0x1Fu;
      least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      cp = lead & 0x0Fu;
      least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      cp = lead & 0x07u;
      least = 0x10000;
    }
    bool formed = length != 0 && n - i >= length;
    for (std::size_t k = 1; formed && k < length; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) formed = false;
      cp = (cp << 6) | (s[i + k] & 0x3Fu);
    }
    formed = formed && cp >= least && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    std::uint8_t byte = 0;
    if (formed) {
      byte = byte_of(cp);
      i += length;
    } else {
      ++i;
    }
    if (count < limit) {
      if (byte == 0) {
        out[count] = '?';
        ++replaced;
      } else {
        out[count] = static_cast<char>(byte);
      }
    }
    ++count;
  }
  return count;
}

}  // namespace tolx
