// The windows of KWin through its scripting over D-Bus: the frontmost application, the window
// list, activation, the pointer, and opening applications by activating their windows.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/platform/desktop.h"
#include "main/platform/launcher.h"
#include "main/platform/pointer_position.h"
#include "main/platform/window_list.h"
#include "main/platform/windows.h"

namespace quillmar::platform::kde {

// What a script reports: KWin's clients front to back, and where its pointer is.
struct KwinReport {
  struct Client {
    std::string id; // KWin's internalId, "{8-4-4-4-12 hexadecimal digits}"
    std::string caption, resourceClass, desktopFileName;
    std::int32_t pid = 0;
    Rect frame; // KWin's layout, logical pixels
    bool active = false, minimized = false;
  };
  std::vector<Client> clients;
  GlobalPoint cursor; // KWin's layout, logical pixels
};

// The report of a script (a JSON object: "clients", "cursor"); nothing when it does not parse or
// a client's id is not of KWin's form. Exposed for the tests.
std::optional<KwinReport> parseReport(const std::string &json);

// Each call writes one script from fixed text to a file of its own (mode 0600), loads it with
// org.kde.KWin /Scripting loadScript, starts it, and unloads it and removes the file once it
// reported. The only value put into the text is the agent's unique bus name, checked against its
// form first. The script first asks the agent's own object (`order`) what to do: list, or
// activate the client whose internalId the agent names (restoring it when minimized, then
// `workspace.activeClient = client`); the id thus never enters a script's text, and the script
// compares it as a string only. It then reports `workspace.clientList()` in the clients'
// `stackingOrder` with `workspace.activeClient` and `workspace.cursorPos`. Only calls from KWin's
// own bus name are answered, and only the report of the run in progress is read. Frames and the
// pointer are given in global points (KWin's layout less the main output's corner). Every wait has a 2 s deadline;
// without the session bus or KWin's scripting the lists are empty. Main thread only (the calls come through the
// toolkit's event loop, run locally while waiting).
class KdeWindows final : public WindowSource, public WindowList, public PointerLocator {
public:
  // `origin` gives the main output's corner in KWin's layout: the global space's origin.
  explicit KdeWindows(std::function<GlobalPoint()> origin);
  ~KdeWindows() override;

  // Points the windows, the window list, the pointer and the launcher of `desktop` here.
  void fill(Desktop &desktop);

  std::optional<RunningApp> frontmostApplication() override;
  std::optional<std::vector<WindowInfo>> onScreenWindows(std::int32_t pid) override;

  // KWin's normal windows and dialogs front to back, the minimized ones included; ids are the
  // agent's numbers for KWin's internalIds (from 1, never reused while the agent runs).
  std::vector<ListedWindow> listWindows() override;
  // Restores and activates the client through a script, then asks again every 50 ms until KWin
  // reports it active or `wait` passed.
  FocusOutcome focusWindow(std::int64_t id, std::chrono::milliseconds wait) override;
  // `workspace.cursorPos`; nothing when the script did not report.
  std::optional<GlobalPoint> pointerPosition() override;

  // Activates a window of the desktop entry `application` (the active one, else the one most in
  // front); false when none is open or KWin did not make it active.
  bool activate(const std::string &application);

private:
  // Runs the script with the order given; nothing when it did not report.
  std::optional<KwinReport> run(const std::string &action = "list", const std::string &target = "");
  std::vector<ListedWindow> listed(const KwinReport &report, const GlobalPoint &corner);

  class Receiver;
  std::function<GlobalPoint()> origin_;
  std::unique_ptr<Receiver> receiver_;
  std::unique_ptr<AppLauncher> launcher_; // activate(), else a launch of the desktop entry
  bool registered_ = false;
  int scripts_ = 0;
  std::map<std::string, std::int64_t> numbers_; // internalId -> the agent's number
  std::int64_t lastNumber_ = 0;
};

} // namespace quillmar::platform::kde
