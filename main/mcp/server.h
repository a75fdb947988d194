// The MCP server: JSON-RPC 2.0 messages in, the agent's commands run through its own line protocol.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/mcp/tools.h"

namespace quillmar::mcp {

// The MCP revisions served, the current one first. A client asking for another gets the first.
inline constexpr std::array<std::string_view, 2> kProtocolVersions = {"2025-11-25", "2025-06-18"};

// The standard JSON-RPC error codes.
enum class RpcError : int {
  ParseError = -32700,
  InvalidRequest = -32600,
  MethodNotFound = -32601,
  InvalidParams = -32602,
};

// Whether the request with this id has been cancelled (by its client, or by the end of input).
using IsCancelled = std::function<bool(const Json &id)>;

// One MCP session over one agent. Not thread-safe: one message is handled at a time, on the
// thread that may run the agent's commands.
class Server {
public:
  // `version` is the agent's, reported as the server's.
  Server(RunCommand run, std::string version);

  // Handles one message line: the line to write back (compact JSON and LF), or nothing for a
  // notification, a client's response, a blank line or a call cancelled while it ran.
  // A wait in progress also ends, unanswered, once `inputEnded` says so.
  std::optional<std::string> handle(std::string_view line, const IsCancelled &isCancelled = {},
                                    const std::function<bool()> &inputEnded = {});

  // When the presence frame goes unless another acting tool is called; nothing while it is down.
  std::optional<std::chrono::steady_clock::time_point> presenceDeadline() const;

  // Takes the presence frame down (its deadline passed, or the session ends).
  void hidePresence();

  // The id of the request that a "notifications/cancelled" line cancels, as compact JSON;
  // nothing for any other line. Safe on any thread (it keeps no state).
  static std::optional<std::string> cancelledRequest(std::string_view line);

private:
  // What a method gives back: a result (an object, or JSON text made ahead), an error, or,
  // for a cancelled call, nothing at all.
  struct Reply {
    std::optional<Json> result;
    std::string rawResult;
    bool silent = false;
    RpcError code = RpcError::InvalidRequest;
    std::string message;

    static Reply of(Json result);
    static Reply raw(std::string result);
    static Reply unanswered();
    static Reply failure(RpcError code, std::string message);
  };

  Reply dispatch(const std::string &method, const Json &params, const CallCancelled &cancelled);
  Reply initialize(const Json &params);
  Reply callTool(const Json &params, const CallCancelled &cancelled);

  Session session_;
  std::string version_;
  bool initialized_ = false;       // after "initialize": the client may list and call tools
  std::string toolList_;           // the tools/list result, made once
  std::vector<Json> inputSchemas_; // each tool's, in the table's order
};

} // namespace quillmar::mcp
