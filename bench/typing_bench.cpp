// Typing into real clients under Xvfb: the agent's "type" and `xdotool type` side by side.
//
// Each run starts a private Xvfb with openbox and a fresh client (xterm running `cat > FILE`, the
// GTK 3 text view or the Qt 5 editor of the tests, or Mousepad, which saves with Ctrl+S once the
// typist returned), types one text with one of the two typists, and
// reports characters per second (from the start of typing until the typist returns), wrong
// characters (edit distance in characters between what the client got and the text), the
// mapping notifications every client received while typing, and the CPU time openbox spent
// meanwhile (it grabs its key bindings again on every mapping change), how long a window
// opened right after the typist returned takes to get the focus, and the agent's CPU time per
// character with the share of its main thread and of the toolkit's X event reader thread.
//
//   typing_bench [rounds] [slow_ms] [scenario name part]
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/agent.h"
#include "tests/support/cpu_time.h"
#include "tests/support/typing.h"
#include "tests/support/xserver.h"

namespace quillmar::testing {
namespace {

// An original paragraph of everyday Chinese: 196 characters, 135 of them distinct.
const char *const kChineseParagraph =
    "今天早上下了一场小雨，街道两旁的树叶显得格外清新。我带着一本旧书走进附近的咖啡馆，"
    "点了一杯热茶，坐在靠窗的位置慢慢阅读。书里讲的是一位老渔夫在海边生活的故事，他每天天亮"
    "以前就出海，傍晚才回到村子。虽然日子简单，但他总是对邻居微笑，把捕到的鱼分给需要帮助的人。"
    "读到这里，我忽然想起小时候住在乡下的外婆，她也常常这样照顾别人。窗外的雨渐渐停了，"
    "阳光从云层后面露出来，我合上书，决定下午去公园散步。\n";

// User and system CPU time in seconds from the fields of a /proc stat line after the name.
double cpuOf(const std::string &stat) {
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos)
    return 0;
  std::vector<std::string> fields;
  std::string field;
  for (std::size_t i = close + 2; i <= stat.size(); ++i) {
    if (i == stat.size() || stat[i] == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += stat[i];
    }
  }
  // Fields after the name: state, ppid, ... utime is the 12th, stime the 13th.
  if (fields.size() <= 12)
    return 0;
  return static_cast<double>(std::stoul(fields[11]) + std::stoul(fields[12])) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

// 1,000 distinct CJK characters and a line feed: every one needs a spare level of its own.
std::string thousandCjk() {
  std::string text;
  for (char32_t i = 0; i < 1000; ++i)
    text += utf8(0x4E00 + i * 5);
  return text + "\n";
}

// CPU time (user and system) of this process's child named `name`, in seconds; 0 if none.
// The parent of process `pid`, or 0 when it is gone.
long parentOf(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat))
    return 0;
  // The parent's pid is the second field after the name, which may hold spaces.
  const std::size_t close = stat.rfind(')');
  const std::size_t ppid = close == std::string::npos ? std::string::npos : stat.find(' ', close + 2);
  return ppid == std::string::npos ? 0 : std::stol(stat.substr(ppid + 1));
}

// The CPU seconds of this process's descendant named `name` (the display script starts openbox,
// so it is a grandchild).
double childCpuSeconds(const std::string &name) {
  DIR *proc = opendir("/proc");
  double seconds = 0;
  while (dirent *entry = readdir(proc)) {
    std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
      continue;
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || stat.substr(open + 1, close - open - 1) != name)
      continue;
    long ancestor = parentOf(std::stol(entry->d_name));
    while (ancestor > 1 && ancestor != getpid())
      ancestor = parentOf(ancestor);
    if (ancestor == getpid())
      seconds = cpuOf(stat);
  }
  closedir(proc);
  return seconds;
}

