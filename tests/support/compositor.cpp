// Clients of a private compositor, and the choice among the wlroots ones.
#include "tests/support/compositor.h"

#include <stdexcept>

#include "tests/support/phoc.h"
#include "tests/support/sway.h"

namespace quillmar::testing {

std::unique_ptr<Process> WaylandCompositor::spawn(const std::vector<std::string> &argv, bool pipeStdout) const {
  Process::Options p;
  p.setEnv = env_;
  p.unsetEnv = unset();
  p.pipeStdin = false;
  p.pipeStdout = pipeStdout;
  p.quietStderr = true;
  return std::make_unique<Process>(argv, p);
}

std::string WaylandCompositor::run(const std::vector<std::string> &argv, int *status) const {
  return runCommand(argv, env_, status);
}

std::unique_ptr<WaylandCompositor> startWlroots(const std::string &which,
                                                const std::vector<WaylandCompositor::Output> &outputs) {
  if (which == "sway")
    return std::make_unique<Sway>(Sway::Options{.outputs = outputs, .config = {}});
  if (which == "phoc")
    return std::make_unique<Phoc>(outputs);
  throw std::invalid_argument("no such compositor: " + which);
}

} // namespace quillmar::testing
