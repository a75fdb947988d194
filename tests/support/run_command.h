// One request line through one command block, for the unit tests of the command blocks.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "main/platform/desktop.h"
#include "main/service/dispatcher.h"
#include "main/service/request.h"
#include "tests/support/fakes.h"

namespace quillmar::testing {

// Decodes `line` and runs it through a dispatcher whose one command is `handler`, with the
// modifier mask `flags`: the response as compact JSON, without the id the dispatcher adds. Going
// through the dispatcher shows what it does around every block, such as releasing held input.
// A line that does not decode fails the test and answers "". `arrived` is when the line came
// (now by default).
inline std::string runCommand(service::Handler handler, std::string_view line, platform::Desktop &desktop,
                              std::uint64_t flags = 0,
                              std::optional<std::chrono::steady_clock::time_point> arrived = std::nullopt) {
  const std::optional<service::Request> request = service::decodeRequest(line);
  if (!request) {
    ADD_FAILURE() << "the test's line does not decode: " << line;
    return "";
  }
  static thread_local std::uint64_t requestFlags = 0;
  requestFlags = flags;
  const service::CommandEntry table[] = {{request->cmd, handler, service::Thread::Reader}};
  CaptureSink sink;
  service::Dispatcher dispatcher(
      table, [](const auto &) { return requestFlags; }, desktop, sink);
  dispatcher.handle(*request, arrived.value_or(std::chrono::steady_clock::now()));
  EXPECT_EQ(sink.lines.size(), 1U) << line;
  const std::string out = sink.lines.empty() ? "" : sink.lines.back();
  const auto at = out.find(",\"id\":");
  return at == std::string::npos ? out : out.substr(0, at) + "}";
}

} // namespace quillmar::testing
