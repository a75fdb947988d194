// A private headless sway for the Wayland tests, started like Xvfb for the X11 ones.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/compositor.h"

namespace quillmar::testing {

// sway on the headless backend with the pixman renderer and no input devices, in a runtime
// folder of its own. sway refuses to run as root, so under root it runs as "nobody" (the
// clients, the agent among them, still run as the test's user). Killed on destruction.
class Sway final : public WaylandCompositor {
public:
  struct Options {
    std::vector<Output> outputs = {Output{}};
    std::vector<std::string> config; // more lines for its configuration
    bool xwayland = false;           // starts its Xwayland (at the lowest free display number)
  };

  // Its environment names SWAYSOCK beside XDG_RUNTIME_DIR and WAYLAND_DISPLAY.
  explicit Sway(const Options &options);
  ~Sway() override;

  // Its Xwayland's display (":N") when started with one, else empty.
  const std::string &xDisplay() const { return xDisplay_; }

  // Ends the compositor at once, as a crash would (SIGKILL), and waits until it is gone.
  void kill();

  // The answer to `swaymsg -t TYPE` (get_tree, get_outputs, ...), parsed; null when none came.
  nlohmann::json message(const std::string &type) const;
  // The process id of the client whose window has the keyboard focus, or 0.
  int focusedPid() const;
  // Waits until a window of process `pid` has the focus; throws after 60 s.
  void waitForFocus(int pid, const char *what) const;
  // By the process alone: sway's tree names it.
  void waitForFocus(int pid, const std::string &, const char *what) const override { waitForFocus(pid, what); }

private:
  std::string dir_;
  std::string xDisplay_;
  std::unique_ptr<Process> sway_;
};

} // namespace quillmar::testing
