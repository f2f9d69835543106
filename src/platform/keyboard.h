// The keyboard: the bytes the terminal sends and when they come.
//
// Decoding bytes into keys is not done here (see ui/key_decoder.h); the
// keyboard only waits for input without using the processor, and tells the
// waiting caller when the terminal changed size or input ended.
#pragma once

#include <memory>

namespace tolx {

// What read_byte gives besides a byte (0..255).
enum KeyboardEvent : int {
  keyboard_timeout = -1,  // nothing came within the time asked for
  keyboard_resized = -2,  // the terminal changed size: redraw, then read again
  keyboard_closed = -3,   // input ended or failed: no user can answer any more
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Waits for one byte of input: at most timeout_ms milliseconds, or without
  // limit when timeout_ms is negative. A byte (0..255) or a KeyboardEvent.
  virtual int read_byte(int timeout_ms) = 0;
  // With signal keys on, Ctrl-C raises the interrupt signal instead of
  // arriving as a byte (used while a conversion runs); off, it is a key like
  // any other (while the form runs).
  virtual void set_signal_keys(bool on) = 0;
};

// The keyboard of the terminal on standard input. REQUIRES: the full-screen
// terminal is active (it has put the terminal into raw mode). Resizes are
// seen through SIGWINCH.
std::unique_ptr<Keyboard> make_terminal_keyboard();

// A keyboard with no user behind it: every read reports keyboard_closed.
std::unique_ptr<Keyboard> make_closed_keyboard();

}  // namespace tolx
