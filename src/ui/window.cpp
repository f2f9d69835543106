/*
 * Draws texts, windows and saved rectangles by reading and writing character and attribute cells
 * in the console's video memory. write_text passes its attribute through mode_attribute, which
 * mixes it with what the cell already shows. open_window saves the area before clearing it, then
 * draws frame, shadow and title in turn, so a later step wins where two overlap. The caller keeps
 * the SavedArea and passes it to restore_area to take the window away. Overlapping windows must be
 * restored in reverse order of opening, because a saved copy holds the screen as it was at that
 * moment.
 */
#include "ui/window.h"

#include <algorithm>

namespace tolx {

namespace {

// The background is settled before the swap, and bright and blink are added last so that the swap
// cannot undo them. With attribute and swap, 0x1F becomes 0x79: colour 7 moves up, colour 1 moves
// down, and the bits in 0x88 stay where they are.
std::uint8_t mode_attribute(unsigned mode, std::uint8_t given, std::uint8_t existing) {
  std::uint8_t a = (mode & text_mode::attribute) ? given : existing;
  if (mode & text_mode::keep_background)
    a = static_cast<std::uint8_t>((a & 0x0F) | (existing & 0xF0));
  if (mode & text_mode::swap)
    a = static_cast<std::uint8_t>(((a & 0x07) << 4) | ((a >> 4) & 0x07) | (a & 0x88));
  if (mode & text_mode::bright) a |= 0x08;
  if (mode & text_mode::blink) a |= 0x80;
  return a;
}

// Box characters of code page 437: top-left, top-right, bottom-left,
// bottom-right, horizontal, vertical.
struct Frame {
  std::uint8_t tl, tr, bl, br, h, v;
};
constexpr Frame kDouble{0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA};
constexpr Frame kSingle{0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3};

}  // namespace

void write_text(Console& console, unsigned mode, std::uint8_t attr, std::size_t length, int column,
                int row, std::string_view text) {
  VideoMemory& screen = console.screen();
  const std::size_t unit = (mode & text_mode::pairs) ? 2 : 1;
  std::size_t count = length;
  if (mode & text_mode::repeat) {
    if (text.empty()) return;
  } else if (count == 0 || count * unit > text.size()) {
    // Length 0 and a length beyond the view both fall back to the whole units present, so five
    // bytes of pairs give two cells.
    count = text.size() / unit;
    if (length == 0 && !(mode & (text_mode::skip_nul | text_mode::nul_blank))) {
      for (std::size_t i = 0; i < count; ++i) {
        if (text[i * unit] == '\0') {
          count = i;
          break;
        }
      }
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    const long col = static_cast<long>(column) + static_cast<long>(i);
    if (col > kScreenColumns) break;
    const std::size_t at = (mode & text_mode::repeat) ? 0 : i * unit;
    auto ch = static_cast<std::uint8_t>(text[at]);
    if (ch == 0) {
      if (mode & text_mode::skip_nul) continue;
      if (mode & text_mode::nul_blank) {
        ch = ' ';
      } else {
        break;
      }
    }
    // Columns left of the screen still use up text: from column -1 the third character is the
    // first one shown. The NUL test comes earlier, so a NUL out here can still end the text.
    if (col < 1) continue;
    const Cell existing = screen.cell(row, static_cast<int>(col));
    std::uint8_t a = (mode & text_mode::pairs) ? static_cast<std::uint8_t>(text[at + 1])
                                               : mode_attribute(mode, attr, existing.attr);
    // The attribute bit is forced on so that the pair's own attribute counts; attr plays no part
    // here.
    if (mode & text_mode::pairs) a = mode_attribute(mode | text_mode::attribute, a, existing.attr);
    screen.put(row, static_cast<int>(col), ch, a);
  }
}

void clear_area(Console& console, int row, int column, int rows, int width, std::uint8_t attr) {
  console.screen().clear(row, column, rows, width, attr);
}

void save_area(Console& console, int row, int column, int rows, int width, SavedArea& area) {
  area.row = row;
  area.column = column;
  area.rows = std::max(rows, 0);
  area.width = std::max(width, 0);
  area.cells.clear();
  area.cells.reserve(static_cast<std::size_t>(area.rows) * static_cast<std::size_t>(area.width));
  for (int r = 0; r < area.rows; ++r) {
    for (int c = 0; c < area.width; ++c)
      area.cells.push_back(console.screen().cell(row + r, column + c));
  }
}

// Reads the cells row by row, the order in which save_area stored them. A default SavedArea has no
// rows and changes nothing.
void restore_area(Console& console, const SavedArea& area) {
  std::size_t i = 0;
  for (int r = 0; r < area.rows; ++r) {
    for (int c = 0; c < area.width; ++c, ++i) {
      const Cell& cell = area.cells[i];
      console.screen().put(area.row + r, area.column + c, cell.ch, cell.attr);
    }
  }
}

void open_window(Console& console, int top, int left, int rows, int columns, SavedArea* save,
                 std::uint8_t fill_attr, std::uint8_t frame_attr, std::string_view title,
                 unsigned style) {
  const bool shadow = (style & window_style::shadow) != 0;
  if (save != nullptr && !(style & (window_style::no_save | window_style::no_save_too))) {
    save_area(console, top, left, rows + (shadow ? 1 : 0), columns + (shadow ? 1 : 0), *save);
  }
  if (rows <= 0 || columns <= 0) return;
  VideoMemory& screen = console.screen();
  screen.clear(top, left, rows, columns, fill_attr);
  if (!(style & window_style::no_frame) && rows >= 2 && columns >= 2) {
    const Frame& f = (style & window_style::single_line) ? kSingle : kDouble;
    const int bottom = top + rows - 1;
    const int right = left + columns - 1;
    for (int c = left + 1; c < right; ++c) {
      screen.put(top, c, f.h, frame_attr);
      screen.put(bottom, c, f.h, frame_attr);
    }
    for (int r = top + 1; r < bottom; ++r) {
      screen.put(r, left, f.v, frame_attr);
      screen.put(r, right, f.v, frame_attr);
    }
    screen.put(top, left, f.tl, frame_attr);
    screen.put(top, right, f.tr, frame_attr);
    screen.put(bottom, left, f.bl, frame_attr);
    screen.put(bottom, right, f.br, frame_attr);
  }
  if (shadow) {
    // The cells below and to the right keep their characters, darkened.
    for (int r = top + 1; r <= top + rows; ++r) {
      const Cell c = screen.cell(r, left + columns);
      screen.put(r, left + columns, c.ch, console.colours().shadow);
    }
    // Stops one column short because the strip on the right already darkened the corner. Darkening
    // only changes attributes, so the text below stays readable.
    for (int c = left + 1; c < left + columns; ++c) {
      const Cell cell = screen.cell(top + rows, c);
      screen.put(top + rows, c, cell.ch, console.colours().shadow);
    }
  }
  if (!title.empty() && rows >= 2) {
    const std::size_t n = std::min<std::size_t>(title.size(), static_cast<std::size_t>(columns));
    // An odd gap leaves the spare cell on the right: 5 characters in 20 columns start 7 cells in.
    const int start = left + (columns - static_cast<int>(n)) / 2;
    screen.put_text(top + 1, start, title.substr(0, n), console.colours().title);
  }
}

void sound_tone(Console& console, int frequency, int hundredths) {
  console.tone(frequency, hundredths);
}

}  // namespace tolx
