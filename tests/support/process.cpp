// Child processes for the tests.
#include "tests/support/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Starts child processes with fork and execvpe, talks to them over pipes, and bounds reads and
// waits by a deadline. The constructor fills pid_ and the pipe ends. readLine and readAll both
// draw on pending_, which readMore refills, and share consumed_ and eof_. wait stores the exit in
// status_, which the destructor and kill check before they signal pid_. runCommand strings these
// steps together for a single command.
extern char **environ;

namespace quillmar::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as "wait forever"; a deadline already passed
// becomes one check without blocking.
int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

} // namespace

Process::Process(const std::vector<std::string> &argv, const Options &options) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (options.pipeStdin && pipe2(in, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  if (options.pipeStdout && pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");

  std::map<std::string, std::string> env;
  for (char **e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos)
      env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto &name : options.unsetEnv)
    env.erase(name);
  for (const auto &[k, v] : options.setEnv)
    env[k] = v;
  std::vector<std::string> envStrings;
  for (const auto &[k, v] : env)
    envStrings.push_back(k + "=" + v);
  std::vector<char *> envp, args;
  for (auto &s : envStrings)
    envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvCopy = argv;
  for (auto &s : argvCopy)
    args.push_back(s.data());
  args.push_back(nullptr);

  newSession_ = options.newSession;
  pid_ = fork();
  if (pid_ < 0)
    throw std::runtime_error("fork");
  if (pid_ == 0) {
    if (options.newSession)
      setsid();
    if (options.pipeStdin)
      dup2(in[0], 0);
    if (options.pipeStdout)
      dup2(out[1], 1);
    if (!options.stderrFile.empty()) {
      const int file = ::open(options.stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      dup2(file, 2);
    } else if (options.quietStderr) {
      const int devnull = ::open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
    }
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  if (options.pipeStdin) {
    ::close(in[0]);
    stdin_ = in[1];
  }
  if (options.pipeStdout) {
    ::close(out[1]);
    stdout_ = out[0];
  }
}

Process::~Process() {
  closeStdin();
  if (stdout_ >= 0)
    ::close(stdout_);
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
  }
  // The rest of its process group, also after the child itself has ended: the group's id is not
  // given to a new process while a member lives.
  if (newSession_ && pid_ > 0)
    ::kill(-pid_, SIGKILL);
}

void Process::write(const std::string &bytes) {
  // Ignored for the whole test process from here on: writing to a child that has gone then fails
  // with EPIPE and throws, instead of killing the tests.
  std::signal(SIGPIPE, SIG_IGN);
  std::size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::write(stdin_, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      throw std::runtime_error("write to child failed");
    off += static_cast<std::size_t>(n);
  }
}

void Process::closeStdin() {
  if (stdin_ >= 0) {
    ::close(stdin_);
    stdin_ = -1;
  }
}

bool Process::readMore(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    pollfd p{stdout_, POLLIN, 0};
    const int r = poll(&p, 1, remainingMs(deadline));
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      return false;
    char buf[65536];
    const ssize_t n = ::read(stdout_, buf, sizeof buf);
    if (n <= 0)
      eof_ = true;
    else
      pending_.append(buf, static_cast<std::size_t>(n));
    // End of file also returns true; callers learn of it from eof_.
    return true;
  }
}

std::optional<std::string> Process::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // With "a\nb\nc" pending, two calls return "a" and "b" and move consumed_ to 2, then 4; the
    // third finds no LF and cuts pending_ down to "c".
    const auto lf = pending_.find('\n', consumed_);
    if (lf != std::string::npos) {
      std::string line = pending_.substr(consumed_, lf - consumed_);
      consumed_ = lf + 1;
      return line;
    }
    // Only then drop what was handed out, so that many short lines cost no repeated moves.
    pending_.erase(0, consumed_);
    consumed_ = 0;
    if (eof_ || !readMore(deadline))
      return std::nullopt;
  }
}

std::string Process::readAll(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!eof_ && readMore(deadline)) {
  }
  // Starts with whatever readLine left over, including a last line without LF. A timeout returns
  // what has come so far.
  std::string all = pending_.substr(consumed_);
  pending_.clear();
  consumed_ = 0;
  return all;
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  if (status_)
    return status_;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int st = 0;
    const pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // Exit code 3 gives 3, death by SIGKILL gives -9. The result is kept because a child can be
      // reaped only once.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
      return status_;
    }
    if (Clock::now() >= deadline)
      return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void Process::kill(int signal) {
  // After reaping, the system may give the pid to another process.
  if (!status_)
    ::kill(pid_, signal);
}

bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout, std::chrono::milliseconds interval) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(interval);
  }
  return true;
}

std::string runCommand(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
                       int *status) {
  Process::Options options;
  options.setEnv = env;
  options.pipeStdin = false;
  Process p(argv, options);
  // Reading comes before waiting: a child that fills the pipe would block and never exit.
  std::string out = p.readAll(std::chrono::seconds(60));
  const auto st = p.wait(std::chrono::seconds(60));
  if (status != nullptr)
    *status = st.value_or(-1);
  return out;
}

long statusKiB(pid_t pid, const std::string &field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0)
      return std::stol(line.substr(field.size() + 1));
  return -1;
}

} // namespace quillmar::testing
