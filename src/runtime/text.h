// Small text helpers on std::string_view: trailing blanks, ASCII upper case
// and blank padding, as file names, type names and definition lines use them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/ascii.h"

namespace tolx {

// text without its trailing blanks (a view into text).
inline std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// A copy of text with "a".."z" upper-cased.
inline std::string upper_cased(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

// A copy of text followed by blanks up to width; a longer text is kept whole.
inline std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

}  // namespace tolx
