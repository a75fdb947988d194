// Typing 2,000 mixed characters into xterm: the agent's "type" and `xdotool type` side by side.
//
// Each run starts a private Xvfb with openbox and a fresh xterm running `cat > FILE`, types the
// same text with one of the two, and reports characters per second (from the start of typing
// until the typist returns) and how far the bytes that reached the file are from the text
// (edit distance in bytes: 0 means exact).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/agent.h"
#include "tests/support/typing.h"
#include "tests/support/xserver.h"

namespace quillmar::testing {
namespace {

std::size_t editDistance(const std::string &a, const std::string &b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j)
    row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

std::size_t characters(const std::string &utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

struct Result {
  double seconds = 0;
  std::string typed;
};

Result typeWithAgent(const std::string &text) {
  XServer server({.width = 1280, .height = 800, .windowManager = true});
  Client client(server.display());
  Agent agent(server.display());
  Terminal terminal(server, client);
  const std::string line = nlohmann::json{{"id", 1}, {"cmd", "type"}, {"text", text}}.dump();
  const auto start = std::chrono::steady_clock::now();
  const nlohmann::json response = agent.call(line, std::chrono::minutes(5));
  const auto end = std::chrono::steady_clock::now();
  if (response.value("ok", false) != true)
    std::fprintf(stderr, "agent answered %s\n", response.dump().c_str());
  return {std::chrono::duration<double>(end - start).count(), terminal.waitFor(text.size(), 3s)};
}

Result typeWithXdotool(const std::string &text) {
  XServer server({.width = 1280, .height = 800, .windowManager = true});
  Client client(server.display());
  Terminal terminal(server, client);
  const auto start = std::chrono::steady_clock::now();
  int status = -1;
  server.run({"xdotool", "type", "--", text}, &status);
  const auto end = std::chrono::steady_clock::now();
  if (status != 0)
    std::fprintf(stderr, "xdotool exited with %d\n", status);
  return {std::chrono::duration<double>(end - start).count(), terminal.waitFor(text.size(), 3s)};
}

} // namespace
} // namespace quillmar::testing

int main(int argc, char **argv) {
  using namespace quillmar::testing;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
  const std::string text = mixedText(2000) + "\n";
  const std::string expected = asTerminalBytes(text);
  const std::size_t count = characters(text);
  std::printf("text: %zu characters, %zu bytes UTF-8\n", count, expected.size());
  std::printf("%-8s %5s %10s %10s %12s %14s\n", "typist", "round", "seconds", "chars/s", "bytes got", "bytes differ");
  for (int round = 1; round <= rounds; ++round) {
    for (const bool agent : {true, false}) {
      const Result r = agent ? typeWithAgent(text) : typeWithXdotool(text);
      std::printf("%-8s %5d %10.2f %10.1f %12zu %14zu\n", agent ? "quillmar" : "xdotool", round, r.seconds,
                  static_cast<double>(count) / r.seconds, r.typed.size(), editDistance(r.typed, expected));
      std::fflush(stdout);
    }
  }
  return 0;
}
