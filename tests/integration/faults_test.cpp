// The real agent against a hostile environment: signals mid-command, a killed agent, a dying
// display, stalled peers, odd standard streams, bad lines. Each case checks what the host sees
// and what the X server reports held.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "main/input/pointer.h"
#include "tests/support/agent.h"
#include "tests/support/process.h"
#include "tests/support/x_property.h"
#include "tests/support/xserver.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr unsigned kButtonMasks = Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask;
constexpr unsigned kModifierMasks = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// What the X server reports held: the pointer's button and modifier mask, and every key down.
struct Held {
  unsigned mask = 0;
  std::vector<int> keys;
  bool none() const { return (mask & (kButtonMasks | kModifierMasks)) == 0 && keys.empty(); }
};

class Observer {
public:
  explicit Observer(const std::string &display) : d_(XOpenDisplay(display.c_str())) {
    if (d_ == nullptr)
      throw std::runtime_error("cannot open " + display);
  }
  ~Observer() { XCloseDisplay(d_); }
  Observer(const Observer &) = delete;
  Observer &operator=(const Observer &) = delete;

  Held held() {
    Held h;
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    XQueryPointer(d_, DefaultRootWindow(d_), &root, &child, &rx, &ry, &wx, &wy, &h.mask);
    char keys[32] = {};
    XQueryKeymap(d_, keys);
    for (int k = 0; k < 256; ++k)
      if ((keys[k / 8] & (1 << (k % 8))) != 0)
        h.keys.push_back(k);
    return h;
  }

  // Whether Caps Lock is locked; `lock` sets it first.
  bool capsLock(std::optional<bool> lock = std::nullopt) {
    if (lock) {
      XkbLockModifiers(d_, XkbUseCoreKbd, LockMask, *lock ? LockMask : 0);
      XSync(d_, False);
    }
    XkbStateRec state{};
    XkbGetState(d_, XkbUseCoreKbd, &state);
    return (state.locked_mods & LockMask) != 0;
  }

  // Whether an agent holds the typing turn now (its text is under way).
  bool typing() {
    const std::vector<unsigned long> turn =
        readProperty(d_, DefaultRootWindow(d_), "_QUILLMAR_TYPING_TURN", XA_CARDINAL);
    return turn.size() == 4 && turn[3] != 0;
  }

  std::pair<int, int> pointer() {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(d_, DefaultRootWindow(d_), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
  }

private:
  Display *d_;
};

// A drag with modifiers that lasts about `seconds`: many points, the drag's pause apart.
std::string longDrag(int id, double seconds, const std::string &modifiers) {
  std::string points = "[[100,100]";
  const int n = static_cast<int>(seconds * 1e6 / input::kDragBetween);
  for (int i = 1; i <= n; ++i)
    points += ",[" + std::to_string(100 + i % 200) + ",200]";
  points += "]";
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":"drag","modifiers":)" + modifiers + R"(,"points":)" + points +
         "}";
}

// Peak resident memory of a running process, in kB.
long peakRssKb(pid_t pid) { return statusKiB(pid, "VmHWM"); }

TEST(Faults, SignalDuringADragWithModifiersReleasesEverythingThenEnds) {
  XServer x({});
  Observer observer(x.display());
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    Agent agent(x.display());
    agent.process().write(longDrag(1, 3, R"(["ctrl","shift"])") + "\n");
    ASSERT_TRUE(waitFor([&] {
      const unsigned mask = observer.held().mask;
      return (mask & (Button1Mask | ControlMask | ShiftMask)) == (Button1Mask | ControlMask | ShiftMask);
    })) << signal;
    const auto sent = Clock::now();
    agent.process().kill(signal);
    EXPECT_EQ(agent.process().wait(5s), -signal);
    EXPECT_LT(Clock::now() - sent, 2s);
    const Held after = observer.held();
    EXPECT_TRUE(after.none()) << signal << " mask " << after.mask << " keys " << after.keys.size();
    EXPECT_EQ(agent.process().readAll(1s), "") << "no answer for the interrupted drag";
  }
}

