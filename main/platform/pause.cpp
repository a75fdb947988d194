// The one precise pause of the reader thread.
#include <cerrno>
#include <ctime>
#include <sys/prctl.h>

#include "main/platform/events.h"

namespace quillmar::platform {

void pauseThread(std::chrono::nanoseconds duration) {
  if (duration <= std::chrono::nanoseconds::zero())
    return;
  // The default 50 us of timer slack would be added to every pause of the calling thread.
  static thread_local const bool tightTimers = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
  (void)tightTimers;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  timespec left{static_cast<time_t>(seconds.count()), static_cast<long>((duration - seconds).count())};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

} // namespace quillmar::platform
