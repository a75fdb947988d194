// The agent's MCP mode: the official SDK's client against a GTK client, and the protocol's edges.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/support/gtk_text_client.h"
#include "tests/support/process.h"
#include "tests/support/x_presence.h"
#include "tests/support/xserver.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Json = nlohmann::json;

// `quillmar mcp` on a display, spoken to line by line.
class McpAgent {
public:
  // Calls options() before any member exists, which works because options() is static.
  explicit McpAgent(const std::string &display) : process_({agentBinary(), "mcp"}, options(display)) {}

  // Sends the text as it stands plus the LF that ends a message, so a test can also send a line
  // that is not valid JSON.
  void send(const std::string &line) { process_.write(line + "\n"); }
  void send(const Json &message) { send(message.dump()); }

  // The next message; null when none came in time.
  Json next(std::chrono::milliseconds timeout = 20s) {
    const std::optional<std::string> line = process_.readLine(timeout);
    // A line that is not JSON makes parse throw, which fails the running test; a null value
    // therefore means only that no line came.
    return line ? Json::parse(*line) : Json();
  }

  // Takes the next line as the answer without comparing ids, so no earlier request may still be
  // waiting for its reply.
  Json request(const Json &id, const std::string &method, const Json &params = Json::object()) {
    send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
    return next();
  }

  // Uses id 0, leaving 1 and up to the tests. The second message has no id, being a notification,
  // so no reply is read for it. A failed ASSERT leaves only this method, before that notification
  // is sent.
  void initialize() {
    ASSERT_TRUE(request(0, "initialize", {{"protocolVersion", "2025-11-25"}}).contains("result"));
    send(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  }

  Process &process() { return process_; }

private:
  static Process::Options options(const std::string &display) {
    Process::Options o;
    o.setEnv = {{"DISPLAY", display}};
    return o;
  }
  Process process_;
};

Json toolCall(const Json &id, const std::string &tool, const Json &arguments = Json::object()) {
  return {
      {"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", arguments}}}};
}

TEST(McpProtocol, TheRealAgentAnswersEachBrokenRequestWithItsStandardCode) {
  XServer x({});
  McpAgent agent(x.display());
  struct Case {
    const char *name;
    std::string line;
    Json id;
    int code;
  };
  // Kept out of the array because it must go before initialize(): the refusal is for the order,
  // and the id 1 is still echoed.
  const Case beforeInitialize = {"a call before initialize", toolCall(1, "displays").dump(), 1, -32600};
  // One agent gets them all in turn, so each answer also shows that the case before did not end
  // the process. The first line lacks its closing brace, so its id can't be read and null is
  // expected; "four" must come back as a string.
  const Case cases[] = {
      {"bad JSON", R"({"jsonrpc":"2.0","id":2,"method":"ping")", nullptr, -32700},
      {"wrong jsonrpc version", R"({"jsonrpc":"1.0","id":3,"method":"ping"})", 3, -32600},
      {"unknown method", R"({"jsonrpc":"2.0","id":"four","method":"sampling/createMessage"})", "four", -32601},
      {"unknown tool", toolCall(5, "shutdown").dump(), 5, -32602},
      {"invalid arguments", toolCall(6, "click", {{"x", "left"}, {"y", 1}}).dump(), 6, -32602},
      {"an unknown argument", toolCall(7, "type", {{"text", "a"}, {"speed", 2}}).dump(), 7, -32602},
  };
  const auto check = [&](const Case &c) {
    SCOPED_TRACE(c.name);
    agent.send(c.line);
    // The reply is const, and looking up a key in a const null value throws, so the object check
    // has to come before the lookups.
    const Json reply = agent.next();
    ASSERT_TRUE(reply.is_object()) << "no answer";
    EXPECT_EQ(reply["jsonrpc"], "2.0");
    EXPECT_EQ(reply["id"], c.id);
    EXPECT_EQ(reply["error"]["code"], c.code) << reply.dump();
  };
  check(beforeInitialize);
  agent.initialize();
  for (const Case &c : cases)
    check(c);
  // Still serving after all of them.
  EXPECT_EQ(agent.request(8, "ping")["result"], Json::object());
}

TEST(McpProtocol, ACancelledWaitGetsNoAnswerAndTheNextRequestIsServedAtOnce) {
  XServer x({});
  McpAgent agent(x.display());
  agent.initialize();
  // Nothing changes on an empty screen: the wait would take its whole minute.
  agent.send(toolCall("long", "wait", {{"until", "changed"}, {"timeout_ms", 60000}}));
  // The wait says nothing while it runs; this gives it time to be well into it.
  std::this_thread::sleep_for(1500ms);
  // The std::string is needed: a bare literal converts to both std::string and Json, and the call
  // to send would be ambiguous.
  agent.send(std::string(
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"long","reason":"test"}})"));
  // next() returns whichever message comes first, so an answer to "long" would show up here with
  // the wrong id. The 10 s limit is far below the wait's 60 s, so a ping held back until the wait
  // ran out would miss it.
  agent.send(Json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "ping"}});
  const Json reply = agent.next(10s);
  EXPECT_EQ(reply["id"], 2) << "the cancelled wait is never answered: " << reply.dump();
}

