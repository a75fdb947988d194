// The command table: adding a command is one line here (see docs/hacking.md).
#include "main/main/command_table.h"

#include <array>

#include "main/overlays/presence_overlay.h"
#include "main/permissions/permissions.h"

namespace quillmar {

namespace {

const std::array kCommands = {
    service::CommandEntry{"ping", service::handlePing},
    service::CommandEntry{"preflight", permissions::handlePreflight},
    service::CommandEntry{"request_access", permissions::handleRequestAccess},
    service::CommandEntry{"presence_show", overlays::handlePresenceShow},
    service::CommandEntry{"presence_hide", overlays::handlePresenceHide},
};

} // namespace

std::span<const service::CommandEntry> commandTable() { return kCommands; }

} // namespace quillmar
