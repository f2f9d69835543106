#include "ui/console.h"

#include <algorithm>

namespace tolx {

Console::Console(Terminal& terminal, Keyboard& keyboard, Clock& clock, bool quiet)
    : terminal_(terminal),
      keyboard_(keyboard),
      clock_(clock),
      colours_(colour_defaults()),
      quiet_(quiet) {}

void Console::show(bool force) {
  if (quiet_) return;
  terminal_.refresh(screen_, force);
}

void Console::set_cursor(int row, int column, CursorShape shape) {
  if (quiet_) return;
  terminal_.set_cursor(row, column, shape);
}

KeyCode Console::read_key() {
  if (!interactive()) return key::esc;
  show(true);
  for (;;) {
    if (decoder_.has_key()) {
      const KeyCode k = decoder_.pop();
      // While the terminal asks to be enlarged nothing of the screen is
      // seen, so keys typed then do nothing.
      if (!terminal_.usable()) continue;
      return k;
    }
    int wait = -1;
    if (decoder_.pending()) {
      const std::uint64_t now = clock_.monotonic_ms();
      const std::uint64_t deadline = decoder_.deadline();
      wait = now >= deadline ? 0 : static_cast<int>(std::min<std::uint64_t>(deadline - now, 1000));
    }
    const int byte = keyboard_.read_byte(wait);
    if (byte >= 0) {
      decoder_.feed(static_cast<std::uint8_t>(byte), clock_.monotonic_ms());
    } else if (byte == keyboard_timeout) {
      decoder_.timeout(clock_.monotonic_ms());
    } else if (byte == keyboard_resized) {
      terminal_.resized();
      show(true);
    } else {
      // No user any more: leave whatever waits for a key.
      interactive_ = false;
      return key::esc;
    }
  }
}

void Console::tone(int frequency, int hundredths) {
  (void)hundredths;
  if (quiet_ || frequency < 100 || !colours_.sound) return;
  terminal_.bell();
}

}  // namespace tolx
