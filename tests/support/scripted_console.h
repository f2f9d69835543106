// A console for tests: the keys a test scripts, a clock that moves only when
// told, and a terminal that records what reaches it. Nothing touches the real
// terminal.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "ui/console.h"

namespace tolx::test {

// Hands out scripted bytes; when they run out, every read reports
// keyboard_closed (so a screen waiting for a key gets Esc and ends).
// A pause in the script (pause()) gives one keyboard_timeout, which is how a
// lone Esc byte becomes the Esc key.
class ScriptedKeyboard final : public Keyboard {
 public:
  // Bytes exactly as a terminal sends them ("\x1b[A" is Up).
  void type(std::string_view bytes) {
    for (char c : bytes) script_.push_back(static_cast<unsigned char>(c));
  }
  void pause() { script_.push_back(keyboard_timeout); }
  void resize() { script_.push_back(keyboard_resized); }
  int read_byte(int) override {
    ++reads;
    if (script_.empty()) return keyboard_closed;
    const int b = script_.front();
    script_.pop_front();
    return b;
  }
  void set_signal_keys(bool on) override { signal_keys = on; }
  bool empty() const { return script_.empty(); }

  int reads = 0;
  bool signal_keys = false;

 private:
  std::deque<int> script_;
};

// Moves by step milliseconds on every reading, so escape timeouts and frame
// limits resolve without real waiting.
class SteppingClock final : public Clock {
 public:
  explicit SteppingClock(std::uint64_t step = 100) : step_(step) {}
  std::uint64_t monotonic_ms() override { return now_ += step_; }
  LocalDateTime local_now() override { return LocalDateTime{2026, 12, 31, 12, 0, 0, 0}; }

 private:
  std::uint64_t now_ = 1000;
  std::uint64_t step_;
};

// Records messages, bells, refreshes and the cursor.
class RecordingTerminal final : public Terminal {
 public:
  struct Message {
    std::string text;
    MessageKind kind;
  };
  void refresh(const VideoMemory&, bool force) override {
    ++refreshes;
    if (force) ++forced;
  }
  void message(std::string_view text, MessageKind kind) override {
    messages.push_back({std::string(text), kind});
  }
  void bell() override { ++bells; }
  void shutdown() override {}
  void set_cursor(int row, int column, CursorShape shape) override {
    cursor_row = row;
    cursor_column = column;
    cursor_shape = shape;
  }
  void resized() override { ++resizes; }
  bool has_colour() const override { return true; }

  std::vector<Message> messages;
  int refreshes = 0;
  int forced = 0;
  int bells = 0;
  int resizes = 0;
  int cursor_row = 0;
  int cursor_column = 0;
  CursorShape cursor_shape = CursorShape::hidden;
};

// All three, wired into an interactive Console.
struct ScriptedConsole {
  ScriptedKeyboard keyboard;
  SteppingClock clock;
  RecordingTerminal terminal;
  Console console{terminal, keyboard, clock, false};
  ScriptedConsole() { console.set_interactive(true); }

  // Row text (80 characters) and one cell of the screen.
  std::string row(int r) const { return const_cast<Console&>(console).screen().row_text(r); }
  // Characters row r, columns from..to (1-based, inclusive).
  std::string text(int r, int from, int to) const {
    return row(r).substr(static_cast<std::size_t>(from - 1),
                         static_cast<std::size_t>(to - from + 1));
  }
  std::uint8_t attr(int r, int c) const {
    return const_cast<Console&>(console).screen().cell(r, c).attr;
  }
};

// Key bytes of an xterm-compatible terminal, for scripts.
namespace keys {
inline constexpr std::string_view enter = "\r";
inline constexpr std::string_view esc = "\x1b";  // follow with pause()
inline constexpr std::string_view tab = "\t";
inline constexpr std::string_view shift_tab = "\x1b[Z";
inline constexpr std::string_view up = "\x1b[A";
inline constexpr std::string_view down = "\x1b[B";
inline constexpr std::string_view right = "\x1b[C";
inline constexpr std::string_view left = "\x1b[D";
inline constexpr std::string_view home = "\x1b[H";
inline constexpr std::string_view end = "\x1b[F";
inline constexpr std::string_view page_up = "\x1b[5~";
inline constexpr std::string_view page_down = "\x1b[6~";
inline constexpr std::string_view ins = "\x1b[2~";
inline constexpr std::string_view del = "\x1b[3~";
inline constexpr std::string_view backspace = "\x7f";
inline constexpr std::string_view ctrl_enter = "\n";  // Ctrl-J
inline constexpr std::string_view ctrl_left = "\x1b[1;5D";
inline constexpr std::string_view ctrl_right = "\x1b[1;5C";
inline constexpr std::string_view ctrl_home = "\x1b[1;5H";
inline constexpr std::string_view ctrl_end = "\x1b[1;5F";
inline constexpr std::string_view f1 = "\x1bOP";
inline constexpr std::string_view ctrl_c = "\x03";
inline constexpr std::string_view ctrl_q = "\x11";
}  // namespace keys

}  // namespace tolx::test
