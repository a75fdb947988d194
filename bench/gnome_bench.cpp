// The GNOME backend beside the wlroots one, in the same run: typing into foot (characters per
// second until foot had passed every byte on, and the wrong characters) on headless mutter
// (keys only: ASCII), on headless gnome-shell with the agent's extension (keys and commits:
// mixed text, CJK), and on headless sway; and a click's cost beyond its fixed pauses.
//
// Each round starts a fresh foot running `cat > FILE`. On GNOME the focus is shown by a probe
// typed until foot shows it (mutter says nothing a client could wait on); the clock starts after.
//
//   gnome_bench [rounds [scenario]]   (a scenario's name, or the start of it: only that one, no clicks)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/agent.h"
#include "tests/support/click_cost.h"
#include "tests/support/gnome.h"
#include "tests/support/sway.h"
#include "tests/support/typing.h"

namespace quillmar::testing {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// What a round needs of a desktop: its agent, its foot, and how to see that foot has the focus.
struct Desktop {
  const char *name;
  std::function<std::unique_ptr<Agent>()> agent;
  std::function<std::unique_ptr<Process>(const std::string &file)> foot;
  bool probe; // the focus is shown by typing into foot
};

struct Result {
  double seconds = 0; // until foot had passed every byte on (or stopped)
  std::size_t wrong = 0;
};

Result typeOnce(const Desktop &desktop, const std::string &text) {
  char dir[] = "/tmp/quillmar-gnbench-XXXXXX";
  const std::string folder = mkdtemp(dir);
  std::filesystem::permissions(folder, std::filesystem::perms::all);
  const std::string file = folder + "/typed";
  std::unique_ptr<Agent> agent = desktop.agent();
  agent->call(R"({"id":0,"cmd":"ping"})");
  std::unique_ptr<Process> foot = desktop.foot(file);
  waitFor([&] { return std::filesystem::exists(file); }, std::chrono::seconds(30));
  std::size_t offset = 0;
  if (desktop.probe) {
    for (int i = 0; i < 50 && readFile(file).empty(); ++i) {
      agent->call(R"({"id":0,"cmd":"key","key":"escape"})");
      agent->call(R"({"id":0,"cmd":"type","text":"."})");
      waitForFile(file, 1, std::chrono::milliseconds(200));
    }
    offset = waitForFile(file, std::string::npos, std::chrono::milliseconds(500)).size();
  }
  const std::string expected = asTerminalBytes(text);
  const auto t0 = Clock::now();
  const json answer = agent->call(json{{"id", 1}, {"cmd", "type"}, {"text", text}}.dump(), std::chrono::seconds(300));
  if (answer["ok"] != true)
    std::fprintf(stderr, "%s: agent answered %s\n", desktop.name, answer.dump().c_str());
  std::string content = waitForFile(file, offset + expected.size(), std::chrono::seconds(3));
  Result r;
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.wrong = editDistance(codePoints(content.substr(std::min(offset, content.size()))), codePoints(expected));
  foot.reset();
  std::filesystem::remove_all(folder);
  return r;
}

std::string asciiText() {
  std::string s;
  const char *words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "a ", "lazy ", "dog; ", "42 "};
  for (int i = 0; s.size() < 1990; ++i)
    s += words[(i * 7) % 10];
  return s.substr(0, 1999) + "\n";
}

void run(int rounds, const std::string &only) {
  Sway sway({});
  Gnome mutter(Gnome::Options{});
  Gnome::Options shellOptions;
  shellOptions.shell = true;
  shellOptions.extensions = {"quillmar-agent@quillmar"};
  shellOptions.extensionsFolder = QUILLMAR_EXTENSIONS;
  Gnome shell(shellOptions);
  waitFor([&] { return shell.hasName("org.quillmar.Shell"); }, std::chrono::seconds(30));
  const auto footArgv = [](const std::string &file) {
    return std::vector<std::string>{
        "env", "LC_ALL=C.UTF-8", "foot", "sh", "-c", "stty -icanon -echo; exec cat > " + file};
  };
  const auto onGnome = [&](const char *name, const Gnome &gnome) {
    return Desktop{name, [&gnome] { return std::make_unique<Agent>("", gnome.env(), gnome.asUser()); },
                   [&gnome, footArgv](const std::string &file) { return gnome.spawn(footArgv(file)); }, true};
  };
  const Desktop wlroots{"sway (wlroots)", [&] { return std::make_unique<Agent>("", sway.env()); },
                        [&](const std::string &file) {
                          auto foot = sway.spawn(footArgv(file));
                          sway.waitForFocus(foot->pid(), "foot");
                          return foot;
                        },
                        false};
  const Desktop gnomeKeys = onGnome("mutter (gnome)", mutter);
  const Desktop gnomeShell = onGnome("gnome-shell + ext", shell);
  struct Scenario {
    const char *name;
    std::string text;
    std::vector<const Desktop *> desktops;
  };
  const std::vector<Scenario> scenarios = {
      {"ascii 2000", asciiText(), {&wlroots, &gnomeKeys, &gnomeShell}},
      {"mixed 2000", mixedText(2000), {&wlroots, &gnomeShell}},
      {"cjk 500 (250 distinct)", distinctCjk(), {&wlroots, &gnomeShell}},
  };
  std::printf("%-24s %-20s %5s %9s %10s %6s\n", "scenario", "desktop", "round", "chars/s", "delivered", "wrong");
  for (const Scenario &s : scenarios) {
    if (!std::string(s.name).starts_with(only))
      continue;
    const std::size_t characters = codePoints(asTerminalBytes(s.text)).size();
    for (int round = 0; round < rounds; ++round)
      for (const Desktop *d : s.desktops) {
        const Result r = typeOnce(*d, s.text);
        std::printf("%-24s %-20s %5d %9.1f %10.3f %6zu\n", s.name, d->name, round,
                    static_cast<double>(characters) / r.seconds, r.seconds, r.wrong);
        std::fflush(stdout);
      }
  }
  if (!only.empty())
    return;
  // Clicks, interleaved so that both see the same load.
  std::unique_ptr<Agent> onSway = wlroots.agent(), onMutter = gnomeKeys.agent();
  std::vector<double> w, g;
  const int clickRounds = std::max(20, rounds * 10);
  for (int r = 0; r < 5; ++r) {
    w.push_back(clickBeyondPauses(*onSway, clickRounds / 5));
    g.push_back(clickBeyondPauses(*onMutter, clickRounds / 5));
  }
  std::printf("click beyond its pauses (median of %d, microseconds): wlroots %.0f, gnome %.0f\n", clickRounds,
              percentile(w, 0.5), percentile(g, 0.5));
}

} // namespace
} // namespace quillmar::testing

int main(int argc, char **argv) {
  quillmar::testing::run(argc > 1 ? std::atoi(argv[1]) : 3, argc > 2 ? argv[2] : "");
  return 0;
}
