// A private headless sway for the Wayland tests, started like Xvfb for the X11 ones.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/process.h"

namespace quillmar::testing {

// sway on the headless backend with the pixman renderer and no input devices, in a runtime
// folder of its own. sway refuses to run as root, so under root it runs as "nobody" (the
// clients, the agent among them, still run as the test's user). Killed on destruction.
class Sway {
public:
  struct Output {
    int width = 1280;
    int height = 800;
    int x = 0;
    int y = 0;
    double scale = 1;
  };
  struct Options {
    std::vector<Output> outputs = {Output{}};
    std::vector<std::string> config; // more lines for its configuration
    bool xwayland = false;           // starts its Xwayland (at the lowest free display number)
  };

  explicit Sway(const Options &options);
  ~Sway();
  Sway(const Sway &) = delete;
  Sway &operator=(const Sway &) = delete;

  // What a client needs to reach it: XDG_RUNTIME_DIR, WAYLAND_DISPLAY and SWAYSOCK, with
  // DISPLAY removed by the caller (see `unset`).
  const std::map<std::string, std::string> &env() const { return env_; }
  // Its Xwayland's display (":N") when started with one, else empty.
  const std::string &xDisplay() const { return xDisplay_; }
  // The variables a client of this compositor must not inherit.
  static std::vector<std::string> unset() { return {"DISPLAY", "WAYLAND_SOCKET"}; }

  // Ends the compositor at once, as a crash would (SIGKILL), and waits until it is gone.
  void kill();

  // Starts a long-running client (foot, wev) against this compositor.
  std::unique_ptr<Process> spawn(const std::vector<std::string> &argv, bool pipeStdout = false) const;
  // Runs a command against it to completion and returns its stdout.
  std::string run(const std::vector<std::string> &argv, int *status = nullptr) const;

  // The answer to `swaymsg -t TYPE` (get_tree, get_outputs, ...), parsed; null when none came.
  nlohmann::json message(const std::string &type) const;
  // The process id of the client whose window has the keyboard focus, or 0.
  int focusedPid() const;
  // Waits until a window of process `pid` has the focus; throws after 60 s.
  void waitForFocus(int pid, const char *what) const;

private:
  std::string dir_;
  std::map<std::string, std::string> env_;
  std::string xDisplay_;
  std::unique_ptr<Process> sway_;
};

} // namespace quillmar::testing
