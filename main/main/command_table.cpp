// The command table: adding a command is one line here (see docs/hacking.md).
#include "main/main/command_table.h"

#include <array>

#include "main/hashing/dhash.h"
#include "main/input/keyboard.h"
#include "main/input/pointer.h"
#include "main/overlays/presence_overlay.h"
#include "main/permissions/permissions.h"
#include "main/queries/displays.h"
#include "main/queries/frontmost.h"
#include "main/queries/launcher.h"

namespace quillmar {

namespace {

const std::array kCommands = {
    service::CommandEntry{"ping", service::handlePing},
    service::CommandEntry{"preflight", permissions::handlePreflight},
    service::CommandEntry{"request_access", permissions::handleRequestAccess},
    service::CommandEntry{"displays", queries::handleDisplays},
    service::CommandEntry{"frontmost", queries::handleFrontmost},
    service::CommandEntry{"open_app", queries::handleOpenApp},
    service::CommandEntry{"mouse", input::handleMouse},
    service::CommandEntry{"drag", input::handleDrag},
    service::CommandEntry{"scroll", input::handleScroll},
    service::CommandEntry{"key", input::handleKey},
    service::CommandEntry{"type", input::handleType},
    service::CommandEntry{"presence_show", overlays::handlePresenceShow},
    service::CommandEntry{"presence_hide", overlays::handlePresenceHide},
    service::CommandEntry{"dhash", hashing::handleDhash},
};

} // namespace

std::span<const service::CommandEntry> commandTable() { return kCommands; }

} // namespace quillmar
