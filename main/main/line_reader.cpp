// Line splitting over read(2), with EINTR retried, EAGAIN waited out and a bound on the length.
#include "main/main/line_reader.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace quillmar {

namespace {
constexpr std::size_t kChunk = 64 * 1024;

ssize_t readWaiting(int fd, char *buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
      return n;
    // A non-blocking standard input (shared with the host) has no data yet: that is not the end.
    pollfd readable{fd, POLLIN, 0};
    while (poll(&readable, 1, -1) < 0 && errno == EINTR) {
    }
  }
}

} // namespace

LineReader::LineReader(int fd, std::size_t maxLine)
    : read_([fd](char *buffer, std::size_t size) { return readWaiting(fd, buffer, size); }), maxLine_(maxLine) {}

std::optional<std::string> LineReader::tooLong(std::size_t resumeAt) {
  skipping_ = false;
  start_ = resumeAt;
  overlong_ = true;
  return std::string();
}

std::optional<std::string> LineReader::next() {
  overlong_ = false;
  arrived_ = std::chrono::steady_clock::now();
  std::size_t scanFrom = start_;
  for (;;) {
    const char *base = buffer_.data();
    const void *lf = std::memchr(base + scanFrom, '\n', buffer_.size() - scanFrom);
    if (lf != nullptr) {
      const auto end = static_cast<std::size_t>(static_cast<const char *>(lf) - base);
      std::size_t lineEnd = end;
      if (lineEnd > start_ && buffer_[lineEnd - 1] == '\r')
        --lineEnd;
      if (skipping_ || lineEnd - start_ > maxLine_)
        return tooLong(end + 1);
      std::string line = buffer_.substr(start_, lineEnd - start_);
      start_ = end + 1;
      return line;
    }
    if (ended_) {
      if (skipping_ || buffer_.size() - start_ > maxLine_)
        return tooLong(buffer_.size());
      if (start_ == buffer_.size())
        return std::nullopt;
      std::string line = buffer_.substr(start_);
      start_ = buffer_.size();
      return line;
    }
    // Drop what was consumed before reading more, so the buffer holds one partial line at most;
    // past the bound, drop the partial line too (and its memory) and look only for its end.
    buffer_.erase(0, start_);
    start_ = 0;
    if (buffer_.size() > maxLine_) {
      skipping_ = true;
      buffer_ = std::string();
    }
    scanFrom = buffer_.size();
    const std::size_t old = buffer_.size();
    buffer_.resize(old + kChunk);
    ssize_t n;
    do {
      n = read_(buffer_.data() + old, kChunk);
    } while (n < 0 && errno == EINTR);
    buffer_.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
    arrived_ = std::chrono::steady_clock::now();
    if (n <= 0)
      ended_ = true;
  }
}

} // namespace quillmar
