// The full-screen terminal: shows the video memory through ncurses.
//
// Characters are code page 437 bytes shown as their Unicode forms (the
// terminal's character set is switched to UTF-8 for LC_CTYPE only; number
// formatting keeps the "C" locale). Where no UTF-8 character set can be had,
// box drawing falls back to "-", "|" and "+", blocks to "#", and other
// characters above 0x7E to "?". The attribute byte becomes one of 64 colour
// pairs (8 foreground x 8 background colours), the bright bit A_BOLD and the
// blink bit A_BLINK.
#define NCURSES_WIDECHAR 1

#include <curses.h>
#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/cp437.h"
#include "platform/video.h"

namespace tolx {

namespace {

constexpr std::uint64_t kFrameIntervalMs = 33;  // about 30 frames a second

bool utf8_codeset() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr &&
         (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

// Makes LC_CTYPE a UTF-8 one if at all possible; true when it is.
bool select_utf8_ctype() {
  if (std::setlocale(LC_CTYPE, "") != nullptr && utf8_codeset()) return true;
  if (std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr && utf8_codeset()) return true;
  return false;
}

char ascii_fallback(std::uint8_t c) {
  if (c >= 0x20 && c < 0x7F) return static_cast<char>(c);
  if (c == 0) return ' ';
  const char32_t u = cp437_to_unicode(c);
  if (u == 0x2500 || u == 0x2550) return '-';
  if (u == 0x2502 || u == 0x2551) return '|';
  if (u > 0x2500 && u < 0x2580) return '+';
  if (u >= 0x2580 && u < 0x25A1) return '#';
  return '?';
}

// Text attribute colours 0-7 (black, blue, green, cyan, red, magenta, brown,
// white) as curses colours.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

class CursesTerminal final : public Terminal {
 public:
  // Takes over the terminal; nullptr when curses cannot drive it.
  static std::unique_ptr<CursesTerminal> start() {
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) return nullptr;
    const bool utf8 = select_utf8_ctype();
    SCREEN* screen = ::newterm(nullptr, stdout, stdin);
    if (screen == nullptr) {
      std::setlocale(LC_CTYPE, "C");
      return nullptr;
    }
    ::set_term(screen);
    return std::unique_ptr<CursesTerminal>(new CursesTerminal(screen, utf8));
  }

  ~CursesTerminal() override { shutdown(); }

  void refresh(const VideoMemory& screen, bool force) override {
    if (!active_) return;
    last_screen_ = &screen;
    if (drawn_ && !force && screen.generation() == generation_) return;
    const std::uint64_t now = monotonic_ms();
    if (drawn_ && !force && now - last_draw_ms_ < kFrameIntervalMs) return;
    draw(screen);
    generation_ = screen.generation();
    last_draw_ms_ = now;
    drawn_ = true;
  }

  void message(std::string_view text, MessageKind) override { last_message_ = text; }

  void bell() override {
    if (active_) ::beep();
  }

  void shutdown() override {
    if (!active_) return;
    const VideoMemory& screen = last_screen_ ? *last_screen_ : video();
    refresh(screen, true);
    ::endwin();
    ::delscreen(screen_);
    screen_ = nullptr;
    active_ = false;
    std::setlocale(LC_CTYPE, "C");
    // The screen is gone; the last message stays readable as a plain line.
    std::string_view text = last_message_;
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (!text.empty() && screen.row_text(7).find(text) != std::string::npos) {
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
    }
  }

 private:
  CursesTerminal(SCREEN* screen, bool utf8) : screen_(screen), utf8_(utf8) {
    ::cbreak();
    ::noecho();
    ::nonl();
    ::intrflush(stdscr, FALSE);
    ::keypad(stdscr, TRUE);
    ::curs_set(0);
    if (::has_colors() && ::start_color() == OK && COLOR_PAIRS >= 64) {
      colour_ = true;
      // Pair number bg * 8 + (7 - fg): white on black is pair 0, the default.
      ::assume_default_colors(COLOR_WHITE, COLOR_BLACK);
      for (int bg = 0; bg < 8; ++bg) {
        for (int fg = 0; fg < 8; ++fg) {
          const int pair = bg * 8 + (7 - fg);
          if (pair != 0)
            ::init_pair(static_cast<short>(pair), kCursesColour[fg], kCursesColour[bg]);
        }
      }
    }
  }

  attr_t attributes(std::uint8_t attr, short& pair) const {
    const int fg = attr & 0x07;
    const int bg = (attr >> 4) & 0x07;
    attr_t a = A_NORMAL;
    if (attr & 0x08) a |= A_BOLD;
    if (attr & 0x80) a |= A_BLINK;
    pair = 0;
    if (colour_) {
      pair = static_cast<short>(bg * 8 + (7 - fg));
    } else if (bg != 0) {
      a |= A_REVERSE;
    }
    return a;
  }

  void draw(const VideoMemory& screen) {
    for (int row = 1; row <= kScreenRows; ++row) {
      for (int col = 1; col <= kScreenColumns; ++col) {
        const Cell c = screen.cell(row, col);
        Cell& shown = shown_[row - 1][col - 1];
        if (drawn_ && shown.ch == c.ch && shown.attr == c.attr) continue;
        shown = c;
        short pair = 0;
        const attr_t a = attributes(c.attr, pair);
        if (utf8_) {
          wchar_t wc[2] = {static_cast<wchar_t>(cp437_to_unicode(c.ch)), L'\0'};
          cchar_t cc;
          ::setcchar(&cc, wc, a, pair, nullptr);
          mvadd_wch(row - 1, col - 1, &cc);
        } else {
          const chtype ch = static_cast<unsigned char>(ascii_fallback(c.ch));
          mvaddch(row - 1, col - 1, ch | a | COLOR_PAIR(pair));
        }
      }
    }
    ::wrefresh(stdscr);
  }

  SCREEN* screen_;
  bool utf8_;
  bool colour_ = false;
  bool active_ = true;
  bool drawn_ = false;
  std::uint64_t generation_ = 0;
  std::uint64_t last_draw_ms_ = 0;
  const VideoMemory* last_screen_ = nullptr;
  std::string last_message_;
  Cell shown_[kScreenRows][kScreenColumns];
};

}  // namespace

std::unique_ptr<Terminal> make_terminal(bool quiet) {
  if (quiet) return nullptr;
  if (standard_output_is_terminal()) {
    if (auto curses = CursesTerminal::start()) return curses;
  }
  return make_plain_terminal();
}

}  // namespace tolx
