// The Python client in clients/python: installed with pip into a fresh venv (no network), its
// tests run against the real agent on Xvfb with openbox and a GTK text client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/gtk_text_client.h"
#include "tests/support/process.h"
#include "tests/support/xserver.h"

namespace quillmar::testing {
namespace {

using ::testing::HasSubstr;

TEST(PythonClient, InstallsWithPipOfflineAndEachMethodWorksAgainstTheAgent) {
  char dir[] = "/tmp/quillmar-python-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string venv = std::string(dir) + "/venv";
  int status = -1;
  std::string out = runCommand({"/usr/bin/python3", "-m", "venv", venv}, {}, &status);
  ASSERT_EQ(status, 0) << out;
  out = runCommand(
      {venv + "/bin/pip", "install", "--no-index", "--no-cache-dir", "--quiet", sourceDir() + "/clients/python"},
      {{"PIP_DISABLE_PIP_VERSION_CHECK", "1"}}, &status);
  ASSERT_EQ(status, 0) << out;

  XServer x({.width = 1920, .height = 1200, .windowManager = true});
  const std::string textFile = std::string(dir) + "/text";
  const auto client = startGtkTextClient(GTK_TEXT_CLIENT, x.display(), textFile);
  ASSERT_TRUE(client) << "the GTK client has the focus";

  // unittest reports on stderr: it goes to stdout here, to be read.
  out = runCommand({"/bin/sh", "-c", "exec \"$0\" -m unittest discover -v -s \"$1\" 2>&1", venv + "/bin/python",
                    sourceDir() + "/clients/python/tests"},
                   {{"DISPLAY", x.display()}, {"QUILLMAR_AGENT", agentBinary()}, {"QUILLMAR_TEXT_FILE", textFile}},
                   &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_THAT(out, HasSubstr("\nOK")) << out;
  std::filesystem::remove_all(dir);
}

} // namespace
} // namespace quillmar::testing
