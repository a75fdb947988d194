// The MCP loop's two threads: a cancellation or the end of input reaches a wait while it runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <unistd.h>

#include "main/main/line_reader.h"
#include "main/main/mcp_loop.h"
#include "tests/support/fakes.h"
#include "tests/support/process.h"

namespace quillmar {
namespace {

using namespace std::chrono_literals;
using mcp::Json;

// A session over a pipe whose write end the test holds, served by runMcpLoop on its own thread,
// with a line protocol whose wait_settled never settles.
class LoopOverPipe {
public:
  LoopOverPipe() {
    EXPECT_EQ(pipe(fds_), 0);
    loop_ = std::thread([this] {
      LineReader reader(fds_[0]);
      mcp::Server server(
          [this](const Json &request) {
            if (request["cmd"] == "wait_settled") {
              ++waits;
              std::this_thread::sleep_for(5ms);
              return std::string(R"({"ok":true,"settled":false,"changed":false,"hash":"0000000000000000"})");
            }
            return std::string(R"({"ok":true})");
          },
          "test");
      runMcpLoop(reader, server, sink, mainThread);
    });
  }
  ~LoopOverPipe() {
    join();
    close(fds_[0]);
  }

  void send(const std::string &line) {
    const std::string bytes = line + "\n";
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Ends the input and waits until the loop is done with it.
  void join() {
    if (fds_[1] >= 0)
      close(fds_[1]);
    fds_[1] = -1;
    if (loop_.joinable())
      loop_.join();
  }

  std::atomic<int> waits{0};
  testing::CaptureSink sink;
  testing::InlineMainThread mainThread;

private:
  int fds_[2] = {-1, -1};
  std::thread loop_;
};

std::vector<Json> ids(const std::vector<std::string> &lines) {
  std::vector<Json> out;
  for (const std::string &line : lines)
    out.push_back(Json::parse(line)["id"]);
  return out;
}

const char *kInitialize = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})";
const char *kWait =
    R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"wait","arguments":{"timeout_ms":60000}}})";

TEST(McpLoop, ACancellationReachesTheWaitInProgressAndTheNextRequestIsServed) {
  LoopOverPipe loop;
  loop.send(kInitialize);
  loop.send(kWait);
  ASSERT_TRUE(testing::waitFor([&] { return loop.waits >= 1; }));
  loop.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":5}})");
  loop.send(R"({"jsonrpc":"2.0","id":6,"method":"ping"})");
  loop.join();
  EXPECT_EQ(ids(loop.sink.lines), (std::vector<Json>{0, 6}));
  EXPECT_EQ(loop.mainThread.quits, 1);
}

TEST(McpLoop, TheEndOfInputEndsTheWaitUnansweredAndTheLoop) {
  LoopOverPipe loop;
  loop.send(kInitialize);
  loop.send(kWait);
  ASSERT_TRUE(testing::waitFor([&] { return loop.waits >= 1; }));
  loop.join();
  EXPECT_EQ(ids(loop.sink.lines), (std::vector<Json>{0}));
  EXPECT_EQ(loop.mainThread.quits, 1);
}

} // namespace
} // namespace quillmar
