// The command dispatcher: one table of command names and handlers, one response per request.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "main/platform/desktop.h"
#include "main/service/request.h"
#include "main/service/response.h"

namespace quillmar::service {

// What a command block gets: the request, its modifier mask, the desktop, and when the request's
// line was there to be served.
struct Command {
  const Request &request;
  std::uint64_t flags; // the mask computed from "modifiers" for every request
  platform::Desktop &desktop;
  std::chrono::steady_clock::time_point arrived = std::chrono::steady_clock::now();
};

// A command block. It checks its preconditions in order and returns exactly one response
// dictionary, which the dispatcher writes; it never writes itself.
using Handler = Response (*)(const Command &);

// Where a command's whole handling runs: on the reader thread, or on the main thread (Qt's
// screens and windows, GIO's main loop, the main thread's X connections) with the reader waiting
// for it, so that answers still leave in order.
enum class Thread : std::uint8_t { Reader, Main };

struct CommandEntry {
  std::string_view name;
  Handler handler;
  Thread thread;
};

// Turns the request's "modifiers" into the event-flag mask.
using ModifierMask = std::uint64_t (*)(const std::optional<std::vector<std::string>> &);

// The protocol version that "ping" answers.
inline constexpr int kProtocolVersion = 1;

// "ping": {"ok": true, "version": kProtocolVersion}.
Response handlePing(const Command &command);

// Matches a request against the command table and writes its one response.
class Dispatcher {
public:
  Dispatcher(std::span<const CommandEntry> table, ModifierMask modifierMask, platform::Desktop &desktop, LineSink &sink)
      : table_(table), modifierMask_(modifierMask), desktop_(desktop), sink_(sink) {}

  // Computes the modifier mask, runs the first matching block (or answers
  // "unknown_command:" + cmd) and writes exactly one line with the request's id.
  void handle(const Request &request, std::chrono::steady_clock::time_point arrived = std::chrono::steady_clock::now());

  // The thread the table names for `cmd`; the reader thread for a command it does not know.
  Thread threadFor(std::string_view cmd) const;

  LineSink &sink() { return sink_; }

private:
  std::span<const CommandEntry> table_;
  ModifierMask modifierMask_;
  platform::Desktop &desktop_;
  LineSink &sink_;
};

} // namespace quillmar::service
