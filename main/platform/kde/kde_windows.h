// The windows of KWin through its scripting over D-Bus: the frontmost application and its frames.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/platform/desktop.h"
#include "main/platform/windows.h"

namespace quillmar::platform::kde {

// Each call writes a short script from fixed text to a file of its own (mode 0600), loads it
// with org.kde.KWin /Scripting loadScript, starts it, and unloads it and removes the file once
// it reported. The script reads `workspace.clientList()` in the clients' `stackingOrder` and
// `workspace.activeClient`, and calls back the agent's own object on the session bus with the
// list as JSON; the only value put into its text is the agent's unique bus name, checked against
// its form first, and only a report from KWin's own bus name is read. Frames are KWin's frame
// geometry in its layout's logical pixels. Every wait has a 2 s deadline; without the session
// bus or KWin's scripting the lists are empty. Main thread only (the reply comes through the
// toolkit's event loop, run locally while waiting).
class KdeWindows final : public WindowSource {
public:
  KdeWindows();
  ~KdeWindows() override;

  // Points `desktop.windows` here.
  void fill(Desktop &desktop) { desktop.windows = this; }

  std::optional<RunningApp> frontmostApplication() override;
  std::optional<std::vector<WindowInfo>> onScreenWindows(std::int32_t pid) override;

  struct Client {
    std::string caption, resourceClass, desktopFileName;
    std::int32_t pid = 0;
    Rect frame;
    bool active = false, minimized = false;
  };

private:
  // Runs the script; nothing when it did not report.
  std::optional<std::vector<Client>> run();

  class Receiver;
  std::unique_ptr<Receiver> receiver_;
  bool registered_ = false;
  int scripts_ = 0;
};

// The clients of a script's report (a JSON array); nothing when it does not parse. Exposed for
// the tests.
std::optional<std::vector<KdeWindows::Client>> parseReport(const std::string &json);

} // namespace quillmar::platform::kde