TEST(Faults, SignalDuringAKeyWithModifiersOrAScrollReleasesEverything) {
  XServer x({});
  Observer observer(x.display());
  // A double click and a scroll with modifiers: the signal lands while their modifiers are down.
  const char *lines[] = {R"({"id":1,"cmd":"mouse","kind":"double","x":50,"y":50,"modifiers":["alt","cmd"]})",
                         R"({"id":1,"cmd":"scroll","x":50,"y":50,"dy":-10000,"modifiers":["ctrl"]})"};
  for (const char *line : lines) {
    Agent agent(x.display());
    ASSERT_EQ(agent.call(R"({"id":0,"cmd":"ping"})")["ok"], true);
    agent.process().write(std::string(line) + "\n");
    ASSERT_TRUE(waitFor([&] { return (observer.held().mask & kModifierMasks) != 0; }, 10s, 1ms)) << line;
    agent.process().kill(SIGTERM);
    EXPECT_EQ(agent.process().wait(5s), -SIGTERM);
    const Held after = observer.held();
    EXPECT_TRUE(after.none()) << line << " mask " << after.mask << " keys " << after.keys.size();
  }
}

TEST(Faults, AKilledAgentsHeldInputIsReleasedByTheNextNeverALiveOnes) {
  XServer x({});
  Observer observer(x.display());
  const auto dragging = [&] {
    return (observer.held().mask & (Button1Mask | ControlMask)) == (Button1Mask | ControlMask);
  };
  {
    Agent killed(x.display());
    killed.process().write(longDrag(1, 5, R"(["ctrl"])") + "\n");
    ASSERT_TRUE(waitFor(dragging));
    killed.process().kill(SIGKILL);
    ASSERT_EQ(killed.process().wait(5s), -SIGKILL);
  }
  EXPECT_TRUE(dragging()) << "SIGKILL cannot be caught: the button and Control stay down";

  // A live agent in the middle of its own drag keeps what it holds while another one starts.
  Agent live(x.display());
  Agent next(x.display());
  EXPECT_EQ(next.call(R"({"id":1,"cmd":"ping"})")["ok"], true);
  EXPECT_TRUE(observer.held().none()) << "the next agent released what the killed one left";

  live.process().write(longDrag(2, 3, R"(["ctrl"])") + "\n");
  ASSERT_TRUE(waitFor(dragging));
  Agent third(x.display());
  EXPECT_EQ(third.call(R"({"id":1,"cmd":"ping"})")["ok"], true);
  EXPECT_TRUE(dragging()) << "a live agent's drag is left alone";
  EXPECT_EQ(live.call(R"({"id":3,"cmd":"ping"})", 20s)["id"], 2);
  EXPECT_TRUE(observer.held().none());
}

