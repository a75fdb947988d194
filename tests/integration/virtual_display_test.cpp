// The agent on script/virtual-display, as script/run starts it when no display is reachable: a
// Ctrl-C in the terminal ends both without a word of fault, while a display that really goes
// away is reported once and the agent serves on without it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <sys/types.h>

#include "tests/support/process.h"
#include "tests/support/xserver.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;

const char kPing[] = "{\"id\":1,\"cmd\":\"ping\"}\n";
const char kPong[] = "{\"ok\":true,\"version\":1,\"id\":1}";
const char kLost[] = "quillmar: the connection to the X display was lost; going on without a display\n";

// `script/virtual-display --window-manager AGENT` in a session of its own, as a terminal runs
// its foreground command: a Ctrl-C there signals the whole process group. Standard error goes
// to a file.
class AgentOnVirtualDisplay : public ::testing::Test {
protected:
  void SetUp() override {
    char dir[] = "/tmp/quillmar-virtual-display-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    Process::Options options;
    options.newSession = true;
    options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
    run_ = std::make_unique<Process>(
        std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"" + errPath() + "\"",
                                 sourceDir() + "/script/virtual-display", "--window-manager", agentBinary()},
        options);
    run_->write(kPing);
    ASSERT_EQ(run_->readLine(20s), kPong);
    display_ = displayNumber();
    ASSERT_FALSE(display_.empty()) << err();
  }
  void TearDown() override {
    // A case that failed half-way: script/virtual-display stops its display on SIGTERM (a
    // SIGKILL would leave the server and openbox running in their sessions).
    if (run_ && !run_->wait(0ms)) {
      run_->kill(SIGTERM);
      run_->wait(20s);
    }
    std::filesystem::remove_all(dir_);
  }

  std::string errPath() const { return dir_ + "/stderr"; }
  std::string err() const {
    std::ostringstream text;
    text << std::ifstream(errPath()).rdbuf();
    return text.str();
  }
  // The display's number from the line that announces it ("" before that line).
  std::string displayNumber() const {
    static const std::regex started("^virtual-display: started a virtual display on :([0-9]+)\n");
    const std::string text = err();
    std::smatch match;
    return std::regex_search(text, match, started) ? match[1].str() : "";
  }
  // The process id of the virtual display's X server, a child of script/virtual-display (0
  // when there is none).
  pid_t server() const {
    const std::string pid = std::to_string(run_->pid());
    std::ifstream children("/proc/" + pid + "/task/" + pid + "/children");
    for (pid_t child = 0; children >> child;) {
      std::string name;
      std::ifstream("/proc/" + std::to_string(child) + "/comm") >> name;
      if (name == "Xvfb")
        return child;
    }
    return 0;
  }

  std::string dir_;
  std::string display_;
  std::unique_ptr<Process> run_;
};

TEST_F(AgentOnVirtualDisplay, ACtrlCEndsTheAgentAndItsDisplayQuietly) {
  const pid_t xvfb = server();
  ASSERT_GT(xvfb, 0);
  ASSERT_EQ(::kill(-run_->pid(), SIGINT), 0);
  EXPECT_EQ(run_->wait(20s), -SIGINT);
  EXPECT_EQ(err(), "virtual-display: started a virtual display on :" + display_ + "\n");
  EXPECT_NE(::kill(xvfb, 0), 0) << "the virtual display outlived the command";
}

TEST_F(AgentOnVirtualDisplay, ADisplayThatGoesAwayIsReportedOnceAndTheAgentServesOn) {
  const pid_t xvfb = server();
  ASSERT_GT(xvfb, 0);
  // As a crash ends it: nothing of the server's own shutdown reaches its clients.
  ASSERT_EQ(::kill(xvfb, SIGKILL), 0);
  ASSERT_TRUE(waitFor([&] { return err().find(kLost) != std::string::npos; }, 20s)) << err();
  run_->write(kPing);
  EXPECT_EQ(run_->readLine(10s), kPong);
  run_->write("{\"id\":2,\"cmd\":\"displays\"}\n");
  EXPECT_EQ(run_->readLine(10s), "{\"ok\":true,\"displays\":[],\"id\":2}");
  run_->closeStdin();
  EXPECT_EQ(run_->wait(20s), 0);
  // The agent reports the loss once (the shell may add a note of the server's end).
  const std::string text = err();
  const std::size_t lost = text.find(kLost);
  EXPECT_NE(lost, std::string::npos) << text;
  EXPECT_EQ(text.find(kLost, lost + 1), std::string::npos) << text;
}

} // namespace
} // namespace quillmar::testing
