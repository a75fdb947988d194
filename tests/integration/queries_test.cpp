// displays, frontmost and open_app of the real agent against Xvfb with openbox and real X clients.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tests/support/agent.h"
#include "tests/support/x_property.h"
#include "tests/support/xserver.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

int ignoreXErrors(Display *, XErrorEvent *) { return 0; }

// The test's own view of the X server: EWMH properties and frame windows, read with Xlib.
class XClient {
public:
  explicit XClient(const std::string &display) : d_(XOpenDisplay(display.c_str())) {
    XSetErrorHandler(ignoreXErrors); // windows come and go while they are read
  }
  ~XClient() { XCloseDisplay(d_); }

  std::vector<unsigned long> property(Window w, const char *name, Atom type) {
    return testing::readProperty(d_, w, name, type);
  }

  Window active() {
    const auto v = property(DefaultRootWindow(d_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return v.empty() ? None : v[0];
  }
  std::vector<unsigned long> clients() { return property(DefaultRootWindow(d_), "_NET_CLIENT_LIST", XA_WINDOW); }
  pid_t pid(Window w) {
    const auto v = property(w, "_NET_WM_PID", XA_CARDINAL);
    return v.empty() ? 0 : static_cast<pid_t>(v[0]);
  }
  std::string className(Window w) {
    XClassHint hint{};
    if (XGetClassHint(d_, w, &hint) == 0)
      return {};
    std::string out = hint.res_class != nullptr ? hint.res_class : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
    return out;
  }
  // Managed windows whose WM_CLASS class is `name`.
  std::vector<Window> windowsOfClass(const std::string &name) {
    std::vector<Window> out;
    for (const unsigned long w : clients())
      if (className(w) == name)
        out.push_back(w);
    return out;
  }
  // The outer rectangle of the frame that the window manager put around `w`, in root pixels.
  std::array<int, 4> frame(Window w) {
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    XQueryTree(d_, w, &root, &parent, &children, &n);
    if (children != nullptr)
      XFree(children);
    XWindowAttributes a{};
    XGetWindowAttributes(d_, parent, &a);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(d_, parent, root, -a.border_width, -a.border_width, &x, &y, &child);
    return {x, y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
  }
  Atom atom(const char *name) { return XInternAtom(d_, name, True); }
  Atom intern(const char *name) { return XInternAtom(d_, name, False); }
  Window root() { return DefaultRootWindow(d_); }
  // Sets a property of 8-bit items (text) or of 32-bit ones (given as longs, as Xlib takes them).
  void setText(Window w, const char *name, const char *type, const std::string &bytes) {
    XChangeProperty(d_, w, XInternAtom(d_, name, False), XInternAtom(d_, type, False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()));
    XSync(d_, False);
  }
  void setList(Window w, const char *name, Atom type, const std::vector<long> &values) {
    XChangeProperty(d_, w, XInternAtom(d_, name, False), type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(values.data()), static_cast<int>(values.size()));
    XSync(d_, False);
  }
  std::string title(Window w) {
    char *name = nullptr;
    if (XFetchName(d_, w, &name) == 0 || name == nullptr)
      return {};
    std::string out = name;
    XFree(name);
    return out;
  }

  // A top-level window of this connection with the given class (raw bytes) and, when not 0, pid.
  Window createWindow(int x, int y, unsigned w, unsigned h, const std::string &instance, const std::string &cls,
                      long pid) {
    const Window win = XCreateSimpleWindow(d_, DefaultRootWindow(d_), x, y, w, h, 0, 0, 0xffffff);
    XClassHint hint{const_cast<char *>(instance.c_str()), const_cast<char *>(cls.c_str())};
    XSetClassHint(d_, win, &hint);
    if (pid != 0)
      XChangeProperty(d_, win, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char *>(&pid), 1);
    XMapWindow(d_, win);
    XSync(d_, False);
    return win;
  }

  // Returns once the window manager manages new windows. openbox announces itself before it
  // does, and a window mapped in between stays unmanaged: probe until one is taken.
  bool waitForManager() {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
      const Window probe = createWindow(0, 0, 10, 10, "probe", "Probe", 0);
      const bool managed = waitFor(
          [&] {
            const auto c = clients();
            return std::find(c.begin(), c.end(), probe) != c.end();
          },
          200ms);
      XDestroyWindow(d_, probe);
      XSync(d_, False);
      if (managed)
        return waitFor([&] { return clients().empty(); });
    }
    return false;
  }

  void moveResize(Window w, int x, int y, unsigned width, unsigned height) {
    XMoveResizeWindow(d_, w, x, y, width, height);
    XSync(d_, False);
  }
  void setPid(Window w, long pid) {
    XChangeProperty(d_, w, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&pid), 1);
    XSync(d_, False);
  }

  void unmap(Window w) {
    XUnmapWindow(d_, w);
    XSync(d_, False);
  }
  void iconify(Window w) {
    XIconifyWindow(d_, w, DefaultScreen(d_));
    XSync(d_, False);
  }
  bool viewable(Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(d_, w, &a) != 0 && a.map_state == IsViewable;
  }

  // Asks the window manager to make `w` active, as a pager would.
  void activate(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d_, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;
    XSendEvent(d_, DefaultRootWindow(d_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(d_, False);
  }

private:
  Display *d_;
};

// Applications the test started (itself or through the agent): killed when the test ends.
// A line of a launched test script that writes its process id, all at once, to "pid" beside it.
constexpr const char *kRecordPid =
    "echo $$ > \"$(dirname \"$0\")/pid.tmp\" && mv \"$(dirname \"$0\")/pid.tmp\" \"$(dirname \"$0\")/pid\"\n";

struct Started {
  std::vector<pid_t> pids;
  ~Started() {
    for (const pid_t p : pids)
      ::kill(p, SIGKILL);
  }
  // Waits for a launched script's pid file, keeps its process to be killed at the end and
  // removes the file for the next launch. False when no file came.
  bool adopt(const std::filesystem::path &pidFile) {
    if (!waitFor([&] { return std::filesystem::exists(pidFile); }))
      return false;
    pid_t pid = 0;
    std::ifstream(pidFile) >> pid;
    pids.push_back(pid);
    std::filesystem::remove(pidFile);
    return true;
  }
};

// A scratch folder removed when the test ends.
struct Scratch {
  std::filesystem::path path;
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillmar-queries-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Scratch() { std::filesystem::remove_all(path); }
};

// The agent with extra environment (GIO reads the XDG folders; the agent itself reads nothing).
class AgentWithEnv {
public:
  AgentWithEnv(const std::string &display, std::map<std::string, std::string> env) {
    env["DISPLAY"] = display;
    Process::Options options;
    options.setEnv = std::move(env);
    options.quietStderr = true;
    process = std::make_unique<Process>(std::vector<std::string>{agentBinary()}, options);
  }
  std::optional<std::string> request(const std::string &line) {
    process->write(line + "\n");
    return process->readLine(20s);
  }
  json call(const std::string &line) {
    const auto r = request(line);
    return r ? json::parse(*r, nullptr, false) : json();
  }
  std::unique_ptr<Process> process;
};

void twoMonitors(const XServer &x, bool rightIsPrimary) {
  x.run({"xrandr", "--setmonitor", "LEFT", "1280/339x800/212+0+0", "screen"});
  x.run({"xrandr", "--setmonitor", rightIsPrimary ? "*RIGHT" : "RIGHT", "1440/381x900/238+1280+0", "none"});
}

json entry(const std::string &request) { return json::parse(request); }

TEST(DisplaysOnX, TwoMonitorsWithTheirBoundsAndExactlyOneMain) {
  XServer x({.width = 2720, .height = 900, .windowManager = false});
  twoMonitors(x, false);
  XClient client(x.display());
  const unsigned long left = client.atom("LEFT"), right = client.atom("RIGHT");
  ASSERT_NE(left, 0u);
  Agent agent(x.display());

  // No monitor is marked primary: the one at the root origin is the main display.
  json r = agent.call(R"({"id":1,"cmd":"displays"})");
  EXPECT_EQ(r, json::parse(R"({"ok":true,"id":1,"displays":[)"
                           R"({"id":)" +
                           std::to_string(left) +
                           R"(,"x":0.0,"y":0.0,"w":1280.0,"h":800.0,"scale":1.0,"main":true},)"
                           R"({"id":)" +
                           std::to_string(right) +
                           R"(,"x":1280.0,"y":0.0,"w":1440.0,"h":900.0,"scale":1.0,"main":false}]})"));

  // With the right monitor primary the origin moves there, and the left one lies at negative x.
  x.run({"xrandr", "--delmonitor", "RIGHT"});
  x.run({"xrandr", "--setmonitor", "*RIGHT", "1440/381x900/238+1280+0", "none"});
  r = agent.call(R"({"id":2,"cmd":"displays"})");
  ASSERT_EQ(r["displays"].size(), 2u);
  for (const json &d : r["displays"]) {
    ASSERT_EQ(d.size(), 7u);
    if (d["id"] == right)
      EXPECT_EQ(d, entry(R"({"id":)" + std::to_string(right) +
                         R"(,"x":0.0,"y":0.0,"w":1440.0,"h":900.0,"scale":1.0,"main":true})"));
    else
      EXPECT_EQ(d, entry(R"({"id":)" + std::to_string(left) +
                         R"(,"x":-1280.0,"y":0.0,"w":1280.0,"h":800.0,"scale":1.0,"main":false})"));
  }
}

TEST(DisplaysOnX, ScaleComesFromTheScreenNamedLikeTheMonitor) {
  XServer x({.width = 2720, .height = 900, .windowManager = false});
  twoMonitors(x, false);
  // Qt takes its scale from the environment; the agent finds each monitor's screen by name.
  AgentWithEnv agent(x.display(), {{"QT_SCALE_FACTOR", "2"}});
  const json r = agent.call(R"({"id":1,"cmd":"displays"})");
  ASSERT_EQ(r["displays"].size(), 2u);
  for (const json &d : r["displays"])
    EXPECT_EQ(d["scale"], 2.0) << d;
}

TEST(DisplaysOnX, WithoutADisplayEverythingAnswersEmptyOrDenied) {
  Agent agent("");
  EXPECT_EQ(agent.request(R"({"id":1,"cmd":"displays"})"), R"({"ok":true,"displays":[],"id":1})");
  EXPECT_EQ(agent.request(R"({"id":2,"cmd":"frontmost"})"),
            R"({"ok":true,"app":{"bundle_id":"","name":"","pid":0},"id":2})");
  EXPECT_EQ(agent.request(R"({"id":3,"cmd":"open_app","bundle_id":"debian-xterm"})"),
            R"({"ok":false,"error":"accessibility_denied","id":3})");
  EXPECT_EQ(agent.request(R"({"id":4,"cmd":"windows"})"), R"({"ok":false,"error":"screen_recording_denied","id":4})");
  EXPECT_EQ(agent.request(R"({"id":5,"cmd":"cursor_position"})"),
            R"({"ok":false,"error":"screen_recording_denied","id":5})");
  EXPECT_EQ(agent.request(R"({"id":6,"cmd":"focus_window","window":1})"),
            R"({"ok":false,"error":"accessibility_denied","id":6})");
}

TEST(FrontmostOnX, FocusedXtermWithItsFrameInGlobalCoordinatesThenNothing) {
  XServer x({.width = 2720, .height = 900, .windowManager = true});
  twoMonitors(x, true); // the origin is the right monitor's corner, root x 1280
  XClient client(x.display());
  ASSERT_TRUE(client.waitForManager());
  Agent agent(x.display());
  const std::string empty = R"({"ok":true,"app":{"bundle_id":"","name":"","pid":0},"id":1})";
  EXPECT_EQ(agent.request(R"({"id":1,"cmd":"frontmost"})"), empty);

  auto xterm = x.spawn({"xterm", "-geometry", "80x24+100+50"});
  Window w = None;
  ASSERT_TRUE(waitFor([&] {
    w = client.active();
    return w != None && client.pid(w) == xterm->pid();
  }));
  const auto frame = client.frame(w);
  const json r = agent.call(R"({"id":2,"cmd":"frontmost"})");
  EXPECT_EQ(r["app"],
            json({{"bundle_id", "debian-xterm"},
                  {"name", "XTerm"},
                  {"pid", xterm->pid()},
                  {"window",
                   {{"x", frame[0] - 1280.0}, {"y", frame[1] * 1.0}, {"w", frame[2] * 1.0}, {"h", frame[3] * 1.0}}}}));
  EXPECT_EQ(frame[0], 100); // the frame, not the client area, sits where the geometry asked

  xterm->kill(SIGKILL);
  xterm->wait();
  // openbox may leave the gone window's id as the active one: that counts as none.
  ASSERT_TRUE(waitFor([&] {
    const auto c = client.clients();
    return std::find(c.begin(), c.end(), w) == c.end();
  }));
  EXPECT_EQ(agent.request(R"({"id":1,"cmd":"frontmost"})"), empty);
}

TEST(FrontmostOnX, ApplicationsWithoutADesktopEntryAreNamedByTheirWindowClass) {
  XServer x({.windowManager = true});
  XClient client(x.display());
  ASSERT_TRUE(client.waitForManager());
  Agent agent(x.display());

  // A Latin-1 class ("Caf\xE9") comes out as UTF-8; of this process's windows the larger one wins,
  // and a small one in front of it does not count.
  const Window large = client.createWindow(10, 10, 400, 300, "cafe", "Caf\xE9", getpid());
  const Window small = client.createWindow(50, 50, 60, 300, "cafe", "Caf\xE9", getpid());
  ASSERT_TRUE(waitFor([&] {
    const auto c = client.clients();
    return std::find(c.begin(), c.end(), small) != c.end();
  }));
  client.activate(small);
  ASSERT_TRUE(waitFor([&] { return client.active() == small; }));
  const auto frame = client.frame(large);
  json r = agent.call(R"({"id":1,"cmd":"frontmost"})");
  EXPECT_EQ(
      r["app"],
      json({{"bundle_id", ""},
            {"name", "Caf\u00e9"},
            {"pid", getpid()},
            {"window", {{"x", frame[0] * 1.0}, {"y", frame[1] * 1.0}, {"w", frame[2] * 1.0}, {"h", frame[3] * 1.0}}}}));

  // What the agent keeps of a window follows it: after a move and a resize the frame is the new
  // one, and a window that now states another process id no longer counts.
  client.moveResize(large, 30, 40, 450, 320);
  ASSERT_TRUE(waitFor([&] { return client.frame(large)[2] != frame[2]; }));
  const auto moved = client.frame(large);
  r = agent.call(R"({"id":3,"cmd":"frontmost"})");
  EXPECT_EQ(r["app"]["window"],
            json({{"x", moved[0] * 1.0}, {"y", moved[1] * 1.0}, {"w", moved[2] * 1.0}, {"h", moved[3] * 1.0}}));
  client.setPid(large, 1);
  r = agent.call(R"({"id":4,"cmd":"frontmost"})");
  EXPECT_FALSE(r["app"].contains("window")) << r;

  // A client that states no process id: the class names it, no window can be attributed.
  auto message = x.spawn({"xmessage", "-geometry", "+600+400", "in front"});
  ASSERT_TRUE(waitFor([&] { return client.active() != None && client.active() != small; }));
  r = agent.call(R"({"id":2,"cmd":"frontmost"})");
  EXPECT_EQ(r["app"], json({{"bundle_id", ""}, {"name", "Xmessage"}, {"pid", 0}}));
}

// With many windows of the process in front, what the agent keeps of each follows the one that
// changes: a resize that makes it the largest, a move of it, and it being iconified, each
// answered from where the window manager put its frame.
TEST(FrontmostOnX, TheLargestOfManyWindowsFollowsTheOneThatChanges) {
  XServer x({.windowManager = true});
  XClient client(x.display());
  ASSERT_TRUE(client.waitForManager());
  Agent agent(x.display());
  std::vector<Window> windows;
  for (int i = 0; i < 40; ++i)
    windows.push_back(client.createWindow(10 + 5 * i, 10 + 3 * i, 100, 80, "many", "Many", getpid()));
  const Window largest = client.createWindow(300, 200, 200, 150, "many", "Many", getpid());
  ASSERT_TRUE(waitFor([&] { return client.clients().size() == windows.size() + 1; }));
  client.activate(windows.front());
  ASSERT_TRUE(waitFor([&] { return client.active() == windows.front(); }));
  const auto frameJson = [](const std::array<int, 4> &f) {
    return json({{"x", f[0] * 1.0}, {"y", f[1] * 1.0}, {"w", f[2] * 1.0}, {"h", f[3] * 1.0}});
  };
  // Waits until the window manager has put the frame of `w` somewhere else than `before`.
  const auto frameMoved = [&](Window w, const std::array<int, 4> &before) {
    return waitFor([&] { return client.frame(w) != before; });
  };
  EXPECT_EQ(agent.call(R"({"id":1,"cmd":"frontmost"})")["app"]["window"], frameJson(client.frame(largest)));

  const Window changing = windows[17];
  auto before = client.frame(changing);
  client.moveResize(changing, 500, 300, 400, 300);
  ASSERT_TRUE(frameMoved(changing, before));
  EXPECT_EQ(agent.call(R"({"id":2,"cmd":"frontmost"})")["app"]["window"], frameJson(client.frame(changing)))
      << "resized to the largest";

  before = client.frame(changing);
  client.moveResize(changing, 120, 90, 400, 300);
  ASSERT_TRUE(frameMoved(changing, before));
  EXPECT_EQ(agent.call(R"({"id":3,"cmd":"frontmost"})")["app"]["window"], frameJson(client.frame(changing))) << "moved";

  client.iconify(changing);
  ASSERT_TRUE(waitFor([&] { return !client.viewable(changing); }));
  EXPECT_EQ(agent.call(R"({"id":4,"cmd":"frontmost"})")["app"]["window"], frameJson(client.frame(largest)))
      << "iconified";
}

// A real GTK application with its Save dialog in front, as an editor shows one: the dialog has
// no GTK application id, and its class is not the desktop id. Each case installs the entry and
// starts the application its own way; the answer names the application all the same, from the
// entry that runs its program when the dialog is all it shows.
TEST(FrontmostOnX, ADialogInFrontNamesTheApplicationItBelongsTo) {
  struct Case {
    const char *what;
    const char *mode;    // the dialog transient for the main window, alone, or the only window
    bool sessionBus;     // without one GTK sets no application id on any window
    const char *wmClass; // the entry's StartupWMClass, or none
  };
  const Case cases[] = {
      {"through the main window it is transient for", "transient", true, nullptr},
      {"through the other window of its process", "alone", true, nullptr},
      {"through its class against StartupWMClass", "transient", false, "Gtk_dialog_app"},
      {"through the entry that runs its program", "only", false, nullptr},
  };
  XServer x({.windowManager = true});
  XClient client(x.display());
  ASSERT_TRUE(client.waitForManager());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    Started started;
    const auto apps = scratch.path / "data" / "applications";
    std::filesystem::create_directories(apps);
    std::ofstream(apps / "org.quillmar.DialogTest.desktop")
        << "[Desktop Entry]\nType=Application\nName=Dialog Test\nExec=" << GTK_DIALOG_APP << "\n"
        << (c.wmClass != nullptr ? std::string("StartupWMClass=") + c.wmClass + "\n" : std::string());
    AgentWithEnv agent(x.display(), {{"XDG_DATA_HOME", (scratch.path / "data").string()}});

    std::vector<std::string> argv = {"env"};
    if (!c.sessionBus)
      argv.emplace_back("--unset=DBUS_SESSION_BUS_ADDRESS");
    argv.emplace_back("GSETTINGS_BACKEND=memory");
    argv.emplace_back("NO_AT_BRIDGE=1");
    if (c.sessionBus) {
      argv.emplace_back("dbus-run-session");
      argv.emplace_back("--");
    }
    argv.emplace_back(GTK_DIALOG_APP);
    argv.emplace_back(c.mode);
    auto app = x.spawn(argv);
    Window dialog = None;
    ASSERT_TRUE(waitFor([&] {
      dialog = client.active();
      const std::size_t windows = std::string(c.mode) == "only" ? 1 : 2;
      return dialog != None && client.title(dialog) == "Save" &&
             client.windowsOfClass("Gtk_dialog_app").size() == windows;
    })) << "the dialog in front";
    const pid_t pid = client.pid(dialog);
    ASSERT_NE(pid, 0);
    started.pids.push_back(pid);

    const json r = agent.call(R"({"id":1,"cmd":"frontmost"})");
    EXPECT_EQ(r["app"]["bundle_id"], "org.quillmar.DialogTest") << r;
    EXPECT_EQ(r["app"]["name"], "Dialog Test") << r;
    EXPECT_EQ(r["app"]["pid"], pid) << r;
    EXPECT_TRUE(r["app"].contains("window")) << r;
    // windows names the dialog, in front, and the main window (where there is one) as frontmost
    // names the application.
    const json list = agent.call(R"({"id":2,"cmd":"windows"})");
    ASSERT_EQ(list["windows"].size(), std::string(c.mode) == "only" ? 1u : 2u) << list;
    EXPECT_EQ(list["windows"][0]["id"], dialog) << list;
    for (const json &w : list["windows"])
      for (const char *key : {"bundle_id", "name", "pid"})
        EXPECT_EQ(w[key], r["app"][key]) << key << " " << w;

    // The session bus ends with its one client; killing it first would leave its daemon behind.
    ::kill(pid, SIGKILL);
    if (!app->wait(10s))
      app->kill(SIGKILL);
    ASSERT_TRUE(waitFor([&] { return client.windowsOfClass("Gtk_dialog_app").empty(); }));
  }
}

// The link a process's descriptor points at, e.g. "/dev/null".
std::string descriptor(pid_t pid, int fd) {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error).string();
}

TEST(OpenAppOnX, ByIdLaunchesInItsOwnSessionThenActivatesAndOutlivesTheAgent) {
  XServer x({.windowManager = true});
  XClient client(x.display());
  ASSERT_TRUE(client.waitForManager());
  Started started;
  auto agent = std::make_unique<Agent>(x.display());

  EXPECT_EQ(agent->request(R"({"id":1,"cmd":"open_app","bundle_id":"debian-xterm"})"), R"({"ok":true,"id":1})");
  std::vector<Window> xterms;
  ASSERT_TRUE(waitFor([&] { return !(xterms = client.windowsOfClass("XTerm")).empty(); }));
  const Window w = xterms[0];
  const pid_t pid = client.pid(w);
  ASSERT_GT(pid, 0);
  started.pids.push_back(pid);
  EXPECT_EQ(getsid(pid), pid);
  EXPECT_NE(getsid(pid), getsid(agent->process().pid()));
  for (int fd = 0; fd < 3; ++fd)
    EXPECT_EQ(descriptor(pid, fd), "/dev/null") << fd;

  // Another window takes the focus; asking again brings the running xterm back.
  auto message = x.spawn({"xmessage", "-geometry", "+600+400", "in front"});
  ASSERT_TRUE(waitFor([&] { return client.active() != None && client.active() != w; }));
  EXPECT_EQ(agent->request(R"({"id":2,"cmd":"open_app","bundle_id":"debian-xterm.desktop"})"), R"({"ok":true,"id":2})");
  ASSERT_TRUE(waitFor([&] { return client.active() == w; }));
  EXPECT_EQ(client.windowsOfClass("XTerm").size(), 1u);

  agent->process().closeStdin();
  EXPECT_EQ(agent->process().wait(10s), 0);
  agent.reset();
  EXPECT_EQ(::kill(pid, 0), 0);
  EXPECT_EQ(client.windowsOfClass("XTerm"), std::vector<Window>{w});
}

TEST(OpenAppOnX, ByNameLaunchesAnInstalledApplicationThenActivatesIt) {
  XServer x({.windowManager = true});
  XClient client(x.display());
  ASSERT_TRUE(client.waitForManager());
  Started started;
  Agent agent(x.display());

  EXPECT_EQ(agent.request(R"({"id":1,"cmd":"open_app","text":"XTerm"})"), R"({"ok":true,"id":1})");
  std::vector<Window> xterms;
  ASSERT_TRUE(waitFor([&] { return !(xterms = client.windowsOfClass("XTerm")).empty(); }));
  started.pids.push_back(client.pid(xterms[0]));
  EXPECT_EQ(getsid(started.pids[0]), started.pids[0]);

  // An id that is not installed falls back to the name, which now finds the running one.
  auto message = x.spawn({"xmessage", "-geometry", "+600+400", "in front"});
  ASSERT_TRUE(waitFor([&] { return client.active() != None && client.active() != xterms[0]; }));
  EXPECT_EQ(agent.request(R"({"id":2,"cmd":"open_app","bundle_id":"no.such.app","text":"xterm"})"),
            R"({"ok":true,"id":2})");
  ASSERT_TRUE(waitFor([&] { return client.active() == xterms[0]; }));
  EXPECT_EQ(client.windowsOfClass("XTerm").size(), 1u);
}

TEST(OpenAppOnX, UnknownApplicationsAndCommandLinesStartNothing) {
  XServer x({.windowManager = true});
  XClient client(x.display());
  ASSERT_TRUE(client.waitForManager());
  Scratch scratch;
  const std::string marker = (scratch.path / "MARKER").string();
  Agent agent(x.display());
  const std::string requests[] = {
      R"({"bundle_id":"no.such.app"})",
      R"({"text":"No Such Application"})",
      R"({"bundle_id":"no.such.app","text":"No Such Application"})",
      R"({"bundle_id":"xterm"})", // the installed id is debian-xterm
      json({{"text", "xterm; touch " + marker}}).dump(),
      json({{"bundle_id", "xterm; touch " + marker}}).dump(),
      json({{"text", "sh -c 'touch " + marker + "'"}}).dump(),
      json({{"text", "$(touch " + marker + ")"}}).dump(),
      R"({"text":"/usr/bin/xterm"})",
      R"({"text":"XTerm\u0000 and more"})",
      R"({"bundle_id":"debian-xterm\u0000.desktop"})",
      R"({"bundle_id":"../../../usr/share/applications/debian-xterm"})",
      R"({"text":"","bundle_id":""})",
  };
  int id = 0;
  for (const std::string &fields : requests) {
    json request = json::parse(fields);
    request["id"] = ++id;
    request["cmd"] = "open_app";
    EXPECT_EQ(agent.call(request.dump()), json({{"ok", false}, {"error", "open_app_failed"}, {"id", id}})) << fields;
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_TRUE(client.clients().empty());
}

TEST(OpenAppOnX, WhatALaunchedApplicationWritesNeverReachesTheResponses) {
  XServer x({.windowManager = true});
  Scratch scratch;
  Started started;
  // An installed application that writes to its output and error and reads a line of input.
  const auto apps = scratch.path / "data" / "applications";
  std::filesystem::create_directories(apps);
  const auto script = scratch.path / "noisy.sh";
  std::ofstream(script) << "#!/bin/sh\n"
                           "echo '{\"id\":99,\"ok\":true}'\n"
                           "echo noise >&2\n"
                           "read -r line && echo \"$line\" > \"$(dirname \"$0\")/stolen\"\n"
                        << kRecordPid << "exec sleep 600\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  std::ofstream(apps / "quillmar-noisy.desktop")
      << "[Desktop Entry]\nType=Application\nName=Noisy Test\nExec=" << script.string() << "\n";
  AgentWithEnv agent(x.display(), {{"XDG_DATA_HOME", (scratch.path / "data").string()}});

  EXPECT_EQ(agent.request(R"({"id":1,"cmd":"open_app","bundle_id":"quillmar-noisy"})"), R"({"ok":true,"id":1})");
  const auto pidFile = scratch.path / "pid";
  ASSERT_TRUE(started.adopt(pidFile));
  EXPECT_EQ(agent.request(R"({"id":2,"cmd":"ping"})"), R"({"ok":true,"version":1,"id":2})");

  // The same through the name path; it has no window to activate, so a second one starts.
  EXPECT_EQ(agent.request(R"({"id":3,"cmd":"open_app","text":"noisy test"})"), R"({"ok":true,"id":3})");
  ASSERT_TRUE(started.adopt(pidFile));
  EXPECT_EQ(agent.request(R"({"id":4,"cmd":"ping"})"), R"({"ok":true,"version":1,"id":4})");
  EXPECT_FALSE(std::filesystem::exists(scratch.path / "stolen"));
}

TEST(OpenAppOnX, AnApplicationInstalledWhileTheAgentRunsIsFoundByNameAndGoneOnceRemoved) {
  XServer x({.windowManager = true});
  Scratch scratch;
  Started started;
  const auto apps = scratch.path / "data" / "applications";
  std::filesystem::create_directories(apps);
  const auto script = scratch.path / "late.sh";
  std::ofstream(script) << "#!/bin/sh\n" << kRecordPid << "exec sleep 600\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  AgentWithEnv agent(x.display(), {{"XDG_DATA_HOME", (scratch.path / "data").string()}});
  const std::string openLate = R"({"id":1,"cmd":"open_app","text":"Late Arrival"})";
  EXPECT_EQ(agent.request(openLate), R"({"ok":false,"error":"open_app_failed","id":1})");

  const auto entry = apps / "quillmar-late.desktop";
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Late Arrival\nExec=" << script.string() << "\n";
  // The desktop notices the new entry through its folder watch, a moment later.
  ASSERT_TRUE(waitFor([&] { return agent.request(openLate) == R"({"ok":true,"id":1})"; }));
  const auto pidFile = scratch.path / "pid";
  ASSERT_TRUE(started.adopt(pidFile));

  std::filesystem::remove(entry);
  ASSERT_TRUE(waitFor([&] { return agent.request(openLate) == R"({"ok":false,"error":"open_app_failed","id":1})"; }));
  EXPECT_FALSE(std::filesystem::exists(pidFile));
}

// Three xterms, one of them minimized, on two monitors whose origin is the right one's corner.
TEST(WindowsOnX, ListsEveryXtermFrontToBackAndFocusesEachOneEvenMinimized) {
  XServer x({.width = 2720, .height = 900, .windowManager = true});
  twoMonitors(x, true); // the origin is the right monitor's corner, root x 1280
  XClient client(x.display());
  ASSERT_TRUE(client.waitForManager());
  const char *titles[] = {"first", "second", "third"};
  const char *places[] = {"80x24+100+50", "60x20+1400+200", "40x10+1900+100"};
  std::vector<std::unique_ptr<Process>> xterms;
  std::map<pid_t, Window> windowOf;
  for (int i = 0; i < 3; ++i) {
    xterms.push_back(x.spawn({"xterm", "-T", titles[i], "-geometry", places[i]}));
    const pid_t pid = xterms.back()->pid();
    ASSERT_TRUE(waitFor([&] {
      for (const Window w : client.windowsOfClass("XTerm"))
        if (client.pid(w) == pid)
          windowOf[pid] = w;
      return windowOf.contains(pid) && client.active() == windowOf[pid];
    })) << titles[i];
  }
  const Window first = windowOf[xterms[0]->pid()], second = windowOf[xterms[1]->pid()],
               third = windowOf[xterms[2]->pid()];
  const Atom hidden = client.atom("_NET_WM_STATE_HIDDEN");
  client.iconify(third);
  ASSERT_TRUE(waitFor([&] {
    const auto state = client.property(third, "_NET_WM_STATE", XA_ATOM);
    return std::find(state.begin(), state.end(), hidden) != state.end() && client.active() != third;
  }));
  client.activate(first);
  ASSERT_TRUE(waitFor([&] { return client.active() == first; }));

  Agent agent(x.display());
  const auto listed = [&] {
    const json r = agent.call(R"({"id":1,"cmd":"windows"})");
    EXPECT_EQ(r["ok"], true) << r;
    return r["windows"];
  };
  // What the test reads itself: each xterm's process, title and frame (in points), the stacking
  // list front to back.
  const auto entryFor = [&](Window w, bool focused, bool minimized) {
    pid_t pid = 0;
    std::string title;
    for (std::size_t i = 0; i < xterms.size(); ++i)
      if (windowOf[xterms[i]->pid()] == w)
        pid = xterms[i]->pid(), title = titles[i];
    const auto [fx, fy, fw, fh] = client.frame(w);
    return json({{"id", w},
                 {"bundle_id", "debian-xterm"},
                 {"name", "XTerm"},
                 {"pid", pid},
                 {"title", title},
                 {"x", fx - 1280.0},
                 {"y", static_cast<double>(fy)},
                 {"w", static_cast<double>(fw)},
                 {"h", static_cast<double>(fh)},
                 {"focused", focused},
                 {"minimized", minimized}});
  };
  const auto frontToBack = [&] {
    const auto bottomToTop = client.property(client.root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    return std::vector<Window>(bottomToTop.rbegin(), bottomToTop.rend());
  };
  // Where a hidden frame lies is the manager's business (openbox shrinks it towards the icon):
  // the frame of a minimized window is only checked to be there.
  const auto expectList = [&](Window active, bool thirdMinimized) {
    json expected = json::array(), list = listed();
    for (const Window w : frontToBack())
      expected.push_back(entryFor(w, w == active, w == third && thirdMinimized));
    for (json *entries : {&expected, &list})
      for (json &entry : *entries)
        if (entry.value("minimized", false)) {
          for (const char *key : {"x", "y", "w", "h"})
            EXPECT_EQ(entry.erase(key), 1U) << key;
        }
    EXPECT_EQ(list, expected);
  };
  expectList(first, true);
  EXPECT_EQ(frontToBack().front(), first);

  // The answer comes once the window is active: the test looks without waiting.
  EXPECT_EQ(agent.request(R"({"id":2,"cmd":"focus_window","window":)" + std::to_string(second) + "}"),
            R"({"ok":true,"id":2})");
  EXPECT_EQ(client.active(), second);
  EXPECT_EQ(frontToBack().front(), second); // raised too
  expectList(second, true);

  // The minimized one is restored, then active.
  EXPECT_EQ(agent.request(R"({"id":3,"cmd":"focus_window","window":)" + std::to_string(third) + "}"),
            R"({"ok":true,"id":3})");
  EXPECT_EQ(client.active(), third);
  EXPECT_TRUE(client.viewable(third));
  // The manager may still be moving the frame back from where it hid it: once it stands still,
  // the list shows it where it was, in front.
  EXPECT_TRUE(waitFor([&] {
    const json list = listed();
    return !list.empty() && list[0] == entryFor(third, true, false);
  })) << listed();

  // Windows that are not listed are unknown, and the request's own id is never taken for one.
  for (const std::string &window :
       {std::string("0"), std::string("-1"), std::string("4294967297"), std::to_string(client.root())}) {
    SCOPED_TRACE(window);
    EXPECT_EQ(agent.request(R"({"id":4,"cmd":"focus_window","window":)" + window + "}"),
              R"({"ok":false,"error":"unknown_window","id":4})");
  }
  EXPECT_EQ(agent.request(R"({"id":)" + std::to_string(first) + R"(,"cmd":"focus_window"})"),
            R"({"ok":false,"error":"missing_window","id":)" + std::to_string(first) + "}");
  EXPECT_EQ(client.active(), third);
  // A window that has gone is unknown too.
  xterms[1]->kill(SIGKILL);
  xterms[1]->wait();
  ASSERT_TRUE(waitFor([&] {
    const auto c = client.clients();
    return std::find(c.begin(), c.end(), second) == c.end();
  }));
  EXPECT_EQ(agent.request(R"({"id":5,"cmd":"focus_window","window":)" + std::to_string(second) + "}"),
            R"({"ok":false,"error":"unknown_window","id":5})");
  expectList(third, false);
}

// The pointer where the agent moved it, and where another client warped it since.
TEST(CursorPositionOnX, ReadsThePointerFromTheServerInPoints) {
  XServer x({.width = 2720, .height = 900, .windowManager = false});
  twoMonitors(x, true);
  Agent agent(x.display());
  EXPECT_EQ(agent.request(R"({"id":1,"cmd":"mouse","x":-200.25,"y":300.75,"kind":"move"})"), R"({"ok":true,"id":1})");
  // The pointer lands on the pixel the point falls in: halves round right and down.
  EXPECT_EQ(agent.request(R"({"id":2,"cmd":"cursor_position"})"), R"({"ok":true,"x":-200.0,"y":301.0,"id":2})");
  Display *d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, 2700, 5);
  XSync(d, False);
  XCloseDisplay(d);
  EXPECT_EQ(agent.request(R"({"id":3,"cmd":"cursor_position"})"), R"({"ok":true,"x":1420.0,"y":5.0,"id":3})");
}

// The test plays the window manager: it publishes the stacking list and takes the activation
// requests (it holds the root's redirection, as a manager does).
class PlayedManager {
public:
  explicit PlayedManager(const XServer &x) : client(x.display()), manager_(XOpenDisplay(x.display().c_str())) {}
  // From here on, maps of top-level windows come to the test as requests.
  void redirect() {
    XSelectInput(manager_, DefaultRootWindow(manager_), SubstructureRedirectMask);
    XSync(manager_, False);
  }
  ~PlayedManager() {
    if (thread_.joinable())
      thread_.join();
    XCloseDisplay(manager_);
  }
  void list(const std::vector<Window> &bottomToTop) {
    client.setList(client.root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW,
                   std::vector<long>(bottomToTop.begin(), bottomToTop.end()));
  }
  // Takes the requests that come within 5 s: a map request restores (maps) its window; the
  // first activation request is answered after `delay` by naming the window active, unless
  // `answer` is false.
  void serve(std::chrono::milliseconds delay, bool answer) {
    thread_ = std::thread([this, delay, answer] {
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (std::chrono::steady_clock::now() < deadline && !activation) {
        while (XPending(manager_) > 0) {
          XEvent e{};
          XNextEvent(manager_, &e);
          if (e.type == MapRequest) {
            mapped.push_back(e.xmaprequest.window);
            XMapWindow(manager_, e.xmaprequest.window);
          } else if (e.type == ClientMessage &&
                     e.xclient.message_type == XInternAtom(manager_, "_NET_ACTIVE_WINDOW", False)) {
            activation = e.xclient;
          }
        }
        std::this_thread::sleep_for(5ms);
      }
      if (!activation || !answer)
        return;
      std::this_thread::sleep_for(delay);
      named = true;
      const long window = static_cast<long>(activation->window);
      XChangeProperty(manager_, DefaultRootWindow(manager_), XInternAtom(manager_, "_NET_ACTIVE_WINDOW", False),
                      XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char *>(&window), 1);
      XSync(manager_, False);
    });
  }
  void finish() { thread_.join(); }

  XClient client;
  std::optional<XClientMessageEvent> activation;
  std::vector<Window> mapped;
  std::atomic<bool> named = false; // set just before the window is named active

private:
  Display *manager_;
  std::thread thread_;
};

TEST(FocusWindowOnX, AnswersOnlyOnceTheManagerNamesTheWindowActiveElseTimesOut) {
  XServer x({.windowManager = false});
  PlayedManager wm(x);
  const Window shown = wm.client.createWindow(10, 10, 200, 100, "shown", "Shown", 0);
  const Window minimized = wm.client.createWindow(300, 10, 200, 100, "minimized", "Minimized", 0);
  wm.client.unmap(minimized);
  wm.client.setList(minimized, "_NET_WM_STATE", XA_ATOM, {static_cast<long>(wm.client.intern("_NET_WM_STATE_HIDDEN"))});
  wm.list({minimized, shown});
  wm.redirect();
  Agent agent(x.display());

  // The request a pager sends, and the answer only after the manager named the window.
  wm.serve(300ms, true);
  EXPECT_EQ(agent.request(R"({"id":1,"cmd":"focus_window","window":)" + std::to_string(shown) + "}"),
            R"({"ok":true,"id":1})");
  EXPECT_TRUE(wm.named);
  wm.finish();
  ASSERT_TRUE(wm.activation);
  EXPECT_EQ(wm.activation->window, shown);
  EXPECT_EQ(wm.activation->format, 32);
  EXPECT_EQ(wm.activation->data.l[0], 2); // from a pager
  EXPECT_TRUE(wm.mapped.empty());

  // A manager that never names it: the wait ends.
  wm.activation.reset();
  wm.named = false;
  wm.client.setList(wm.client.root(), "_NET_ACTIVE_WINDOW", XA_WINDOW, {0});
  wm.serve(0ms, false);
  EXPECT_EQ(agent.request(R"({"id":2,"cmd":"focus_window","window":)" + std::to_string(shown) + "}"),
            R"({"ok":false,"error":"focus_timed_out","id":2})");
  wm.finish();
  EXPECT_TRUE(wm.activation);

  // A minimized window is mapped again (the manager restores it), then activated.
  wm.activation.reset();
  wm.serve(0ms, true);
  EXPECT_EQ(agent.request(R"({"id":3,"cmd":"focus_window","window":)" + std::to_string(minimized) + "}"),
            R"({"ok":true,"id":3})");
  wm.finish();
  EXPECT_EQ(wm.mapped, std::vector<Window>{minimized});
  ASSERT_TRUE(wm.activation);
  EXPECT_EQ(wm.activation->window, minimized);
}

// Titles as clients store them: UTF-8 that is not valid, Latin-1 in WM_NAME, none at all.
TEST(WindowsOnX, TitlesComeOutAsValidUtf8AndDesktopAndDockWindowsAreLeftOut) {
  XServer x({.windowManager = false});
  XClient client(x.display());
  const Window broken = client.createWindow(0, 0, 100, 100, "a", "A", 0);
  client.setText(broken, "_NET_WM_NAME", "UTF8_STRING", "caf\xC3\xA9 \xFF!");
  client.setText(broken, "WM_NAME", "STRING", "not this one");
  const Window latin1 = client.createWindow(0, 0, 100, 100, "b", "B", 0);
  client.setText(latin1, "WM_NAME", "STRING", "na\xEFve");
  const Window untitled = client.createWindow(0, 0, 100, 100, "c", "C", 0);
  const Window dock = client.createWindow(0, 0, 100, 20, "d", "D", 0);
  client.setList(dock, "_NET_WM_WINDOW_TYPE", XA_ATOM, {static_cast<long>(client.intern("_NET_WM_WINDOW_TYPE_DOCK"))});
  const Window desktop = client.createWindow(0, 0, 100, 100, "e", "E", 0);
  client.setList(desktop, "_NET_WM_WINDOW_TYPE", XA_ATOM,
                 {static_cast<long>(client.intern("_NET_WM_WINDOW_TYPE_DESKTOP"))});
  client.setList(client.root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW,
                 {static_cast<long>(desktop), static_cast<long>(untitled), static_cast<long>(latin1),
                  static_cast<long>(dock), static_cast<long>(broken)});
  Agent agent(x.display());
  const json r = agent.call(R"({"id":1,"cmd":"windows"})");
  ASSERT_EQ(r["windows"].size(), 3u) << r;
  const std::pair<Window, const char *> expected[] = {
      {broken, "caf\xC3\xA9 \xEF\xBF\xBD!"}, {latin1, "na\xC3\xAFve"}, {untitled, ""}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r["windows"][i]["id"], expected[i].first) << i;
    EXPECT_EQ(r["windows"][i]["title"], expected[i].second) << i;
  }
}

} // namespace
} // namespace quillmar::testing
