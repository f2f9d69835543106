// The message line on screen row 7, and the screen settings shared by the
// whole program (colours, quiet mode, sound).

#include "runtime/screen.h"

#include <charconv>
#include <cstdint>

#include "platform/video.h"

namespace tolx {

namespace {

constexpr int kLineFirstColumn = 11;  // the part of row 7 that is cleared
constexpr int kLineWidth = 60;
constexpr std::uint8_t kBlink = 0x80;
// The progress text is drawn at most this often (about 30 times a second).
constexpr std::uint64_t kProgressIntervalMs = 33;
// The clock is read on every this many progress calls only.
constexpr std::uint32_t kProgressClockEvery = 16;

bool g_quiet = false;
bool g_sound = true;

// "Converting record #" with the newest number; drawn_at is when it was
// last drawn, pending is set when a newer number is not on the line yet.
struct Progress {
  std::uint32_t number = 0;
  bool pending = false;
  bool drawn = false;  // drawn at least once
  std::uint32_t calls = 0;
  std::uint64_t drawn_at = 0;
};
Progress g_progress;

// Where a text of length n starts: centred over the 64 columns of the form
// window from column 9. An overlong text starts at column 1 at the latest.
int start_column(std::size_t n) {
  const long long column = 9 + (64 - static_cast<long long>(n) + 1) / 2;
  return column < 1 ? 1 : static_cast<int>(column);
}

void blank_line() { video().clear(kMessageRow, kLineFirstColumn, 1, kLineWidth, colours().normal); }

void write_line(std::string_view text, std::uint8_t attr) {
  blank_line();
  video().put_text(kMessageRow, start_column(text.size()), text, attr);
}

void draw_progress() {
  static constexpr std::string_view kPrefix = "Converting record #";
  char text[kPrefix.size() + 12];
  kPrefix.copy(text, kPrefix.size());
  const auto end = std::to_chars(text + kPrefix.size(), text + sizeof text, g_progress.number).ptr;
  const std::string_view line(text, static_cast<std::size_t>(end - text));
  write_line(line, static_cast<std::uint8_t>(colours().normal | kBlink));
  terminal().message(line, MessageKind::status);
  g_progress.pending = false;
  g_progress.drawn = true;
  g_progress.drawn_at = monotonic_ms();
}

// A message replaces whatever progress text was waiting to be drawn.
void message(std::string_view text, std::uint8_t attr, MessageKind kind) {
  g_progress.pending = false;
  write_line(text, attr);
  terminal().message(text, kind);
  screen_changed(false);
}

}  // namespace

ScreenColours& colours() {
  static ScreenColours c;
  return c;
}

void set_quiet(bool quiet) { g_quiet = quiet; }
bool quiet() { return g_quiet; }
void set_sound(bool on) { g_sound = on; }
bool sound() { return g_sound; }

void show_error(std::string_view text) {
  if (g_quiet) return;
  // The short tone of an error is the terminal's bell.
  if (g_sound) terminal().bell();
  message(text, colours().error, MessageKind::error);
}

void show_notice(std::string_view text) {
  if (g_quiet) return;
  message(text, colours().normal, MessageKind::notice);
}

void show_status(std::string_view text) {
  if (g_quiet) return;
  message(text, static_cast<std::uint8_t>(colours().normal | kBlink), MessageKind::status);
}

void clear_message_line() {
  if (g_quiet) return;
  g_progress.pending = false;
  blank_line();
  screen_changed(false);
}

void show_record_progress(std::uint32_t record_number) {
  if (g_quiet) return;
  Progress& p = g_progress;
  p.number = record_number;
  p.pending = true;
  // The first record of a run is always shown; after that the clock is
  // read only now and then, and the text formed only when it is due.
  if (record_number == 1 || !p.drawn) {
    draw_progress();
    screen_changed(false);
    return;
  }
  if (++p.calls % kProgressClockEvery != 0) return;
  if (monotonic_ms() - p.drawn_at < kProgressIntervalMs) return;
  draw_progress();
  screen_changed(false);
}

void screen_changed(bool force) {
  if (g_quiet) return;
  // A final refresh shows the last record number reached.
  if (force && g_progress.pending) draw_progress();
  terminal().refresh(video(), force);
}

}  // namespace tolx
