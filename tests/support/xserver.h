// A private X server for a test: Xvfb on a free display number, optionally with openbox.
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
  const std::string &display() const { return display_; }

  // Runs a command against this display and returns its stdout; status in `status` if given.
  std::string run(const std::vector<std::string> &argv, int *status = nullptr) const;

  // Kills the X server (SIGKILL) and waits until it is gone, as a crash would end it.
  void kill();

  // Starts a long-running client (an xterm, say) against this display.
  std::unique_ptr<Process> spawn(const std::vector<std::string> &argv, bool pipeStdout = false) const;

private:
  std::unique_ptr<Process> xvfb_;
  std::unique_ptr<Process> windowManager_;
  std::string display_;
};

// Path of the agent binary (fixed at build time unless QUILLMAR_AGENT names another build) and
// of the source tree.
std::string agentBinary();
std::string sourceDir();

} // namespace quillmar::testing
