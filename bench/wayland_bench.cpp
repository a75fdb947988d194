// The Wayland backend on a headless sway: typing into foot with the agent and with `wtype` side
// by side, and the cost of a click beyond its fixed pauses next to the X11 backend on Xvfb.
//
// Typing: each round starts a fresh foot running `cat > FILE`, types one text with one typist
// and reports characters per second until the typist returned and until foot had passed every
// byte on, and the wrong characters (edit distance in characters to the text).
// Clicks: the arrow is on screen from the round before and glides 40 points (its 200 ms wait),
// then the click's 12 ms and 8 ms pauses; what is left of the wall time is the backend's cost.
//
//   wayland_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/agent.h"
#include "tests/support/click_cost.h"
#include "tests/support/sway.h"
#include "tests/support/typing.h"
#include "tests/support/xserver.h"

namespace quillmar::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct Scenario {
  const char *name;
  std::string text;
};

struct Result {
  double returned = 0;  // seconds until the typist returned
  double delivered = 0; // seconds until foot had passed every byte on (or stopped)
  std::string typed;
};

Result typeOnce(const Sway &sway, const std::string &text, bool agent) {
  char dir[] = "/tmp/quillmar-wlbench-XXXXXX";
  const std::string folder = mkdtemp(dir);
  const std::string file = folder + "/typed";
  auto foot = sway.spawn({"env", "LC_ALL=C.UTF-8", "foot", "sh", "-c", "stty -icanon -echo; exec cat > " + file});
  sway.waitForFocus(foot->pid(), "foot");
  waitFor([&] { return std::filesystem::exists(file); }, std::chrono::seconds(30));
  std::unique_ptr<Agent> typist;
  if (agent) {
    std::map<std::string, std::string> env = sway.env();
    typist = std::make_unique<Agent>("", env);
    typist->call(R"({"id":0,"cmd":"ping"})"); // started and connected before the clock runs
  }
  const std::string expected = asTerminalBytes(text);
  Result r;
  const auto t0 = Clock::now();
  if (agent) {
    const nlohmann::json answer =
        typist->call(nlohmann::json{{"id", 1}, {"cmd", "type"}, {"text", text}}.dump(), std::chrono::seconds(300));
    if (answer["ok"] != true)
      std::fprintf(stderr, "agent answered %s\n", answer.dump().c_str());
  } else {
    int status = 0;
    sway.run({"wtype", "--", text}, &status);
    if (status != 0)
      std::fprintf(stderr, "wtype exited with %d\n", status);
  }
  r.returned = std::chrono::duration<double>(Clock::now() - t0).count();
  // Delivered: the file holds everything; a typist that lost bytes is timed until it stopped.
  std::string content = readFile(file);
  auto lastGrowth = Clock::now(), lastChange = Clock::now();
  while (content.size() < expected.size() && Clock::now() - lastGrowth < std::chrono::seconds(3)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::string now = readFile(file);
    if (now.size() != content.size())
      lastGrowth = lastChange = Clock::now();
    content = std::move(now);
  }
  r.delivered = std::chrono::duration<double>(lastChange - t0).count();
  if (content.size() >= expected.size())
    r.delivered = std::chrono::duration<double>(Clock::now() - t0).count();
  r.typed = content;
  foot.reset();
  std::filesystem::remove_all(folder);
  return r;
}

void typing(int rounds) {
  Sway sway({});
  const std::vector<Scenario> scenarios = {
      {"ascii 2000",
       [] {
         std::string s;
         const char *words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "a ", "lazy ", "dog; ", "42 "};
         for (int i = 0; s.size() < 1990; ++i)
           s += words[(i * 7) % 10];
         return s.substr(0, 1999) + "\n";
       }()},
      {"mixed 2000", mixedText(2000)},
      {"cjk 500 (250 distinct)", distinctCjk()},
  };
  std::printf("%-24s %-8s %5s %9s %9s %10s %6s\n", "scenario", "typist", "round", "returned", "chars/s", "delivered",
              "wrong");
  for (const Scenario &s : scenarios) {
    const std::u32string expected = codePoints(asTerminalBytes(s.text));
    for (int round = 0; round < rounds; ++round)
      for (const bool agent : {true, false}) {
        const Result r = typeOnce(sway, s.text, agent);
        std::printf("%-24s %-8s %5d %9.3f %9.1f %10.3f %6zu\n", s.name, agent ? "quillmar" : "wtype", round, r.returned,
                    static_cast<double>(expected.size()) / r.delivered, r.delivered,
                    editDistance(codePoints(r.typed), expected));
        std::fflush(stdout);
      }
  }
}

void clicks(int rounds) {
  Sway sway({});
  std::unique_ptr<Process> foot = sway.spawn({"foot", "sh", "-c", "exec sleep 600"});
  sway.waitForFocus(foot->pid(), "foot");
  Agent wayland("", sway.env());
  XServer server{XServer::Options{}};
  Agent x11(server.display());
  // Interleaved, so that both see the same load.
  std::vector<double> w, x;
  for (int r = 0; r < 5; ++r) {
    w.push_back(clickBeyondPauses(wayland, rounds / 5));
    x.push_back(clickBeyondPauses(x11, rounds / 5));
  }
  std::printf("click beyond its pauses (median of %d, microseconds): wayland %.0f, x11 %.0f\n", rounds,
              percentile(w, 0.5), percentile(x, 0.5));
}

} // namespace
} // namespace quillmar::testing

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  quillmar::testing::typing(rounds);
  quillmar::testing::clicks(std::max(20, rounds * 10));
  return 0;
}
