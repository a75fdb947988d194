// The example host in examples/, on the Python client beside it, run as a user would against
// Xvfb with openbox, so that neither can rot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/process.h"
#include "tests/support/xserver.h"

namespace quillmar::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

TEST(ExampleHost, OpensATerminalTypesACommandAndComparesTwoScreenshots) {
  XServer x({.windowManager = true});
  char dir[] = "/tmp/quillmar-example-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::filesystem::path marker = std::filesystem::path(dir) / "typed into the terminal";

  // The terminal runs a plain /bin/sh: a user's shell start-up files can hold the prompt back
  // for a long time (a version manager's rehash waiting for a lock left by a killed shell took a
  // minute here), and keys typed meanwhile wait with them.
  int status = -1;
  const std::string out = runCommand({"/usr/bin/python3", sourceDir() + "/examples/host.py", "--agent", agentBinary(),
                                      "--command", "touch '" + marker.string() + "'"},
                                     {{"DISPLAY", x.display()}, {"SHELL", "/bin/sh"}}, &status);
  EXPECT_EQ(status, 0) << out;
  // The command ran in the terminal: the text reached the shell through the agent's typing.
  EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(marker); })) << out;
  EXPECT_THAT(out, HasSubstr("\"bundle_id\":\"debian-xterm\""));
  // Its screenshots are the agent's own, written where the host asked.
  EXPECT_THAT(out, HasSubstr("\"cmd\":\"screenshot\",\"path\":"));
  // A terminal on an empty black screen changes the hash.
  EXPECT_THAT(out, MatchesRegex("(.|\n)*The screen changed in [1-9][0-9]* of 64 bits(.|\n)*"));
  std::filesystem::remove_all(dir);
}

} // namespace
} // namespace quillmar::testing
