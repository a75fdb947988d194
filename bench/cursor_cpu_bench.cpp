// The agent's CPU per pointer action, everything the action sets off included (the arrow's glide,
// pulse, fade and hide), beside a whole xdotool process doing the same action, in the same run:
// on a bare Xvfb (the arrow shaped) and with picom (the arrow translucent).
//
// Usage: cursor_cpu_bench [--before AGENT] [--alone N] [rounds]   (default 100 actions back to back
// and 24 one at a time). With --before, the other build is measured in the same run, on the same
// servers.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <X11/Xlib.h>

#include "main/overlays/cursor_overlay.h"
#include "tests/support/agent.h"
#include "tests/support/cpu_time.h"
#include "tests/support/percentile.h"
#include "tests/support/xserver.h"

extern char **environ;

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;

// Everything a show scheduled has run by then: the pulse, the hide and its fade.
const auto kSettle = std::chrono::duration<double>(overlays::kHideAfter + overlays::kFadeDuration + 0.35);

// CPU time of the whole process so far, from /proc/PID/stat: user + system, in microseconds (the
// kernel counts it in clock ticks, so only long runs resolve it).
double statMicros(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(in, text);
  // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14)
      utime = std::stoull(field);
    if (i == 15)
      stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Run time of the process's threads, from their schedstat, in microseconds: nanosecond grain. A
// thread that has ended (the toolkit's pool lets idle ones go) counts with what it last showed,
// so that its time does not leave the sum.
double schedMicros(pid_t pid) {
  static std::map<std::string, double> seen; // by /proc/PID/task/TID
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto &task : std::filesystem::directory_iterator(tasks)) {
    std::ifstream in(task.path() / "schedstat");
    unsigned long long ns = 0;
    if (in >> ns)
      seen[task.path().string()] = static_cast<double>(ns) / 1000.0;
  }
  double total = 0;
  for (const auto &[path, micros] : seen)
    if (path.starts_with(tasks + "/"))
      total += micros;
  return total;
}

