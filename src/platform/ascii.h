// ASCII case: the program folds "a".."z" alone, in names, keywords and key
// values, whatever the code page.
#pragma once

namespace tolx {

// c upper-cased when it is "a".."z", else c.
inline char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace tolx
