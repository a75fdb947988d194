// One click and one screenshot through `quillmar mcp` beside the same through the line
// protocol, in the same run: wall time per round trip and the agent's CPU per request.
//
//   build/bench/mcp_bench [ROUNDS]
//
// Both agents run at once on one Xvfb (1920 x 1200, openbox, a busy picture as the background);
// the requests alternate between them, so that both see the same server and machine load.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/agent.h"
#include "tests/support/cpu_time.h"
#include "tests/support/percentile.h"
#include "tests/support/process.h"
#include "tests/support/xserver.h"

namespace {

using namespace quillmar::testing;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

struct Samples {
  std::vector<double> wallMs;
  double cpuSeconds = 0;
  std::size_t bytes = 0; // of the last answer
};

// Sends one line and reads one answer line, timing the round trip and the agent's CPU.
bool roundTrip(Process &process, const std::string &line, Samples &samples) {
  const double cpuBefore = agentCpu(process.pid()).total;
  const Clock::time_point start = Clock::now();
  process.write(line + "\n");
  const std::optional<std::string> answer = process.readLine(std::chrono::seconds(20));
  const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  samples.cpuSeconds += agentCpu(process.pid()).total - cpuBefore;
  samples.wallMs.push_back(wall);
  if (!answer)
    return false;
  samples.bytes = answer->size();
  return answer->find("\"error\"") == std::string::npos && answer->find("\"isError\"") == std::string::npos;
}

std::string toolCall(int id, const std::string &tool, const Json &arguments) {
  return Json{
      {"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", arguments}}}}
      .dump();
}

void report(const char *name, const Samples &s) {
  std::printf("%-26s median %8.2f ms  p90 %8.2f ms  agent CPU %7.2f ms/request  answer %zu bytes\n", name,
              percentile(s.wallMs, 0.5), percentile(s.wallMs, 0.9),
              1000 * s.cpuSeconds / static_cast<double>(s.wallMs.size()), s.bytes);
}

} // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
  XServer x({.width = 1920, .height = 1200, .windowManager = true});
  // A busy picture on the root window (ImageMagick's plasma), so that the screenshots are the
  // size of a real desktop's rather than of an empty black screen.
  const std::string picture = "/tmp/quillmar-mcp-bench-" + std::to_string(getpid()) + ".png";
  runCommand({"convert", "-size", "1920x1200", "-seed", "7", "plasma:fractal", picture});
  runCommand({"display", "-window", "root", picture}, {{"DISPLAY", x.display()}});
  std::remove(picture.c_str());
  Agent line(x.display());
  Process::Options options;
  options.setEnv = {{"DISPLAY", x.display()}};
  Process mcp({agentBinary(), "mcp"}, options);

  mcp.write(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})"
            "\n");
  mcp.readLine();
  mcp.write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
            "\n");
  Samples list;
  roundTrip(mcp, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", list);
  std::printf("tools/list answer: %zu bytes\n", list.bytes);

  // The same capture on both sides: the main display fitted to 1280 x 800, PNG, no overlays.
  const std::string lineShot = R"({"id":1,"cmd":"screenshot","max_w":1280,"max_h":800,"overlays":false})";
  // A first screenshot makes the MCP click's coordinates image pixels (2/3 of a point here);
  // a first click puts the presence frame up, so that the rounds measure the steady state.
  Samples warm;
  roundTrip(mcp, toolCall(2, "screenshot", Json::object()), warm);
  roundTrip(mcp, toolCall(3, "click", {{"x", 20}, {"y", 20}}), warm);
  roundTrip(line.process(), lineShot, warm);
  roundTrip(line.process(), R"({"id":2,"cmd":"mouse","x":30,"y":30})", warm);

  Samples lineClick, mcpClick, lineScreenshot, mcpScreenshot;
  bool ok = true;
  for (int i = 0; i < rounds; ++i) {
    const int u = 100 + 10 * (i % 20);
    const Json point = {{"x", u}, {"y", 300}};
    ok &= roundTrip(line.process(), R"({"id":3,"cmd":"mouse","x":)" + std::to_string(u * 3 / 2) + R"(,"y":450})",
                    lineClick);
    ok &= roundTrip(mcp, toolCall(10 + i, "click", point), mcpClick);
    ok &= roundTrip(line.process(), lineShot, lineScreenshot);
    ok &= roundTrip(mcp, toolCall(1000 + i, "screenshot", Json::object()), mcpScreenshot);
  }
  report("line protocol: mouse", lineClick);
  report("MCP: click", mcpClick);
  report("line protocol: screenshot", lineScreenshot);
  report("MCP: screenshot", mcpScreenshot);
  if (!ok)
    std::printf("(some requests answered an error)\n");
  mcp.closeStdin();
  return ok ? 0 : 1;
}
