// What each step of the direct PNG reader reads with: the file through a buffer by offset, the
// chunks' big-endian fields and type names, and a zlib stream that ends itself.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <zlib.h>

namespace quillmar::hashing::png {

inline std::uint32_t be32(const std::uint8_t *p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

inline bool isChunk(const std::uint8_t *type, const char *name) { return std::memcmp(type, name, 4) == 0; }

// The file through a 64 KiB buffer, by offset: skipping seeks, so passed-over data costs nothing.
class Reader {
public:
  Reader(int fd, std::int64_t size) : fd_(fd), size_(size) {}
  // At least one byte available, or false at the end of the file.
  bool fill() {
    if (at_ < end_)
      return true;
    const ssize_t got = pread(fd_, buffer_.data(), buffer_.size(), position_);
    if (got <= 0)
      return false;
    position_ += got;
    at_ = 0;
    end_ = static_cast<std::size_t>(got);
    return true;
  }
  std::size_t available() const { return end_ - at_; }
  const std::uint8_t *data() const { return buffer_.data() + at_; }
  void consume(std::size_t count) { at_ += count; }
  bool read(std::uint8_t *out, std::size_t count) {
    while (count > 0) {
      if (available() == 0 && count >= buffer_.size()) {
        // A long stretch goes straight to its place, not through the buffer.
        const ssize_t got = pread(fd_, out, count, position_);
        if (got <= 0)
          return false;
        position_ += got;
        out += got;
        count -= static_cast<std::size_t>(got);
        continue;
      }
      if (!fill())
        return false;
      const std::size_t n = std::min(count, available());
      std::memcpy(out, data(), n);
      consume(n);
      out += n;
      count -= n;
    }
    return true;
  }
  // The file offset of the next byte, and a return to one.
  std::int64_t offset() const { return position_ - static_cast<std::int64_t>(available()); }
  void seek(std::int64_t offset) {
    position_ = offset;
    at_ = end_ = 0;
  }
  bool skip(std::uint64_t count) {
    if (count <= available()) {
      consume(static_cast<std::size_t>(count));
      return true;
    }
    position_ += static_cast<std::int64_t>(count - available());
    at_ = end_ = 0;
    return position_ <= size_;
  }

private:
  int fd_;
  std::int64_t size_, position_ = 0; // position_: the file offset just past the buffer
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(64 * 1024);
  std::size_t at_ = 0, end_ = 0;
};

// A zlib inflate stream, ended with the object once it was begun.
struct Inflater {
  z_stream stream{};
  bool ready = false;
  Inflater() = default;
  Inflater(const Inflater &) = delete;
  Inflater &operator=(const Inflater &) = delete;
  ~Inflater() {
    if (ready)
      inflateEnd(&stream);
  }
  bool init() {
    ready = inflateInit(&stream) == Z_OK;
    return ready;
  }
};

} // namespace quillmar::hashing::png
