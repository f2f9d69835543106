// Turns the bytes a terminal sends into key codes.
//
// Pure: no reads, no sleeps. feed() takes each byte with the time it came;
// a lone Esc (or an unfinished escape sequence) is resolved only by
// timeout(), once kEscapeTimeoutMs have passed without the next byte, so a
// sequence whose bytes come late but before the caller's timeout still
// decodes.
//
// Understood: printable ASCII and UTF-8 characters (as their code page 437
// code 32..254; characters code page 437 lacks are dropped), CR (Enter), LF
// (Ctrl-J, taken as Ctrl-Enter), Tab, DEL and BS (Backspace and
// Ctrl-Backspace), the other control bytes 0x01-0x1A as Ctrl-letters, and
// the escape sequences of xterm-compatible terminals, rxvt, tmux/screen and
// the Linux console for the cursor keys, Home, End, PgUp, PgDn, Ins, Del,
// Shift-Tab, F1, the keypad in application mode and their Ctrl forms, and
// the modified-key forms (CSI 27;m;c~ and CSI c;m u) for Ctrl-Enter and the
// like. A modifier without Ctrl gives the plain key; Esc before a byte that
// starts no sequence (Alt+key) gives that byte's key. Unknown, malformed and
// over-long sequences are swallowed whole; a UTF-8 sequence cut short is
// dropped.
#pragma once

#include <cstddef>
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
  static constexpr std::size_t kMaxSequence = 32;

  void plain_byte(std::uint8_t byte);
  void sequence_byte(std::uint8_t byte);
  void sequence_done(std::uint8_t final_byte);
  void utf8_byte(std::uint8_t byte);
  void reset_sequence() {
    length_ = 0;
    overflow_ = false;
  }
  void push(KeyCode k) {
    if (k != key::none) keys_.push_back(k);
  }

  std::deque<KeyCode> keys_;
  // The escape sequence so far, from its ESC up to (not including) the final
  // byte. Once it outgrows the buffer it is still swallowed up to its final
  // byte, then dropped.
  std::uint8_t sequence_[kMaxSequence] = {};
  std::size_t length_ = 0;
  bool overflow_ = false;
  // A UTF-8 character in progress: the bits so far and the bytes still due.
  std::uint32_t utf8_value_ = 0;
  int utf8_needed_ = 0;
  int utf8_length_ = 0;
  std::uint64_t last_ms_ = 0;
};

}  // namespace tolx
