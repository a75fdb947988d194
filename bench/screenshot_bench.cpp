// The agent's screenshot beside scrot, maim and import (X11) and grim (sway), side by side in
// one run: wall and CPU per whole screenshot, at full size and fitted to 1280 x 800; then
// wait_settled's CPU on a still screen and how soon it notices a change, and how long a
// screenshot that leaves the arrow and the frame out takes them off the screen.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/agent.h"
#include "tests/support/cpu_time.h"
#include "tests/support/percentile.h"
#include "tests/support/sway.h"
#include "tests/support/xserver.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Timed calls behind one figure. median() makes one more untimed call first, so a figure costs
// eight screenshots. x11Waits also uses it as its number of rounds.
constexpr int kRuns = 7;
// main creates this folder before the first part runs and deletes it with its contents at the end.
// The shots keep overwriting the same few names in it.
const std::string kFolder = "/tmp/quillmar-screenshot-bench";

// The two medians are taken separately, so the wall time and the CPU time may come from different
// runs.
struct Figure {
  double wallMs = 0, cpuMs = 0;
};

// The median wall and CPU of `runs` calls of `once`, which returns its CPU in microseconds.
Figure median(const std::function<double()> &once) {
  std::vector<double> walls, cpus;
  once(); // warm: caches, the agent's buffers, the peers' libraries
  for (int i = 0; i < kRuns; ++i) {
    const auto start = Clock::now();
    // The CPU reading comes back in microseconds and is kept in milliseconds: 12,000 becomes 12.
    // The call sits between the two clock reads, so the wall time covers all of it.
    cpus.push_back(once() / 1000);
    walls.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return {percentile(walls, 0.5), percentile(cpus, 0.5)};
}

// Runs the commands one after another and adds up their CPU in microseconds, so a two-step peer
// such as scrot plus convert counts as one screenshot. A failing command is reported on stderr,
// but its CPU still goes into the sum.
double commands(const std::vector<std::vector<std::string>> &argvs) {
  double total = 0;
  for (const auto &argv : argvs) {
    int status = 0;
    total += commandCpuMicros(argv, &status);
    if (status != 0)
      std::fprintf(stderr, "  %s failed\n", argv[0].c_str());
  }
  return total;
}

// `fields` is pasted into the JSON right after the path, so it must be empty or begin with a
// comma, as in ,"overlays":false.
Figure agentShot(Agent &agent, const std::string &fields) {
  const std::string line = R"({"id":1,"cmd":"screenshot","path":")" + kFolder + R"(/agent.png")" + fields + "}";
  return median([&] {
    // The agent keeps running between shots, so its cost is the difference of two readings of its
    // threads' CPU time, while each peer command is a new process for every shot.
    const double before = threadsCpuMicros(agent.process().pid());
    const auto answer = agent.call(line);
    if (answer["ok"] != true)
      std::fprintf(stderr, "  agent: %s\n", answer.dump().c_str());
    return threadsCpuMicros(agent.process().pid()) - before;
  });
}

// The ratios are the peer's time divided by the agent's: a peer at 120 ms against an agent at 40
// ms prints 3.0x, and a value below 1 means the peer was faster. `agent` has to be the figure for
// the same output size.
void row(const char *what, const Figure &f, const Figure &agent) {
  std::printf("  %-34s wall %7.1f ms  CPU %7.1f ms   (agent %5.1fx faster in CPU, %5.1fx in wall)\n", what, f.wallMs,
              f.cpuMs, f.cpuMs / agent.cpuMs, f.wallMs / agent.wallMs);
}

// Three terminals full of small text, on a desktop of the given size.
std::vector<std::unique_ptr<Process>> terminals(const XServer &server, int width, int height) {
  std::vector<std::unique_ptr<Process>> out;
  for (int i = 0; i < 3; ++i) {
    // The offsets step by a quarter of the width and a sixth of the height: at 1920x1080 the
    // windows start at 0,0, then 480,180, then 960,360. The 120x45 is in characters, not pixels.
    const std::string geometry = "120x45+" + std::to_string(i * width / 4) + "+" + std::to_string(i * height / 6);
    // xterm closes when its command ends, so the sleep keeps the window and its text on the screen
    // after the listing.
    out.push_back(server.spawn({"xterm", "-geometry", geometry, "-fa", "DejaVu Sans Mono", "-fs", "9", "-e", "sh", "-c",
                                "ls -laR /usr/share/doc | head -400; sleep 3600"}));
  }
  return out;
}

void x11Sizes() {
  for (const auto &[width, height] : std::vector<std::pair<int, int>>{{1366, 768}, {1920, 1080}, {3840, 2160}}) {
    XServer server({width, height, true});
    // The peers get no display argument and find the server through this variable. Each size
    // starts a server of its own, so the value has to be replaced every time.
    setenv("DISPLAY", server.display().c_str(), 1);
    auto clients = terminals(server, width, height);
    Agent agent(server.display());
    // Lets the terminals finish drawing before anything is timed. The 30 s limit on the call is
    // longer than the 20 s in the request, which leaves the agent room to answer a timeout itself.
    agent.call(R"({"id":1,"cmd":"wait_settled","quiet_ms":1000,"timeout_ms":20000})", 30s);
    const std::string shot = kFolder + "/peer.png", fitted = kFolder + "/fitted.png";
    std::printf("%dx%d, full size (PNG):\n", width, height);
    const Figure full = agentShot(agent, "");
    std::printf("  %-34s wall %7.1f ms  CPU %7.1f ms\n", "agent screenshot", full.wallMs, full.cpuMs);
    row("scrot", median([&] { return commands({{"scrot", "-o", shot}}); }), full);
    row("maim", median([&] { return commands({{"maim", shot}}); }), full);
    row("import -window root", median([&] { return commands({{"import", "-window", "root", shot}}); }), full);
    std::printf("%dx%d, fitted to 1280x800 (PNG):\n", width, height);
    const Figure fit = agentShot(agent, R"(,"max_w":1280,"max_h":800)");
    std::printf("  %-34s wall %7.1f ms  CPU %7.1f ms\n", "agent screenshot max 1280x800", fit.wallMs, fit.cpuMs);
    // convert keeps the aspect ratio and treats 1280x800 as a box, so 3840x2160 comes out as
    // 1280x720. The CPU of both commands is counted.
    row("scrot + convert -resize 1280x800", median([&] {
          return commands({{"scrot", "-o", shot}, {"/usr/bin/convert", shot, "-resize", "1280x800", fitted}});
        }),
        fit);
    row("maim + convert -resize 1280x800", median([&] {
          return commands({{"maim", shot}, {"/usr/bin/convert", shot, "-resize", "1280x800", fitted}});
        }),
        fit);
  }
}

// A white window over the left half of the screen, large enough to change the region's hash.
void mapBlock(Display *d, Window &w) {
  // With override_redirect the window manager leaves the window alone: no frame, no placement and
  // no delay of its own in the measured time.
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = WhitePixel(d, 0);
  w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 960, 1080, 0, CopyFromParent, InputOutput, CopyFromParent,
                    CWOverrideRedirect | CWBackPixel, &a);
  XMapRaised(d, w);
  // Returns only once the server has processed the map request. The caller owns the window and
  // destroys it.
  XSync(d, False);
}

