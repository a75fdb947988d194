// The agent's MCP mode: the official SDK's client against a GTK client, and the protocol's edges.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/process.h"
#include "tests/support/xserver.h"

namespace quillmar::testing {
namespace {

using ::testing::HasSubstr;

TEST(McpSdkClient, ClicksAButtonByItsScreenshotPixelsTypesUnicodeAndPressesCtrlA) {
  // Larger than the screenshot's default bound, so that image pixels are not points.
  XServer x({.width = 1920, .height = 1200, .windowManager = true});
  char dir[] = "/tmp/quillmar-mcp-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string textFile = std::string(dir) + "/text";
  Process::Options options;
  options.setEnv = {{"DISPLAY", x.display()}};
  options.pipeStdin = false;
  options.pipeStdout = false;
  options.quietStderr = true;
  Process client({GTK_TEXT_CLIENT, textFile}, options);
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(textFile); })) << "the GTK client has the focus";

  int status = -1;
  const std::string out = runCommand({"node", sourceDir() + "/tests/mcp/client_test.mjs", agentBinary(), textFile},
                                     {{"DISPLAY", x.display()}}, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_THAT(out, HasSubstr("all MCP checks passed"));
  std::filesystem::remove_all(dir);
}

} // namespace
} // namespace quillmar::testing