TEST(McpProtocol, EndOfInputMidCallEndsTheProcessWithStatusZeroAndOnlyMessagesOnStdout) {
  XServer x({});
  struct Case {
    const char *name;
    Json call;
    bool answered; // a wait is cut short unanswered; anything else finishes and answers
  };
  const Case cases[] = {
      {"a wait", toolCall(1, "wait", {{"timeout_ms", 60000}, {"until", "changed"}}), false},
      {"typing", toolCall(1, "type", {{"text", std::string(300, 'x')}}), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    McpAgent agent(x.display());
    agent.initialize();
    agent.send(c.call);
    // Input ends right behind the call, without waiting for any sign that it has begun.
    agent.process().closeStdin();
    // 30 s is half of the wait's own timeout, so a wait that ran to its end would fail here.
    EXPECT_EQ(agent.process().wait(30s), 0);
    const std::string rest = agent.process().readAll(1s);
    std::size_t lines = 0;
    // initialize() has already read its own reply, so what remains can only belong to call 1. With
    // one message of 40 bytes, LF included, end is 39, start becomes 40 and the loop stops with
    // lines at 1. The ASSERT also keeps npos + 1, which is 0, from restarting the loop.
    for (std::size_t start = 0; start < rest.size(); ++lines) {
      const std::size_t end = rest.find('\n', start);
      ASSERT_NE(end, std::string::npos) << "a message ends with LF";
      const Json message = Json::parse(rest.substr(start, end - start));
      EXPECT_EQ(message["jsonrpc"], "2.0");
      EXPECT_EQ(message["id"], 1);
      start = end + 1;
    }
    EXPECT_EQ(lines, c.answered ? 1u : 0u) << rest;
  }
}

TEST(McpPresence, TheFrameShowsOnTheMainDisplayWhenAToolDrivesTheDesktopAndGoesWithTheSession) {
  XServer x({});
  // A connection of the test's own, so it can go on looking after the agent has exited. Declared
  // after the server, it is closed before the server goes.
  const std::unique_ptr<Display, int (*)(Display *)> display(XOpenDisplay(x.display().c_str()), XCloseDisplay);
  ASSERT_TRUE(display);
  McpAgent agent(x.display());
  agent.initialize();
  // A tool's failure can arrive as a result with isError set instead of a protocol error, so both
  // are checked; a missing isError counts as false. Only the params of toolCall are used, as
  // request() builds the envelope itself.
  const auto succeeds = [&](const Json &id, const std::string &tool, const Json &arguments) {
    const Json reply = agent.request(id, "tools/call", toolCall(id, tool, arguments)["params"]);
    return reply.contains("result") && !reply["result"].value("isError", false);
  };
  ASSERT_TRUE(succeeds(1, "screenshot", Json::object()));
  EXPECT_FALSE(shownPresenceFrame(display.get())) << "reading the screen does not show it";
  ASSERT_TRUE(succeeds(2, "move", {{"x", 10}, {"y", 10}}));
  // Polls, since the answer to the move need not come after the frame is on screen.
  ASSERT_TRUE(waitFor([&] {
    const auto frame = shownPresenceFrame(display.get());
    return frame && frame->x == 0 && frame->y == 0 && frame->width == 1280 && frame->height == 800;
  }));
  agent.process().closeStdin();
  EXPECT_EQ(agent.process().wait(10s), 0);
  EXPECT_TRUE(waitFor([&] { return !shownPresenceFrame(display.get()); }));
}

TEST(McpSdkClient, ClicksAButtonByItsScreenshotPixelsTypesUnicodeAndPressesCtrlA) {
  // Larger than the screenshot's default bound, so that image pixels are not points.
  XServer x({.width = 1920, .height = 1200, .windowManager = true});
  // A writable array, because mkdtemp replaces the six X's in place.
  char dir[] = "/tmp/quillmar-mcp-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string textFile = std::string(dir) + "/text";
  const auto client = startGtkTextClient(GTK_TEXT_CLIENT, x.display(), textFile);
  ASSERT_TRUE(client) << "the GTK client has the focus";

  // Starts at -1 so that a status never filled in can't pass for success.
  int status = -1;
  const std::string out = runCommand({"node", sourceDir() + "/tests/mcp/client_test.mjs", agentBinary(), textFile},
                                     {{"DISPLAY", x.display()}}, &status);
  EXPECT_EQ(status, 0) << out;
  // Checked besides the status, so a script that ended early with 0 would still fail.
  EXPECT_THAT(out, HasSubstr("all MCP checks passed"));
  std::filesystem::remove_all(dir);
}

} // namespace
} // namespace quillmar::testing
