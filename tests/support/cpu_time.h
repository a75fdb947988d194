// CPU time of processes, in microseconds or seconds: a resource-usage record, a live process's
// threads, a running agent's threads by name (schedstat), a command run to its end.
#pragma once

#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillmar::testing {

inline double cpuMicros(const rusage &usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// The agent's CPU time in seconds, to the nanosecond (schedstat): its threads together, its
// main thread (the toolkit's event handling) and the toolkit's X event reader thread.
struct AgentCpu {
  double total = 0, mainThread = 0, xcbReader = 0;
  AgentCpu operator-(const AgentCpu &o) const {
    return {total - o.total, mainThread - o.mainThread, xcbReader - o.xcbReader};
  }
};

inline AgentCpu agentCpu(pid_t pid) {
  AgentCpu out;
  const std::string base = "/proc/" + std::to_string(pid) + "/task/";
  DIR *tasks = opendir(base.c_str());
  if (tasks == nullptr)
    return out;
  while (dirent *entry = readdir(tasks)) {
    std::ifstream schedstat(base + entry->d_name + "/schedstat");
    double nanoseconds = 0;
    if (!(schedstat >> nanoseconds))
      continue;
    const double seconds = nanoseconds / 1e9;
    std::ifstream comm(base + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    out.total += seconds;
    if (std::string(entry->d_name) == std::to_string(pid))
      out.mainThread = seconds;
    else if (name.starts_with("QXcbEventQueue"))
      out.xcbReader = seconds;
  }
  closedir(tasks);
  return out;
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
