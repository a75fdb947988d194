// A private X server for a test: script/virtual-display's Xvfb on a free display number,
// optionally with openbox (and then only once openbox manages windows).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace quillmar::testing {

class XServer {
public:
  struct Options {
    int width = 1280;
    int height = 800;
    bool windowManager = false; // start openbox and wait until it manages the screen
  };

  explicit XServer(const Options &options);
  ~XServer();

  // The DISPLAY value, e.g. ":17".
  const std::string &display() const { return name_; }

  // Runs a command against this display and returns its stdout; status in `status` if given.
  std::string run(const std::vector<std::string> &argv, int *status = nullptr) const;

  // Kills the X server (SIGKILL) and waits until it is gone, as a crash would end it.
  void kill();

  // Starts a long-running client (an xterm, say) against this display.
  std::unique_ptr<Process> spawn(const std::vector<std::string> &argv, bool pipeStdout = false) const;

private:
  void stop();

  std::unique_ptr<Process> display_; // script/virtual-display, holding the display
  std::string name_;
  pid_t serverPid_ = -1; // Xvfb
};

// Path of the agent binary (fixed at build time unless QUILLMAR_AGENT names another build) and
// of the source tree.
std::string agentBinary();
std::string sourceDir();

} // namespace quillmar::testing
