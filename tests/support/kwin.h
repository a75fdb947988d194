// A private headless KWin (kwin_wayland --virtual) in a session bus of its own, for the KDE tests.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "tests/support/compositor.h"

namespace quillmar::testing {

class Agent;

// KWin on its virtual backend (llvmpipe), inside `dbus-run-session`, with private runtime,
// home, configuration, data and cache folders. The agent is authorised for KWin's fake input the
// production way: a desktop file naming the agent binary's real path and listing
// `X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input` and (unless told otherwise)
// `X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2` in the private XDG_DATA_HOME, then
// `kbuildsycoca5`. New windows are maximized (`Placement=Maximizing`), so a client's surface
// starts at the layout's corner. Where the capability on /usr/bin/kwin_wayland cannot be exec'd,
// a plain copy of the binary in the private folder runs instead. Under root KWin and every client
// (the agent among them) run as "nobody": a client must be the session bus's user, and KWin reads
// a client's executable from /proc. Killed on destruction.
class Kwin final : public WaylandSession {
public:
  struct Options {
    int width = 1280;
    int height = 800;
    std::string layout = "us"; // the user's XKB layout, as kxkbrc names it
    bool screenshots = true;   // the agent's desktop file lists ScreenShot2
  };

  explicit Kwin(const Options &options);
  ~Kwin() override;

  // An agent of the session's user against it, with more environment.
  std::unique_ptr<Agent> agent(const std::map<std::string, std::string> &more = {}) const;

  // The session's XDG_DATA_HOME and HOME, the session user's own.
  std::string dataHome() const { return dir_ + "/data"; }
  std::string home() const { return dir_ + "/home"; }

private:
  std::string dir_;
  std::unique_ptr<Process> kwin_;
};

} // namespace quillmar::testing