std::string mouseLine(const char *kind, int x, int y) {
  return std::string(R"({"id":1,"cmd":"mouse","kind":")") + kind + R"(","x":)" + std::to_string(x) + R"(,"y":)" +
         std::to_string(y) + "}";
}

struct Figures {
  double stat = 0, sched = 0; // microseconds per action
};

// `rounds` actions back to back, 40 points apart (each glides, a click also pulses), then the
// fade: the agent's CPU over all of it, per action.
Figures sequence(Agent &agent, const char *kind, int rounds) {
  const pid_t pid = agent.process().pid();
  const double stat0 = statMicros(pid), sched0 = schedMicros(pid);
  for (int r = 0; r < rounds; ++r)
    agent.call(mouseLine(kind, 100 + (r % 2) * 40, 400));
  std::this_thread::sleep_for(kSettle);
  return {(statMicros(pid) - stat0) / rounds, (schedMicros(pid) - sched0) / rounds};
}

// One action at a time from a hidden arrow (placed, pulsed for a click, faded and hidden): each
// action's CPU, from schedstat, read on its own. On a virtual machine whose idle threads wake
// dearly and unevenly, one stray slow wake-up then moves one sample, not the figure. (Two agents
// acting in turn on one server disturb each other's figures: each build takes its turn alone.)
void isolated(Agent &agent, const char *kind, int rounds, std::vector<double> &samples) {
  const pid_t pid = agent.process().pid();
  for (int r = 0; r < rounds; ++r) {
    const double before = schedMicros(pid);
    // Each action a pixel on from the last, also across the turns.
    agent.call(mouseLine(kind, 200 + static_cast<int>(samples.size()), 300));
    std::this_thread::sleep_for(kSettle);
    samples.push_back(schedMicros(pid) - before);
  }
}

double peer(const std::vector<std::string> &argv, int rounds) {
  double total = 0;
  for (int r = 0; r < rounds; ++r)
    total += quillmar::testing::commandCpuMicros(argv);
  return total / rounds;
}

bool compositorRuns(const std::string &display) {
  Display *d = XOpenDisplay(display.c_str());
  if (d == nullptr)
    return false;
  const bool owned = XGetSelectionOwner(d, XInternAtom(d, "_NET_WM_CM_S0", False)) != None;
  XCloseDisplay(d);
  return owned;
}

void run(bool composited, const std::vector<std::pair<std::string, std::string>> &agents, int rounds, int single) {
  XServer server{XServer::Options{}};
  setenv("DISPLAY", server.display().c_str(), 1);
  std::unique_ptr<Process> compositor;
  if (composited) {
    compositor = server.spawn({"picom", "--backend", "xrender", "--no-fading-openclose", "--config", "/dev/null"});
    for (int i = 0; i < 200 && !compositorRuns(server.display()); ++i)
      std::this_thread::sleep_for(50ms);
  }
  std::ifstream load("/proc/loadavg");
  std::string loadavg;
  std::getline(load, loadavg);
  std::printf("%s, %d actions back to back (40-point glides) in %d turns, %d one at a time; load %s\n",
              composited ? "With picom (translucent arrow)" : "Bare Xvfb (shaped arrow)", rounds, 4, single,
              loadavg.c_str());
  // Every build's agent runs on the same server for the whole run, and the builds take turns in
  // blocks, so that a change in the machine's load falls on each of them alike.
  std::vector<std::unique_ptr<Agent>> running;
  for (const auto &[name, path] : agents) {
    setenv("QUILLMAR_AGENT", path.c_str(), 1);
    running.push_back(std::make_unique<Agent>(server.display()));
    running.back()->call(R"({"id":0,"cmd":"ping"})");
    // Warm up: the arrow's window made, every look drawn once.
    for (int r = 0; r < 3; ++r)
      running.back()->call(mouseLine("click", 300 + r * 40, 300));
    std::this_thread::sleep_for(kSettle);
  }
  constexpr int kBlocks = 4;
  std::vector<std::array<Figures, 2>> backToBack(agents.size());        // move, click
  std::vector<std::array<std::vector<double>, 2>> alone(agents.size()); // move, click
  for (int block = 0; block < kBlocks; ++block)
    for (std::size_t a = 0; a < running.size(); ++a)
      for (std::size_t k = 0; k < 2; ++k) {
        const char *kind = k == 0 ? "move" : "click";
        const Figures seq = sequence(*running[a], kind, rounds / kBlocks);
        backToBack[a][k].stat += seq.stat / kBlocks;
        backToBack[a][k].sched += seq.sched / kBlocks;
        const int count = (single + kBlocks - 1 - block) / kBlocks;
        isolated(*running[a], kind, count, alone[a][k]);
      }
  for (std::size_t a = 0; a < agents.size(); ++a)
    for (std::size_t k = 0; k < 2; ++k) {
      const Figures &seq = backToBack[a][k];
      const std::vector<double> &one = alone[a][k];
      std::printf("  %-7s %-5s CPU per action: back to back %6.0f us (schedstat %6.0f) | one at a time (schedstat) "
                  "median %6.0f us, p25 %6.0f, p75 %6.0f\n",
                  agents[a].first.c_str(), k == 0 ? "move" : "click", seq.stat, seq.sched, percentile(one, 0.5),
                  percentile(one, 0.25), percentile(one, 0.75));
    }
  unsetenv("QUILLMAR_AGENT");
  const double move = peer({"xdotool", "mousemove", "140", "400"}, rounds);
  const double click = peer({"xdotool", "mousemove", "100", "400", "click", "1"}, rounds);
  std::printf("  xdotool mousemove X Y          whole process CPU %6.0f us\n", move);
  std::printf("  xdotool mousemove X Y click 1  whole process CPU %6.0f us\n", click);
  if (compositor)
    compositor->kill(SIGTERM);
}

} // namespace
} // namespace quillmar::testing

int main(int argc, char **argv) {
  std::vector<std::pair<std::string, std::string>> agents;
  int rounds = 100;
  int single = 24;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--before" && i + 1 < argc)
      agents.emplace_back("before", argv[++i]);
    else if (arg == "--alone" && i + 1 < argc)
      single = std::max(1, std::atoi(argv[++i]));
    else
      rounds = std::max(1, std::atoi(argv[i]));
  }
  agents.emplace_back(agents.empty() ? "agent" : "after", quillmar::testing::agentBinary());
  quillmar::testing::run(false, agents, rounds, single);
  quillmar::testing::run(true, agents, rounds, single);
  return 0;
}