// An agent killed at every point of a key tap, a click or a scroll with modifiers, or a text
// typed with Shift, in turn: a preload ends it before its Nth write to a socket (its X
// connections) after the request arrived, for every N until the command answers, or halfway
// through that write (a long scroll's long writes: the server then gets a wheel press without
// its release).
// Whatever was on the wire by then, the next agent leaves nothing held, and Caps Lock as it was
// before the text (typing clears it while it types).
TEST(Faults, AnAgentKilledAtAnyPointOfAnInputCommandLeavesNothingHeldAfterTheNext) {
  XServer x({});
  Observer observer(x.display());
  const struct {
    const char *line;
    bool capsLock;
    bool halfway;
  } cases[] = {{R"({"id":1,"cmd":"key","key":"a","modifiers":["shift","ctrl"]})", false, false},
               {R"({"id":1,"cmd":"mouse","kind":"left","x":50,"y":50,"modifiers":["alt"]})", false, false},
               {R"({"id":1,"cmd":"scroll","x":50,"y":50,"dy":-400,"modifiers":["ctrl"]})", false, false},
               {R"({"id":1,"cmd":"scroll","x":50,"y":50,"dy":1000})", false, true},
               {R"({"id":1,"cmd":"type","text":"AbCdE fGhIj KlMnO"})", false, false},
               {R"({"id":1,"cmd":"type","text":"Ab"})", true, false}};
  for (const auto &[line, capsLock, halfway] : cases) {
    observer.capsLock(capsLock);
    int killed = 0;
    for (int n = 1; n < 100; ++n) {
      Agent agent(x.display(), {{"LD_PRELOAD", KILL_AT_WRITE},
                                {"KILL_AT_WRITE", std::to_string(n)},
                                {"KILL_ARM_MARKER", R"("id":1,)"},
                                {"KILL_HALFWAY", halfway ? "1" : "0"},
                                {"KILL_MIN_BYTES", halfway ? "8192" : "0"}});
      ASSERT_EQ(agent.call(R"({"id":0,"cmd":"ping"})")["ok"], true);
      agent.process().write(std::string(line) + "\n");
      if (agent.process().readLine(20s))
        break; // answered before its Nth write: every point has been tried
      ASSERT_EQ(agent.process().wait(10s), -SIGKILL) << line << " before write " << n;
      ++killed;
      Agent next(x.display());
      ASSERT_EQ(next.call(R"({"id":0,"cmd":"ping"})")["ok"], true);
      const Held after = observer.held();
      EXPECT_TRUE(after.none()) << line << " killed before write " << n << ": mask " << after.mask << ", "
                                << after.keys.size() << " keys down";
      EXPECT_EQ(observer.capsLock(), capsLock) << line << " killed before write " << n;
    }
    EXPECT_GE(killed, 3) << line << ": killed at several points";
  }
}

// The agent on a display that is then killed: answers go on as without a display, and the end of
// input ends the process with 0.
void expectServedWithoutDisplay(Agent &agent, int firstId) {
  const auto start = Clock::now();
  EXPECT_EQ(agent.request(R"({"id":)" + std::to_string(firstId) + R"(,"cmd":"ping"})", 10s),
            R"({"ok":true,"version":1,"id":)" + std::to_string(firstId) + "}");
  EXPECT_EQ(agent.call(R"({"id":2,"cmd":"displays"})", 10s)["displays"], nlohmann::json::array());
  EXPECT_EQ(agent.call(R"({"id":3,"cmd":"mouse","x":1,"y":1})", 10s)["error"], "accessibility_denied");
  EXPECT_EQ(agent.call(R"({"id":4,"cmd":"presence_show","x":0,"y":0,"dx":10,"dy":10})", 10s)["ok"], true);
  EXPECT_EQ(agent.call(R"({"id":5,"cmd":"preflight"})", 10s)["accessibility"], false);
  EXPECT_LT(Clock::now() - start, 5s);
  agent.process().closeStdin();
  EXPECT_EQ(agent.process().readAll(10s), "");
  EXPECT_EQ(agent.process().wait(10s), 0);
}

TEST(Faults, TheDisplayDyingWhileIdleIsNotTheEnd) {
  XServer x({});
  char dir[] = "/tmp/quillmar-idle-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string errors = std::string(dir) + "/stderr";
  Agent agent(x.display(), {}, errors);
  EXPECT_EQ(agent.call(R"({"id":1,"cmd":"presence_show","x":0,"y":0,"dx":100,"dy":100})")["ok"], true);
  EXPECT_EQ(agent.call(R"({"id":1,"cmd":"displays"})")["displays"].size(), 1U);
  x.kill();
  // The toolkit notices the loss on its own, with no request to make it look; the agent says so
  // and must outlive it.
  const auto said = [&] {
    std::ostringstream text;
    text << std::ifstream(errors).rdbuf();
    return text.str().find("the connection to the X display was lost") != std::string::npos;
  };
  EXPECT_TRUE(waitFor(said, 20s)) << "the toolkit never noticed the loss";
  std::filesystem::remove_all(dir);
  ASSERT_FALSE(agent.process().wait(0ms)) << "the agent ended with the display";
  expectServedWithoutDisplay(agent, 7);
}