void x11Waits() {
  XServer server({1920, 1080, true});
  setenv("DISPLAY", server.display().c_str(), 1);
  auto clients = terminals(server, 1920, 1080);
  Agent agent(server.display());
  agent.call(R"({"id":1,"cmd":"wait_settled","quiet_ms":1000,"timeout_ms":20000})", 30s);
  // A still screen: the whole quiet time of 5 s waited out.
  const double before = threadsCpuMicros(agent.process().pid());
  const auto start = Clock::now();
  const auto still = agent.call(R"({"id":2,"cmd":"wait_settled","quiet_ms":5000,"timeout_ms":10000})", 30s);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = threadsCpuMicros(agent.process().pid()) - before;
  // Microseconds / 1e4 / seconds gives percent of one core: 5,000 us over 5 s is 0.1 %.
  std::printf("wait_settled on a still 1920x1080 screen: settled %s after %.2f s, agent CPU %.2f ms = %.3f %% of one "
              "core\n",
              still["settled"].dump().c_str(), seconds, cpu / 1000, cpu / 1e4 / seconds);

  // How soon a change is noticed: the wait for a change from the current hash, quiet time 0.
  Display *d = XOpenDisplay(server.display().c_str());
  std::vector<double> notice;
  for (int i = 0; i < kRuns; ++i) {
    const auto current = agent.call(R"({"id":3,"cmd":"wait_settled","quiet_ms":0})");
    // Written without waiting for the answer, since this thread has to map the window while the
    // request is pending. The answer is picked up by readLine below.
    agent.process().write(R"({"id":4,"cmd":"wait_settled","quiet_ms":0,"timeout_ms":5000,"bits":1,"hash":")" +
                          current["hash"].get<std::string>() + "\"}\n");
    std::this_thread::sleep_for(200ms); // the agent is waiting in its event wait by now
    Window block = 0;
    // Taken before the window is created, so the figure includes the X round trip in mapBlock.
    const auto mapped = Clock::now();
    mapBlock(d, block);
    const auto answer = agent.process().readLine(5s);
    notice.push_back(std::chrono::duration<double, std::milli>(Clock::now() - mapped).count());
    if (!answer || nlohmann::json::parse(*answer)["changed"] != true)
      std::fprintf(stderr, "  the change went unseen: %s\n", answer.value_or("no answer").c_str());
    XDestroyWindow(d, block);
    XSync(d, False);
    // Lets the screen settle without the block, so that the next round takes its hash from the
    // uncovered desktop.
    agent.call(R"({"id":5,"cmd":"wait_settled","quiet_ms":300})");
  }
  std::printf("wait_settled notices a 960x1080 white window mapped: median %.1f ms, worst %.1f ms (map to answer)\n",
              percentile(notice, 0.5), percentile(notice, 1.0));

  // Leaving the arrow and the frame out takes them off the screen: how long they are gone.
  XCloseDisplay(d);
  agent.call(R"({"id":6,"cmd":"presence_show","x":100,"y":100,"dx":800,"dy":500})");
  agent.call(R"({"id":7,"cmd":"mouse","kind":"move","x":500,"y":400})");
  // The two figures differ only in this field; both are taken with the frame requested and the
  // pointer at the same place.
  const Figure left = agentShot(agent, R"(,"overlays":false)");
  const Figure kept = agentShot(agent, "");
  std::printf("screenshot with the frame and the arrow shown: %.1f ms wall; with \"overlays\":false %.1f ms wall, "
              "for most of which they are off the screen\n",
              kept.wallMs, left.wallMs);
}

