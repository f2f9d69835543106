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

// The process-wide video memory.
VideoMemory& video();

// Kinds of text that reach the message line.
enum class MessageKind { error, notice, status };

// Shows the video memory to the user.
class Terminal {
 public:
  virtual ~Terminal() = default;
  // Called after the model changed; a terminal draws at most about 30 frames a
  // second and skips the rest unless force is set.
  virtual void refresh(const VideoMemory& screen, bool force) = 0;
  // Called for every text written to the message line. A terminal that cannot
  // show the screen prints errors and notices as plain lines on standard error.
  virtual void message(std::string_view text, MessageKind kind) = 0;
  // A short tone.
  virtual void bell() = 0;
  // Restores the terminal at program end; the last message stays readable.
  virtual void shutdown() = 0;
};

// The process-wide terminal (initially one that draws nothing and prints error
// and notice lines on standard error).
Terminal& terminal();
Terminal* set_terminal(Terminal* t);

// A full-screen terminal through ncurses when standard output is a terminal
// (and TERM names one curses can drive), else the plain-line terminal.
// Returns nullptr when quiet. The full-screen terminal shows code page 437 as
// Unicode (LC_CTYPE set to UTF-8 for it), attributes as colours, bright as
// bold, blink as blink; message() remembers the text, and shutdown() draws
// the last frame, restores the terminal and prints that text as a plain line
// on standard output when row 7 still shows it.
std::unique_ptr<Terminal> make_terminal(bool quiet);
// The terminal that writes no escape sequence: error and notice lines on stderr.
std::unique_ptr<Terminal> make_plain_terminal();

// True when standard output is a terminal (not a file or a pipe).
bool standard_output_is_terminal();

// Milliseconds from an arbitrary start, monotonic.
std::uint64_t monotonic_ms();

}  // namespace tolx
