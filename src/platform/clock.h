// The clock: monotonic milliseconds for timing keys, frames and progress, and
// the local date and time.
#pragma once

#include <cstdint>

namespace tolx {

struct LocalDateTime {
  int year = 0;  // four digits
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds from an arbitrary start; never goes back.
  virtual std::uint64_t monotonic_ms() = 0;
  virtual LocalDateTime local_now() = 0;
};

// The host's clock.
Clock& system_clock();

// The host's local time (a leap second shows as :59).
LocalDateTime host_local_now();

}  // namespace tolx
