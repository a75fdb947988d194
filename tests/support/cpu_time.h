// CPU time: of a resource-usage record, and of a running agent's threads (schedstat).
#pragma once

#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>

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

} // namespace quillmar::testing
