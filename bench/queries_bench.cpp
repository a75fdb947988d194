// Latency of "displays", "frontmost" and "open_app" over the agent's pipes, with the command-line
// peers (xrandr, xdotool) run side by side against the same X server.
#include <benchmark/benchmark.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>
#include <unistd.h>

#include "tests/support/agent.h"
#include "tests/support/x_property.h"
#include "tests/support/xserver.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kWindows = 50;

int ignoreXErrors(Display *, XErrorEvent *) { return 0; }

std::vector<unsigned long> rootWindows(Display *d, const char *name) {
  return readProperty(d, DefaultRootWindow(d), name, XA_WINDOW);
}

// Managed XTerm windows and whether each is viewable.
std::vector<std::pair<Window, bool>> xterms(Display *d) {
  std::vector<std::pair<Window, bool>> out;
  for (const unsigned long w : rootWindows(d, "_NET_CLIENT_LIST")) {
    XClassHint hint{};
    if (XGetClassHint(d, w, &hint) == 0)
      continue;
    const bool isXterm = hint.res_class != nullptr && std::string(hint.res_class) == "XTerm";
    XFree(hint.res_name);
    XFree(hint.res_class);
    XWindowAttributes a{};
    if (isXterm && XGetWindowAttributes(d, w, &a) != 0)
      out.emplace_back(w, a.map_state == IsViewable);
  }
  return out;
}

// Two monitors, openbox, 50 managed windows of this process and a focused xterm on top.
struct Desk {
  XServer x{{.width = 2720, .height = 900, .windowManager = true}};
  Display *d = nullptr;
  std::unique_ptr<Process> xterm;
  std::unique_ptr<Agent> agent;

  Desk() {
    x.run({"xrandr", "--setmonitor", "LEFT", "1280/339x800/212+0+0", "screen"});
    x.run({"xrandr", "--setmonitor", "RIGHT", "1440/381x900/238+1280+0", "none"});
    d = XOpenDisplay(x.display().c_str());
    XSetErrorHandler(ignoreXErrors);
    const long pid = getpid();
    for (int i = 0; i < kWindows; ++i) {
      const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 20 * i, 10 * i, 200 + 5 * static_cast<unsigned>(i),
                                           150, 0, 0, 0xffffff);
      XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char *>(&pid), 1);
      XClassHint hint{const_cast<char *>("bench"), const_cast<char *>("Bench")};
      XSetClassHint(d, w, &hint);
      XMapWindow(d, w);
    }
    XSync(d, False);
    waitFor([&] { return rootWindows(d, "_NET_CLIENT_LIST_STACKING").size() >= kWindows; });
    xterm = x.spawn({"xterm", "-geometry", "80x24+100+50"});
    waitFor([&] {
      return xterms(d).size() == 1 &&
             rootWindows(d, "_NET_ACTIVE_WINDOW") == std::vector<unsigned long>{xterms(d)[0].first};
    });
    agent = std::make_unique<Agent>(x.display());
  }
  ~Desk() {
    agent.reset();
    xterm.reset();
    XCloseDisplay(d);
  }
};

Desk &desk() {
  static Desk instance;
  return instance;
}

void agentRequest(benchmark::State &state, const std::string &line) {
  Agent &agent = *desk().agent;
  if (!agent.request(line))
    state.SkipWithError("no answer");
  for (auto _ : state)
    benchmark::DoNotOptimize(agent.request(line));
}

void BM_AgentPing(benchmark::State &state) { agentRequest(state, R"({"id":1,"cmd":"ping"})"); }
void BM_AgentDisplays(benchmark::State &state) { agentRequest(state, R"({"id":1,"cmd":"displays"})"); }
void BM_AgentFrontmost(benchmark::State &state) {
  agentRequest(state, R"({"id":1,"cmd":"frontmost"})");
  state.counters["managed_windows"] = static_cast<double>(rootWindows(desk().d, "_NET_CLIENT_LIST_STACKING").size());
}

void BM_PeerXrandrListMonitors(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(desk().x.run({"xrandr", "--listmonitors"}));
}
void BM_PeerXdotoolActivePid(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(desk().x.run({"xdotool", "getactivewindow", "getwindowpid"}));
}

// A fresh xterm each round: the time to the answer, whether its window was mapped by then, and
// how long after the answer the window appeared.
void BM_OpenAppLaunch(benchmark::State &state) {
  XServer x({.windowManager = true});
  Display *d = XOpenDisplay(x.display().c_str());
  XSetErrorHandler(ignoreXErrors);
  Agent agent(x.display());
  double mappedAtAnswer = 0, windowAfter = 0, rounds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto answer = agent.request(R"({"id":1,"cmd":"open_app","bundle_id":"debian-xterm"})");
    const auto answered = std::chrono::steady_clock::now();
    if (answer != R"({"ok":true,"id":1})") {
      state.SkipWithError("open_app failed");
      break;
    }
    const auto found = xterms(d);
    mappedAtAnswer += !found.empty() && found[0].second ? 1 : 0;
    waitFor(
        [&] {
          const auto f = xterms(d);
          return !f.empty() && f[0].second;
        },
        std::chrono::seconds(15), std::chrono::milliseconds(1));
    windowAfter += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - answered).count();
    state.SetIterationTime(std::chrono::duration<double>(answered - start).count());
    rounds += 1;
    // End the xterm and wait until it is gone before the next round.
    const Window w = xterms(d)[0].first;
    const std::vector<unsigned long> pid = readProperty(d, w, "_NET_WM_PID", XA_CARDINAL);
    if (pid.size() == 1)
      ::kill(static_cast<pid_t>(pid[0]), SIGKILL);
    waitFor([&] { return xterms(d).empty(); });
  }
  state.counters["mapped_at_answer"] = rounds > 0 ? mappedAtAnswer / rounds : 0;
  state.counters["window_ms_after_answer"] = rounds > 0 ? windowAfter / rounds : 0;
  XCloseDisplay(d);
}

// A running xterm brought to the front again.
void BM_OpenAppActivate(benchmark::State &state) {
  Agent &agent = *desk().agent;
  for (auto _ : state)
    benchmark::DoNotOptimize(agent.request(R"({"id":1,"cmd":"open_app","bundle_id":"debian-xterm"})"));
}

BENCHMARK(BM_AgentPing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AgentDisplays)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerXrandrListMonitors)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AgentFrontmost)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerXdotoolActivePid)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenAppActivate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenAppLaunch)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quillmar::testing

BENCHMARK_MAIN();
