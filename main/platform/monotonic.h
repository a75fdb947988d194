// A point on steady_clock as the timespec of the system's monotonic clock (CLOCK_MONOTONIC),
// for the calls that sleep or arm a timer to an absolute deadline.
#pragma once

#include <chrono>
#include <ctime>

namespace quillmar::platform {

inline timespec monotonicTimespec(std::chrono::steady_clock::time_point at) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  return {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

} // namespace quillmar::platform
