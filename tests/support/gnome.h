// A private headless GNOME (mutter alone, or gnome-shell) for the GNOME tests, started like sway.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace quillmar::testing {

// mutter (or gnome-shell) on its headless backend with one virtual monitor, in a session bus
// of its own with PipeWire running in it. Its runtime, home, configuration and data folders are
// private and set before the session bus starts (bus-activated services inherit them); gnome-shell
// also gets a private system bus. Under root the whole session runs as "nobody", and so must
// every client that talks to its session bus (the agent among them): `spawn` and `agentArgv`
// run them as the session's user. Xwayland, when asked for, takes the lowest free display:
// tests that start one hold the "xwayland" lock. Killed on destruction.
class Gnome {
public:
  struct Options {
    bool shell = false;    // gnome-shell rather than mutter alone
    bool xwayland = false; // start its Xwayland
    int width = 1280;
    int height = 800;
    std::string layout = "us";           // the session's XKB layout (org.gnome.desktop.input-sources)
    std::vector<std::string> extensions; // enabled Shell extensions, by uuid
    std::string extensionsFolder;        // copied into the session's data folder when not empty
  };

  explicit Gnome(const Options &options);
  ~Gnome();
  Gnome(const Gnome &) = delete;
  Gnome &operator=(const Gnome &) = delete;

  // What a client of the session needs: XDG_RUNTIME_DIR, WAYLAND_DISPLAY,
  // DBUS_SESSION_BUS_ADDRESS, HOME and the XDG folders.
  const std::map<std::string, std::string> &env() const { return env_; }
  // The prefix that runs a command as the session's user (empty when that is the test's).
  const std::vector<std::string> &asUser() const { return asUser_; }
  // A folder of the session's user where clients may write (their output files).
  const std::string &scratch() const { return scratch_; }
  // Its Xwayland's display (":N") when started with one, and the authority file that admits
  // clients to it.
  const std::string &xDisplay() const { return xDisplay_; }
  const std::string &xAuthority() const { return xAuthority_; }

  // Starts a long-running client as the session's user.
  std::unique_ptr<Process> spawn(const std::vector<std::string> &argv, bool pipeStdout = false) const;
  // Runs a command as the session's user to completion and returns its stdout.
  std::string run(const std::vector<std::string> &argv, int *status = nullptr) const;
  // Whether the session bus has an owner for `name`.
  bool hasName(const std::string &name) const;

private:
  void start(const Options &options);
  void waitUntilReady(const Options &options);
  void stop();

  std::string dir_;
  std::string scratch_;
  std::string xDisplay_;
  std::string xAuthority_;
  std::vector<std::string> asUser_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<Process> session_;
};

} // namespace quillmar::testing
