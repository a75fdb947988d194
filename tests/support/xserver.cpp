// Xvfb (and openbox) for the integration tests; synchronised with the server, never slept on.
#include "tests/support/xserver.h"

#include "tests/support/x_property.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace quillmar::testing {

namespace {

// Reads the display number that Xvfb writes to the -displayfd pipe once it accepts clients.
std::string readDisplayNumber(int fd) {
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0)
      continue;
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n <= 0)
      break;
    if (c == '\n')
      return number;
    number.push_back(c);
  }
  throw std::runtime_error("Xvfb did not report a display");
}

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

} // namespace

std::string agentBinary() {
  // A benchmark may run another build beside this one.
  const char *other = std::getenv("QUILLMAR_AGENT");
  return other != nullptr && *other != '\0' ? other : QUILLMAR_BINARY;
}
std::string sourceDir() { return QUILLMAR_SOURCE_DIR; }

XServer::XServer(const Options &options) {
  int fds[2];
  if (pipe(fds) != 0)
    throw std::runtime_error("pipe");
  Process::Options po;
  po.pipeStdin = false;
  po.pipeStdout = false;
  po.quietStderr = true;
  const std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
  // The pipe's write end must survive exec: it is not close-on-exec.
  xvfb_ = std::make_unique<Process>(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen",
                                                             "0", screen, "-nolisten", "tcp", "-noreset"},
                                    po);
  ::close(fds[1]);
  display_ = ":" + readDisplayNumber(fds[0]);
  ::close(fds[0]);

  if (options.windowManager) {
    windowManager_ = spawn({"openbox", "--config-file", sourceDir() + "/script/openbox.xml"});
    Display *d = XOpenDisplay(display_.c_str());
    if (d == nullptr)
      throw std::runtime_error("cannot open " + display_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!windowManagerRunning(d)) {
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("openbox did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    waitUntilWindowsAreManaged(d);
    XCloseDisplay(d);
  }
}

XServer::~XServer() {
  windowManager_.reset();
  xvfb_.reset();
}

void XServer::kill() {
  windowManager_.reset();
  xvfb_->kill(SIGKILL);
  xvfb_->wait(std::chrono::seconds(10));
}

std::string XServer::run(const std::vector<std::string> &argv, int *status) const {
  return runCommand(argv, {{"DISPLAY", display_}}, status);
}

std::unique_ptr<Process> XServer::spawn(const std::vector<std::string> &argv, bool pipeStdout) const {
  Process::Options po;
  po.setEnv = {{"DISPLAY", display_}};
  po.pipeStdin = false;
  po.pipeStdout = pipeStdout;
  po.quietStderr = true;
  return std::make_unique<Process>(argv, po);
}

} // namespace quillmar::testing
