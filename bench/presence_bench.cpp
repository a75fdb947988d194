// The presence frame on a normal and on a huge screen: for each kind of show, the time the real
// agent takes to answer presence_show, until the server maps the frame and until its border's
// pixels are on the screen; the same for presence_hide until the server no longer shows it; and
// the agent's peak resident memory (VmHWM) before and after. Beside it, in the same run, the
// agent's own ping: the time an answer takes without any drawing.
//
// The shows, each round: the frame over the whole screen (in the first round the first show,
// its windows made; later a frame of a new size), over another region of another size
// ("elsewhere", drawn anew), the same frame and label moved ("moved", nothing drawn anew), a
// hide, the same frame shown again ("again"), a hide. Medians and maxima over the rounds.
//
// Usage: presence_bench [--before AGENT] [--picom] [--rounds N] [--idle MS] [WIDTHxHEIGHT ...]
//   (default: 1920x1080 16384x8192, 5 rounds, no compositor; the first show right after the
//   agent's first answers, or MS milliseconds later with --idle, as a host that starts the agent
//   a while before it shows the frame)
// With --before, each size is measured with that build of the agent first, then with this one.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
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

// Whether the screen shows the border's blue at root pixel (x, y): the frame's pixels are there,
// not only its windows.
bool borderPainted(Display *d, int x, int y) {
  XImage *image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr)
    return false;
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  const int r = static_cast<int>((pixel >> 16) & 0xff), g = static_cast<int>((pixel >> 8) & 0xff),
            b = static_cast<int>(pixel & 0xff);
  // The accent blue, (37, 99, 235), nearly opaque: with a compositor over black a shade darker.
  return r < 60 && g > 70 && g < 120 && b > 200;
}

bool compositorRuns(Display *d) { return XGetSelectionOwner(d, XInternAtom(d, "_NET_WM_CM_S0", False)) != None; }

struct Times {
  std::vector<double> answered, shown, painted;
};

std::string stats(std::vector<double> v) {
  if (v.empty())
    return "      -";
  std::sort(v.begin(), v.end());
  char text[64];
  std::snprintf(text, sizeof text, "%6.1f/%6.1f", v[v.size() / 2], v.back());
  return text;
}