// Counts the core mapping notifications that reach a client (two per keymap change on Xvfb,
// where an XKB client also gets four XKB map notifications, one per keyboard device and the
// core one).
class MappingCounter {
public:
  explicit MappingCounter(const Client &client) : d_(client.display()) {
    // Without an XKB selection of its own, an XKB-aware client got no core notification here.
    XkbSelectEvents(d_, XkbUseCoreKbd, XkbMapNotifyMask | XkbNewKeyboardNotifyMask,
                    XkbMapNotifyMask | XkbNewKeyboardNotifyMask);
    XSync(d_, False);
    take();
  }
  int take() {
    XSync(d_, False);
    int count = 0;
    while (XPending(d_) > 0) {
      XEvent e;
      XNextEvent(d_, &e);
      if (e.type == MappingNotify)
        ++count;
    }
    return count;
  }

private:
  Display *d_;
};

// A bare window of a connection of its own, mapped now: seconds until the window manager has
// given it the input focus (at most `limit`). Unlike a new xterm, this leaves out the client's
// own start.
double secondsUntilNewWindowFocused(const std::string &display, std::chrono::seconds limit) {
  Display *d = XOpenDisplay(display.c_str());
  if (d == nullptr)
    return -1;
  const auto start = std::chrono::steady_clock::now();
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = True;
  XSetWMHints(d, w, &hints);
  XMapWindow(d, w);
  Window focus = None;
  int revert = 0;
  while (std::chrono::steady_clock::now() - start < limit) {
    XGetInputFocus(d, &focus, &revert);
    if (focus == w)
      break;
    std::this_thread::sleep_for(2ms);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  XDestroyWindow(d, w);
  XCloseDisplay(d);
  return seconds;
}

// Mousepad (a GTK 3 editor that answers pings) editing FILE, created empty first; its text
// reaches the file when it saves.
class Mousepad : public TypingTarget {
public:
  Mousepad(const XServer &server, const Client &client) {
    std::ofstream(file_).flush();
    process_ = server.spawn({"env", "LC_ALL=C.UTF-8", "HOME=" + dir_, "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1",
                             "mousepad", "--disable-server", file_});
    waitUntilReady(client, "Mousepad");
  }
  ~Mousepad() override { process_.reset(); }
};

enum class Target { Terminal, Gtk, Qt5, Mousepad };

struct Scenario {
  const char *name;
  std::string text;
  Target target;
  unsigned slowMs;
};

struct Result {
  double seconds = 0;
  std::string typed;
  int notifications = 0;
  double windowManagerCpu = 0;
  double newWindowSeconds = 0;
  double bareWindowSeconds = 0;
  AgentCpu agentCpu;
  bool answeredOk = true;
};

Result run(const Scenario &scenario, bool agentTypes) {
  XServer server({.width = 1280, .height = 800, .windowManager = true});
  Client client(server.display());
  std::unique_ptr<TypingTarget> target;
  switch (scenario.target) {
  case Target::Terminal:
    target = std::make_unique<Terminal>(server, client);
    break;
  case Target::Gtk:
    target = std::make_unique<GtkEditor>(server, client, GTK_TEXT_CLIENT, scenario.slowMs);
    break;
  case Target::Qt5:
    target = std::make_unique<TextClient>(server, client, QT5_TEXT_CLIENT, "the Qt 5 editor");
    break;
  case Target::Mousepad:
    target = std::make_unique<Mousepad>(server, client);
    break;
  }
  std::unique_ptr<Agent> agent;
  if (agentTypes) {
    agent = std::make_unique<Agent>(server.display());
    agent->call(R"({"id":0,"cmd":"ping"})");
  }
  MappingCounter counter(client);
  Result r;
  const double cpuBefore = childCpuSeconds("openbox");
  const AgentCpu agentBefore = agent ? agentCpu(agent->process().pid()) : AgentCpu{};
  const auto start = std::chrono::steady_clock::now();
  if (agentTypes) {
    const std::string line = nlohmann::json{{"id", 1}, {"cmd", "type"}, {"text", scenario.text}}.dump();
    const nlohmann::json response = agent->call(line, std::chrono::minutes(10));
    r.answeredOk = response.value("ok", false);
    if (!r.answeredOk)
      std::fprintf(stderr, "agent answered %s\n", response.dump().c_str());
  } else {
    int status = -1;
    server.run({"xdotool", "type", "--", scenario.text}, &status);
    if (status != 0)
      std::fprintf(stderr, "xdotool exited with %d\n", status);
  }
  const auto end = std::chrono::steady_clock::now();
  r.seconds = std::chrono::duration<double>(end - start).count();
  if (scenario.target == Target::Mousepad) {
    // Saved after the clock stopped: the save is not part of the typing.
    if (agent)
      agent->call(R"({"id":2,"cmd":"key","key":"s","modifiers":["ctrl"]})");
    else
      server.run({"xdotool", "key", "ctrl+s"});
  }
  // A window opened right after the typing: how long until it has the focus; then the same for
  // a new xterm (its own start included).
  r.bareWindowSeconds = secondsUntilNewWindowFocused(server.display(), 20s);
  const auto xtermStart = std::chrono::steady_clock::now();
  const std::unique_ptr<Process> next = server.spawn({"xterm"});
  while (client.focusedProcess() != next->pid() && std::chrono::steady_clock::now() - xtermStart < 20s)
    std::this_thread::sleep_for(5ms);
  r.newWindowSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - xtermStart).count();
  const std::string expected = scenario.target != Target::Terminal ? scenario.text : asTerminalBytes(scenario.text);
  r.typed = target->waitFor(expected.size(), 5s);
  r.windowManagerCpu = childCpuSeconds("openbox") - cpuBefore;
  if (agent)
    r.agentCpu = agentCpu(agent->process().pid()) - agentBefore;
  r.notifications = counter.take();
  return r;
}

} // namespace
} // namespace quillmar::testing