TEST(Faults, TheDisplayDyingWhileTypingStillAnswersTheType) {
  XServer x({});
  Agent agent(x.display());
  ASSERT_EQ(agent.call(R"({"id":1,"cmd":"ping"})")["ok"], true);
  {
    // Gone before the server: its connection would end the test with it.
    Observer observer(x.display());
    agent.process().write(R"({"id":6,"cmd":"type","text":")" + std::string(2000, 'a') + "\"}\n");
    ASSERT_TRUE(waitFor([&] { return observer.typing(); }, 20s)) << "the text never began";
  }
  x.kill();
  const auto answer = agent.call(R"({"id":7,"cmd":"ping"})", 10s); // answered after the type
  ASSERT_FALSE(answer.is_null());
  EXPECT_EQ(answer["id"], 6);
  EXPECT_EQ(answer["error"], "type_failed");
  EXPECT_EQ(agent.process().readLine(10s), R"({"ok":true,"version":1,"id":7})");
  expectServedWithoutDisplay(agent, 8);
}

// The display killed 0-30 ms after a pointer command was sent (or after its events began), in
// many runs: the command and the ping behind it are answered at once (nothing goes on at its pace
// after the loss), and the end of input ends the agent with 0.
struct DyingDisplayCase {
  const char *name;
  std::string line; // the command, id 2
  int afterMs = 0;  // added to each run's 0-30 ms
};

class DisplayDyingAsACommandStarts : public ::testing::TestWithParam<DyingDisplayCase> {};

TEST_P(DisplayDyingAsACommandStarts, EveryRequestIsAnsweredAndTheEndOfInputEndsTheAgent) {
  constexpr int kRuns = 25;
  std::map<std::string, int> outcomes;
  for (int run = 0; run < kRuns; ++run) {
    const int delayMs = GetParam().afterMs + run * 30 / (kRuns - 1);
    const std::string where = "run " + std::to_string(run) + ", killed after " + std::to_string(delayMs) + " ms";
    XServer x({});
    Agent agent(x.display());
    ASSERT_EQ(agent.call(R"({"id":1,"cmd":"ping"})")["ok"], true);
    agent.process().write(GetParam().line + "\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    x.kill();
    const auto start = Clock::now();
    std::optional<std::string> answer, ping;
    try {
      agent.process().write(R"({"id":3,"cmd":"ping"})"
                            "\n");
      answer = agent.process().readLine(20s);
      ping = agent.process().readLine(10s);
    } catch (const std::exception &) {
      // The agent is gone: its status says how.
    }
    if (!answer || !ping) {
      const auto status = agent.process().wait(2s);
      const std::string outcome = status ? "ended with " + std::to_string(*status) : "hung";
      ++outcomes[outcome];
      ADD_FAILURE() << where << ": " << outcome;
      continue;
    }
    const auto json = nlohmann::json::parse(*answer, nullptr, false);
    EXPECT_EQ(json["id"], 2) << where;
    ++outcomes[json.contains("error") ? json["error"].get<std::string>() : "ok"];
    EXPECT_EQ(ping, R"({"ok":true,"version":1,"id":3})") << where;
    EXPECT_LT(Clock::now() - start, 5s) << where << ": the rest of the command went on after the loss";
    agent.process().closeStdin();
    EXPECT_EQ(agent.process().wait(10s), 0) << where;
  }
  std::string summary;
  for (const auto &[outcome, count] : outcomes)
    summary += " " + outcome + ": " + std::to_string(count);
  std::cout << GetParam().name << ":" << summary << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DisplayDyingAsACommandStarts,
    ::testing::Values(DyingDisplayCase{"Scroll", R"({"id":2,"cmd":"scroll","x":300,"y":300,"dy":-400})"},
                      DyingDisplayCase{"Click", R"({"id":2,"cmd":"mouse","kind":"left","x":300,"y":300})"},
                      DyingDisplayCase{"Drag", longDrag(2, 10, "[]")},
                      // Past the arrow's glide: the drag's points are under way.
                      DyingDisplayCase{"DragUnderWay", longDrag(2, 10, "[]"), 300}),
    [](const auto &test) { return std::string(test.param.name); });

// A unix socket that accepts every connection and never says a word.
class SilentPeer {
public:
  explicit SilentPeer(const std::string &path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ::unlink(path.c_str());
    if (bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(fd_, 64) != 0)
      throw std::runtime_error("cannot listen on " + path);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) > 0)
          accepted_.push_back(accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
      }
    });
  }
  ~SilentPeer() {
    stop_ = true;
    thread_.join();
    for (const int fd : accepted_)
      ::close(fd);
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  SilentPeer(const SilentPeer &) = delete;
  SilentPeer &operator=(const SilentPeer &) = delete;

private:
  std::string path_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::vector<int> accepted_;
  std::thread thread_;
};

