// A fuzz input as the open file every image decoder reads: a memory file, its descriptor and stream.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "main/hashing/decoders.h"

namespace quillmar::fuzzing {

class ImageSource {
public:
  ImageSource(const std::uint8_t *data, std::size_t size) {
    const int fd = memfd_create("image", 0);
    if (fd < 0 || (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) || lseek(fd, 0, SEEK_SET) != 0)
      std::abort();
    source_.fd = fd;
    source_.file = fdopen(fd, "rb");
    if (source_.file == nullptr)
      std::abort();
    source_.size = static_cast<std::int64_t>(size);
  }
  ImageSource(const ImageSource &) = delete;
  ImageSource &operator=(const ImageSource &) = delete;
  ~ImageSource() { std::fclose(source_.file); }

  // The file at its start, as decodeFirstImage hands it to a decoder.
  const hashing::Source &rewound() {
    std::rewind(source_.file);
    return source_;
  }

private:
  hashing::Source source_;
};

} // namespace quillmar::fuzzing
