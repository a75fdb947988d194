// Line splitting over read(2), with EINTR retried.
#include "main/main/line_reader.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace quillmar {

namespace {
constexpr std::size_t kChunk = 64 * 1024;
}

LineReader::LineReader(int fd) : read_([fd](char *buffer, std::size_t size) { return ::read(fd, buffer, size); }) {}

std::optional<std::string> LineReader::next() {
  std::size_t scanFrom = start_;
  for (;;) {
    const char *base = buffer_.data();
    const void *lf = std::memchr(base + scanFrom, '\n', buffer_.size() - scanFrom);
    if (lf != nullptr) {
      const auto end = static_cast<std::size_t>(static_cast<const char *>(lf) - base);
      std::size_t lineEnd = end;
      if (lineEnd > start_ && buffer_[lineEnd - 1] == '\r')
        --lineEnd;
      std::string line = buffer_.substr(start_, lineEnd - start_);
      start_ = end + 1;
      return line;
    }
    if (ended_) {
      if (start_ == buffer_.size())
        return std::nullopt;
      std::string line = buffer_.substr(start_);
      start_ = buffer_.size();
      return line;
    }
    // Drop what was consumed before reading more, so the buffer holds one partial line at most.
    buffer_.erase(0, start_);
    start_ = 0;
    scanFrom = buffer_.size();
    const std::size_t old = buffer_.size();
    buffer_.resize(old + kChunk);
    ssize_t n;
    do {
      n = read_(buffer_.data() + old, kChunk);
    } while (n < 0 && errno == EINTR);
    buffer_.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n <= 0)
      ended_ = true;
  }
}

} // namespace quillmar