std::unique_ptr<Process> startAgent(const std::map<std::string, std::string> &env) {
  Process::Options options;
  options.setEnv = env;
  options.quietStderr = true;
  return std::make_unique<Process>(std::vector<std::string>{agentBinary()}, options);
}

nlohmann::json call(Process &agent, const std::string &line, std::chrono::milliseconds timeout = 10s) {
  agent.write(line + "\n");
  const auto response = agent.readLine(timeout);
  return response ? nlohmann::json::parse(*response, nullptr, false) : nlohmann::json();
}

TEST(Faults, AStalledSessionBusHoldsNothing) {
  XServer x({});
  const std::string path = "/tmp/quillmar-silent-bus-" + std::to_string(getpid());
  SilentPeer bus(path);
  auto agent = startAgent({{"DISPLAY", x.display()}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path}});
  const auto start = Clock::now();
  EXPECT_EQ(call(*agent, R"({"id":1,"cmd":"displays"})")["displays"].size(), 1U);
  EXPECT_EQ(call(*agent, R"({"id":2,"cmd":"frontmost"})")["ok"], true);
  EXPECT_EQ(call(*agent, R"({"id":3,"cmd":"presence_show","x":10,"y":10,"dx":300,"dy":200})")["ok"], true);
  EXPECT_EQ(call(*agent, R"({"id":4,"cmd":"mouse","x":20,"y":20})")["ok"], true);
  EXPECT_EQ(call(*agent, R"({"id":5,"cmd":"presence_hide"})")["ok"], true);
  EXPECT_LT(Clock::now() - start, 10s);
  // A launch may ask the session bus too: by id and by name it is answered by the launch deadline.
  for (const char *line :
       {R"({"id":6,"cmd":"open_app","bundle_id":"debian-xterm"})", R"({"id":7,"cmd":"open_app","text":"XTerm"})"}) {
    const auto answer = call(*agent, line, 20s);
    EXPECT_TRUE(answer.is_object() && answer.contains("ok")) << line;
  }
  agent->closeStdin();
  EXPECT_EQ(agent->wait(10s), 0);
}

TEST(Faults, ADisplayThatNeverAnswersIsNoDisplay) {
  // A display number far above any a test server takes.
  const int number = 900 + getpid() % 90;
  ::mkdir("/tmp/.X11-unix", 01777);
  SilentPeer server("/tmp/.X11-unix/X" + std::to_string(number));
  auto agent = startAgent({{"DISPLAY", ":" + std::to_string(number)}});
  const auto start = Clock::now();
  EXPECT_EQ(call(*agent, R"({"id":1,"cmd":"ping"})", 20s)["version"], 1);
  EXPECT_LT(Clock::now() - start, 8s);
  EXPECT_EQ(call(*agent, R"({"id":2,"cmd":"preflight"})")["accessibility"], false);
  agent->closeStdin();
  EXPECT_EQ(agent->wait(10s), 0);
}

