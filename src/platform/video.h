// The text screen: a 25 x 80 array of character and attribute cells standing
// in for text-mode video memory, and the terminal that shows it.
//
// Everything that draws writes only into the VideoMemory; a Terminal shows the
// model on the real terminal. Characters are code page 437 bytes; attributes
// are the usual text attribute byte (foreground bits 0-3, background bits 4-6,
// blink bit 7).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tolx {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenColumns = 80;
// The rows every screen of the program keeps to: rows 1 to 24, so that an
// 80 x 24 terminal shows all of it. Row 25 of the model stays blank; a
// terminal of 25 rows or more shows it too.
inline constexpr int kUsedRows = 24;

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
};

class VideoMemory {
 public:
  VideoMemory();
  // Rows and columns count from 1; positions outside the screen are ignored.
  // Every cell starts as a blank in attribute 0x07.
  void put(int row, int column, std::uint8_t ch, std::uint8_t attr);
  // Writes text from (row, column), clipped at column 80 (and before column 1).
  void put_text(int row, int column, std::string_view text, std::uint8_t attr);
  // Blanks a rectangle, clipped at row 25 and column 80 (and before row and
  // column 1); a zero or negative size blanks nothing.
  void clear(int row, int column, int rows, int width, std::uint8_t attr);
  // A blank 0x07 cell outside the screen.
  Cell cell(int row, int column) const;
  // The characters of one row (80 bytes; blanks for a row outside the screen).
  std::string row_text(int row) const;
  // Counts every change (a write of what a cell already holds is none), so a
  // renderer can tell whether anything is new.
  std::uint64_t generation() const { return generation_; }
  void fill(std::uint8_t ch, std::uint8_t attr);

 private:
  Cell cells_[kScreenRows][kScreenColumns];
  std::uint64_t generation_ = 0;
};

// Kinds of text that reach the message line.
enum class MessageKind { error, notice, status };

// How the text cursor shows: not at all, as a bar (the field editor inserts)
// or as a block (it overwrites). underline is the name the editor used for
// the inserting cursor and means the same as bar.
enum class CursorShape { hidden, underline, block, bar = underline };

// Shows the video memory to the user.
class Terminal {
 public:
  virtual ~Terminal() = default;
  // Where the cursor stands (1-based) and how it looks; shown with the next
  // frame. Terminals without a screen ignore it.
  virtual void set_cursor(int /*row*/, int /*column*/, CursorShape /*shape*/) {}
  // The terminal changed size: the next frame is drawn whole. A terminal
  // smaller than 80 x 24 shows a request to enlarge it instead.
  virtual void resized() {}
  // False while the terminal is too small to show the screen: keys typed
  // then mean nothing.
  virtual bool usable() const { return true; }
  // False when the terminal shows no colours (or NO_COLOR asks for none): the
  // program then uses its monochrome attributes.
  virtual bool has_colour() const { return false; }
  // Called after the model changed; a terminal draws at most about 30 frames a
  // second and skips the rest unless force is set.
  virtual void refresh(const VideoMemory& screen, bool force) = 0;
  // Called for every text written to the message line. A terminal that cannot
  // show the screen prints errors and notices as plain lines on standard error.
  virtual void message(std::string_view text, MessageKind kind) = 0;
  // As message(); plain is the fuller line a terminal without a screen
  // prints instead (naming the file or the accepted words), when not empty.
  virtual void message(std::string_view text, MessageKind kind, std::string_view plain) {
    (void)plain;
    message(text, kind);
  }
  // The progress of a long conversion on a terminal without a screen: one
  // line that each call replaces, on standard error when that is a
  // terminal (nothing otherwise); end_progress() takes it away. A
  // terminal with a screen shows it on the message line instead.
  virtual void progress(std::string_view /*text*/) {}
  virtual void end_progress() {}
  // A short tone.
  virtual void bell() = 0;
  // Restores the terminal at program end; the last message stays readable.
  virtual void shutdown() = 0;
};

// Shows nothing and prints nothing: quiet mode.
std::unique_ptr<Terminal> make_null_terminal();

// What the settings ask of the terminal.
struct TerminalWishes {
  // TERM: the terminal type curses drives; empty or "dumb" gives the
  // plain-line terminal.
  std::string term;
  // NO_COLOR set and not empty: no colours are shown.
  bool no_colour = false;
  // TOLVID asks for colour: colours are shown where the terminal has them,
  // NO_COLOR or not.
  bool colour_asked = false;
};

// A full-screen terminal through ncurses when standard output is a terminal
// (and TERM names one curses can drive), else the plain-line terminal.
// Returns nullptr when quiet. The full-screen terminal shows code page 437 as
// Unicode when the locale's character set is UTF-8, else as ASCII
// look-alikes (frames of "-", "|" and "+"); attributes as colours, bright as
// bold, blink as blink. Without colours a background other than black shows
// in reverse video, and the monochrome underline attribute (blue on black)
// as an underline. The cursor takes the bar and block shapes through the
// terminal's cursor-style sequence (DECSCUSR) where its terminfo entry has
// one (Ss), else the normal and very visible cursor. message() remembers
// the text, and shutdown() draws the last frame, restores the terminal (on
// a terminal without an alternate screen it clears the screen) and prints
// that text as a plain line on standard output when row 7 still shows it.
// While it is active, SIGTERM and SIGHUP put the terminal back as it was
// before they end the program.
std::unique_ptr<Terminal> make_terminal(bool quiet, const TerminalWishes& wishes);
// True when t is the full-screen terminal (a user can be reached on it).
bool is_full_screen(const Terminal& t);
// The terminal that writes no escape sequence: error and notice lines on stderr.
std::unique_ptr<Terminal> make_plain_terminal();

// True when standard output is a terminal (not a file or a pipe).
bool standard_output_is_terminal();

// Milliseconds from an arbitrary start, monotonic (the system clock's).
std::uint64_t monotonic_ms();

}  // namespace tolx
