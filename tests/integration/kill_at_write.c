// A test-only preload that ends its process with SIGKILL just before the process's Nth write to
// a socket (its X connections) after it read a line containing a marker on stdin: the faults
// tests kill the agent at every point of one command in turn, not at a moment left to chance.
//
//   KILL_AT_WRITE=N        the write to die before, counted from 1
//   KILL_ARM_MARKER=TEXT   the text on stdin that starts the count
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

static atomic_int armed;
static atomic_long writes;
static long limit = -1;
static const char *marker;

__attribute__((constructor)) static void start(void) {
  const char *n = getenv("KILL_AT_WRITE");
  limit = n != NULL ? atol(n) : -1;
  marker = getenv("KILL_ARM_MARKER");
}

static void beforeWrite(int fd) {
  struct stat st;
  if (!atomic_load(&armed) || fd <= 2 || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
    return;
  if (atomic_fetch_add(&writes, 1) + 1 == limit)
    raise(SIGKILL);
}

ssize_t read(int fd, void *buffer, size_t size) {
  static ssize_t (*real)(int, void *, size_t);
  if (real == NULL)
    real = (ssize_t(*)(int, void *, size_t))dlsym(RTLD_NEXT, "read");
  const ssize_t n = real(fd, buffer, size);
  if (fd == 0 && n > 0 && marker != NULL && memmem(buffer, (size_t)n, marker, strlen(marker)) != NULL)
    atomic_store(&armed, 1);
  return n;
}

ssize_t write(int fd, const void *buffer, size_t size) {
  static ssize_t (*real)(int, const void *, size_t);
  if (real == NULL)
    real = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
  beforeWrite(fd);
  return real(fd, buffer, size);
}

ssize_t writev(int fd, const struct iovec *vector, int count) {
  static ssize_t (*real)(int, const struct iovec *, int);
  if (real == NULL)
    real = (ssize_t(*)(int, const struct iovec *, int))dlsym(RTLD_NEXT, "writev");
  beforeWrite(fd);
  return real(fd, vector, count);
}

ssize_t sendmsg(int fd, const struct msghdr *message, int flags) {
  static ssize_t (*real)(int, const struct msghdr *, int);
  if (real == NULL)
    real = (ssize_t(*)(int, const struct msghdr *, int))dlsym(RTLD_NEXT, "sendmsg");
  beforeWrite(fd);
  return real(fd, message, flags);
}
