// Xvfb (and openbox) for the integration tests; synchronised with the server, never slept on.
#include "tests/support/xserver.h"

#include "tests/support/x_property.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace quillmar::testing {

namespace {

bool windowManagerRunning(Display *display) {
  return readProperty(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).size() == 1;
}

// The windows openbox manages now (_NET_CLIENT_LIST).
std::vector<Window> managedWindows(Display *display) {
  return readProperty(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW);
}

// openbox announces itself before it manages windows, and a window mapped in between stays
// unmanaged for good: map probe windows until one is taken, then wait until it is gone again.
void waitUntilWindowsAreManaged(Display *display) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    const Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(display, probe);
    XSync(display, False);
    bool managed = false;
    const auto tryUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (!managed && std::chrono::steady_clock::now() < tryUntil) {
      const auto list = managedWindows(display);
      managed = std::find(list.begin(), list.end(), probe) != list.end();
      if (!managed)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    XDestroyWindow(display, probe);
    XSync(display, False);
    if (!managed)
      continue;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto list = managedWindows(display);
      if (std::find(list.begin(), list.end(), probe) == list.end())
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  throw std::runtime_error("openbox does not manage windows");
}

// Waits until openbox runs on `name` and manages the windows mapped from then on.
void waitForWindowManager(const std::string &name) {
  const std::unique_ptr<Display, int (*)(Display *)> d(XOpenDisplay(name.c_str()), XCloseDisplay);
  if (!d)
    throw std::runtime_error("cannot open " + name);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!windowManagerRunning(d.get())) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("openbox did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  waitUntilWindowsAreManaged(d.get());
}

} // namespace

// QUILLMAR_AGENT names another build of the agent, for a benchmark of two builds side by side.
std::string agentBinary() {
  const char *other = std::getenv("QUILLMAR_AGENT");
  return other != nullptr && *other != '\0' ? other : QUILLMAR_BINARY;
}
std::string sourceDir() { return QUILLMAR_SOURCE_DIR; }

// The display comes from script/virtual-display, held open until its stdin closes: the one
// start-up of Xvfb and openbox that script/run and the benchmarks use as well.
XServer::XServer(const Options &options) {
  std::vector<std::string> argv = {sourceDir() + "/script/virtual-display", "--size",
                                   std::to_string(options.width) + "x" + std::to_string(options.height)};
  if (options.windowManager)
    argv.push_back("--window-manager");
  Process::Options po;
  po.quietStderr = true;
  display_ = std::make_unique<Process>(argv, po);
  try {
    // One line, "DISPLAY XVFB_PID", once the server accepts clients.
    const std::optional<std::string> line = display_->readLine(std::chrono::seconds(20));
    const std::size_t space = line ? line->find(' ') : std::string::npos;
    if (space == std::string::npos)
      throw std::runtime_error("script/virtual-display did not report a display");
    name_ = line->substr(0, space);
    serverPid_ = std::stoi(line->substr(space + 1));
    if (options.windowManager)
      waitForWindowManager(name_);
  } catch (...) {
    stop();
    throw;
  }
}

XServer::~XServer() { stop(); }

void XServer::stop() {
  // End of input stops the display and waits for Xvfb and openbox; the server is killed
  // directly only when the script does not finish.
  display_->closeStdin();
  if (!display_->wait(std::chrono::seconds(10)) && serverPid_ > 0)
    ::kill(serverPid_, SIGKILL);
}

void XServer::kill() {
  ::kill(serverPid_, SIGKILL);
  // Gone once it is no longer a running process (the script reaps it on its own time).
  const bool gone = waitFor(
      [&] {
        std::ifstream stat("/proc/" + std::to_string(serverPid_) + "/stat");
        std::string pid, command, state;
        return !(stat >> pid >> command >> state) || state == "Z";
      },
      std::chrono::seconds(10));
  if (!gone)
    throw std::runtime_error("Xvfb outlived SIGKILL");
}

std::string XServer::run(const std::vector<std::string> &argv, int *status) const {
  return runCommand(argv, {{"DISPLAY", name_}}, status);
}

std::unique_ptr<Process> XServer::spawn(const std::vector<std::string> &argv, bool pipeStdout) const {
  Process::Options po;
  po.setEnv = {{"DISPLAY", name_}};
  po.pipeStdin = false;
  po.pipeStdout = pipeStdout;
  po.quietStderr = true;
  return std::make_unique<Process>(argv, po);
}

} // namespace quillmar::testing
