// The installed applications' desktop entries (GIO): look-ups by id, name and window class, and launching.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quillmar::platform::gio {

// An installed application. Texts are valid UTF-8.
struct DesktopEntry {
  std::string id;   // desktop-entry id without ".desktop", e.g. "debian-xterm"
  std::string name; // localised Name
  bool operator==(const DesktopEntry &) const = default;
};

// The entry with desktop id `id` ("xterm" or "xterm.desktop"); nothing when none is installed.
std::optional<DesktopEntry> entryById(const std::string &id);

// The installed entry whose Name, localised Name or id (with or without ".desktop") equals
// `name` ignoring case; names are preferred to ids, then the smallest id wins. Nothing when none.
std::optional<DesktopEntry> entryByName(const std::string &name);

// The entry of a window: by its GTK application id, else by its WM_CLASS (class, then instance)
// against the entries' StartupWMClass, then against their ids ignoring case. Texts in UTF-8.
std::optional<DesktopEntry> entryForWindow(const std::string &gtkApplicationId, const std::string &classInstance,
                                           const std::string &className);

// The entry that runs process `pid`'s program: an entry whose Exec line is a program alone (field
// codes aside, no arguments of its own) that is the process's executable (/proc/PID/exe against
// the program found on PATH, symbolic links resolved), or, when the executable cannot be read,
// whose program has the file name of the process's first argument. The smallest id wins; nothing
// when no entry runs it or the process is gone.
std::optional<DesktopEntry> entryForProcess(std::int32_t pid);

// Launches the entry with id `id` without files, blocking until it is started: standard input,
// output and error are /dev/null, and the application runs in a new session. False when the
// entry is gone or could not be started.
bool launch(const std::string &id);

// Opens the installed application whose name matches `name` (as `entryByName`) through `open`
// (an application id, and a completion that runs once with its result), and waits up to `wait`
// for it. False when none matches, the opening failed or it did not finish in time: a launch
// that hangs (a stalled session bus, say) is a failure, and the completion still owns what it
// touches when it comes late.
bool openByName(const std::string &name, std::chrono::milliseconds wait,
                const std::function<void(const std::string &, std::function<void(bool)>)> &open);

} // namespace quillmar::platform::gio
