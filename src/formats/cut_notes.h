// Small helpers of the converters for telling their Progress what they had to
// cut: the name a notice gives a field, "line 12" and "row 3" texts, and the
// test whether bytes that do not fit hold anything.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "runtime/convert.h"

namespace tolx {

// A data-file label as a notice names its field: the part after the first
// colon (the prefix left out), without trailing blanks or NUL bytes. A view
// into the label's bytes.
inline std::string_view label_name(const char* label, std::size_t width) {
  std::size_t end = width;
  while (end > 0 && (label[end - 1] == ' ' || label[end - 1] == '\0')) --end;
  std::size_t start = 0;
  while (start < end && label[start] != ':') ++start;
  start = start < end ? start + 1 : 0;
  while (start < end && label[start] == ' ') ++start;
  return std::string_view(label + start, end - start);
}

// The where of a notice that names a line, row or record by number:
// "line 12". Made once per notice, never per record.
class NumberedPlace {
 public:
  NumberedPlace(std::string_view word, std::uint64_t number) {
    std::size_t n = 0;
    for (char c : word)
      if (n < sizeof text_ - 24) text_[n++] = c;
    text_[n++] = ' ';
    n += static_cast<std::size_t>(format_long(static_cast<std::int64_t>(number), text_ + n));
    length_ = n;
  }
  std::string_view view() const { return std::string_view(text_, length_); }

 private:
  char text_[48] = {};
  std::size_t length_ = 0;
};

// True when any of the n bytes is neither a blank nor a NUL: text that a cut
// there would lose. Blanks and NUL bytes are the padding of a stored text.
inline bool holds_text(const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (bytes[i] != ' ' && bytes[i] != '\0') return true;
  return false;
}

// True when text (n characters, blanks around it allowed) is an integer, a
// sign and digits alone, whose value the double value does not hold exactly:
// every integer up to 2^53 has a double of its own, most beyond it only the
// nearest one. Short texts are answered without any conversion.
inline bool integer_rounded(const char* text, std::size_t n, double value) {
  while (n > 0 && *text == ' ') {
    ++text;
    --n;
  }
  while (n > 0 && text[n - 1] == ' ') --n;
  if (n > 0 && (*text == '-' || *text == '+')) {
    ++text;
    --n;
  }
  while (n > 1 && *text == '0') {
    ++text;
    --n;
  }
  // 9007199254740992 (2^53) has 16 digits: anything shorter is exact.
  if (n < 16) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  if (!std::isfinite(value)) return true;
  // The double's exact decimal value: as many digits as the text, else it
  // differs.
  char exact[400];
  const int length = std::snprintf(exact, sizeof exact, "%.0f", std::fabs(value));
  return length < 0 || static_cast<std::size_t>(length) != n || std::memcmp(exact, text, n) != 0;
}

}  // namespace tolx
