// Turns the bytes a terminal sends into key codes.
//
// Pure: no reads, no sleeps. feed() takes each byte with the time it came;
// a lone Esc (or an unfinished escape sequence) is resolved by timeout()
// once kEscapeTimeoutMs have passed without the next byte.
//
// Understood: printable ASCII and UTF-8 characters (as their code page 437
// code; characters code page 437 lacks are dropped), CR (Enter), LF
// (Ctrl-J, taken as Ctrl-Enter), Tab, DEL and BS (Backspace and
// Ctrl-Backspace), the other control bytes as Ctrl-letters, and the escape
// sequences of xterm-compatible terminals, tmux/screen and the Linux console
// for the cursor keys, Home, End, PgUp, PgDn, Ins, Del, Shift-Tab, F1, the
// keypad and their Ctrl forms. Unknown sequences are swallowed whole.
#pragma once

#include <cstdint>
#include <deque>

#include "ui/keys.h"

namespace tolx {

class KeyDecoder {
 public:
  static constexpr std::uint64_t kEscapeTimeoutMs = 50;

  void feed(std::uint8_t byte, std::uint64_t now_ms);
  // Resolves what is pending when kEscapeTimeoutMs have passed since the last
  // byte: a lone Esc becomes key::esc, an unfinished sequence is dropped.
  void timeout(std::uint64_t now_ms);
  // True while bytes wait for more (the caller should wait at most until
  // deadline() before calling timeout()).
  bool pending() const { return length_ > 0 || utf8_needed_ > 0; }
  std::uint64_t deadline() const { return last_ms_ + kEscapeTimeoutMs; }

  bool has_key() const { return !keys_.empty(); }
  KeyCode pop();

 private:
  void sequence_done();
  std::deque<KeyCode> keys_;
  std::uint8_t sequence_[32] = {};
  std::size_t length_ = 0;
  std::uint32_t utf8_value_ = 0;
  int utf8_needed_ = 0;
  std::uint64_t last_ms_ = 0;
};

}  // namespace tolx
