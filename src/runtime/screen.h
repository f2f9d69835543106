// The message line and the screen state every part of the program shares.
//
// The message line is screen row 7; a text of length n starts at column
// 9 + (64 - n + 1) / 2, centred over the 64 columns of the form window. In
// quiet mode nothing is written. Nothing here waits for a key.
#pragma once

#include <cstdint>
#include <string_view>

namespace tolx {

inline constexpr int kMessageRow = 7;

// Colours of the screen (defaults; the colour table may replace them).
struct ScreenColours {
  std::uint8_t normal = 0x1F;     // bright white on blue
  std::uint8_t label = 0x1E;      // yellow on blue
  std::uint8_t error = 0x4F;      // bright white on red
  std::uint8_t highlight = 0x3F;  // bright white on cyan
  std::uint8_t frame = 0x1B;
};
ScreenColours& colours();

void set_quiet(bool quiet);
bool quiet();
void set_sound(bool on);
bool sound();

// Clears the message line, writes the text centred in the error colour and
// sounds a short tone (when sound is on).
void show_error(std::string_view text);
// As show_error in the normal colour, without the tone.
void show_notice(std::string_view text);
// As show_notice with the blink attribute added.
void show_status(std::string_view text);
// Blanks row 7, columns 11 to 70, in the normal colour.
void clear_message_line();

// "Converting record #" followed by the number, on the message line as a
// status text. Cheap enough to call once per record: the text is formed and
// drawn for record 1 and then only when about 1/30 s has passed since the
// last drawing; the newest number is kept for the final refresh.
void show_record_progress(std::uint32_t record_number);

// Hands the screen to the terminal when it may draw (rate-limited), or now
// when force is set; a forced refresh first draws the newest record number
// when no other message has replaced the progress text since.
void screen_changed(bool force = false);

}  // namespace tolx
