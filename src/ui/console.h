// The console: everything the program's screens draw on and read from.
//
// main builds one Console and hands it to the run and to every screen of
// the ui layer; nothing reaches a process-wide screen. It holds the video
// memory, the terminal that shows it, the keyboard, the clock, the colour
// table and the quiet flag. In quiet mode the terminal shows nothing and no
// key is ever read, so drawing code needs no quiet checks of its own.
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "runtime/colours.h"
#include "ui/key_decoder.h"
#include "ui/keys.h"

namespace tolx {

class Console {
 public:
  Console(Terminal& terminal, Keyboard& keyboard, Clock& clock, bool quiet);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  VideoMemory& screen() { return screen_; }
  Terminal& terminal() { return terminal_; }
  Keyboard& keyboard() { return keyboard_; }
  Clock& clock() { return clock_; }
  ColourTable& colours() { return colours_; }
  const ColourTable& colours() const { return colours_; }

  // Quiet mode: nothing is shown, no key is read.
  bool quiet() const { return quiet_; }
  void set_quiet(bool on) { quiet_ = on; }
  // True when a user can answer on this console (a full screen, not quiet).
  bool interactive() const { return interactive_ && !quiet_; }
  void set_interactive(bool on) { interactive_ = on; }

  // Hands the screen to the terminal: rate-limited, or now when force is set.
  void show(bool force = false);
  // Places the text cursor (hidden by CursorShape::hidden).
  void set_cursor(int row, int column, CursorShape shape);

  // Shows the screen and waits for the next key. A resize redraws and waits
  // on; keys typed while the terminal is too small to show the screen are
  // dropped; input that ended gives key::esc, so that every screen can be
  // left.
  // In quiet mode, and without a user, key::esc at once.
  KeyCode read_key();

  // A tone: below 100 Hz a silent wait; else the
  // terminal's bell when sound is on (the bell has no pitch or length here).
  void tone(int frequency, int hundredths);

 private:
  VideoMemory screen_;
  Terminal& terminal_;
  Keyboard& keyboard_;
  Clock& clock_;
  ColourTable colours_;
  KeyDecoder decoder_;
  bool quiet_;
  bool interactive_ = false;
};

}  // namespace tolx
