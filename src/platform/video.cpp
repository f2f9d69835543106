// The video memory model, the process-wide terminal and the plain-line
// terminal that writes no escape sequence.
#include "platform/video.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace tolx {

VideoMemory::VideoMemory() = default;

void VideoMemory::put(int row, int column, std::uint8_t ch, std::uint8_t attr) {
  if (row < 1 || row > kScreenRows || column < 1 || column > kScreenColumns) return;
  Cell& c = cells_[row - 1][column - 1];
  if (c.ch == ch && c.attr == attr) return;
  c.ch = ch;
  c.attr = attr;
  ++generation_;
}

// Clips cell by cell: "abcd" at column 79 writes only "ab", and at column -1 only "cd", in columns
// 1 and 2. However many cells differ, generation_ goes up by one at most.
void VideoMemory::put_text(int row, int column, std::string_view text, std::uint8_t attr) {
  if (row < 1 || row > kScreenRows) return;
  bool changed = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const long col = static_cast<long>(column) + static_cast<long>(i);
    if (col > kScreenColumns) break;
    if (col < 1) continue;
    Cell& c = cells_[row - 1][col - 1];
    const auto ch = static_cast<std::uint8_t>(text[i]);
    if (c.ch != ch || c.attr != attr) {
      c.ch = ch;
      c.attr = attr;
      changed = true;
    }
  }
  if (changed) ++generation_;
}

void VideoMemory::clear(int row, int column, int rows, int width, std::uint8_t attr) {
  if (rows <= 0 || width <= 0) return;
  // The end is reckoned from the row as given, not from the clipped start: row -1 with 4 rows
  // covers -1 to 2, so only rows 1 and 2 are blanked. A rectangle wholly outside, say from row 30,
  // gets a start past its end and the loops do not run.
  const long first_row = row < 1 ? 1 : row;
  const long last_row = std::min<long>(kScreenRows, static_cast<long>(row) + rows - 1);
  const long first_col = column < 1 ? 1 : column;
  const long last_col = std::min<long>(kScreenColumns, static_cast<long>(column) + width - 1);
  bool changed = false;
  for (long r = first_row; r <= last_row; ++r) {
    for (long col = first_col; col <= last_col; ++col) {
      Cell& c = cells_[r - 1][col - 1];
      if (c.ch != ' ' || c.attr != attr) {
        c.ch = ' ';
        c.attr = attr;
        changed = true;
      }
    }
  }
  if (changed) ++generation_;
}

Cell VideoMemory::cell(int row, int column) const {
  if (row < 1 || row > kScreenRows || column < 1 || column > kScreenColumns) return Cell{};
  return cells_[row - 1][column - 1];
}

std::string VideoMemory::row_text(int row) const {
  // Starting from 80 blanks gives a row outside the screen the full width too. The bytes are the
  // cells' raw code page characters, not UTF-8.
  std::string out(kScreenColumns, ' ');
  if (row < 1 || row > kScreenRows) return out;
  for (int col = 0; col < kScreenColumns; ++col) {
    out[static_cast<std::size_t>(col)] = static_cast<char>(cells_[row - 1][col].ch);
  }
  return out;
}

void VideoMemory::fill(std::uint8_t ch, std::uint8_t attr) {
  bool changed = false;
  for (auto& line : cells_) {
    for (Cell& c : line) {
      if (c.ch != ch || c.attr != attr) {
        c.ch = ch;
        c.attr = attr;
        changed = true;
      }
    }
  }
  if (changed) ++generation_;
}

std::uint64_t monotonic_ms() {
  using namespace std::chrono;
  // The steady clock does not jump when the time of day is set, so the difference of two calls
  // measures elapsed time.
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

namespace {

// Shows nothing of the screen; error and notice texts become plain lines on
// standard error.
class PlainTerminal final : public Terminal {
 public:
  void refresh(const VideoMemory&, bool) override {}
  void message(std::string_view text, MessageKind kind) override {
    if (kind == MessageKind::status) return;
    // A progress line may still hold the cursor; it is blanked first so that the message starts at
    // the left edge with no remains behind it. Status texts return earlier and leave the progress
    // line alone.
    end_progress();
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
  void message(std::string_view text, MessageKind kind, std::string_view plain) override {
    message(plain.empty() ? text : plain, kind);
  }
  // The line goes back to its start and is written over, without escape
  // sequences; blanks cover what a longer line before left.
  void progress(std::string_view text) override {
    // Asked only while no line is shown; the answer then holds until end_progress().
    if (!progress_shown_) progress_on_terminal_ = ::isatty(STDERR_FILENO) == 1;
    if (!progress_on_terminal_) return;
    std::string line = "\rtolx: ";
    line.append(text);
    // The length is taken before the padding, so it is that of the new text alone. After a line of
    // 20 a line of 15 gets 5 blanks, and 15 is kept for the next call. Both lengths count the
    // leading carriage return, which cancels out in the difference.
    const std::size_t length = line.size();
    if (length < progress_length_) line.append(progress_length_ - length, ' ');
    progress_length_ = length;
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    progress_shown_ = true;
  }
  void end_progress() override {
    if (!progress_shown_) return;
    // Blanks the line and returns to its start, so that whatever is printed next begins in the
    // first column. Resetting the length keeps the next progress line from being padded for text
    // already gone.
    std::string line = "\r";
    line.append(progress_length_, ' ');
    line += '\r';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    progress_shown_ = false;
    progress_length_ = 0;
  }
  void bell() override {}
  void shutdown() override {
    end_progress();
    std::fflush(stderr);
  }

 private:
  bool progress_shown_ = false;
  bool progress_on_terminal_ = false;
  std::size_t progress_length_ = 0;
};

}  // namespace

std::unique_ptr<Terminal> make_plain_terminal() { return std::make_unique<PlainTerminal>(); }

namespace {

// The message() with a plain text is inherited and forwards to the empty one here, and the
// inherited progress calls do nothing, so quiet mode stays silent for those as well.
class NullTerminal final : public Terminal {
 public:
  void refresh(const VideoMemory&, bool) override {}
  void message(std::string_view, MessageKind) override {}
  void bell() override {}
  void shutdown() override {}
};

}  // namespace

std::unique_ptr<Terminal> make_null_terminal() { return std::make_unique<NullTerminal>(); }

}  // namespace tolx
