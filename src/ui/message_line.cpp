#include "ui/message_line.h"

#include <algorithm>
#include <string>

namespace tolx {

namespace {

constexpr int kLineFirstColumn = 11;  // the part of row 7 that is cleared
constexpr int kDetailRow = 16;        // the second line, above the form's button
constexpr int kLineWidth = 60;
constexpr std::uint8_t kBlink = 0x80;
// The progress text is drawn at most this often (about 30 times a second).
constexpr std::uint64_t kProgressIntervalMs = 33;
// The clock is read on every this many progress calls only.
constexpr std::uint32_t kProgressClockEvery = 16;
// A phase shows its total and percentage once it has run this long.
constexpr std::uint64_t kTotalShownAfterMs = 1000;

// Where a text of length n starts: centred over the 64 columns of the form
// window from column 9. An overlong text starts at column 1 at the latest.
int start_column(std::size_t n) {
  const long long column = 9 + (64 - static_cast<long long>(n) + 1) / 2;
  return column < 1 ? 1 : static_cast<int>(column);
}

}  // namespace

void MessageLine::write_line(std::string_view text, std::uint8_t attr) {
  console_.screen().clear(kMessageRow, kLineFirstColumn, 1, kLineWidth, console_.colours().normal);
  console_.screen().put_text(kMessageRow, start_column(text.size()), text, attr);
}

void MessageLine::draw_progress() {
  // Drawn a few times a second at most: a string is cheap enough.
  std::string text = "Converting record #";
  text += std::to_string(number_);
  const std::uint64_t now = console_.clock().monotonic_ms();
  const bool with_total = total_ != 0 && now - phase_started_at_ >= kTotalShownAfterMs;
  if (with_total) {
    const std::uint64_t percent =
        std::min<std::uint64_t>(100, std::uint64_t{number_} * 100 / total_);
    text += " of ";
    text += std::to_string(total_);
    text += " (";
    text += std::to_string(percent);
    text += "%)";
  }
  const std::string_view line(text);
  write_line(line, static_cast<std::uint8_t>(console_.colours().normal | kBlink));
  console_.terminal().message(line, MessageKind::status);
  if (with_total) {
    console_.terminal().progress(line);
    progress_line_ = true;
  }
  pending_ = false;
  drawn_ = true;
  drawn_at_ = now;
}

void MessageLine::clear() {
  clear_line();
  total_ = 0;
  phase_started_ = false;
}

// A message replaces whatever progress text was waiting to be drawn.
void MessageLine::message(std::string_view text, std::uint8_t attr, MessageKind kind,
                          std::string_view plain) {
  pending_ = false;
  write_line(text, attr);
  if (plain.empty()) {
    console_.terminal().message(text, kind);
  } else {
    console_.terminal().message(text, kind, plain);
  }
  refresh(false);
}

void MessageLine::show_error(std::string_view text) { show_error(text, {}); }

void MessageLine::show_error(std::string_view text, std::string_view plain) {
  if (console_.quiet()) return;
  console_.tone(150, 16);
  message(text, console_.colours().error, MessageKind::error, plain);
}

void MessageLine::show_notice(std::string_view text) { show_notice(text, {}); }

void MessageLine::show_notice(std::string_view text, std::string_view plain) {
  if (console_.quiet()) return;
  message(text, console_.colours().normal, MessageKind::notice, plain);
}

void MessageLine::show_status(std::string_view text) {
  if (console_.quiet()) return;
  message(text, static_cast<std::uint8_t>(console_.colours().normal | kBlink), MessageKind::status);
}

void MessageLine::clear_line() {
  if (console_.quiet()) return;
  pending_ = false;
  if (progress_line_) console_.terminal().end_progress();
  progress_line_ = false;
  console_.screen().clear(kMessageRow, kLineFirstColumn, 1, kLineWidth, console_.colours().normal);
  if (detail_shown_) {
    console_.screen().clear(kDetailRow, kLineFirstColumn, 1, kLineWidth, console_.colours().normal);
    detail_shown_ = false;
  }
  refresh(false);
}

void MessageLine::show_detail(std::string_view text) {
  if (console_.quiet()) return;
  console_.screen().clear(kDetailRow, kLineFirstColumn, 1, kLineWidth, console_.colours().normal);
  console_.screen().put_text(kDetailRow, start_column(text.size()), text,
                             console_.colours().normal);
  console_.terminal().message(text, MessageKind::notice);
  detail_shown_ = true;
  refresh(false);
}

void MessageLine::record(std::uint32_t number) {
  if (console_.quiet()) return;
  number_ = number;
  pending_ = true;
  if (!phase_started_ || number == 1) {
    phase_started_ = true;
    phase_started_at_ = console_.clock().monotonic_ms();
  }
  // The first record of a run is always shown; after that the clock is
  // read only now and then, and the text formed only when it is due.
  if (number == 1 || !drawn_) {
    draw_progress();
    refresh(false);
    return;
  }
  if (++calls_ % kProgressClockEvery != 0) return;
  if (console_.clock().monotonic_ms() - drawn_at_ < kProgressIntervalMs) return;
  draw_progress();
  refresh(false);
}

void MessageLine::cut(CutKind kind, std::string_view where) {
  const auto k = static_cast<std::size_t>(kind);
  if (k >= cuts_.size()) return;
  Tally& t = cuts_[k];
  if (t.count++ == 0) t.first.assign(where);
}

void MessageLine::cut_many(CutKind kind, std::string_view where, std::uint64_t count) {
  const auto k = static_cast<std::size_t>(kind);
  if (k >= cuts_.size() || count == 0) return;
  Tally& t = cuts_[k];
  if (t.count == 0) t.first.assign(where);
  t.count += count;
}

std::vector<MessageLine::CutCount> MessageLine::take_cuts() {
  std::vector<CutCount> out;
  for (std::size_t k = 0; k < cuts_.size(); ++k) {
    if (cuts_[k].count == 0) continue;
    out.push_back({static_cast<CutKind>(k), cuts_[k].count, std::move(cuts_[k].first)});
    cuts_[k] = Tally{};
  }
  return out;
}

void MessageLine::refresh(bool force) {
  if (console_.quiet()) return;
  // A final refresh shows the last record number reached, and ends a
  // terminal's progress line.
  if (force && pending_) draw_progress();
  if (force && progress_line_) {
    console_.terminal().end_progress();
    progress_line_ = false;
  }
  console_.show(force);
}

}  // namespace tolx
