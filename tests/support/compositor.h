// What the Wayland tests need of any private headless compositor: its environment, clients
// started against it, and a wait for a window's keyboard focus.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace quillmar::testing {

// A private compositor's session: its environment and its clients.
class WaylandSession {
public:
  virtual ~WaylandSession() = default;
  WaylandSession(const WaylandSession &) = delete;
  WaylandSession &operator=(const WaylandSession &) = delete;

  // What a client needs to reach it (XDG_RUNTIME_DIR, WAYLAND_DISPLAY, and whatever else the
  // compositor offers), with DISPLAY removed by the caller (see `unset`).
  const std::map<std::string, std::string> &env() const { return env_; }
  // The variables a client of this compositor must not inherit.
  static std::vector<std::string> unset() { return {"DISPLAY", "WAYLAND_SOCKET"}; }
  // What a client's command line starts with: empty, or the switch to the session's user
  // (`setpriv ...`) when the session is another user's.
  const std::vector<std::string> &runAs() const { return runAs_; }

  // Starts a long-running client (foot, wev) against this compositor, as the session's user.
  std::unique_ptr<Process> spawn(const std::vector<std::string> &argv, bool pipeStdout = false) const;
  // Runs a command against it to completion and returns its stdout.
  std::string run(const std::vector<std::string> &argv, int *status = nullptr) const;

protected:
  WaylandSession() = default;
  std::map<std::string, std::string> env_;
  std::vector<std::string> runAs_;
};

// A wlroots compositor, whose clients run as the test's user.
class WaylandCompositor : public WaylandSession {
public:
  // One headless output, in logical pixels of the layout.
  struct Output {
    int width = 1280;
    int height = 800;
    int x = 0;
    int y = 0;
    double scale = 1;
  };

  // Waits until the window titled `title` of process `pid` has the keyboard focus; throws
  // after 60 s. A compositor that names no process goes by the title alone.
  virtual void waitForFocus(int pid, const std::string &title, const char *what) const = 0;

protected:
  WaylandCompositor() = default;
};

// Removes a compositor's folder, after ending the compositor, when its start fails part way
// (its destructor then never runs); `started()` keeps both.
class StartGuard {
public:
  StartGuard(const std::string &folder, std::unique_ptr<Process> &compositor)
      : folder_(folder), compositor_(compositor) {}
  ~StartGuard();
  StartGuard(const StartGuard &) = delete;
  StartGuard &operator=(const StartGuard &) = delete;
  void started() { started_ = true; }

private:
  const std::string &folder_;
  std::unique_ptr<Process> &compositor_;
  bool started_ = false;
};

// Under root: gives `folder` and what it holds to "nobody" and returns the start of a command
// line that runs a program as nobody (compositors refuse root, or their clients must be their
// user). Otherwise nothing. Throws when nobody is missing or the folder cannot be given.
std::vector<std::string> asNobodyUnderRoot(const std::string &folder);

// "sway" or "phoc" with these outputs (and nothing more in its configuration).
std::unique_ptr<WaylandCompositor> startWlroots(const std::string &which,
                                                const std::vector<WaylandCompositor::Output> &outputs = {
                                                    WaylandCompositor::Output{}});

} // namespace quillmar::testing