void measure(const char *which, int width, int height, bool picom, int rounds, int idleMs) {
  XServer server({width, height, false});
  Display *d = XOpenDisplay(server.display().c_str());
  std::unique_ptr<Process> compositor;
  if (picom) {
    compositor = server.spawn({"picom", "--backend", "xrender", "--no-fading-openclose", "--config", "/dev/null"});
    for (int i = 0; i < 200 && !compositorRuns(d); ++i)
      std::this_thread::sleep_for(50ms);
    // Until the compositor has painted the screen once.
    std::this_thread::sleep_for(500ms);
  }
  Agent agent(server.display());
  agent.call(R"({"id":0,"cmd":"ping"})");
  const pid_t pid = agent.process().pid();
  const long idle = statusKiB(pid, "VmHWM");

  auto start = Clock::now();
  agent.call(R"({"id":1,"cmd":"ping"})");
  const double ping = msSince(start);
  std::this_thread::sleep_for(std::chrono::milliseconds(idleMs));

  std::map<std::string, Times> times;
  // One show: the time to its answer, until the server shows the frame's corner at (x, y), and
  // until the middle of each of its four borders is blue: every strip's pixels on the screen, not
  // only the first one's.
  const auto timeShow = [&](const std::string &kind, const std::string &request, int x, int y, int w, int h) {
    const auto begun = Clock::now();
    agent.call(request, 60s);
    Times &t = times[kind];
    t.answered.push_back(msSince(begun));
    bool shown = false, painted = false;
    while ((!shown || !painted) && msSince(begun) < 60000) {
      if (!painted && borderPainted(d, x + 3, y + h / 2) && borderPainted(d, x + w - 4, y + h / 2) &&
          borderPainted(d, x + w / 4, y + 3) && borderPainted(d, x + w / 4, y + h - 4)) {
        painted = true;
        t.painted.push_back(msSince(begun));
      }
      if (!shown && frameShown(d, x, y)) {
        shown = true;
        t.shown.push_back(msSince(begun));
      }
      if (!shown || !painted)
        std::this_thread::sleep_for(200us);
    }
  };
  const auto timeHide = [&](int id) {
    const auto begun = Clock::now();
    agent.call(R"({"id":)" + std::to_string(id) + R"(,"cmd":"presence_hide"})", 60s);
    while (shownPresenceFrame(d) && msSince(begun) < 60000)
      std::this_thread::sleep_for(200us);
    XSync(d, False);
    times["hidden"].shown.push_back(msSince(begun));
  };
  const auto region = [](int id, int x, int y, int w, int h, const char *text) {
    std::string line = R"({"id":)" + std::to_string(id) + R"(,"cmd":"presence_show","x":)" + std::to_string(x) +
                       R"(,"y":)" + std::to_string(y) + R"(,"dx":)" + std::to_string(w) + R"(,"dy":)" +
                       std::to_string(h);
    if (text != nullptr)
      line += R"(,"text":")" + std::string(text) + '"';
    return line + "}";
  };
  long peak = 0;
  for (int r = 0; r < rounds; ++r) {
    // Each round's sizes differ from the last round's: every show but "moved" and "again" draws.
    const int shrink = 20 + 2 * r;
    timeShow(r == 0 ? "first" : "new size", region(2, 0, 0, width - 2 * r, height, nullptr), 0, 0, width - 2 * r,
             height);
    timeShow("elsewhere", region(3, 10, 10, width - shrink, height - shrink, "Again"), 10, 10, width - shrink,
             height - shrink);
    timeShow("moved", region(4, 0, 0, width - shrink, height - shrink, "Again"), 0, 0, width - shrink, height - shrink);
    peak = std::max(peak, statusKiB(pid, "VmHWM"));
    timeHide(5);
    timeShow("again", region(6, 0, 0, width - shrink, height - shrink, "Again"), 0, 0, width - shrink, height - shrink);
    timeHide(7);
  }
  std::printf("%-6s %6dx%-5d %s ping %.1f ms, VmHWM idle %.1f MB, after %.1f MB; first show after %d ms idle; "
              "median/max of %d rounds, ms:\n",
              which, width, height, picom ? "picom" : "bare ", ping, static_cast<double>(idle) / 1024.0,
              static_cast<double>(peak) / 1024.0, idleMs, rounds);
  for (const char *kind : {"first", "new size", "elsewhere", "moved", "again"}) {
    const Times &t = times[kind];
    std::printf("  %-9s answer %s  shown %s  painted %s\n", kind, stats(t.answered).c_str(), stats(t.shown).c_str(),
                stats(t.painted).c_str());
  }
  std::printf("  %-9s                      gone   %s\n", "hidden", stats(times["hidden"].shown).c_str());
  XCloseDisplay(d);
}

} // namespace

int main(int argc, char **argv) {
  std::vector<std::pair<int, int>> sizes;
  const char *before = nullptr;
  bool picom = false;
  int rounds = 5;
  int idleMs = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--before" && i + 1 < argc) {
      before = argv[++i];
      continue;
    }
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
      continue;
    }
    if (arg == "--idle" && i + 1 < argc) {
      idleMs = std::max(0, std::atoi(argv[++i]));
      continue;
    }
    if (arg == "--picom") {
      picom = true;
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
      measure("before", w, h, picom, rounds, idleMs);
      unsetenv("QUILLMAR_AGENT");
    }
    measure("after", w, h, picom, rounds, idleMs);
  }
  std::getline(std::ifstream("/proc/loadavg"), load);
  std::printf("load average after: %s\n", load.c_str());
}
