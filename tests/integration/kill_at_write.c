// A test-only preload that ends its process with SIGKILL just before the process's Nth write to
// a socket (its X connections) after it read a line containing a marker on stdin: the faults
// tests kill the agent at every point of one command in turn, not at a moment left to chance.
//
//   KILL_AT_WRITE=N        the write to die before, counted from 1
//   KILL_ARM_MARKER=TEXT   the text on stdin that starts the count
//   KILL_HALFWAY=1         send the first half of that write's bytes first, as a process killed
//                          while the kernel had taken only part of a write would have
//   KILL_MIN_BYTES=B       count only writes of at least B bytes (a long run of events, not the
//                          arrow's frames)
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
static int halfway;
static size_t minBytes;

__attribute__((constructor)) static void start(void) {
  const char *n = getenv("KILL_AT_WRITE");
  limit = n != NULL ? atol(n) : -1;
  marker = getenv("KILL_ARM_MARKER");
  const char *half = getenv("KILL_HALFWAY");
  halfway = half != NULL && strcmp(half, "1") == 0;
  const char *min = getenv("KILL_MIN_BYTES");
  minBytes = min != NULL ? (size_t)atol(min) : 0;
}

// Ends the process when this is the write to die at, after the first half of `vector` when asked.
static void beforeWrite(int fd, const struct iovec *vector, int count) {
  struct stat st;
  if (!atomic_load(&armed) || fd <= 2 || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
    return;
  size_t total = 0;
  for (int i = 0; i < count; ++i)
    total += vector[i].iov_len;
  if (total < minBytes || atomic_fetch_add(&writes, 1) + 1 != limit)
    return;
  if (halfway) {
    size_t left = total / 2;
    static ssize_t (*real)(int, const void *, size_t, int);
    if (real == NULL)
      real = (ssize_t(*)(int, const void *, size_t, int))dlsym(RTLD_NEXT, "send");
    for (int i = 0; i < count && left > 0; ++i) {
      const size_t part = vector[i].iov_len < left ? vector[i].iov_len : left;
      if (real(fd, vector[i].iov_base, part, 0) != (ssize_t)part)
        break;
      left -= part;
    }
  }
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
  const struct iovec whole = {(void *)buffer, size};
  beforeWrite(fd, &whole, 1);
  return real(fd, buffer, size);
}

ssize_t writev(int fd, const struct iovec *vector, int count) {
  static ssize_t (*real)(int, const struct iovec *, int);
  if (real == NULL)
    real = (ssize_t(*)(int, const struct iovec *, int))dlsym(RTLD_NEXT, "writev");
  beforeWrite(fd, vector, count);
  return real(fd, vector, count);
}

ssize_t sendmsg(int fd, const struct msghdr *message, int flags) {
  static ssize_t (*real)(int, const struct msghdr *, int);
  if (real == NULL)
    real = (ssize_t(*)(int, const struct msghdr *, int))dlsym(RTLD_NEXT, "sendmsg");
  beforeWrite(fd, message->msg_iov, (int)message->msg_iovlen);
  return real(fd, message, flags);
}
