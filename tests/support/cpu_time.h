// CPU time of a resource-usage record (user + system), in microseconds.
#pragma once

#include <sys/resource.h>

namespace quillmar::testing {

inline double cpuMicros(const rusage &usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

} // namespace quillmar::testing
