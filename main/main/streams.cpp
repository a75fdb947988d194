// Standard descriptors and termination signals.
#include "main/main/streams.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <pthread.h>
#include <unistd.h>

namespace quillmar {

namespace {

// Fills closed standard descriptors and carries termination signals out of the handler through a
// pipe. noteSignal writes the signal number as one byte; signalThread blocks on the other end,
// hands the first one to the callback and ends. The pipe, callback and thread are set up before
// the handlers, so noteSignal finds them ready.
int signalPipe[2] = {-1, -1};
void (*signalCallback)(int) = nullptr;

// The handler may interrupt code that is about to read errno, so the write must not change it.
void noteSignal(int signal) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  (void)!::write(signalPipe[1], &byte, 1);
  errno = saved;
}

void ignoreSignal(int) {}

void *signalThread(void *) {
  unsigned char byte = 0;
  ssize_t n;
  do {
    n = ::read(signalPipe[0], &byte, 1);
  } while (n < 0 && errno == EINTR);
  if (n == 1)
    signalCallback(byte);
  return nullptr;
}

void catchWith(int signal, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

} // namespace

void makeStandardStreamsSafe() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    // The lowest free descriptor is this one: the ones below it are open by now.
    (void)::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
  catchWith(SIGPIPE, ignoreSignal);
}

void catchTerminationSignals(void (*onSignal)(int signal)) {
  // If the pipe or the thread cannot be made, no handler is installed and the signals keep their
  // earlier action.
  if (pipe2(signalPipe, O_CLOEXEC) != 0)
    return;
  signalCallback = onSignal;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const bool started = pthread_create(&thread, &attr, signalThread, nullptr) == 0;
  pthread_attr_destroy(&attr);
  if (!started)
    return;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP})
    catchWith(signal, noteSignal);
}

} // namespace quillmar
