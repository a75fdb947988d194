// The MCP server against a recording line protocol: framing, lifecycle, tools and key chords.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/mcp/key_chord.h"
#include "main/mcp/server.h"

namespace quillmar::mcp {
namespace {

using ::testing::HasSubstr;

// A line protocol that records each request and answers from a table by command name
// ({"ok":true} for a command it has no answer for).
struct RecordingAgent {
  // Holds what the server sent in order of arrival, presence frame included. A test that cares
  // only about its own tool call clears this first or reads it through actions().
  std::vector<Json> requests;
  // Read anew at each request, so a test may fill it before or after it makes the server.
  Json answers = Json::object();

  // The returned function keeps a pointer to this agent, so the agent must outlive the server that
  // holds the function. The tests declare the agent first for that reason.
  RunCommand runner() {
    return [this](const Json &request) {
      requests.push_back(request);
      const std::string cmd = request["cmd"].get<std::string>();
      // contains() is asked first because operator[] on a mutable Json object would insert a null
      // for a missing command, and that null would become the answer.
      return (answers.contains(cmd) ? answers[cmd] : Json{{"ok", true}}).dump() + "\n";
    };
  }
  // The requests other than the presence frame's, which every first acting tool adds.
  std::vector<Json> actions() const {
    // Leaves out requests by command name alone, so a call of the displays tool would vanish here
    // too, while a presence_hide stays in.
    std::vector<Json> out;
    for (const Json &r : requests)
      if (r["cmd"] != "displays" && r["cmd"] != "presence_show")
        out.push_back(r);
    return out;
  }
};

// Builds a well-formed request that carries an id and params, the latter an empty object by
// default. Lines that lack a member or have a broken one are therefore written out by hand in the
// tests.
std::string message(const Json &id, const std::string &method, const Json &params = Json::object()) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump();
}

std::string call(const Json &id, const std::string &tool, const Json &arguments = Json::object()) {
  return message(id, "tools/call", {{"name", tool}, {"arguments", arguments}});
}

// Its id is 0, which is why the case that initializes twice expects its error to carry 0.
const std::string kInitialize = message(0, "initialize", {{"protocolVersion", "2025-11-25"}});

// ASSERT macros need a void function, so a missing answer is recorded with EXPECT and followed by
// an explicit return before the optional is read.
Json parse(const std::optional<std::string> &line) {
  EXPECT_TRUE(line.has_value());
  if (!line)
    return nullptr;
  EXPECT_EQ(line->back(), '\n');
  // find() gives the first newline, so finding it at the last position also rules out one inside
  // the message, which would split it in two for a line reader.
  EXPECT_EQ(line->find('\n'), line->size() - 1) << "one message is one line";
  return Json::parse(*line);
}

struct ProtocolCase {
  const char *name;
  // Whether the session gets kInitialize before the line under test.
  bool initialized;
  std::string line;
  Json id;  // the id the error must carry
  int code; // 0: a result is expected
};

// Each row sends one line to a fresh session and checks the error code and the echoed id, or a
// plain result where the code is 0.
TEST(McpServer, ProtocolErrorsCarryTheStandardCodesAndTheRequestsId) {
  // The id is null where the line yields none: broken JSON, a batch, a bare string or a null id.
  // The rows also fix the order of checks: before initialize an unknown method is still -32601,
  // while a known one such as tools/list is -32600. An integer argument accepts 2.0 but not 1.5.
  const ProtocolCase cases[] = {
      {"bad JSON", true, R"({"jsonrpc":"2.0","id":1,"method":)", nullptr, -32700},
      {"an over-long or binary line", true, "\x01\x02", nullptr, -32700},
      {"a batch", true, "[" + message(1, "ping") + "]", nullptr, -32600},
      {"a string", true, R"("ping")", nullptr, -32600},
      {"wrong jsonrpc version", true, R"({"jsonrpc":"1.0","id":3,"method":"ping"})", 3, -32600},
      {"no jsonrpc member", true, R"({"id":"a","method":"ping"})", "a", -32600},
      {"null id", true, R"({"jsonrpc":"2.0","id":null,"method":"ping"})", nullptr, -32600},
      {"no method", true, R"({"jsonrpc":"2.0","id":4})", 4, -32600},
      {"method not a string", true, R"({"jsonrpc":"2.0","id":4,"method":7})", 4, -32600},
      {"unknown method", true, message(5, "resources/list"), 5, -32601},
      {"unknown method before initialize", false, message(5, "prompts/list"), 5, -32601},
      {"tools/call before initialize", false, call(6, "displays"), 6, -32600},
      {"tools/list before initialize", false, message(6, "tools/list"), 6, -32600},
      {"initialize twice", true, kInitialize, 0, -32600},
      {"initialize without a version", false, message(7, "initialize"), 7, -32602},
      {"params not an object", true, R"({"jsonrpc":"2.0","id":8,"method":"tools/list","params":[1]})", 8, -32602},
      {"tools/call without a name", true, message(9, "tools/call"), 9, -32602},
      {"unknown tool", true, call(10, "format_disk"), 10, -32602},
      {"argument of the wrong type", true, call(11, "click", {{"x", "10"}, {"y", 20}}), 11, -32602},
      {"missing argument", true, call(12, "click", {{"x", 10}}), 12, -32602},
      {"unknown argument", true, call(13, "move", {{"x", 1}, {"y", 2}, {"z", 3}}), 13, -32602},
      {"out of range", true, call(14, "click", {{"x", 1}, {"y", 2}, {"count", 4}}), 14, -32602},
      {"not in the enum", true, call(15, "scroll", {{"x", 1}, {"y", 2}, {"direction", "in"}}), 15, -32602},
      {"a drag of one point", true, call(16, "drag", {{"path", {{1, 2}}}}), 16, -32602},
      {"a drag point of three numbers", true, call(17, "drag", {{"path", {{1, 2, 3}, {4, 5}}}}), 17, -32602},
      {"a fractional integer", true, call(18, "focus_window", {{"window", 1.5}}), 18, -32602},
      {"ping before initialize", false, message("p", "ping"), "p", 0},
      {"an integral float for an integer", true, call(19, "click", {{"x", 1}, {"y", 2}, {"count", 2.0}}), 19, 0},
  };
  for (const ProtocolCase &c : cases) {
    SCOPED_TRACE(c.name);
    // A new agent and server for each row keep the initialized state and the recorded requests of
    // one row out of the next.
    RecordingAgent agent;
    Server server(agent.runner(), "1.2.3");
    if (c.initialized) {
      ASSERT_TRUE(server.handle(kInitialize));
    }
    const Json reply = parse(server.handle(c.line));
    EXPECT_EQ(reply["jsonrpc"], "2.0");
    EXPECT_EQ(reply["id"], c.id);
    // Rows that succeed stop here, since a valid click does reach the agent and would fail the
    // check for no actions below.
    if (c.code == 0) {
      EXPECT_TRUE(reply.contains("result")) << reply.dump();
      continue;
    }
    ASSERT_TRUE(reply.contains("error")) << reply.dump();
    EXPECT_EQ(reply["error"]["code"], c.code);
    EXPECT_TRUE(reply["error"]["message"].is_string());
    // A request refused by the protocol never reaches the desktop.
    EXPECT_TRUE(agent.actions().empty()) << agent.requests.front().dump();
  }
}

TEST(McpServer, NotificationsAndClientResponsesGetNoAnswer) {
  RecordingAgent agent;
  Server server(agent.runner(), "1.2.3");
  // The session is not initialized here, so silence is expected even before the handshake. The
  // third line has an id but no method, which makes it a response, and the last two are blank.
  for (const char *line : {R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                           R"({"jsonrpc":"2.0","method":"notifications/whatever","params":{}})",
                           R"({"jsonrpc":"2.0","id":1,"result":{}})", "", "   "})
    EXPECT_FALSE(server.handle(line)) << line;
}

TEST(McpServer, NegotiatesTheClientsVersionWhenServedElseItsLatest) {
  // Pairs of the version asked for and the version answered. A served version is echoed, and both
  // a known older one and an invented one get 2025-11-25, so the client receives a result and not
  // an error.
  const std::pair<const char *, const char *> cases[] = {
      {"2025-11-25", "2025-11-25"},
      {"2025-06-18", "2025-06-18"},
      {"2024-11-05", "2025-11-25"},
      {"1999-01-01", "2025-11-25"},
  };
  for (const auto &[asked, answered] : cases) {
    RecordingAgent agent;
    Server server(agent.runner(), "1.2.3");
    const Json reply = parse(server.handle(message(1, "initialize", {{"protocolVersion", asked}})));
    EXPECT_EQ(reply["result"]["protocolVersion"], answered) << asked;
    // The version passed to the constructor is the one reported to the client.
    EXPECT_EQ(reply["result"]["serverInfo"]["version"], "1.2.3");
    EXPECT_TRUE(reply["result"]["capabilities"].contains("tools"));
  }
}

TEST(McpServer, ListsEveryToolWithAnObjectInputSchemaAndOutputSchemasForData) {
  RecordingAgent agent;
  Server server(agent.runner(), "1.2.3");
  server.handle(kInitialize);
  // Held by value on purpose: operator[] returns a reference into the parsed reply, a temporary
  // that is gone after this statement. The other tests copy their results in the same way.
  const Json tools = parse(server.handle(message(1, "tools/list")))["result"]["tools"];
  std::vector<std::string> names;
  for (const Json &tool : tools) {
    names.push_back(tool["name"]);
    EXPECT_EQ(tool["inputSchema"]["type"], "object") << tool["name"];
    // size() counts bytes, so a non-ASCII character in a description uses up more than one of the
    // hundred.
    EXPECT_LE(tool["description"].get<std::string>().size(), 100u) << tool["name"];
  }
  // ElementsAre compares order as well as content, so a tool that is added, removed or moved has
  // to be changed here too.
  EXPECT_THAT(names, ::testing::ElementsAre("screenshot", "click", "move", "drag", "scroll", "key", "type", "wait",
                                            "cursor_position", "displays", "frontmost", "windows", "focus_window",
                                            "open_app"));
  for (const Json &tool : tools)
    if (tool["name"] == "screenshot" || tool["name"] == "wait" || tool["name"] == "windows") {
      EXPECT_TRUE(tool.contains("outputSchema")) << tool["name"];
    }
}

// A screenshot of the region (100, 50) at 0.5 image pixels per point: pixel (u, v) is the point
// (100 + 2u, 50 + 2v).
Json screenshotAnswer() {
  // w and h are the image's size in pixels, dx and dy the region's size in points, and they have
  // to agree with scale: 1280 * 0.5 = 640 and 800 * 0.5 = 400.
  return {{"ok", true}, {"w", 640},  {"h", 400},     {"x", 100},        {"y", 50},
          {"dx", 1280}, {"dy", 800}, {"scale", 0.5}, {"format", "png"}, {"data", "iVBORw0KGgo+/w=="}};
}

struct ToolCase {
  const char *name;
  // Decides the space of the tool's coordinates: points without a screenshot, pixels of the last
  // screenshot with one.
  bool afterScreenshot;
  // A two-element array, not an object: its first element is a plain string, so the braces are not
  // read as a list of key-value pairs. Index 0 is the name and index 1 the arguments.
  Json toolCall;              // name and arguments
  std::vector<Json> requests; // what reaches the line protocol, presence frame left out
};

TEST(McpServer, EachToolRunsItsCommandsWithPointsFromTheLastScreenshotsPixels) {
  // After the screenshot, pixel (10, 20) becomes point (100 + 2 * 10, 50 + 2 * 20) = (120, 90),
  // and (1, 1) becomes (102, 52). Without one the numbers pass unchanged. Scrolling down gives a
  // negative dy, by 3 when no amount is given, and scrolling left a positive dx. The super
  // modifier goes out as cmd, and modifiers left out go out as an empty array in the pointer
  // commands.
  const ToolCase cases[] = {
      {"click before a screenshot takes points",
       false,
       {"click", {{"x", 10}, {"y", 20}}},
       {{{"cmd", "mouse"}, {"kind", "click"}, {"x", 10}, {"y", 20}, {"clicks", 1}, {"modifiers", Json::array()}}}},
      {"click after one takes its pixels",
       true,
       {"click", {{"x", 10}, {"y", 20}, {"button", "right"}, {"count", 2}, {"modifiers", {"super", "shift"}}}},
       {{{"cmd", "mouse"},
         {"kind", "right_click"},
         {"x", 120},
         {"y", 90},
         {"clicks", 2},
         {"modifiers", {"cmd", "shift"}}}}},
      {"move", true, {"move", {{"x", 0}, {"y", 0}}}, {{{"cmd", "mouse"}, {"kind", "move"}, {"x", 100}, {"y", 50}}}},
      {"drag maps every point",
       true,
       {"drag", {{"path", {{0, 0}, {5, 5}, {10, 0}}}}},
       {{{"cmd", "drag"}, {"points", {{100, 50}, {110, 60}, {120, 50}}}, {"modifiers", Json::array()}}}},
      {"scroll down by the default amount",
       true,
       {"scroll", {{"x", 1}, {"y", 1}, {"direction", "down"}}},
       {{{"cmd", "scroll"}, {"x", 102}, {"y", 52}, {"dx", 0}, {"dy", -3}, {"modifiers", Json::array()}}}},
      {"scroll left",
       false,
       {"scroll", {{"x", 1}, {"y", 1}, {"direction", "left"}, {"amount", 7}}},
       {{{"cmd", "scroll"}, {"x", 1}, {"y", 1}, {"dx", 7}, {"dy", 0}, {"modifiers", Json::array()}}}},
      {"key chords, one key command each",
       false,
       {"key", {{"key", "ctrl+shift+t Page_Down"}}},
       {{{"cmd", "key"}, {"key", "t"}, {"modifiers", {"ctrl", "shift"}}},
        {{"cmd", "key"}, {"key", "pagedown"}, {"modifiers", Json::array()}}}},
      {"type", false, {"type", {{"text", "é€😀"}}}, {{{"cmd", "type"}, {"text", "é€😀"}}}},
      {"focus_window", false, {"focus_window", {{"window", 42}}}, {{{"cmd", "focus_window"}, {"window", 42}}}},
      {"open_app by name", false, {"open_app", {{"name", "xterm"}}}, {{{"cmd", "open_app"}, {"text", "xterm"}}}},
      {"screenshot asks for the model's size and no overlays",
       false,
       {"screenshot", Json::object()},
       {{{"cmd", "screenshot"}, {"max_w", 1280}, {"max_h", 800}, {"format", "png"}, {"overlays", false}}}},
  };
  for (const ToolCase &c : cases) {
    SCOPED_TRACE(c.name);
    RecordingAgent agent;
    // Set for every row, as the answer gives the server the origin and scale it maps with. Rows
    // without a screenshot never trigger it before their own call.
    agent.answers["screenshot"] = screenshotAnswer();
    Server server(agent.runner(), "1.2.3");
    server.handle(kInitialize);
    if (c.afterScreenshot)
      server.handle(call(1, "screenshot"));
    // Drops the preparatory screenshot, which actions() would not filter out, so that only the
    // commands of the tool under test are compared.
    agent.requests.clear();
    const Json reply = parse(server.handle(call(2, c.toolCall[0], c.toolCall[1])));
    ASSERT_TRUE(reply.contains("result")) << reply.dump();
    EXPECT_FALSE(reply["result"].value("isError", false)) << reply.dump();
    // Json numbers compare by value, so an expected 120 also matches a mapped 120.0. The order of
    // the commands counts, which matters for the two key chords.
    EXPECT_EQ(agent.actions(), c.requests);
  }
}

TEST(McpServer, ScreenshotIsAnImageBlockWithItsMappingAndPointerAnswersNameTheirSpace) {
  RecordingAgent agent;
  agent.answers["screenshot"] = screenshotAnswer();
  Server server(agent.runner(), "1.2.3");
  server.handle(kInitialize);
  // Sent before any screenshot, so the same arguments as in the last click of this test must be
  // described as points.
  const Json before = parse(server.handle(call(1, "click", {{"x", 10}, {"y", 20}})))["result"];
  EXPECT_THAT(before["content"][0]["text"].get<std::string>(), HasSubstr("in points"));

  const Json shot = parse(server.handle(call(2, "screenshot")))["result"];
  // The whole block is compared: the base64 data passes through unchanged, the format png turns
  // into a MIME type, and no further member may appear.
  EXPECT_EQ(shot["content"][0], Json({{"type", "image"}, {"data", "iVBORw0KGgo+/w=="}, {"mimeType", "image/png"}}));
  EXPECT_EQ(shot["structuredContent"]["scale"], 0.5);
  EXPECT_EQ(shot["structuredContent"]["w"], 640);

  // Only the screenshot in between differs from the first click. The answer names both spaces,
  // with the point worked out as (100 + 20, 50 + 40).
  const Json after = parse(server.handle(call(3, "click", {{"x", 10}, {"y", 20}})))["result"];
  EXPECT_THAT(after["content"][0]["text"].get<std::string>(),
              HasSubstr("(10, 20) in screenshot pixels, (120, 90) in points"));
}

// The reverse of the click mapping: a place in points loses the region's origin and is then
// scaled, while a width or height is only scaled.
TEST(McpServer, AnswersWithPlacesGiveThemInTheSessionsSpace) {
  RecordingAgent agent;
  agent.answers["screenshot"] = screenshotAnswer();
  agent.answers["cursor_position"] = {{"ok", true}, {"x", 300}, {"y", 250}};
  agent.answers["frontmost"] = {
      {"ok", true}, {"app", {{"bundle_id", "x"}, {"window", {{"x", 100}, {"y", 50}, {"w", 200}, {"h", 100}}}}}};
  agent.answers["windows"] = {{"ok", true}, {"windows", {{{"id", 7}, {"x", 300}, {"y", 50}, {"w", 20}, {"h", 10}}}}};
  Server server(agent.runner(), "1.2.3");
  server.handle(kInitialize);
  // No screenshot yet, so the agent's numbers come back as they are. The exact comparison also
  // shows that the line protocol's ok member is left out and space is added.
  EXPECT_EQ(parse(server.handle(call(1, "cursor_position")))["result"]["structuredContent"],
            Json({{"x", 300.0}, {"y", 250.0}, {"space", "points"}}));
  server.handle(call(2, "screenshot"));
  // (300 - 100) * 0.5 = 100 and (250 - 50) * 0.5 = 100.
  EXPECT_EQ(parse(server.handle(call(3, "cursor_position")))["result"]["structuredContent"],
            Json({{"x", 100.0}, {"y", 100.0}, {"space", "screenshot"}}));
  // The window starts at the region's origin, hence 0 and 0, and its 200 by 100 points become 100
  // by 50 pixels.
  EXPECT_EQ(parse(server.handle(call(4, "frontmost")))["result"]["structuredContent"]["app"]["window"],
            Json({{"x", 0.0}, {"y", 0.0}, {"w", 100.0}, {"h", 50.0}}));
  const Json windows = parse(server.handle(call(5, "windows")))["result"]["structuredContent"];
  // The id is a number as well but must not be scaled.
  EXPECT_EQ(windows["windows"][0], Json({{"id", 7}, {"x", 100.0}, {"y", 0.0}, {"w", 10.0}, {"h", 5.0}}));
  EXPECT_EQ(windows["space"], "screenshot");
}

TEST(McpServer, AFailingCommandIsAnErrorResultCarryingTheAgentsCode) {
  // The second member is a Json string that holds the entire request line, which is why it is
  // taken out with get and not with dump, which would quote it again.
  const std::pair<const char *, Json> cases[] = {
      {"accessibility_denied", call(1, "click", {{"x", 1}, {"y", 2}})},
      {"screen_recording_denied", call(2, "screenshot")},
      {"unknown_command:windows", call(3, "windows")},
  };
  for (const auto &[code, line] : cases) {
    RecordingAgent agent;
    // All three commands fail with the row's code, so the loop need not know which one the row's
    // tool sends. The presence commands still succeed.
    for (const char *cmd : {"mouse", "screenshot", "windows"})
      agent.answers[cmd] = {{"ok", false}, {"error", code}};
    Server server(agent.runner(), "1.2.3");
    server.handle(kInitialize);
    const Json result = parse(server.handle(line.get<std::string>()))["result"];
    // A failed command is a result marked isError, not a protocol error, so the reply has a result
    // member even here.
    EXPECT_EQ(result["isError"], true) << code;
    EXPECT_EQ(result["content"][0]["text"], code);
  }
}

TEST(McpServer, AKeyNameOffTheTableIsAnErrorResultAndPressesNothing) {
  RecordingAgent agent;
  Server server(agent.runner(), "1.2.3");
  server.handle(kInitialize);
  // The first chord is valid and the second is not. Nothing may be pressed, so the whole text has
  // to be parsed before the first key command goes out.
  const Json result = parse(server.handle(call(1, "key", {{"key", "ctrl+a Insert"}})))["result"];
  EXPECT_EQ(result["isError"], true);
  EXPECT_EQ(result["content"][0]["text"], "unknown_key:Insert");
  EXPECT_TRUE(agent.actions().empty());
}

TEST(McpServer, ThePresenceFrameShowsOnTheMainDisplayAtTheFirstActingToolAndGoesOnRequest) {
  RecordingAgent agent;
  // The main display is listed second, so taking the first entry instead of the one marked main
  // would put the frame at x 1920 and fail.
  agent.answers["displays"] = {{"ok", true},
                               {"displays",
                                {{{"id", 2}, {"x", 1920}, {"y", 0}, {"w", 800}, {"h", 600}, {"main", false}},
                                 {{"id", 1}, {"x", 0}, {"y", 0}, {"w", 1920}, {"h", 1080}, {"main", true}}}}};
  Server server(agent.runner(), "1.2.3");
  server.handle(kInitialize);
  server.handle(call(1, "cursor_position"));
  EXPECT_FALSE(server.presenceDeadline()) << "reading the screen does not drive it";
  server.handle(call(2, "move", {{"x", 1}, {"y", 1}}));
  // A second acting tool while the frame is up. It must not show the frame again, which the single
  // presence_show in the final list confirms.
  server.handle(call(3, "type", {{"text", "a"}}));
  ASSERT_TRUE(server.presenceDeadline());
  server.hidePresence();
  EXPECT_FALSE(server.presenceDeadline());
  // Collected from requests by prefix, because actions() leaves out presence_show.
  std::vector<Json> presence;
  for (const Json &r : agent.requests)
    if (r["cmd"].get<std::string>().starts_with("presence"))
      presence.push_back(r);
  EXPECT_EQ(presence, (std::vector<Json>{{{"cmd", "presence_show"}, {"x", 0}, {"y", 0}, {"dx", 1920}, {"dy", 1080}},
                                         {{"cmd", "presence_hide"}}}));
}

TEST(McpServer, AWaitRunsInSlicesAndACancelledOneGetsNoAnswer) {
  RecordingAgent agent;
  // Never settled, so the wait would go on towards its 60 seconds if nothing stopped it.
  agent.answers["wait_settled"] = {{"ok", true}, {"settled", false}, {"changed", false}, {"hash", "00ff00ff00ff00ff"}};
  Server server(agent.runner(), "1.2.3");
  server.handle(kInitialize);
  // Counts all requests, so it means two slices only as long as neither initialize nor the wait
  // tool sends any other command.
  const IsCancelled cancelledAfterTwo = [&](const Json &id) { return id == 9 && agent.requests.size() >= 2; };
  EXPECT_FALSE(server.handle(call(9, "wait", {{"timeout_ms", 60000}, {"quiet_ms", 0}}), cancelledAfterTwo));
  EXPECT_EQ(agent.actions().size(), 2u);
  // The slice length bounds how long a cancellation can go unnoticed, as a slice already handed to
  // the agent has to return first.
  for (const Json &request : agent.actions())
    EXPECT_LE(request["timeout_ms"].get<int>(), 1000);

  // A call cancelled before its turn is not run.
  agent.requests.clear();
  EXPECT_FALSE(server.handle(call(11, "click", {{"x", 1}, {"y", 1}}), [](const Json &id) { return id == 11; }));
  // Checks requests and not actions(), so the presence frame must not have been asked for either.
  EXPECT_TRUE(agent.requests.empty());

  // The end of input ends a wait too.
  agent.requests.clear();
  // The empty second argument means no cancellation check. The third reports the end of input,
  // here from the start.
  EXPECT_FALSE(server.handle(call(10, "wait", {{"until", "changed"}}), {}, [] { return true; }));
}

TEST(McpServer, AWaitForAChangeComparesWithTheScreenAsItWasWhenItBegan) {
  RecordingAgent agent;
  // The same answer serves both requests: the first one's hash becomes the baseline, and the
  // second one's settled and changed let the wait end at once.
  agent.answers["wait_settled"] = {{"ok", true}, {"settled", true}, {"changed", true}, {"hash", "0123456789abcdef"}};
  Server server(agent.runner(), "1.2.3");
  server.handle(kInitialize);
  const Json result = parse(server.handle(call(1, "wait", {{"until", "changed"}, {"quiet_ms", 200}})))["result"];
  EXPECT_EQ(result["structuredContent"]["settled"], true);
  EXPECT_EQ(result["structuredContent"]["changed"], true);
  // ASSERT, since the checks below index both entries.
  ASSERT_EQ(agent.actions().size(), 2u);
  // The baseline is taken without any quiet time, so it shows the screen at the start. The 200 ms
  // asked for apply only to the second request, which compares against the hash.
  EXPECT_EQ(agent.actions()[0]["quiet_ms"], 0);
  EXPECT_EQ(agent.actions()[1]["hash"], "0123456789abcdef");
  EXPECT_EQ(agent.actions()[1]["quiet_ms"], 200);
}

TEST(McpServer, TakesTheIdOfACancellationNotification) {
  // The id comes back as JSON text, so a string keeps its quotes and \"4\" cannot be mistaken for
  // the number 4.
  EXPECT_EQ(Server::cancelledRequest(
                R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"a-1","reason":"x"}})"),
            "\"a-1\"");
  EXPECT_EQ(
      Server::cancelledRequest(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":4}})"),
      "4");
  // No id is found when requestId is absent, when the method is another one, or when the line does
  // not parse. None of these may throw.
  EXPECT_FALSE(Server::cancelledRequest(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{}})"));
  EXPECT_FALSE(Server::cancelledRequest(message(4, "ping")));
  EXPECT_FALSE(Server::cancelledRequest("not json"));
}

