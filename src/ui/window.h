// The screen operations every screen of the program draws with: texts with
// their mode flags, cleared areas, windows with saved backgrounds, and tones.
//
// Rows and columns count from 1 on the 25 x 80 screen; whatever reaches
// past row 25 or column 80 is clipped, never wrapped.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "ui/console.h"

namespace tolx {

// Mode flags of write_text.
namespace text_mode {
inline constexpr unsigned attribute = 0x01;   // use the given attribute (else keep the screen's)
inline constexpr unsigned swap = 0x02;        // swap foreground and background
inline constexpr unsigned bright = 0x04;      // add the bright bit
inline constexpr unsigned blink = 0x08;       // add the blink bit
inline constexpr unsigned skip_nul = 0x10;    // a NUL byte leaves its cell alone
inline constexpr unsigned pairs = 0x80;       // text of character and attribute pairs
inline constexpr unsigned nul_blank = 0x100;  // a NUL byte writes a blank
inline constexpr unsigned repeat = 0x200;     // the first character repeated length times
inline constexpr unsigned keep_background = 0x400;  // the cell's background stays
}  // namespace text_mode

// Writes text at (row, column). length 0 writes up to the first NUL (or the
// whole view). Without skip_nul or nul_blank a NUL ends the text.
void write_text(Console& console, unsigned mode, std::uint8_t attr, std::size_t length, int column,
                int row, std::string_view text);

// Blanks rows x width cells from (row, column) in attr, clipped.
void clear_area(Console& console, int row, int column, int rows, int width, std::uint8_t attr);

// A saved screen rectangle.
struct SavedArea {
  int row = 0;
  int column = 0;
  int rows = 0;
  int width = 0;
  std::vector<Cell> cells;
};
void save_area(Console& console, int row, int column, int rows, int width, SavedArea& area);
void restore_area(Console& console, const SavedArea& area);

// Window styles.
namespace window_style {
inline constexpr unsigned double_line = 0x00;
inline constexpr unsigned single_line = 0x01;
inline constexpr unsigned no_frame = 0x02;  // the frame cells are filled like the inside
inline constexpr unsigned shadow = 0x08;    // a shadow one row below and one column right
inline constexpr unsigned no_save = 0x10;   // the area below is not saved
inline constexpr unsigned no_save_too = 0x80;
}  // namespace window_style

// Saves the area (unless a no-save bit is set; with the shadow one more row
// and column), draws the frame in frame_attr and the inside in fill_attr,
// and writes title centred over the width on the row below the top (in the
// colour table's title colour). save receives the saved area.
void open_window(Console& console, int top, int left, int rows, int columns, SavedArea* save,
                 std::uint8_t fill_attr, std::uint8_t frame_attr, std::string_view title,
                 unsigned style);

// Below 100 Hz a silent wait; else a tone when sound is on.
void sound_tone(Console& console, int frequency, int hundredths);

}  // namespace tolx
