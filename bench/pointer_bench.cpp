// Pointer benchmarks under Xvfb: pause fidelity on the X server's clock and the cost of a click,
// the agent side by side with xdotool.
//
// Usage: pointer_bench [rounds]   (default 60). One core is kept busy by a spinning thread during
// the fidelity runs, as it would be on a loaded desktop.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "main/input/pointer.h"
#include "main/overlays/cursor_overlay.h"
#include "tests/support/agent.h"
#include "tests/support/cpu_time.h"
#include "tests/support/event_recorder.h"
#include "tests/support/percentile.h"
#include "tests/support/xserver.h"

extern char **environ;

namespace quillmar::testing {
namespace {

using Clock = std::chrono::steady_clock;
using Event = EventRecorder::Event;

double mean(const std::vector<double> &v) {
  double sum = 0;
  for (double x : v)
    sum += x;
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

// Spins on one core while alive.
class BusyCore {
public:
  BusyCore()
      : thread_([this] {
          volatile unsigned long n = 0;
          while (!stop_.load(std::memory_order_relaxed))
            n = n + 1;
        }) {}
  ~BusyCore() {
    stop_ = true;
    thread_.join();
  }

private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Runs a command and waits for it; its exit status.
int spawnAndWait(const std::vector<std::string> &argv) {
  int status = 0;
  if (quillmar::testing::commandCpuMicros(argv, &status) < 0)
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gaps, in server milliseconds, between the events of one command, named by the pause that
// should separate them; the specified length of each pause in milliseconds.
struct Gaps {
  std::map<std::string, std::vector<double>> excess; // measured minus specified
  void add(const std::string &name, const Event &from, const Event &to, double specified) {
    excess[name].push_back(static_cast<double>(to.time - from.time) - specified);
  }
};

void printGaps(const char *who, const Gaps &gaps) {
  for (const auto &[name, v] : gaps.excess)
    std::printf("  %-8s %-34s n=%4zu  excess ms: p50 %+5.1f  p95 %+5.1f  max %+5.1f\n", who, name.c_str(), v.size(),
                percentile(v, 0.5), percentile(v, 0.95), *std::max_element(v.begin(), v.end()));
}

void fidelity(int rounds) {
  XServer server{XServer::Options{}};
  EventRecorder recorder(server.display(), 0, 0, 1280, 800);
  Agent agent(server.display());
  setenv("DISPLAY", server.display().c_str(), 1);
  BusyCore busy;
  Gaps agentGaps, peerGaps;
  int bad = 0;
  for (int r = 0; r < rounds; ++r) {
    // Points 40 pixels apart: no click is held back to keep it single.
    const int x = 100 + (r % 2) * 40;
    agent.call(R"({"id":1,"cmd":"mouse","kind":"click","clicks":3,"x":)" + std::to_string(x) + R"(,"y":100})");
    auto e = recorder.drain();
    if (e.size() != 7) {
      ++bad;
      continue;
    }
    agentGaps.add("click: move -> down (12)", e[0], e[1], 12);
    for (int i = 0; i < 3; ++i)
      agentGaps.add("click: down -> up (8)", e[static_cast<std::size_t>(1 + 2 * i)],
                    e[static_cast<std::size_t>(2 + 2 * i)], 8);
    agentGaps.add("click: up -> down (40)", e[2], e[3], 40);
    agentGaps.add("click: up -> down (40)", e[4], e[5], 40);

    agent.call(R"({"id":2,"cmd":"drag","points":[[200,200],[220,210],[240,220],[260,230]]})");
    e = recorder.drain();
    if (e.size() != 6) {
      ++bad;
      continue;
    }
    agentGaps.add("drag: move -> down (20)", e[0], e[1], 20);
    agentGaps.add("drag: down -> drag (30)", e[1], e[2], 30);
    agentGaps.add("drag: drag -> drag (12)", e[2], e[3], 12);
    agentGaps.add("drag: drag -> drag (12)", e[3], e[4], 12);
    agentGaps.add("drag: drag -> up (30)", e[4], e[5], 30);

    agent.call(R"({"id":3,"cmd":"scroll","x":300,"y":300,"dy":1})");
    e = recorder.drain();
    if (e.size() != 3) {
      ++bad;
      continue;
    }
    agentGaps.add("scroll: move -> wheel (10)", e[0], e[1], 10);

    // The peer: the same triple click's pauses as xdotool gives them.
    spawnAndWait(
        {"xdotool", "mousemove", std::to_string(x + 400), "100", "click", "--repeat", "3", "--delay", "40", "1"});
    e = recorder.drain();
    const auto presses = std::count_if(e.begin(), e.end(), [](const Event &v) { return v.type == ButtonPress; });
    if (presses != 3 || e.size() < 6) {
      ++bad;
      continue;
    }
    const std::size_t first = e.size() - 6;
    peerGaps.add("click: up -> down (40)", e[first + 1], e[first + 2], 40);
    peerGaps.add("click: up -> down (40)", e[first + 3], e[first + 4], 40);
  }
  std::printf("Pause fidelity, X server timestamps (1 ms grain), one core spinning, %d rounds (%d unparsed):\n", rounds,
              bad);
  printGaps("agent", agentGaps);
  printGaps("xdotool", peerGaps);
}

// Runs a command to its end: wall time and CPU time (user + system) in microseconds.
std::pair<double, double> timedRun(const std::vector<std::string> &argv) {
  std::vector<char *> args;
  for (const std::string &a : argv)
    args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  const auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
    return {0, 0};
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double wall = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  const double cpu = quillmar::testing::cpuMicros(usage);
  return {wall, cpu};
}

struct Cost {
  std::vector<double> wall, beyondPauses, beyondServer, cpu;
  void print(const char *who) const {
    std::printf("  %-34s wall p50 %7.0f us  p95 %7.0f | beyond its pauses min %6.0f p50 %6.0f p95 %6.0f | beyond "
                "first->last event on server p50 %6.0f | CPU mean %5.0f us\n",
                who, percentile(wall, 0.5), percentile(wall, 0.95), percentile(beyondPauses, 0.0),
                percentile(beyondPauses, 0.5), percentile(beyondPauses, 0.95), percentile(beyondServer, 0.5),
                mean(cpu));
  }
};

// The rounds click 40 points apart, so the arrow glides that far before every event.
constexpr int kRoundDistance = 40;
// The overlay's wait before a pointer event after such a glide, in microseconds.
// What a whole action's measurement waits beyond the overlay's own timings.
constexpr double kSettleMargin = 0.25;
const double kGlideWait = 1e6 * (overlays::glideDuration(kRoundDistance) + overlays::kArrivalSlack);
// The pauses of a click after its move, in microseconds.
constexpr double kClickPauses = input::kClickAfterMove + input::kClickDownToUp;

void clickCost(int rounds, bool busyCore) {
  XServer server{XServer::Options{}};
  EventRecorder recorder(server.display(), 0, 0, 1280, 800);
  Agent agent(server.display());
  setenv("DISPLAY", server.display().c_str(), 1);
  std::unique_ptr<BusyCore> busy;
  if (busyCore)
    busy = std::make_unique<BusyCore>();
  Cost agentCost, moveCost, pingCost, clickPeer, movePeer;
  for (int r = 0; r < rounds + 3; ++r) {
    const bool counted = r >= 3; // the first rounds warm up every side
    const std::string x = std::to_string(100 + (r % 2) * kRoundDistance);
    const double cpu0 = quillmar::testing::threadsCpuMicros(agent.process().pid());
    auto t0 = Clock::now();
    agent.call(R"({"id":1,"cmd":"mouse","x":)" + x + R"(,"y":400})");
    const double wall = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    const double cpu = quillmar::testing::threadsCpuMicros(agent.process().pid()) - cpu0;
    auto e = recorder.drain();
    if (counted && e.size() == 3) {
      // The arrow is on screen from the round before: it glides, then the click pauses.
      agentCost.wall.push_back(wall);
      agentCost.beyondPauses.push_back(wall - kClickPauses - kGlideWait);
      agentCost.beyondServer.push_back(wall - kGlideWait -
                                       1000.0 * static_cast<double>(e.back().time - e.front().time));
      agentCost.cpu.push_back(cpu);
    }

    // A move alone: the glide's wait, then one motion event.
    const std::string mx = std::to_string(100 + ((r + 1) % 2) * kRoundDistance);
    const double mcpu0 = quillmar::testing::threadsCpuMicros(agent.process().pid());
    t0 = Clock::now();
    agent.call(R"({"id":3,"cmd":"mouse","kind":"move","x":)" + mx + R"(,"y":400})");
    const double mwall = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    const double mcpu = quillmar::testing::threadsCpuMicros(agent.process().pid()) - mcpu0;
    e = recorder.drain();
    if (counted && e.size() == 1) {
      moveCost.wall.push_back(mwall);
      moveCost.beyondPauses.push_back(mwall - kGlideWait);
      moveCost.beyondServer.push_back(mwall - kGlideWait);
      moveCost.cpu.push_back(mcpu);
    }

    // The request path alone (pipes, decoding, the reply), for comparison.
    t0 = Clock::now();
    agent.call(R"({"id":2,"cmd":"ping"})");
    if (counted)
      pingCost.wall.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());

    for (auto [cost, argv] :
         // Without --delay 0 xdotool sleeps its default 100 ms after the click.
         {std::pair{&clickPeer, std::vector<std::string>{"xdotool", "click", "--delay", "0", "1"}},
          std::pair{&movePeer,
                    std::vector<std::string>{"xdotool", "mousemove", x, "500", "click", "--delay", "0", "1"}}}) {
      const auto [peerWall, peerCpu] = timedRun(argv);
      e = recorder.drain();
      if (counted && !e.empty()) {
        cost->wall.push_back(peerWall);
        cost->beyondPauses.push_back(peerWall); // xdotool names no pauses of its own here
        cost->beyondServer.push_back(peerWall - 1000.0 * static_cast<double>(e.back().time - e.front().time));
        cost->cpu.push_back(peerCpu);
      }
    }
  }
  std::printf("Cost of one click and one move, %s, %d rounds (the agent: a %d-point glide and its %.0f ms wait; "
              "a click then moves, %u ms, press, %u ms, release):\n",
              busyCore ? "one core spinning" : "no extra load", rounds, kRoundDistance, kGlideWait / 1000,
              input::kClickAfterMove / 1000, input::kClickDownToUp / 1000);
  agentCost.print("agent \"mouse\" click");
  moveCost.print("agent \"mouse\" move");
  std::printf("  %-34s wall min %6.0f us  p50 %6.0f  p95 %6.0f\n", "agent \"ping\" request->response",
              percentile(pingCost.wall, 0.0), percentile(pingCost.wall, 0.5), percentile(pingCost.wall, 0.95));
  clickPeer.print("xdotool click --delay 0 1 (process)");
  movePeer.print("xdotool mousemove X Y click --delay 0 1");
}

// The agent's CPU time for whole actions, everything they set off included: each click (or
// move) starts with the arrow hidden, so it is placed, pulses and fades out before the next. The
// first action of each kind is not counted: it makes the arrow's window and paints its looks.
void wholeActionCpu(int rounds) {
  XServer server{XServer::Options{}};
  Agent agent(server.display());
  agent.call(R"({"id":0,"cmd":"ping"})");
  for (const char *kind : {"click", "move"}) {
    std::vector<double> cpu;
    for (int r = -1; r < rounds; ++r) {
      const double cpu0 = quillmar::testing::threadsCpuMicros(agent.process().pid());
      agent.call(std::string(R"({"id":1,"cmd":"mouse","kind":")") + kind + R"(","x":)" + std::to_string(200 + r) +
                 R"(,"y":300})");
      // Everything the show scheduled has run by then: the pulse, the hide and its fade.
      std::this_thread::sleep_for(
          std::chrono::duration<double>(overlays::kHideAfter + overlays::kFadeDuration + kSettleMargin));
      if (r >= 0)
        cpu.push_back(quillmar::testing::threadsCpuMicros(agent.process().pid()) - cpu0);
    }
    std::printf("  agent CPU per whole %-5s (placed, %sfaded, hidden), %d rounds: p50 %6.0f us  mean %6.0f us\n", kind,
                std::string(kind) == "click" ? "pulsed, " : "", rounds, percentile(cpu, 0.5), mean(cpu));
  }
}

} // namespace
} // namespace quillmar::testing

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 60;
  quillmar::testing::fidelity(rounds);
  quillmar::testing::clickCost(rounds, false);
  quillmar::testing::clickCost(rounds, true);
  std::printf("Whole actions:\n");
  quillmar::testing::wholeActionCpu(std::max(3, rounds / 6));
  return 0;
}
