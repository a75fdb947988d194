// CPU time of processes, in microseconds: a resource-usage record, a live process's threads, a command run to its end.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillmar::testing {

inline double cpuMicros(const rusage &usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// CPU time that the live threads of process `pid` have run so far, from their schedstat, in
// microseconds (nanosecond grain).
inline double threadsCpuMicros(pid_t pid) {
  double total = 0;
  std::error_code error;
  for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(task.path() / "schedstat");
    unsigned long long ns = 0;
    if (in >> ns)
      total += static_cast<double>(ns) / 1000.0;
  }
  return total;
}

// Runs a command to its end in this process's environment: its user + system CPU time in
// microseconds, and its exit status in `status` when given. -1 when it could not start.
inline double commandCpuMicros(const std::vector<std::string> &argv, int *status = nullptr) {
  std::vector<char *> args;
  for (const std::string &a : argv)
    args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
    return -1;
  int result = 0;
  rusage usage{};
  wait4(pid, &result, 0, &usage);
  if (status != nullptr)
    *status = result;
  return cpuMicros(usage);
}

} // namespace quillmar::testing