struct ChordCase {
  const char *text;
  std::vector<KeyChord> chords;
  const char *error; // "" when it parses
};

TEST(KeyChords, TheUsualKeyNamesMapOntoTheKeyTable) {
  // Names are mapped, not just lowercased: Delete is forwarddelete while BackSpace is backspace,
  // and KP_Enter, which the key command itself refuses, becomes return. An upper-case T adds no
  // shift. Modifiers keep their typed order. An unknown modifier is an error, a modifier alone is
  // no key, and one bad chord discards the ones before it.
  const ChordCase cases[] = {
      {"ctrl+shift+t", {{"t", {"ctrl", "shift"}}}, ""},
      {"Return", {{"return", {}}}, ""},
      {"KP_Enter", {{"return", {}}}, ""},
      {"Page_Down", {{"pagedown", {}}}, ""},
      {"Prior", {{"pageup", {}}}, ""},
      {"BackSpace", {{"backspace", {}}}, ""},
      {"Delete", {{"forwarddelete", {}}}, ""},
      {"super+e", {{"e", {"cmd"}}}, ""},
      {"Control_L+Alt+F4", {{"f4", {"ctrl", "alt"}}}, ""},
      {"ctrl+T", {{"t", {"ctrl"}}}, ""},
      {"bracketleft", {{"leftbracket", {}}}, ""},
      {"ctrl+/", {{"slash", {"ctrl"}}}, ""},
      {"  ctrl+a   Delete ", {{"a", {"ctrl"}}, {"forwarddelete", {}}}, ""},
      {"Insert", {}, "unknown_key:Insert"},
      {"ctrl+hyper+a", {}, "unknown_key:hyper"},
      {"super", {}, "unknown_key:super"},
      {"ctrl+", {}, "unknown_key:"},
      {"shift+a ctrl+Bogus", {}, "unknown_key:Bogus"},
      {"", {}, "missing_key"},
      {" \t", {}, "missing_key"},
  };
  for (const ChordCase &c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parseKeyChords(c.text);
    // A non-empty error selects which alternative of the variant is expected. The alternative is
    // asserted before std::get, which throws on the wrong one.
    if (*c.error != '\0') {
      ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
      EXPECT_EQ(std::get<std::string>(parsed), c.error);
    } else {
      // The streamed std::get runs only when this check fails, and then the variant holds the
      // error text.
      ASSERT_TRUE(std::holds_alternative<std::vector<KeyChord>>(parsed)) << std::get<std::string>(parsed);
      EXPECT_EQ(std::get<std::vector<KeyChord>>(parsed), c.chords);
    }
  }
}

} // namespace
} // namespace quillmar::mcp
