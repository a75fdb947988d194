// The one table of command names and their blocks.
#pragma once

#include <span>

#include "main/service/dispatcher.h"

namespace quillmar {

// Every command the agent serves, in matching order.
std::span<const service::CommandEntry> commandTable();

} // namespace quillmar
