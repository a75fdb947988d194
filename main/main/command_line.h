// The agent's command line: with no argument it serves requests; --help and --version print.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace quillmar {

// What the command line asks for before any request is served.
struct CommandLine {
  bool serve = true; // no argument: serve requests on standard input
  bool mcp = false;  // "mcp": serve the Model Context Protocol there instead
  int status = 0;    // the exit status when not serving: 0, or 2 for a usage error
  std::string out;   // what goes to standard output
  std::string err;   // what goes to standard error
};

// Reads the arguments after the program name. The first may be the subcommand "mcp". Every
// argument is checked first: any other that is neither -h/--help nor --version is a usage
// error (status 2, usage on stderr). Otherwise help wins over the version.
CommandLine readCommandLine(std::span<const char *const> args);

// The version of this build, e.g. "0.1.0".
const char *agentVersion();

// Runs the command line at the very start of the program: prints what it asks for and returns
// the exit status, or nothing when the agent is to serve standard input (with `mcp` set when it
// is to serve MCP there).
std::optional<int> handleCommandLine(int argc, const char *const *argv, bool &mcp);

} // namespace quillmar
