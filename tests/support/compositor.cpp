// Clients of a private compositor, and the choice among the wlroots ones.
#include "tests/support/compositor.h"

#include <stdexcept>

#include "tests/support/phoc.h"
#include "tests/support/sway.h"

namespace quillmar::testing {

namespace {

std::vector<std::string> joined(const std::vector<std::string> &head, const std::vector<std::string> &tail) {
  std::vector<std::string> all = head;
  all.insert(all.end(), tail.begin(), tail.end());
  return all;
}

} // namespace

std::unique_ptr<Process> WaylandSession::spawn(const std::vector<std::string> &argv, bool pipeStdout) const {
  Process::Options p;
  p.setEnv = env_;
  p.unsetEnv = unset();
  p.pipeStdin = false;
  p.pipeStdout = pipeStdout;
  p.quietStderr = true;
  return std::make_unique<Process>(joined(runAs_, argv), p);
}

std::string WaylandSession::run(const std::vector<std::string> &argv, int *status) const {
  return runCommand(joined(runAs_, argv), env_, status);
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
