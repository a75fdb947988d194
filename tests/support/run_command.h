// One request line through one command block, for the unit tests of the command blocks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "main/platform/desktop.h"
#include "main/service/dispatcher.h"
#include "main/service/request.h"

namespace quillmar::testing {

// Decodes `line` and runs `handler` on it with the modifier mask `flags`, as the dispatcher
// would: the response as compact JSON, without the id the dispatcher adds. A line that does
// not decode fails the test and answers "".
inline std::string runCommand(service::Handler handler, std::string_view line, platform::Desktop &desktop,
                              std::uint64_t flags = 0) {
  const std::optional<service::Request> request = service::decodeRequest(line);
  if (!request) {
    ADD_FAILURE() << "the test's line does not decode: " << line;
    return "";
  }
  return handler(service::Command{*request, flags, desktop}).dump();
}

} // namespace quillmar::testing
