// The agent's command line: usage, version, and the usage error for anything else.
#include "main/main/command_line.h"

#include <cstdio>
#include <string_view>
#include <utility>

#include "main/main/command_table.h"
#include "main/service/dispatcher.h"

namespace quillmar {

namespace {

constexpr std::string_view kUsageLine = "Usage: quillmar [mcp] [-h | --help | --version]\n";

constexpr std::string_view kHelpIntro =
    "\n"
    "Drives this desktop for another program. The host starts quillmar as a child process,\n"
    "writes one JSON request per line on its standard input and reads exactly one JSON answer\n"
    "per request from its standard output, in order. quillmar ends, with status 0, when its\n"
    "standard input is closed.\n"
    "\n";

constexpr std::string_view kHelpOptions =
    "\n"
    "Subcommand:\n"
    "  mcp            serve the Model Context Protocol (JSON-RPC, one message per line) on\n"
    "                 standard input and output instead, with the same commands as tools\n"
    "\n"
    "Options:\n"
    "  -h, --help     print this help and exit\n"
    "      --version  print the version and exit\n"
    "\n"
    "The commands, their fields and errors, and the MCP tools: man quillmar\n";

constexpr std::size_t kHelpWidth = 90;

// Builds the help in one string: usage, introduction, a sample exchange, the wrapped command list,
// options. The sample takes its version from kProtocolVersion, the same constant that --version
// prints.
std::string helpText() {
  std::string text = std::string(kUsageLine) + std::string(kHelpIntro);
  text += "  {\"id\":1,\"cmd\":\"ping\"}                 (the host writes)\n";
  text += "  {\"ok\":true,\"version\":" + std::to_string(service::kProtocolVersion) +
          ",\"id\":1}        (quillmar answers)\n\n";
  // The command names come from the table itself, so the help never misses one.
  std::string line = "Commands:";
  const auto table = commandTable();
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Comparing i + 1 with the size singles out the last name, which gets the full stop; it also
    // avoids subtracting from an unsigned size.
    const std::string word = std::string(table[i].name) + (i + 1 < table.size() ? "," : ".");
    // The 1 is the space that would join the word to the line. With the present table the first
    // line reaches 86 columns after "drag,"; "scroll," would make it 86 + 1 + 7 = 94, over 90, so
    // it starts the next line, without a leading space.
    if (line.size() + 1 + word.size() > kHelpWidth) {
      text += line + "\n";
      line.clear();
    } else {
      line += ' ';
    }
    line += word;
  }
  // The loop moves a line into the text only when the next word does not fit, so the last line is
  // still pending here.
  return text + line + "\n" + std::string(kHelpOptions);
}

CommandLine printAndExit(int status, std::string out, std::string err) {
  CommandLine line;
  line.serve = false;
  line.status = status;
  line.out = std::move(out);
  line.err = std::move(err);
  return line;
}

} // namespace

const char *agentVersion() { return QUILLMAR_VERSION; }

CommandLine readCommandLine(std::span<const char *const> args) {
  bool help = false;
  bool version = false;
  // The emptiness test must come first, because front() on an empty span is undefined. "mcp"
  // counts only in first place: "--help mcp" ends in the usage error.
  const bool mcp = !args.empty() && std::string_view(args.front()) == "mcp";
  if (mcp)
    args = args.subspan(1);
  // The flags are only noted here, so a bad argument after a good one is still found: "--help
  // --bogus" gives status 2, not the help.
  for (const char *arg : args) {
    const std::string_view a(arg);
    if (a == "-h" || a == "--help")
      help = true;
    else if (a == "--version")
      version = true;
    else
      return printAndExit(2, "",
                          "quillmar: unknown argument '" + std::string(a) + "'\n" + std::string(kUsageLine) +
                              "Try 'quillmar --help' for more information.\n");
  }
  if (help)
    return printAndExit(0, helpText(), "");
  if (version)
    return printAndExit(0,
                        "quillmar " + std::string(agentVersion()) + " (protocol version " +
                            std::to_string(service::kProtocolVersion) + ")\n",
                        "");
  CommandLine serve;
  serve.mcp = mcp;
  return serve;
}

std::optional<int> handleCommandLine(int argc, const char *const *argv, bool &mcp) {
  // With argc at 0, argc - 1 would turn into a huge size, so the span is built only when there is
  // something after the program name.
  const CommandLine line =
      readCommandLine(argc > 1 ? std::span<const char *const>(argv + 1, static_cast<std::size_t>(argc - 1))
                               : std::span<const char *const>());
  if (line.serve) {
    // The caller's flag is written only when the agent is to serve; in the printing cases it keeps
    // its value.
    mcp = line.mcp;
    return std::nullopt;
  }
  std::fwrite(line.out.data(), 1, line.out.size(), stdout);
  std::fwrite(line.err.data(), 1, line.err.size(), stderr);
  // A failed write of the help (a closed pipe, a full disk) is a failure, not a success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
    return line.status == 0 ? 1 : line.status;
  return line.status;
}

} // namespace quillmar