void sway() {
  Sway compositor({{{.width = 1920, .height = 1080}}, {}});
  // Set in this process because grim is started from it and has to find the compositor. The
  // changes outlast this function, which main runs last.
  for (const auto &[name, value] : compositor.env())
    setenv(name.c_str(), value.c_str(), 1);
  for (const std::string &name : Sway::unset())
    unsetenv(name.c_str());
  std::vector<std::unique_ptr<Process>> clients;
  for (int i = 0; i < 3; ++i)
    clients.push_back(compositor.spawn({"foot", "sh", "-c", "ls -laR /usr/share/doc | head -400; sleep 3600"}));
  Agent agent("", compositor.env());
  agent.call(R"({"id":1,"cmd":"wait_settled","quiet_ms":1000,"timeout_ms":20000})", 30s);
  const std::string shot = kFolder + "/grim.png";
  std::printf("sway 1920x1080, full size (PNG):\n");
  const Figure full = agentShot(agent, "");
  std::printf("  %-34s wall %7.1f ms  CPU %7.1f ms\n", "agent screenshot", full.wallMs, full.cpuMs);
  row("grim", median([&] { return commands({{"grim", shot}}); }), full);
  std::printf("sway 1920x1080, fitted to 1280x800 (PNG):\n");
  const Figure fit = agentShot(agent, R"(,"max_w":1280,"max_h":800)");
  std::printf("  %-34s wall %7.1f ms  CPU %7.1f ms\n", "agent screenshot max 1280x800", fit.wallMs, fit.cpuMs);
  // 0.6667 is about 1280/1920, so 1920x1080 shrinks to roughly 1280x720, the size that fits the
  // agent's 1280x800 box. grim scales by itself, so no convert step is needed.
  row("grim -s 0.6667", median([&] { return commands({{"grim", "-s", "0.6667", shot}}); }), fit);
  const double before = threadsCpuMicros(agent.process().pid());
  const auto start = Clock::now();
  agent.call(R"({"id":2,"cmd":"wait_settled","quiet_ms":5000,"timeout_ms":10000})", 30s);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = threadsCpuMicros(agent.process().pid()) - before;
  std::printf("wait_settled on a still sway screen: %.2f s, agent CPU %.2f ms = %.3f %% of one core\n", seconds,
              cpu / 1000, cpu / 1e4 / seconds);
}

} // namespace
} // namespace quillmar::testing

int main(int argc, char **argv) {
  std::filesystem::create_directories(quillmar::testing::kFolder);
  // Without an argument all three parts run; "x11", "waits" or "sway" picks one, and any other
  // word runs none.
  const std::string only = argc > 1 ? argv[1] : "";
  std::printf("Median of %d whole screenshots each, written as PNG files to %s.\n", quillmar::testing::kRuns,
              quillmar::testing::kFolder.c_str());
  if (only.empty() || only == "x11")
    quillmar::testing::x11Sizes();
  if (only.empty() || only == "waits")
    quillmar::testing::x11Waits();
  if (only.empty() || only == "sway")
    quillmar::testing::sway();
  std::filesystem::remove_all(quillmar::testing::kFolder);
  return 0;
}
