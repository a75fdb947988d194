// The command line read as a table: what each set of arguments prints and its exit status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "main/main/command_line.h"
#include "main/main/command_table.h"

namespace quillmar {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Case {
  std::vector<const char *> args;
  bool serve;
  bool mcp;
  int status;
  std::string outStart; // what standard output starts with ("" when nothing)
  std::string errStart; // what standard error starts with ("" when nothing)
};

TEST(CommandLine, EachSetOfArgumentsPrintsAndExitsAsDocumented) {
  const std::string usage = "Usage: quillmar [mcp] [-h | --help | --version]\n";
  const std::string version = std::string("quillmar ") + agentVersion() + " (protocol version 1)\n";
  const Case cases[] = {
      {{}, true, false, 0, "", ""},
      {{"--help"}, false, false, 0, usage, ""},
      {{"-h"}, false, false, 0, usage, ""},
      {{"--version"}, false, false, 0, version, ""},
      {{"--version", "--help"}, false, false, 0, usage, ""},
      {{"--help", "--version"}, false, false, 0, usage, ""},
      {{"--bogus"}, false, false, 2, "", "quillmar: unknown argument '--bogus'\n" + usage},
      {{"requests.txt"}, false, false, 2, "", "quillmar: unknown argument 'requests.txt'\n" + usage},
      {{"--help", "-x"}, false, false, 2, "", "quillmar: unknown argument '-x'\n" + usage},
      {{"--"}, false, false, 2, "", "quillmar: unknown argument '--'\n" + usage},
      {{""}, false, false, 2, "", "quillmar: unknown argument ''\n" + usage},
      {{"-help"}, false, false, 2, "", "quillmar: unknown argument '-help'\n" + usage},
      {{"mcp"}, true, true, 0, "", ""},
      {{"mcp", "--help"}, false, false, 0, usage, ""},
      {{"mcp", "mcp"}, false, false, 2, "", "quillmar: unknown argument 'mcp'\n" + usage},
      {{"--help", "mcp"}, false, false, 2, "", "quillmar: unknown argument 'mcp'\n" + usage},
  };
  for (const Case &c : cases) {
    std::string shown;
    for (const char *a : c.args)
      shown += std::string(" [") + a + "]";
    SCOPED_TRACE("arguments:" + shown);
    const CommandLine line = readCommandLine(c.args);
    EXPECT_EQ(line.serve, c.serve);
    EXPECT_EQ(line.mcp, c.mcp);
    EXPECT_EQ(line.status, c.status);
    if (c.outStart.empty())
      EXPECT_EQ(line.out, "");
    else
      EXPECT_THAT(line.out, StartsWith(c.outStart));
    if (c.errStart.empty())
      EXPECT_EQ(line.err, "");
    else
      EXPECT_THAT(line.err, StartsWith(c.errStart));
  }
}

TEST(CommandLine, HelpNamesEveryOptionAndTheManPage) {
  const char *args[] = {"--help"};
  const CommandLine line = readCommandLine(args);
  for (const char *part : {"-h, --help", "--version", "mcp ", "standard input", "man quillmar", "dhash"})
    EXPECT_THAT(line.out, HasSubstr(part));
}

// The manual page is written by hand: a command added to the table must be described there too.
TEST(CommandLine, ManualPageDescribesEveryCommandOfTheTable) {
  std::ifstream file(QUILLMAR_SOURCE_DIR "/docs/quillmar.1");
  ASSERT_TRUE(file) << "docs/quillmar.1";
  std::string line;
  bool inCommands = false;
  std::set<std::string> described;
  // Takes the word after the macro as the command name. For ".B foo bar" the spaces are at 2 and
  // 6, so 3 characters from position 3 give "foo"; without a second space, substr stops at the end
  // of the line.
  while (std::getline(file, line)) {
    // Each section heading switches collecting on or off, so bold entries under other headings do
    // not count as commands.
    if (line.starts_with(".SH"))
      inCommands = line == ".SH COMMANDS";
    else if (inCommands && (line.starts_with(".B ") || line.starts_with(".BR ")))
      described.insert(line.substr(line.find(' ') + 1, line.find(' ', line.find(' ') + 1) - line.find(' ') - 1));
  }
  // The check runs one way: a page entry that has no command in the table goes unnoticed. EXPECT
  // lets one run list all the missing names.
  for (const service::CommandEntry &entry : commandTable())
    EXPECT_TRUE(described.contains(std::string(entry.name))) << entry.name << " has no entry in docs/quillmar.1";
}

// Every environment variable (and X resource) that README names is one the agent reads, so the
// manual page's ENVIRONMENT names it as well. README writes them in backquotes; X properties
// (WM_CLASS, _NET_ACTIVE_WINDOW) and the build's own options (QUILLMAR_TESTS) are other names.
TEST(CommandLine, ManualPageNamesEveryEnvironmentVariableOfTheReadme) {
  const auto contents = [](const std::string &path) {
    std::ifstream file(QUILLMAR_SOURCE_DIR "/" + path);
    EXPECT_TRUE(file) << path;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  };
  const std::string manual = contents("docs/quillmar.1");
  const std::size_t start = manual.find("\n.SH ENVIRONMENT\n");
  ASSERT_NE(start, std::string::npos);
  const std::string environment = manual.substr(start, manual.find("\n.SH ", start + 1) - start);

  const std::string readme = contents("README.md");
  const std::regex named("`((?!_|WM_|QUILLMAR_)[A-Z][A-Z0-9_]*|Xft\\.[a-z]+)`");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(readme.begin(), readme.end(), named); it != std::sregex_iterator(); ++it)
    names.insert((*it)[1]);
  EXPECT_TRUE(names.contains("WAYLAND_DISPLAY") && names.contains("Xft.dpi")) << "README's names were not found";
  for (const std::string &name : names)
    EXPECT_NE(environment.find(name), std::string::npos) << name << " is not in docs/quillmar.1's ENVIRONMENT";
}

} // namespace
} // namespace quillmar
