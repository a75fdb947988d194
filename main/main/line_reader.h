// Reads standard input line by line.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include <sys/types.h>

namespace quillmar {

// Splits a byte stream into lines at LF. The LF and a CR before it are removed; a last line
// without LF is still delivered. A read error counts as the end of input.
class LineReader {
public:
  // Reads up to `size` bytes into `buffer` like read(2): the count, 0 at the end, -1 with errno.
  using ReadFn = std::function<ssize_t(char *buffer, std::size_t size)>;

  explicit LineReader(int fd);
  explicit LineReader(ReadFn read) : read_(std::move(read)) {}

  // The next line's raw bytes (not yet checked as UTF-8), or nothing at the end of input.
  std::optional<std::string> next();

private:
  ReadFn read_;
  std::string buffer_;
  std::size_t start_ = 0; // where the unread part of buffer_ begins
  bool ended_ = false;
};

} // namespace quillmar
