// The agent on three headless Wayland desktops in the same run: sway and phoc (the wlroots
// backend) and KWin (the KDE backend, through its fake input).
//
// Typing: each round starts a fresh GTK 4 text view (the one client all three run; foot crashes
// on KWin) and types one text; it reports characters per second until the view's text was whole
// (or stopped changing) and the wrong characters (edit distance to the text). The texts are ones
// that the US layout types, so that KWin, which has no slots, types them too.
// Clicks: the arrow glides 40 points (its 200 ms wait), then the click's 12 ms and 8 ms pauses;
// what is left of the wall time is the backend's cost, interleaved across the desktops.
//
//   desktops_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/agent.h"
#include "tests/support/compositor.h"
#include "tests/support/gtk4_view.h"
#include "tests/support/kwin.h"
#include "tests/support/percentile.h"
#include "tests/support/typing.h"

namespace quillmar::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct Desktop {
  const char *name;
  std::unique_ptr<WaylandSession> session;
  std::unique_ptr<Agent> agent() const { return std::make_unique<Agent>("", session->env(), session->runAs()); }
};

std::vector<Desktop> startAll() {
  std::vector<Desktop> all;
  all.push_back({"sway", startWlroots("sway")});
  all.push_back({"phoc", startWlroots("phoc")});
  all.push_back({"kwin", std::make_unique<Kwin>(Kwin::Options{})});
  return all;
}

std::string asciiText(std::size_t size) {
  std::string s;
  const char *words[] = {"the ", "Quick ", "brown ", "fox, ", "jumps ", "over ", "a ", "lazy ", "dog; ", "42 "};
  for (int i = 0; s.size() < size; ++i)
    s += words[(i * 7) % 10];
  return s.substr(0, size - 1) + "\n";
}

void typing(const std::vector<Desktop> &desktops, int rounds) {
  const std::string text = asciiText(1000);
  const std::u32string expected = codePoints(text);
  std::printf("%-6s %5s %9s %9s %6s\n", "where", "round", "returned", "chars/s", "wrong");
  for (int round = 0; round < rounds; ++round)
    for (const Desktop &d : desktops) {
      Gtk4View view(*d.session, GTK4_TEXT_CLIENT);
      std::unique_ptr<Agent> typist = d.agent();
      typist->call(R"({"id":0,"cmd":"ping"})"); // started and connected before the clock runs
      const auto t0 = Clock::now();
      const nlohmann::json answer =
          typist->call(nlohmann::json{{"id", 1}, {"cmd", "type"}, {"text", text}}.dump(), std::chrono::seconds(300));
      const double returned = std::chrono::duration<double>(Clock::now() - t0).count();
      if (answer["ok"] != true)
        std::fprintf(stderr, "%s: the agent answered %s\n", d.name, answer.dump().c_str());
      // Whole, or stopped changing for 3 s (then timed to the last change it saw).
      std::string typed = readFile(view.file());
      auto lastChange = Clock::now();
      while (typed != text && Clock::now() - lastChange < std::chrono::seconds(3)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::string now = readFile(view.file());
        if (now != typed)
          lastChange = Clock::now();
        typed = std::move(now);
      }
      const double delivered = std::chrono::duration<double>((typed == text ? Clock::now() : lastChange) - t0).count();
      std::printf("%-6s %5d %9.3f %9.1f %6zu\n", d.name, round, returned,
                  static_cast<double>(expected.size()) / delivered, editDistance(codePoints(typed), expected));
      std::fflush(stdout);
    }
}

void clicks(const std::vector<Desktop> &desktops, int rounds) {
  constexpr double kPauses = 200000.0 + 20000.0;
  std::vector<std::unique_ptr<Agent>> agents;
  for (const Desktop &d : desktops) {
    agents.push_back(d.agent());
    agents.back()->call(R"({"id":0,"cmd":"ping"})");
  }
  std::vector<std::vector<double>> beyond(desktops.size());
  for (int r = 0; r < rounds + 3; ++r)
    for (std::size_t i = 0; i < desktops.size(); ++i) {
      const std::string x = std::to_string(100 + (r % 2) * 40);
      const auto t0 = Clock::now();
      agents[i]->call(R"({"id":1,"cmd":"mouse","x":)" + x + R"(,"y":400})");
      const double wall = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
      if (r >= 3) // the first rounds warm up
        beyond[i].push_back(wall - kPauses);
    }
  std::printf("click beyond its pauses (median of %d, microseconds):", rounds);
  for (std::size_t i = 0; i < desktops.size(); ++i)
    std::printf(" %s %.0f", desktops[i].name, percentile(beyond[i], 0.5));
  std::printf("\n");
}

} // namespace
} // namespace quillmar::testing

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const std::vector<quillmar::testing::Desktop> desktops = quillmar::testing::startAll();
  quillmar::testing::typing(desktops, rounds);
  quillmar::testing::clicks(desktops, std::max(20, rounds * 10));
  return 0;
}
