// The full-screen terminal: shows the video memory through ncurses.
//
// Characters are code page 437 bytes shown as their Unicode forms when the
// locale's character set (LC_CTYPE from the environment) is UTF-8; number
// formatting keeps the "C" locale. In any other locale (LANG=C, LC_ALL=C, an
// empty environment) box drawing falls back to "-", "|" and "+", the title
// marks of a list to "[" and "]", blocks to "#", and other characters above
// 0x7E to "?". The attribute byte becomes one of 64 colour pairs (8
// foreground x 8 background colours), the bright bit A_BOLD and the blink
// bit A_BLINK.
#define NCURSES_WIDECHAR 1

#include <curses.h>
#include <langinfo.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string_view>

#include "platform/cp437.h"
#include "platform/signals.h"
#include "platform/video.h"

namespace tolx {

namespace {

constexpr std::uint64_t kFrameIntervalMs = 33;  // about 30 frames a second

bool utf8_codeset() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr &&
         (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

// Takes LC_CTYPE from the environment; true when its character set is
// UTF-8. Any other locale keeps "C" and gets the ASCII look-alikes.
bool select_utf8_ctype() {
  if (std::setlocale(LC_CTYPE, "") != nullptr && utf8_codeset()) return true;
  std::setlocale(LC_CTYPE, "C");
  return false;
}

char ascii_fallback(std::uint8_t c) {
  if (c >= 0x20 && c < 0x7F) return static_cast<char>(c);
  if (c == 0) return ' ';
  const char32_t u = cp437_to_unicode(c);
  switch (u) {
    case 0x2561:  // the marks around a list's title
      return '[';
    case 0x255E:
      return ']';
    case 0x00AB:  // a text cut at its start or its end
      return '<';
    case 0x00BB:
      return '>';
    case 0x2191:  // the arrows of the help window's keys
      return '^';
    case 0x2193:
      return 'v';
    default:
      break;
  }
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

// Signals the terminal makes of keys: job control, break and quit.
constexpr int kKeySignals[] = {SIGTSTP, SIGTTIN, SIGTTOU, SIGINT, SIGQUIT};

constexpr std::string_view kTooSmall =
    "TOLX needs a terminal of at least 80 x 24 - please enlarge it";

// The rows and columns a terminal needs to show the screen.
constexpr int kNeededRows = kUsedRows;
constexpr int kNeededColumns = kScreenColumns;

// Writes the request to enlarge the terminal from the top left, broken at
// blanks into lines of the terminal's width (a word longer than the width
// is broken where the line ends), as far as the rows go.
void draw_request(int columns, int rows) {
  std::string_view text = kTooSmall;
  int row = 0;
  while (!text.empty() && row < rows && columns > 0) {
    std::size_t take = text.size();
    if (take > static_cast<std::size_t>(columns)) {
      take = static_cast<std::size_t>(columns);
      const std::size_t blank = text.substr(0, take + 1).rfind(' ');
      if (blank != std::string_view::npos && blank > 0) take = blank;
    }
    mvwaddnstr(stdscr, row, 0, text.data(), static_cast<int>(take));
    text.remove_prefix(take);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    ++row;
  }
}

// What a termination signal needs to put the terminal back: the modes the
// shell had, and the sequences that leave the full screen. Filled before
// the handlers are installed; the handlers only write and restore.
struct RestoreOnSignal {
  termios modes{};
  bool have_modes = false;
  char sequence[256] = {};
  std::size_t length = 0;
};
RestoreOnSignal g_restore;
// What each signal of ending_signals() did before the terminal was taken.
struct sigaction g_previous_ending[16] = {};

void append_capability(const char* name) {
  char* text = ::tigetstr(const_cast<char*>(name));
  if (text == nullptr || text == reinterpret_cast<char*>(-1)) return;
  const std::size_t n = std::strlen(text);
  if (g_restore.length + n >= sizeof g_restore.sequence) return;
  std::memcpy(g_restore.sequence + g_restore.length, text, n);
  g_restore.length += n;
}

extern "C" void restore_and_end(int signal_number) {
  remove_registered_temporaries();
  if (g_restore.length > 0) {
    ssize_t ignored = ::write(STDOUT_FILENO, g_restore.sequence, g_restore.length);
    (void)ignored;
  }
  if (g_restore.have_modes) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_restore.modes);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// The terminal's capability, or nullptr when its entry has none.
const char* capability(const char* name) {
  char* text = ::tigetstr(const_cast<char*>(name));
  if (text == nullptr || text == reinterpret_cast<char*>(-1)) return nullptr;
  return text;
}

// A terminal without an alternate screen (the Linux console, a vt100) keeps
// the form on the screen after rmcup: it is cleared instead.
bool has_alternate_screen() { return capability("rmcup") != nullptr; }

void install_restore_handlers() {
  append_capability("sgr0");
  append_capability("cnorm");
  append_capability("Se");
  append_capability("rmcup");
  if (!has_alternate_screen()) append_capability("clear");
  struct sigaction action {};
  action.sa_handler = restore_and_end;
  sigemptyset(&action.sa_mask);
  std::size_t i = 0;
  for (int signal_number : ending_signals())
    if (i < std::size(g_previous_ending))
      ::sigaction(signal_number, &action, &g_previous_ending[i++]);
}

void remove_restore_handlers() {
  std::size_t i = 0;
  for (int signal_number : ending_signals())
    if (i < std::size(g_previous_ending))
      ::sigaction(signal_number, &g_previous_ending[i++], nullptr);
  g_restore.length = 0;
}

class CursesTerminal final : public Terminal {
 public:
  // Takes over the terminal; nullptr when curses cannot drive it.
  static std::unique_ptr<CursesTerminal> start(const TerminalWishes& wishes) {
    const std::string& term = wishes.term;
    if (term.empty() || term == "dumb") return nullptr;
    const bool utf8 = select_utf8_ctype();
    g_restore.have_modes = ::tcgetattr(STDIN_FILENO, &g_restore.modes) == 0;
    SCREEN* screen = ::newterm(term.c_str(), stdout, stdin);
    if (screen == nullptr) {
      std::setlocale(LC_CTYPE, "C");
      return nullptr;
    }
    ::set_term(screen);
    return std::unique_ptr<CursesTerminal>(new CursesTerminal(screen, utf8, wishes));
  }

  ~CursesTerminal() override { shutdown(); }

  void refresh(const VideoMemory& screen, bool force) override {
    if (!active_) return;
    last_screen_ = &screen;
    if (drawn_ && !force && screen.generation() == generation_ && !cursor_moved_) return;
    const std::uint64_t now = monotonic_ms();
    if (drawn_ && !force && now - last_draw_ms_ < kFrameIntervalMs) return;
    if (too_small_) {
      last_draw_ms_ = now;
      return;
    }
    draw(screen);
    generation_ = screen.generation();
    last_draw_ms_ = now;
    drawn_ = true;
  }

  void message(std::string_view text, MessageKind) override { last_message_ = text; }

  void bell() override {
    if (active_) ::beep();
  }

  void set_cursor(int row, int column, CursorShape shape) override {
    cursor_row_ = row;
    cursor_column_ = column;
    cursor_shape_ = shape;
    cursor_moved_ = true;
  }

  bool has_colour() const override { return colour_; }
  bool usable() const override { return !active_ || !too_small_; }

  void resized() override {
    if (!active_) return;
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
      ::resizeterm(size.ws_row, size.ws_col);
    }
    ::clearok(stdscr, TRUE);
    ::werase(stdscr);
    drawn_ = false;
    too_small_ = LINES < kNeededRows || COLS < kNeededColumns;
    if (too_small_) {
      ::curs_set(0);
      visibility_ = 0;
      draw_request(COLS, LINES);
      ::wrefresh(stdscr);
      return;
    }
    if (last_screen_ != nullptr) refresh(*last_screen_, true);
  }

  void shutdown() override {
    if (!active_) return;
    static const VideoMemory kBlank;
    const VideoMemory& screen = last_screen_ ? *last_screen_ : kBlank;
    refresh(screen, true);
    if (cursor_style_) ::putp(cursor_reset_ != nullptr ? cursor_reset_ : "\033[0 q");
    // Once the terminal is back in its own modes, Ctrl-Z and Ctrl-C typed
    // now are signals again: they wait until the screen is gone, and are
    // then dropped, as the run they were typed at has ended (shutdown comes
    // last of all).
    sigset_t keys;
    sigset_t before;
    sigemptyset(&keys);
    for (const int k : kKeySignals) sigaddset(&keys, k);
    const bool blocked = ::pthread_sigmask(SIG_BLOCK, &keys, &before) == 0;
    ::curs_set(1);
    const bool clear_after = !has_alternate_screen();
    ::endwin();
    // Without an alternate screen the form would stay where the shell's
    // lines were: the screen is cleared, as leaving the alternate one does.
    if (clear_after) {
      if (const char* clear = capability("clear")) ::putp(clear);
      std::fflush(stdout);
    }
    remove_restore_handlers();
    ::delscreen(screen_);
    screen_ = nullptr;
    active_ = false;
    // The program is ending: the terminal library's handlers, which would
    // reach into the screen just freed, go, and what these keys would still
    // make of the last moments is ignored (a pending one is dropped).
    for (const int k : kKeySignals) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      ::sigaction(k, &ignore, nullptr);
    }
    ::signal(SIGWINCH, SIG_DFL);
    if (blocked) ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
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
  CursesTerminal(SCREEN* screen, bool utf8, const TerminalWishes& wishes)
      : screen_(screen), utf8_(utf8) {
    // Raw mode: Ctrl-C and the other control keys reach the program as keys.
    ::raw();
    ::noecho();
    ::nonl();
    ::intrflush(stdscr, FALSE);
    ::keypad(stdscr, TRUE);
    ::curs_set(0);
    const bool colour_wanted = wishes.colour_asked || !wishes.no_colour;
    if (colour_wanted && ::has_colors() && ::start_color() == OK && COLOR_PAIRS >= 64) {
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
    // The cursor shapes through DECSCUSR where the entry says the terminal
    // takes it.
    cursor_style_ = capability("Ss");
    cursor_reset_ = capability("Se");
    too_small_ = LINES < kNeededRows || COLS < kNeededColumns;
    install_restore_handlers();
    if (too_small_) {
      draw_request(COLS, LINES);
      ::wrefresh(stdscr);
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
    } else if (fg == 1) {
      // Blue on black is the monochrome display's underline.
      a |= A_UNDERLINE;
    }
    return a;
  }

  void draw(const VideoMemory& screen) {
    const int rows = LINES < kScreenRows ? LINES : kScreenRows;
    for (int row = 1; row <= rows; ++row) {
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
    if (cursor_shape_ == CursorShape::hidden || cursor_row_ < 1 || cursor_column_ < 1) {
      ::curs_set(0);
      visibility_ = 0;
    } else {
      ::wmove(stdscr, cursor_row_ - 1, cursor_column_ - 1);
      show_cursor_shape();
    }
    cursor_moved_ = false;
    ::wrefresh(stdscr);
  }

  // Shows the cursor in its shape: a steady bar (DECSCUSR 6) or a steady
  // block (2) where the terminal takes DECSCUSR, else the normal cursor for
  // the bar and the very visible one for the block. A terminal without a
  // very visible cursor shows the normal one, so a field never lacks one.
  void show_cursor_shape() {
    if (cursor_style_ != nullptr) {
      const int style = cursor_shape_ == CursorShape::block ? 2 : 6;
      if (style != shown_style_) {
        ::putp(::tiparm(cursor_style_, style));
        shown_style_ = style;
      }
      ::curs_set(1);
      visibility_ = 1;
      return;
    }
    const int want = cursor_shape_ == CursorShape::block ? 2 : 1;
    if (want == visibility_) return;
    // The very visible cursor of some entries (screen's) only changes how
    // a shown cursor looks: the cursor is shown first, then made very
    // visible.
    ::curs_set(1);
    visibility_ = 1;
    if (want == 2 && ::curs_set(2) != ERR) visibility_ = 2;
  }

  SCREEN* screen_;
  bool utf8_;
  const char* cursor_style_ = nullptr;
  const char* cursor_reset_ = nullptr;
  int shown_style_ = -1;
  int visibility_ = 0;  // as last set: 0 hidden, 1 normal, 2 very visible
  bool colour_ = false;
  bool active_ = true;
  bool drawn_ = false;
  std::uint64_t generation_ = 0;
  std::uint64_t last_draw_ms_ = 0;
  const VideoMemory* last_screen_ = nullptr;
  std::string last_message_;
  bool too_small_ = false;
  int cursor_row_ = 0;
  int cursor_column_ = 0;
  CursorShape cursor_shape_ = CursorShape::hidden;
  bool cursor_moved_ = false;
  Cell shown_[kScreenRows][kScreenColumns];
};

}  // namespace

bool is_full_screen(const Terminal& t) {
  return dynamic_cast<const CursesTerminal*>(&t) != nullptr;
}

std::unique_ptr<Terminal> make_terminal(bool quiet, const TerminalWishes& wishes) {
  if (quiet) return nullptr;
  if (standard_output_is_terminal()) {
    if (auto curses = CursesTerminal::start(wishes)) return curses;
  }
  return make_plain_terminal();
}

}  // namespace tolx