// Starts the agent with its standard descriptors arranged by `arrange` in the child (after fork,
// before exec); the test's ends are returned through `in` and `out` when piped.
pid_t spawnAgent(const std::string &display, const std::function<void()> &arrange) {
  const pid_t pid = fork();
  if (pid == 0) {
    // Quiet first: opened after `arrange`, /dev/null could take a descriptor it closed.
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(devnull, 2);
    arrange();
    setenv("DISPLAY", display.c_str(), 1);
    execl(agentBinary().c_str(), agentBinary().c_str(), nullptr);
    _exit(127);
  }
  return pid;
}

// An agent without a display whose stdin and stdout are pipes opened with `flags` (beside
// O_CLOEXEC); `in` is the test's end to write, `out` the end to read.
struct PipedAgent {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
};
PipedAgent spawnPipedAgent(int flags) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC | flags) != 0 || pipe2(out, O_CLOEXEC | flags) != 0)
    return {};
  const pid_t pid = spawnAgent("", [&] {
    unsetenv("DISPLAY");
    dup2(in[0], 0);
    dup2(out[1], 1);
  });
  ::close(in[0]);
  ::close(out[1]);
  return {pid, in[1], out[0]};
}

std::optional<int> waitExit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    std::this_thread::sleep_for(5ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return std::nullopt;
}

TEST(Faults, StartedWithStandardOutputClosedTheXConnectionStaysClean) {
  XServer x({});
  Observer observer(x.display());
  int in[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  const pid_t pid = spawnAgent(x.display(), [&] {
    dup2(in[0], 0);
    ::close(1);
  });
  ::close(in[0]);
  // Answers would have gone into the X connection had it taken descriptor 1; the commands after
  // them still reach the server.
  const std::string input = R"({"id":1,"cmd":"unknown \"x\""})"
                            "\n"
                            R"({"id":2,"cmd":"displays"})"
                            "\n"
                            R"({"id":3,"cmd":"preflight"})"
                            "\n"
                            R"({"id":4,"cmd":"mouse","kind":"move","x":321,"y":123})"
                            "\n";
  ASSERT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  EXPECT_TRUE(waitFor([&] { return observer.pointer() == std::pair{321, 123}; }, 20s));
  ::close(in[1]);
  EXPECT_EQ(waitExit(pid, 10s), 0);
}

TEST(Faults, NonBlockingStreamsWithAPausingHostLoseNothing) {
  const PipedAgent agent = spawnPipedAgent(O_NONBLOCK);
  ASSERT_GT(agent.pid, 0);
  const pid_t pid = agent.pid;
  // Nothing to read at first: that is not the end of input.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the agent ended before the first request";

  const int n = 5001;
  std::string input;
  for (int i = 0; i < n; ++i)
    input += R"({"id":)" + std::to_string(i) + R"(,"cmd":"ping"})" + "\n";
  // The host writes everything while it reads nothing, then pauses, then reads.
  std::size_t written = 0;
  while (written < input.size()) {
    const ssize_t w = ::write(agent.in, input.data() + written, input.size() - written);
    if (w > 0) {
      written += static_cast<std::size_t>(w);
    } else {
      pollfd room{agent.in, POLLOUT, 0}; // until the agent has read some
      poll(&room, 1, 1000);
    }
  }
  ::close(agent.in);
  // The host reads nothing until the agent has filled the pipe to it and must wait. (A pipe's
  // pages each keep whole writes, so a full one may hold up to a line less on each page.)
  const int capacity = fcntl(agent.out, F_GETPIPE_SZ) - 1024;
  EXPECT_TRUE(waitFor(
      [&] {
        int queued = 0;
        return ioctl(agent.out, FIONREAD, &queued) == 0 && queued >= capacity;
      },
      20s))
      << "the agent never filled the pipe";
  std::string output;
  const auto deadline = Clock::now() + 30s;
  for (;;) {
    char buffer[65536];
    const ssize_t r = ::read(agent.out, buffer, sizeof buffer);
    if (r > 0) {
      output.append(buffer, static_cast<std::size_t>(r));
      continue;
    }
    if (r == 0 || Clock::now() > deadline)
      break;
    pollfd more{agent.out, POLLIN, 0}; // until the agent has written more
    poll(&more, 1, 1000);
  }
  ::close(agent.out);
  EXPECT_EQ(waitExit(pid, 10s), 0);
  std::size_t start = 0;
  int expected = 0;
  while (start < output.size()) {
    const auto lf = output.find('\n', start);
    ASSERT_NE(lf, std::string::npos);
    ASSERT_EQ(output.substr(start, lf - start), R"({"ok":true,"version":1,"id":)" + std::to_string(expected) + "}");
    ++expected;
    start = lf + 1;
  }
  EXPECT_EQ(expected, n);
}

