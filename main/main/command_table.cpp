// The command table: adding a command is one line here (see docs/hacking.md).
#include "main/main/command_table.h"

#include <array>

#include "main/capture/screen_commands.h"
#include "main/hashing/dhash.h"
#include "main/input/keyboard.h"
#include "main/input/pointer.h"
#include "main/overlays/presence_overlay.h"
#include "main/permissions/permissions.h"
#include "main/queries/displays.h"
#include "main/queries/frontmost.h"
#include "main/queries/launcher.h"
#include "main/queries/windows.h"

namespace quillmar {

namespace {

using service::CommandEntry;
using enum service::Thread;

// Each command: its name, its block, and the thread its whole handling runs on.
const std::array kCommands = {
    CommandEntry{"ping", service::handlePing, Reader},
    CommandEntry{"preflight", permissions::handlePreflight, Reader},
    CommandEntry{"request_access", permissions::handleRequestAccess, Reader},
    CommandEntry{"displays", queries::handleDisplays, Main},
    CommandEntry{"frontmost", queries::handleFrontmost, Main},
    CommandEntry{"open_app", queries::handleOpenApp, Main},
    CommandEntry{"mouse", input::handleMouse, Reader},
    CommandEntry{"drag", input::handleDrag, Reader},
    CommandEntry{"scroll", input::handleScroll, Reader},
    CommandEntry{"key", input::handleKey, Reader},
    CommandEntry{"type", input::handleType, Reader},
    CommandEntry{"presence_show", overlays::handlePresenceShow, Main},
    CommandEntry{"presence_hide", overlays::handlePresenceHide, Main},
    CommandEntry{"dhash", hashing::handleDhash, Reader},
    CommandEntry{"screenshot", capture::handleScreenshot, Reader},
    CommandEntry{"wait_settled", capture::handleWaitSettled, Reader},
    CommandEntry{"cursor_position", queries::handleCursorPosition, Main},
    CommandEntry{"windows", queries::handleWindows, Main},
    CommandEntry{"focus_window", queries::handleFocusWindow, Main},
};

} // namespace

// The span points into kCommands, which has static storage, so it stays valid for the whole run
// and callers may keep it without copying. Its length follows from the entries listed, so no count
// needs updating. runAgent gives this same table to both of its dispatchers, the live one and the
// one used after the display is lost, so the two know the same names and differ only in the
// desktop behind them. helpText prints the names in this order too: moving an entry reorders the
// help, and whichever entry is last gets the full stop.
std::span<const service::CommandEntry> commandTable() { return kCommands; }

} // namespace quillmar
