// The real agent over pipes: start-up, ordering, line handling and end of input.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/agent.h"
#include "tests/support/xserver.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;

// Sends `input` at once, closes stdin, and returns everything written plus the exit status.
std::pair<std::string, std::optional<int>> session(const std::string &input, const std::string &display = "") {
  Agent agent(display);
  // Written from a thread of its own: the agent answers while the input is still arriving, and
  // a full output pipe would otherwise stop both sides.
  std::thread writer([&] {
    // Closing stdin after the last byte is the end of input that lets the agent finish; without it
    // the read below would have no end of output to meet before its deadline.
    agent.process().write(input);
    agent.process().closeStdin();
  });
  std::string out = agent.process().readAll(60s);
  // The writer uses the agent by reference, so it has to be done before the agent leaves scope,
  // and destroying a thread that is still joinable would terminate the test program.
  writer.join();
  return {out, agent.process().wait(10s)};
}

TEST(Protocol, EndOfInputWithoutRequestsExitsZeroSilently) {
  const auto [out, status] = session("");
  EXPECT_EQ(out, "");
  EXPECT_EQ(status, 0);
}

TEST(Protocol, LinesAreServedAsWrittenWhateverTheirEnding) {
  // Eight lines give six replies: the blank one and the one of only spaces and a tab are skipped
  // without an answer. A request with no cmd is answered with id 0, not its own 5, and the invalid
  // byte FF comes back as U+FFFD, the bytes EF BF BD.
  const std::string input = "{\"id\":1,\"cmd\":\"ping\"}\r\n"
                            " \t \n"
                            "\n"
                            "  {\"id\":2,\"cmd\":\"ping\"}  \n"
                            "not json\n"
                            "{\"id\":5}\n"
                            "{\"id\":3,\"cmd\":\"\xFF\"}\n"
                            "{\"id\":4,\"cmd\":\"ping\"}"; // no LF at the end
  const auto [out, status] = session(input);
  EXPECT_EQ(out, "{\"ok\":true,\"version\":1,\"id\":1}\n"
                 "{\"ok\":true,\"version\":1,\"id\":2}\n"
                 "{\"id\":0,\"ok\":false,\"error\":\"bad_request\"}\n"
                 "{\"id\":0,\"ok\":false,\"error\":\"bad_request\"}\n"
                 "{\"ok\":false,\"error\":\"unknown_command:\xEF\xBF\xBD\",\"id\":3}\n"
                 "{\"ok\":true,\"version\":1,\"id\":4}\n");
  EXPECT_EQ(status, 0);
}

TEST(Protocol, MainThreadCommandAsFirstLineIsAnsweredBeforeTheNext) {
  const auto [out, status] = session("{\"id\":1,\"cmd\":\"presence_hide\"}\n{\"id\":2,\"cmd\":\"ping\"}\n");
  // Only the id of the first reply is checked, so the outcome of presence_hide is left open; the
  // ping reply must match to the byte.
  const auto lf = out.find('\n');
  ASSERT_NE(lf, std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(out.substr(0, lf))["id"], 1);
  EXPECT_EQ(out.substr(lf + 1), "{\"ok\":true,\"version\":1,\"id\":2}\n");
  EXPECT_EQ(status, 0);
}

TEST(Protocol, BurstOfMixedLinesIsAnsweredInOrderOneLineEach) {
  const char *commands[] = {"ping", "displays", "frontmost", "presence_hide", "preflight", "nope"};
  std::string input;
  const int n = 10000;
  for (int i = 0; i < n; ++i) {
    input += "{\"id\":" + std::to_string(i) + ",\"cmd\":\"" + commands[i % 6] + "\"}\n";
    // True for i = 999, 1999 and so on to 9999, which makes ten garbage lines, the last one after
    // the final command.
    if (i % 1000 == 999)
      input += "garbage\n";
  }
  const auto [out, status] = session(input);
  EXPECT_EQ(status, 0);
  std::size_t start = 0;
  int expected = 0, bad = 0;
  while (start < out.size()) {
    const auto lf = out.find('\n', start);
    ASSERT_NE(lf, std::string::npos);
    const auto line = nlohmann::json::parse(out.substr(start, lf - start));
    start = lf + 1;
    // Request 0 and the garbage lines share id 0. The first garbage follows command 999, so a
    // reply seen while expected is still 0 can only belong to request 0 and falls through to the
    // id check.
    if (line["id"] == 0 && line.value("error", "") == "bad_request" && expected != 0) {
      ++bad;
      continue;
    }
    ASSERT_EQ(line["id"], expected);
    ++expected;
  }
  // The loop ends when the output does, so replies missing from the tail show up only in this
  // count.
  EXPECT_EQ(expected, n);
  EXPECT_EQ(bad, 10);
}

TEST(Protocol, PreflightWithoutAnyDisplayIsFalseAndEverythingStillAnswers) {
  Agent agent("");
  EXPECT_EQ(agent.request(R"({"id":1,"cmd":"preflight"})"),
            R"({"ok":true,"screen_recording":false,"accessibility":false,"id":1})");
  EXPECT_EQ(agent.request(R"({"id":2,"cmd":"request_access","kind":"ax"})"), R"({"ok":true,"granted":false,"id":2})");
  EXPECT_EQ(agent.request(R"({"id":3,"cmd":"ping"})"), R"({"ok":true,"version":1,"id":3})");
}

TEST(Protocol, PreflightUnderXvfbIsTrue) {
  // Declared before the agent so that it is destroyed after it, and the display outlives its
  // client.
  XServer x({});
  Agent agent(x.display());
  EXPECT_EQ(agent.request(R"({"id":1,"cmd":"preflight"})"),
            R"({"ok":true,"screen_recording":true,"accessibility":true,"id":1})");
  EXPECT_EQ(agent.request(R"({"id":2,"cmd":"request_access","kind":"screen"})"),
            R"({"ok":true,"granted":true,"id":2})");
  agent.process().closeStdin();
  EXPECT_EQ(agent.process().wait(10s), 0);
}

TEST(Protocol, UnreachableDisplayIsTreatedAsNoDisplay) {
  Agent agent(":987");
  EXPECT_EQ(agent.request(R"({"id":1,"cmd":"preflight"})"),
            R"({"ok":true,"screen_recording":false,"accessibility":false,"id":1})");
}

} // namespace
} // namespace quillmar::testing
