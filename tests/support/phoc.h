// A private headless phoc (a wlroots compositor without sway's IPC) for the Wayland tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/compositor.h"

namespace quillmar::testing {

class Agent;

// phoc on the headless backend with the pixman renderer, in a runtime folder of its own; under
// root it runs as "nobody", the clients as the test's user. phoc has no IPC: readiness and
// focus are read through an agent of the test's own, whose `displays` and `windows` come from
// xdg-output and the foreign-toplevel protocol. Killed on destruction.
class Phoc final : public WaylandCompositor {
public:
  explicit Phoc(const std::vector<Output> &outputs = {Output{}});
  ~Phoc() override;

  // By the title the foreign-toplevel protocol reports activated (phoc names no process).
  void waitForFocus(int pid, const std::string &title, const char *what) const override;

private:
  std::string dir_;
  std::unique_ptr<Process> phoc_;
  std::unique_ptr<Agent> watcher_;
};

} // namespace quillmar::testing
