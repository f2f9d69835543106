// The message line: screen row 7, where errors, notices and the status and
// progress texts of a running conversion appear.
//
// A text of length n starts at column 9 + (64 - n + 1) / 2, centred over the
// 64 columns of the form window. Nothing here waits for a key. Every text
// also reaches the terminal's message(), so that a terminal without a
// screen can print errors and notices as plain lines.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/progress.h"
#include "ui/console.h"

namespace tolx {

inline constexpr int kMessageRow = 7;

class MessageLine final : public Progress {
 public:
  explicit MessageLine(Console& console) : console_(console) {}
  Console& console() { return console_; }

  // Clears the line, writes the text centred in the error colour and sounds
  // a 150 Hz tone for 16 hundredths of a second (when sound is on).
  void show_error(std::string_view text);
  // As show_error; a terminal without a screen prints plain instead.
  void show_error(std::string_view text, std::string_view plain);
  // As show_error in the normal colour, without the tone.
  void show_notice(std::string_view text);
  void show_notice(std::string_view text, std::string_view plain);
  // As show_notice with the blink attribute added.
  void show_status(std::string_view text);
  // Blanks row 7, columns 11 to 70, in the normal colour, and the second
  // line too.
  void clear_line();
  // A second line of a notice, centred on row 16 of the form (the blank row
  // above its button) in the normal colour; cleared with the message line.
  void show_detail(std::string_view text);

  // Progress: a status text; "Converting record #" and the number, drawn for
  // record 1 and then at most about 30 times a second (the newest number is
  // drawn by the final refresh); clear() blanks the line. Once the records
  // of a phase whose total is known have taken a second, the text goes on
  // " of " the total and the percentage done ("Converting record #5000 of
  // 20000 (25%)"), and a terminal without a screen gets it as its progress
  // line (see Terminal::progress).
  void status(std::string_view text) override { show_status(text); }
  void record(std::uint32_t number) override;
  void total(std::uint32_t records) override { total_ = records; }
  void clear() override;
  // Cuts are counted per kind, whatever the screen shows; take_cuts()
  // hands them over (in kind order) and starts counting afresh.
  void cut(CutKind kind, std::string_view where) override;
  void cut_many(CutKind kind, std::string_view where, std::uint64_t count) override;
  struct CutCount {
    CutKind kind;
    std::uint64_t count;
    std::string first;
  };
  std::vector<CutCount> take_cuts();

  // Hands the screen to the terminal (rate-limited), or now when force is
  // set; a forced refresh first draws the newest record number when no
  // other message has replaced the progress text since.
  void refresh(bool force = false);

 private:
  void write_line(std::string_view text, std::uint8_t attr);
  void message(std::string_view text, std::uint8_t attr, MessageKind kind,
               std::string_view plain = {});
  void draw_progress();

  Console& console_;
  std::uint32_t number_ = 0;
  bool pending_ = false;
  bool drawn_ = false;
  std::uint32_t calls_ = 0;
  std::uint64_t drawn_at_ = 0;
  std::uint32_t total_ = 0;     // of the phase running; 0 when not known
  bool phase_started_ = false;  // a record of the phase has been reported
  std::uint64_t phase_started_at_ = 0;
  bool progress_line_ = false;  // the terminal shows a progress line
  bool detail_shown_ = false;
  struct Tally {
    std::uint64_t count = 0;
    std::string first;
  };
  std::array<Tally, static_cast<std::size_t>(CutKind::count_)> cuts_{};
};

}  // namespace tolx
