// The line forms that every text output of the converters shares (DIF,
// BASIC, CSV, and the blocks formatted for them), over the put and put_char
// of the class that derives from it.
#pragma once

#include <string_view>

namespace tolx {

template <class Out>
class LineOutput {
 public:
  // Carriage return and line feed.
  void end_line() { self().put("\r\n", 2); }
  void line(std::string_view text) {
    self().put(text);
    end_line();
  }
  void quoted_line(std::string_view text) {
    self().put_char('"');
    self().put(text);
    self().put("\"\r\n", 3);
  }

 private:
  Out& self() { return static_cast<Out&>(*this); }
};

}  // namespace tolx
