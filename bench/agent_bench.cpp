// The request service end to end: throughput, round-trip latency, start-up and idle memory of
// the real agent over pipes, beside one `xdotool getmouselocation` process per action.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/agent.h"
#include "tests/support/xserver.h"

namespace {

using namespace quillmar::testing;
using Clock = std::chrono::steady_clock;

XServer &server() {
  static XServer x({.width = 1280, .height = 800, .windowManager = true});
  return x;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

long residentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stol(line.substr(6));
  return -1;
}

// A batch of pings written at once, every answer read back in order.
void PingThroughput(benchmark::State &state) {
  Agent agent(server().display());
  agent.request(R"({"id":0,"cmd":"ping"})");
  const int n = 100000;
  std::string input;
  for (int i = 0; i < n; ++i)
    input += "{\"id\":" + std::to_string(i) + ",\"cmd\":\"ping\"}\n";
  for (auto _ : state) {
    std::thread writer([&] { agent.process().write(input); });
    for (int i = 0; i < n; ++i) {
      const auto line = agent.process().readLine();
      if (!line || line->find("\"id\":" + std::to_string(i) + "}") == std::string::npos) {
        state.SkipWithError("answer missing or out of order");
        break;
      }
    }
    writer.join();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(PingThroughput)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// One ping written, its answer read: median and p99 of the round trip.
void PingRoundTrip(benchmark::State &state) {
  Agent agent(server().display());
  agent.request(R"({"id":0,"cmd":"ping"})");
  std::vector<double> us;
  for (auto _ : state) {
    const auto start = Clock::now();
    agent.request(R"({"id":1,"cmd":"ping"})");
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  state.counters["median_us"] = percentile(us, 0.5);
  state.counters["p99_us"] = percentile(us, 0.99);
}
BENCHMARK(PingRoundTrip)->UseRealTime()->Iterations(20000);

// Spawn to the first answered ping under Xvfb, and the resident memory once idle.
void StartupToFirstPing(benchmark::State &state) {
  std::vector<double> rss;
  for (auto _ : state) {
    Agent agent(server().display());
    if (!agent.request(R"({"id":1,"cmd":"ping"})")) {
      state.SkipWithError("no answer");
      break;
    }
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    rss.push_back(static_cast<double>(residentKb(agent.process().pid())) / 1024.0);
    agent.process().closeStdin();
    agent.process().wait();
    state.ResumeTiming();
  }
  state.counters["idle_rss_mb"] = percentile(rss, 0.5);
}
BENCHMARK(StartupToFirstPing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The way hosts drive X11 without an agent: one tool process per action.
void XdotoolGetMouseLocation(benchmark::State &state) {
  for (auto _ : state) {
    int status = -1;
    server().run({"xdotool", "getmouselocation"}, &status);
    if (status != 0) {
      state.SkipWithError("xdotool failed");
      break;
    }
  }
}
BENCHMARK(XdotoolGetMouseLocation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

} // namespace

BENCHMARK_MAIN();
