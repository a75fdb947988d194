// Child processes for the tests: spawn with pipes, talk line by line, wait with a deadline.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace quillmar::testing {

// A child process whose stdin and stdout are pipes held by the test (stderr is inherited
// unless `quietStderr`). Killed (SIGKILL) and reaped on destruction if still running; one in a
// session of its own takes what it started with it (a compositor's Xwayland, a session bus), so
// that nothing of it is left holding the test's output open.
class Process {
public:
  struct Options {
    std::map<std::string, std::string> setEnv; // added or replaced
    std::vector<std::string> unsetEnv;         // removed
    bool pipeStdin = true;
    bool pipeStdout = true;
    bool quietStderr = false; // send stderr to /dev/null
    std::string stderrFile;   // when not empty, send stderr to this file (made or emptied)
    bool newSession = false;  // setsid() in the child
  };

  Process(const std::vector<std::string> &argv, const Options &options);
  ~Process();
  Process(const Process &) = delete;
  Process &operator=(const Process &) = delete;

  pid_t pid() const { return pid_; }

  // Writes all of `bytes` to the child's stdin.
  void write(const std::string &bytes);
  // Closes the child's stdin (end of input).
  void closeStdin();

  // The next line from the child's stdout without its LF; nothing on end of file or timeout.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Everything the child writes until end of file (or the timeout).
  std::string readAll(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Waits for the child to exit: its exit status, or -signal when killed, or nothing on timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Sends `signal` to the child.
  void kill(int signal);

private:
  // Waits until the child's stdout is readable and appends one read to pending_ (setting eof_
  // at its end); false when the deadline passed first.
  bool readMore(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  bool newSession_ = false;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string pending_;
  std::size_t consumed_ = 0; // bytes of pending_ already returned
  bool eof_ = false;
  std::optional<int> status_;
};

// Polls `done` until it holds (true) or `timeout` passes (false), every `interval`.
bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout = std::chrono::seconds(15),
             std::chrono::milliseconds interval = std::chrono::milliseconds(5));

// Runs a command to completion and returns its stdout (stderr inherited); the exit status goes
// to `status` when given.
std::string runCommand(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env = {},
                       int *status = nullptr);

// A field of a running process's /proc status in kB (VmHWM, its peak resident memory, say);
// -1 when the process or the field is gone.
long statusKiB(pid_t pid, const std::string &field);

} // namespace quillmar::testing
