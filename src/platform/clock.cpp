// The host's clock.
#include "platform/clock.h"

#include <time.h>

#include <algorithm>
#include <ctime>

#include "platform/video.h"

namespace tolx {

namespace {

class SystemClock final : public Clock {
 public:
  // The qualifier picks the free function; the bare name would find this member and recurse
  // without end.
  std::uint64_t monotonic_ms() override { return tolx::monotonic_ms(); }
  LocalDateTime local_now() override { return host_local_now(); }
};

}  // namespace

LocalDateTime host_local_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::tm tm{};
  const time_t seconds = now.tv_sec;
  ::localtime_r(&seconds, &tm);
  LocalDateTime out;
  // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  out.year = tm.tm_year + 1900;
  out.month = tm.tm_mon + 1;
  out.day = tm.tm_mday;
  out.hour = tm.tm_hour;
  out.minute = tm.tm_min;
  out.second = std::min(tm.tm_sec, 59);  // a leap second shows as :59
  // Division truncates, keeping 0 to 99: 987,654,321 ns gives 98.
  out.hundredths = static_cast<int>(now.tv_nsec / 10'000'000);
  return out;
}

Clock& system_clock() {
  // Built on the first call; later calls return the same object.
  static SystemClock clock;
  return clock;
}

}  // namespace tolx
