// The real binary's command line: what it prints on which stream, its exit status, and that
// only a run without arguments reads requests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/xserver.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::MatchesRegex;

struct Outcome {
  std::string out, err;
  std::optional<int> status;
};

// Runs the agent with `args` and no display; stdin is a pipe that receives `input` and is then
// closed only when `closeInput`, so a run that wrongly waits for requests times out.
Outcome runAgent(const std::vector<std::string> &args, const std::string &input, bool closeInput) {
  char dir[] = "/tmp/quillmar-command-line-XXXXXX";
  EXPECT_NE(mkdtemp(dir), nullptr);
  const std::string errPath = std::string(dir) + "/stderr";
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"" + errPath + "\"", agentBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  Process::Options options;
  options.unsetEnv = {"DISPLAY"};
  Process agent(argv, options);
  agent.write(input);
  if (closeInput)
    agent.closeStdin();
  Outcome run;
  run.status = agent.wait(10s);
  run.out = agent.readAll(1s);
  std::ostringstream err;
  err << std::ifstream(errPath).rdbuf();
  run.err = err.str();
  std::filesystem::remove_all(dir);
  return run;
}

TEST(CommandLineBinary, OptionsPrintAndExitWhileNoArgumentsServesStandardInput) {
  const std::string ping = "{\"id\":1,\"cmd\":\"ping\"}\n";
  struct Case {
    std::vector<std::string> args;
    bool closeInput;
    int status;
    std::string outRegex; // the whole of standard output
    std::string errRegex; // the whole of standard error
  };
  const Case cases[] = {
      {{"--help"}, false, 0, "Usage: quillmar \\[mcp\\] \\[-h \\| --help \\| --version\\]\n(.|\n)*man quillmar\n", ""},
      {{"--version"}, false, 0, "quillmar [0-9]+\\.[0-9]+\\.[0-9]+ \\(protocol version 1\\)\n", ""},
      {{"--frobnicate"},
       false,
       2,
       "",
       "quillmar: unknown argument '--frobnicate'\nUsage: quillmar (.|\n)*--help(.|\n)*"},
      {{}, true, 0, "\\{\"ok\":true,\"version\":1,\"id\":1\\}\n", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("no arguments") : c.args[0]);
    // The request is on stdin in every case: only the run without arguments may answer it.
    const Outcome run = runAgent(c.args, ping, c.closeInput);
    EXPECT_EQ(run.status, c.status) << "an option must not wait for requests";
    EXPECT_THAT(run.out, MatchesRegex(c.outRegex));
    EXPECT_THAT(run.err, MatchesRegex(c.errRegex));
  }
}

} // namespace
} // namespace quillmar::testing
