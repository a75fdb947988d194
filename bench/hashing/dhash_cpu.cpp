// Times dHash per file in CPU time (best of N runs), or reports the peak memory of one call.
//   dhash_cpu RUNS FILE...   one line per file: name, best CPU ms, hash
//   dhash_cpu --peak FILE    peak resident memory added by hashing FILE once, in MB
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "main/hashing/dhash.h"

namespace {

double cpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double peakMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::string(argv[1]) == "--peak") {
    const double before = peakMb();
    const auto hash = quillmar::hashing::dHash(argv[2], 0);
    const double after = peakMb();
    std::printf("%s\tpeak_before_mb %.1f\tpeak_after_mb %.1f\tadded_mb %.1f\t%s\n", argv[2], before, after,
                after - before, hash.value_or("failed").c_str());
    return hash ? 0 : 1;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: dhash_cpu RUNS FILE... | dhash_cpu --peak FILE\n");
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  for (int i = 2; i < argc; ++i) {
    double best = 1e300;
    std::optional<std::string> hash;
    for (int r = 0; r < runs; ++r) {
      const double start = cpuMs();
      hash = quillmar::hashing::dHash(argv[i], 0);
      best = std::min(best, cpuMs() - start);
    }
    std::printf("%s\t%.3f\t%s\n", argv[i], best, hash.value_or("failed").c_str());
  }
  return 0;
}