int main(int argc, char **argv) {
  using namespace quillmar::testing;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  const unsigned slowMs = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 4;
  std::string hangul;
  for (char32_t i = 0; i < 100; ++i)
    hangul += utf8(0xAC00 + i * 3);
  const std::vector<Scenario> scenarios = {
      {"xterm, 2,000 mixed", mixedText(2000) + "\n", Target::Terminal, 0},
      {"GTK, Chinese paragraph", kChineseParagraph, Target::Gtk, 0},
      {"GTK, 250 distinct CJK x2", distinctCjk(), Target::Gtk, 0},
      {"GTK slowed, 250 CJK x2", distinctCjk(), Target::Gtk, slowMs},
      {"GTK, 1,000 distinct CJK", thousandCjk(), Target::Gtk, 0},
      {"Qt 5, 500 mixed", mixedText(500), Target::Qt5, 0},
      {"Qt 5, 100 Hangul", hangul, Target::Qt5, 0},
      {"Mousepad, 500 mixed", mixedText(500), Target::Mousepad, 0},
      {"Mousepad, 100 Hangul", hangul, Target::Mousepad, 0},
  };
  std::printf("%-26s %-8s %5s %8s %8s %6s %8s %8s %8s %8s %12s %8s %8s\n", "scenario", "typist", "round", "seconds",
              "chars/s", "wrong", "mapping", "wm cpu s", "window s", "xterm s", "agent ms/ch", "main s", "xcb s");
  const std::string only = argc > 3 ? argv[3] : "";
  for (const Scenario &scenario : scenarios) {
    if (std::string(scenario.name).find(only) == std::string::npos)
      continue;
    const std::u32string expected =
        codePoints(scenario.target != Target::Terminal ? scenario.text : asTerminalBytes(scenario.text));
    for (int round = 1; round <= rounds; ++round) {
      for (const bool agent : {true, false}) {
        const Result r = run(scenario, agent);
        const double chars = static_cast<double>(expected.size());
        std::printf("%-26s %-8s %5d %8.2f %8.1f %6zu %8d %8.2f %8.2f %8.2f %12.3f %8.3f %8.3f%s\n", scenario.name,
                    agent ? "quillmar" : "xdotool", round, r.seconds, chars / r.seconds,
                    editDistance(codePoints(r.typed), expected), r.notifications, r.windowManagerCpu,
                    r.bareWindowSeconds, r.newWindowSeconds, 1000 * r.agentCpu.total / chars, r.agentCpu.mainThread,
                    r.agentCpu.xcbReader, r.answeredOk ? "" : "  (answered an error)");
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
