// Latency of "displays", "frontmost" and "open_app" over the agent's pipes, with the command-line
// peers (xrandr, xdotool) run side by side against the same X server.
#include <benchmark/benchmark.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "tests/support/agent.h"
#include "tests/support/cpu_time.h"
#include "tests/support/x_property.h"
#include "tests/support/xserver.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;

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

// The X server this process started (an Xvfb child of this process).
pid_t serverPid() {
  std::error_code error;
  for (const auto &entry : std::filesystem::directory_iterator("/proc", error)) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    std::ifstream stat(entry.path() / "stat");
    std::string pid, command, state;
    long parent = 0;
    stat >> pid >> command >> state >> parent;
    if (name == "Xvfb" && parent == getpid())
      return static_cast<pid_t>(std::atoi(pid.c_str()));
  }
  return 0;
}

// CPU time of the children this process has waited for, in microseconds.
double childrenCpuMicros() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return quillmar::testing::cpuMicros(usage);
}

// Two monitors, openbox, managed windows of this process (as many as a benchmark asks for) and a
// focused xterm on top; or one of this process's windows in front.
struct Desk {
  XServer x{{.width = 2720, .height = 900, .windowManager = true}};
  Display *d = nullptr;
  std::unique_ptr<Process> xterm;
  std::unique_ptr<Agent> agent;
  std::vector<Window> own;
  pid_t server = 0;

  Desk() {
    x.run({"xrandr", "--setmonitor", "LEFT", "1280/339x800/212+0+0", "screen"});
    x.run({"xrandr", "--setmonitor", "RIGHT", "1440/381x900/238+1280+0", "none"});
    d = XOpenDisplay(x.display().c_str());
    XSetErrorHandler(ignoreXErrors);
    server = serverPid();
    xterm = x.spawn({"xterm", "-geometry", "80x24+100+50"});
    waitFor([&] { return xterms(d).size() == 1; });
    agent = std::make_unique<Agent>(x.display());
  }
  ~Desk() {
    agent.reset();
    xterm.reset();
    XCloseDisplay(d);
  }

  // `count` managed windows in all (the xterm's among them), then the xterm or one of this
  // process's own windows made active.
  void arrange(std::size_t count, bool xtermInFront) {
    const long pid = getpid();
    while (own.size() + 1 < count) {
      const auto i = static_cast<int>(own.size());
      const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 20 * (i % 50), 10 * (i % 50),
                                           200 + 5 * static_cast<unsigned>(i % 50), 150, 0, 0, 0xffffff);
      XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char *>(&pid), 1);
      XClassHint hint{const_cast<char *>("bench"), const_cast<char *>("Bench")};
      XSetClassHint(d, w, &hint);
      XMapWindow(d, w);
      own.push_back(w);
    }
    XSync(d, False);
    waitFor([&] { return rootWindows(d, "_NET_CLIENT_LIST_STACKING").size() >= count; }, std::chrono::seconds(60));
    const Window front = xtermInFront ? xterms(d)[0].first : own.back();
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = front;
    e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(d, False);
    waitFor([&] { return rootWindows(d, "_NET_ACTIVE_WINDOW") == std::vector<unsigned long>{front}; });
  }
};

Desk &desk() {
  static Desk instance;
  return instance;
}

// Per call: the agent's CPU, the X server's CPU, and for a peer its own process's CPU.
struct CpuCounters {
  double agent = 0, server = 0, children = 0;
  CpuCounters() { read(); }
  void read() {
    agent = threadsCpuMicros(desk().agent->process().pid());
    server = desk().server != 0 ? threadsCpuMicros(desk().server) : 0;
    children = childrenCpuMicros();
  }
  void report(benchmark::State &state, bool peer) const {
    const CpuCounters now;
    const auto n = static_cast<double>(state.iterations());
    if (peer)
      state.counters["peer_cpu_us"] = (now.children - children) / n;
    else
      state.counters["agent_cpu_us"] = (now.agent - agent) / n;
    state.counters["server_cpu_us"] = (now.server - server) / n;
  }
};

void agentRequest(benchmark::State &state, const std::string &line) {
  Agent &agent = *desk().agent;
  if (!agent.request(line))
    state.SkipWithError("no answer");
  const CpuCounters before;
  for (auto _ : state)
    benchmark::DoNotOptimize(agent.request(line));
  before.report(state, false);
}

void BM_AgentPing(benchmark::State &state) { agentRequest(state, R"({"id":1,"cmd":"ping"})"); }
void BM_AgentDisplays(benchmark::State &state) { agentRequest(state, R"({"id":1,"cmd":"displays"})"); }

// state.range(0): managed windows; state.range(1): 1 with the xterm in front, 0 with one of the
// bench's own windows (the process that owns all the others) in front.
void BM_AgentFrontmost(benchmark::State &state) {
  desk().arrange(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  // The window manager may still be taking the new windows in.
  if (!waitFor([] { return desk().agent->call(R"({"id":1,"cmd":"frontmost"})")["app"].contains("window"); },
               std::chrono::seconds(60)))
    state.SkipWithError("no window in the answer");
  agentRequest(state, R"({"id":1,"cmd":"frontmost"})");
  state.counters["managed_windows"] = static_cast<double>(rootWindows(desk().d, "_NET_CLIENT_LIST_STACKING").size());
}

void BM_PeerXdotoolActivePid(benchmark::State &state) {
  desk().arrange(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  const CpuCounters before;
  for (auto _ : state)
    benchmark::DoNotOptimize(desk().x.run({"xdotool", "getactivewindow", "getwindowpid"}));
  before.report(state, true);
}

void BM_PeerXrandrListMonitors(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(desk().x.run({"xrandr", "--listmonitors"}));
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

} // namespace
} // namespace quillmar::testing

int main(int argc, char **argv) {
  using namespace quillmar::testing;
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("BM_AgentPing", BM_AgentPing)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_AgentDisplays", BM_AgentDisplays)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_PeerXrandrListMonitors", BM_PeerXrandrListMonitors)->Unit(benchmark::kMicrosecond);
  // The windows only grow: each size runs the agent and the peer before the next size.
  for (const int windows : {10, 100, 500})
    for (const int xtermInFront : {1, 0}) {
      benchmark::RegisterBenchmark("BM_AgentFrontmost", BM_AgentFrontmost)
          ->Args({windows, xtermInFront})
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark("BM_PeerXdotoolActivePid", BM_PeerXdotoolActivePid)
          ->Args({windows, xtermInFront})
          ->Unit(benchmark::kMicrosecond);
    }
  benchmark::RegisterBenchmark("BM_OpenAppActivate", BM_OpenAppActivate)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_OpenAppLaunch", BM_OpenAppLaunch)
      ->UseManualTime()
      ->Iterations(10)
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
