// How a long operation tells the user where it is.
//
// Converters, the version 1 upgrade and the key builder report through a
// Progress that their caller hands them; they never draw on the screen
// themselves. The program's message line implements it; a Progress that
// shows nothing serves callers without a screen (tests, tools).
#pragma once

#include <cstdint>
#include <string_view>

namespace tolx {

class Progress {
 public:
  virtual ~Progress() = default;
  // A status text while a phase runs ("Analyzing DIF file", "Building key
  // file #2").
  virtual void status(std::string_view text) = 0;
  // The 1-based number of the record being converted. Called once per
  // record, so it must be cheap; the display is rate-limited by the receiver.
  virtual void record(std::uint32_t number) = 0;
  // The phase is over: the status or record text is taken away.
  virtual void clear() = 0;
};

// Shows nothing.
Progress& no_progress();

}  // namespace tolx
