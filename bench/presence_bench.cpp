// The presence frame on a normal and on a huge screen: the time the real agent takes to answer
// presence_show and until the server shows the frame, then the same for a second show over
// another region, for the same frame moved and for presence_hide until the server no longer
// shows it, and the agent's peak resident memory (VmHWM) before and after. Beside it, in the
// same run, the agent's own ping: the time an answer takes without any drawing.
//
// Usage: presence_bench [--before AGENT] [WIDTHxHEIGHT ...]   (default: 1920x1080 16384x8192)
// With --before, each size is measured with that build of the agent first, then with this one.
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/agent.h"
#include "tests/support/process.h"
#include "tests/support/x_presence.h"
#include "tests/support/xserver.h"

using namespace quillmar::testing;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Whether the server shows the frame's strips with the frame's corner at x, y.
bool frameShown(Display *d, int x, int y) {
  const auto frame = shownPresenceFrame(d);
  return frame && frame->x == x && frame->y == y;
}

void measure(const char *which, int width, int height) {
  XServer server({width, height, false});
  Display *d = XOpenDisplay(server.display().c_str());
  Agent agent(server.display());
  agent.call(R"({"id":0,"cmd":"ping"})");
  const pid_t pid = agent.process().pid();
  const long idle = statusKiB(pid, "VmHWM");

  auto start = Clock::now();
  agent.call(R"({"id":1,"cmd":"ping"})");
  const double ping = msSince(start);

  // One show: the time to its answer, and until the server shows the frame's corner at (x, y).
  const auto timeShow = [&](const std::string &request, int x, int y) {
    const auto begun = Clock::now();
    agent.call(request, 60s);
    const double answered = msSince(begun);
    while (!frameShown(d, x, y) && msSince(begun) < 60000)
      std::this_thread::sleep_for(1ms);
    return std::pair{answered, msSince(begun)};
  };
  const std::string inner =
      R"(,"dx":)" + std::to_string(width - 20) + R"(,"dy":)" + std::to_string(height - 20) + R"(,"text":"Again"})";

  const auto [answer, shown] = timeShow(R"({"id":2,"cmd":"presence_show","x":0,"y":0,"dx":)" + std::to_string(width) +
                                            R"(,"dy":)" + std::to_string(height) + "}",
                                        0, 0);
  // A second show over a different region: the windows exist, they are placed and drawn again.
  const auto [againAnswer, again] = timeShow(R"({"id":3,"cmd":"presence_show","x":10,"y":10)" + inner, 10, 10);
  // The same frame and label moved: nothing of it needs drawing anew.
  const auto [movedAnswer, moved] = timeShow(R"({"id":4,"cmd":"presence_show","x":0,"y":0)" + inner, 0, 0);
  const long peak = statusKiB(pid, "VmHWM");

  // Hidden: from the request until the server no longer shows it (it repaints what was behind).
  start = Clock::now();
  agent.call(R"({"id":5,"cmd":"presence_hide"})", 60s);
  while (shownPresenceFrame(d) && msSince(start) < 60000)
    std::this_thread::sleep_for(1ms);
  XSync(d, False);
  const double hidden = msSince(start);
  std::printf("%-6s %6dx%-5d  ping %6.1f ms | show: answer %7.1f ms, shown %7.1f ms | elsewhere: answer %7.1f ms, "
              "shown %7.1f ms | moved: answer %7.1f ms, shown %7.1f ms | hidden %7.1f ms | VmHWM idle %6.1f MB, after "
              "%6.1f MB\n",
              which, width, height, ping, answer, shown, againAnswer, again, movedAnswer, moved, hidden,
              static_cast<double>(idle) / 1024.0, static_cast<double>(peak) / 1024.0);
  XCloseDisplay(d);
}

} // namespace

int main(int argc, char **argv) {
  std::vector<std::pair<int, int>> sizes;
  const char *before = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--before" && i + 1 < argc) {
      before = argv[++i];
      continue;
    }
    int w = 0, h = 0;
    if (std::sscanf(argv[i], "%dx%d", &w, &h) == 2)
      sizes.emplace_back(w, h);
  }
  if (sizes.empty())
    sizes = {{1920, 1080}, {16384, 8192}};
  std::ifstream loadavg("/proc/loadavg");
  std::string load;
  std::getline(loadavg, load);
  std::printf("load average: %s\n", load.c_str());
  for (const auto &[w, h] : sizes) {
    if (before != nullptr) {
      setenv("QUILLMAR_AGENT", before, 1);
      measure("before", w, h);
      unsetenv("QUILLMAR_AGENT");
    }
    measure("after", w, h);
  }
}
