// What a click costs through the agent beyond its fixed pauses, for the backends' benchmarks.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/agent.h"
#include "tests/support/percentile.h"

namespace quillmar::testing {

// Median wall time of a click beyond the glide's wait (200 ms, the arrow on screen from the
// round before and 40 points away) and the click's 12 ms and 8 ms pauses, in microseconds.
inline double clickBeyondPauses(Agent &agent, int rounds) {
  constexpr double kPauses = 200000.0 + 20000.0;
  std::vector<double> beyond;
  for (int r = 0; r < rounds + 3; ++r) {
    const std::string x = std::to_string(100 + (r % 2) * 40);
    const auto t0 = std::chrono::steady_clock::now();
    agent.call(R"({"id":1,"cmd":"mouse","x":)" + x + R"(,"y":400})");
    const double wall = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    if (r >= 3) // the first rounds warm up
      beyond.push_back(wall - kPauses);
  }
  return percentile(beyond, 0.5);
}

} // namespace quillmar::testing