TEST(Faults, AClosedStandardOutputEndsTheAgentWithStatusOne) {
  const PipedAgent agent = spawnPipedAgent(0);
  ASSERT_GT(agent.pid, 0);
  const pid_t pid = agent.pid;
  std::signal(SIGPIPE, SIG_IGN);
  const std::string ping = R"({"id":1,"cmd":"ping"})"
                           "\n";
  ASSERT_EQ(::write(agent.in, ping.data(), ping.size()), static_cast<ssize_t>(ping.size()));
  char buffer[256];
  pollfd readable{agent.out, POLLIN, 0};
  ASSERT_EQ(poll(&readable, 1, 10000), 1);
  EXPECT_GT(::read(agent.out, buffer, sizeof buffer), 0);
  // The host stops reading for good; the next answer has nowhere to go.
  ::close(agent.out);
  ASSERT_EQ(::write(agent.in, ping.data(), ping.size()), static_cast<ssize_t>(ping.size()));
  EXPECT_EQ(waitExit(pid, 10s), 1) << "not killed by SIGPIPE";
  ::close(agent.in);
}

TEST(Faults, ANulByteAnywhereMakesTheLineABadRequest) {
  Agent agent("");
  for (const std::string &line :
       {std::string(R"({"id":1,"cmd":"ping"})") + '\0' + "garbage", std::string("\0", 1) + R"({"id":1,"cmd":"ping"})",
        std::string(R"({"id":1,"cmd":"pi)") + '\0' + R"(ng"})"}) {
    EXPECT_EQ(agent.request(line), R"({"id":0,"ok":false,"error":"bad_request"})");
  }
  EXPECT_EQ(agent.request(R"({"id":2,"cmd":"ping"})"), R"({"ok":true,"version":1,"id":2})");
}

TEST(Faults, AnOverLongLineIsABadRequestWithoutBeingHeld) {
  Agent agent("");
  EXPECT_EQ(agent.request(R"({"id":1,"cmd":"ping"})"), R"({"ok":true,"version":1,"id":1})");
  // kPieces MiB of invalid UTF-8 inside a cmd, written in pieces while the agent reads.
  constexpr int kPieces = 200;
  const std::string piece(1 << 20, '\xFF');
  std::thread writer([&] {
    agent.process().write(R"({"id":2,"cmd":")");
    for (int i = 0; i < kPieces; ++i)
      agent.process().write(piece);
    agent.process().write("\"}\n"
                          R"({"id":3,"cmd":"ping"})"
                          "\n");
  });
  EXPECT_EQ(agent.process().readLine(60s), R"({"id":0,"ok":false,"error":"bad_request"})");
  EXPECT_EQ(agent.process().readLine(10s), R"({"ok":true,"version":1,"id":3})");
  writer.join();
  const long peak = peakRssKb(agent.process().pid());
  std::printf("peak RSS after a 200 MB line: %ld kB\n", peak);
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 150 * 1024);
}

} // namespace
} // namespace quillmar::testing
