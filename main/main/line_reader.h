// Reads standard input line by line.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include <sys/types.h>

namespace quillmar {

// Splits a byte stream into lines at LF. The LF and a CR before it are removed; a last line
// without LF is still delivered. A read error counts as the end of input. A line longer than
// the bound is never held whole: its bytes are dropped as they arrive, and it is delivered as
// an empty line marked `overlong`.
class LineReader {
public:
  // The longest line kept, in bytes without its LF.
  static constexpr std::size_t kMaxLine = std::size_t{16} * 1024 * 1024;

  // Reads up to `size` bytes into `buffer` like read(2): the count, 0 at the end, -1 with errno.
  using ReadFn = std::function<ssize_t(char *buffer, std::size_t size)>;

  // Reads `fd`; a non-blocking descriptor without data (EAGAIN) is waited on with poll.
  explicit LineReader(int fd, std::size_t maxLine = kMaxLine);
  explicit LineReader(ReadFn read, std::size_t maxLine = kMaxLine) : read_(std::move(read)), maxLine_(maxLine) {}

  // The next line's raw bytes (not yet checked as UTF-8), or nothing at the end of input.
  std::optional<std::string> next();

  // Whether the line that `next` returned last was longer than the bound (and came back empty).
  bool overlong() const { return overlong_; }

  // When the line that `next` returned last was there to be served: when the read that completed
  // it returned, or, for a line that was waiting in the buffer, when `next` was asked for it.
  std::chrono::steady_clock::time_point arrived() const { return arrived_; }

private:
  std::optional<std::string> tooLong(std::size_t resumeAt);

  ReadFn read_;
  std::size_t maxLine_;
  std::string buffer_;
  std::size_t start_ = 0; // where the unread part of buffer_ begins
  bool ended_ = false;
  bool skipping_ = false; // dropping the rest of an over-long line
  bool overlong_ = false;
  std::chrono::steady_clock::time_point arrived_{};
};

} // namespace quillmar
