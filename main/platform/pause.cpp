// The one precise pause of the reader thread.
#include <cerrno>
#include <ctime>
#include <sys/prctl.h>

#include "main/platform/events.h"
#include "main/platform/monotonic.h"

namespace quillmar::platform {

namespace {

using Clock = std::chrono::steady_clock;

// A core that has been idle for milliseconds wakes tens of microseconds late, a core idle for a
// few hundred microseconds within a few dozen. A longer pause therefore sleeps to kLastSleep
// before its deadline, then to kSpin before it, and spins the rest: about as much processor time
// as one late wake-up costs, and no lateness.
constexpr auto kLastSleep = std::chrono::microseconds(300);
constexpr auto kSpin = std::chrono::microseconds(30);

void sleepUntil(Clock::time_point deadline) {
  // steady_clock is CLOCK_MONOTONIC; an absolute deadline does not drift however often a signal
  // wakes the thread.
  const timespec until = monotonicTimespec(deadline);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

} // namespace

void pauseUntil(Clock::time_point deadline) {
  // The default 50 us of timer slack would be added to every pause of the calling thread.
  static thread_local const bool tightTimers = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
  (void)tightTimers;
  if (deadline - Clock::now() > 2 * kLastSleep)
    sleepUntil(deadline - kLastSleep);
  sleepUntil(deadline - kSpin);
  while (Clock::now() < deadline) {
  }
}

void pauseThread(std::chrono::nanoseconds duration) {
  if (duration <= std::chrono::nanoseconds::zero())
    return;
  pauseUntil(Clock::now() + duration);
}

} // namespace quillmar::platform
