// The one precise pause of the reader thread.
#include <cerrno>
#include <ctime>
#include <sys/prctl.h>

#include "main/platform/events.h"

namespace quillmar::platform {

void pauseUntil(std::chrono::steady_clock::time_point deadline) {
  // The default 50 us of timer slack would be added to every pause of the calling thread.
  static thread_local const bool tightTimers = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
  (void)tightTimers;
  // steady_clock is CLOCK_MONOTONIC; an absolute deadline does not drift however often a signal
  // wakes the thread.
  const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
  const timespec until{static_cast<time_t>(sinceEpoch / 1000000000), static_cast<long>(sinceEpoch % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

void pauseThread(std::chrono::nanoseconds duration) {
  if (duration <= std::chrono::nanoseconds::zero())
    return;
  pauseUntil(std::chrono::steady_clock::now() + duration);
}

} // namespace quillmar::platform
