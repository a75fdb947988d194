// The MCP tools: their schemas and how each one runs on the agent's commands.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmar::mcp {

using Json = nlohmann::ordered_json;

// Runs one request of the line protocol (an object with "cmd" and its fields, without "id")
// through the agent and returns its answer line.
using RunCommand = std::function<std::string(const Json &request)>;

// What stands for the screenshot's base64 in a tool's result until the answer line is written:
// the data goes into the line as the agent wrote it, never parsed into a JSON value and
// written out again (for a busy screen it is megabytes).
inline constexpr std::string_view kImagePlaceholder = "quillmar:image-data";

// The default bound of a screenshot, in image pixels (see docs/quillmar.1, MCP).
inline constexpr int kScreenshotMaxW = 1280;
inline constexpr int kScreenshotMaxH = 800;

// How long the presence frame stays up after the last tool call.
inline constexpr auto kPresenceLinger = std::chrono::seconds(60);

// Where the last screenshot lies in global points: image pixel (u, v) is the point
// (x + u / scale, y + v / scale).
struct ImageMapping {
  double x = 0;
  double y = 0;
  double scale = 1;
};

// What a session keeps between tool calls.
struct Session {
  RunCommand send;
  std::optional<ImageMapping> mapping; // the last screenshot's; none before the first
  bool presenceShown = false;
  std::chrono::steady_clock::time_point lastCall{};
  std::string image; // the base64 that kImagePlaceholder stands for in the result being made

  // Runs a request and returns its answer object (discarded when the line is not JSON).
  Json run(const Json &request) const;
  // The same, with the answer's "data" taken out (left empty) into `image`.
  Json runTakingData(const Json &request);
};

// Whether the call in progress has been cancelled; polled by the tools that wait.
using CallCancelled = std::function<bool()>;

// A tool's run: the tools/call result object, or nothing when it was cancelled.
using ToolRun = std::optional<Json> (*)(Session &, const Json &arguments, const CallCancelled &);

struct Tool {
  std::string_view name;
  std::string_view description;
  std::string_view inputSchema;  // JSON text
  std::string_view outputSchema; // JSON text, or empty when the result is not data
  bool acts;                     // it drives the desktop: the presence frame shows first
  ToolRun run;
};

// Every tool, in the order tools/list gives them.
std::span<const Tool> toolTable();

// The first way `value` breaks `schema` ("x: expected a number"), or nothing when it fits. Knows
// the keywords the tool schemas use: type, properties, required, additionalProperties, enum,
// minimum, maximum, items, minItems, maxItems.
std::optional<std::string> schemaViolation(const Json &schema, const Json &value, const std::string &path = "");

// Point <-> image pixel through a mapping.
inline double toPointX(const ImageMapping &m, double u) { return m.x + u / m.scale; }
inline double toPointY(const ImageMapping &m, double v) { return m.y + v / m.scale; }
inline double toImageX(const ImageMapping &m, double x) { return (x - m.x) * m.scale; }
inline double toImageY(const ImageMapping &m, double y) { return (y - m.y) * m.scale; }

} // namespace quillmar::mcp
