// A large scratch buffer that is written once and read once (a decoded frame, a whole PNG
// stream). Mapped fresh, so its pages start as zeros and are never cleared again, and in
// transparent huge pages where the kernel allows them: the first touch costs one fault per
// 2 MiB instead of one per 4 KiB. Pages never touched cost nothing, so it may be sized for the
// most a file could need.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace quillmar::hashing {

class MappedBuffer {
public:
  MappedBuffer() = default;
  MappedBuffer(const MappedBuffer &) = delete;
  MappedBuffer &operator=(const MappedBuffer &) = delete;
  ~MappedBuffer() {
    if (mapping_ != MAP_FAILED)
      munmap(mapping_, mapped_);
  }
  // False when the memory is not there (the buffer then stays empty).
  bool allocate(std::size_t size) {
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    if (size == 0 || size > SIZE_MAX - kHuge || mapping_ != MAP_FAILED)
      return false;
    mapped_ = size + kHuge;
    mapping_ = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping_ == MAP_FAILED)
      return false;
    const auto start = reinterpret_cast<std::uintptr_t>(mapping_);
    data_ = reinterpret_cast<std::uint8_t *>((start + kHuge - 1) & ~(kHuge - 1));
    size_ = size;
    if (size >= kHuge)
      madvise(data_, (size + kHuge - 1) & ~(kHuge - 1), MADV_HUGEPAGE); // advice only: fine if refused
    return true;
  }
  std::uint8_t *data() const { return data_; }
  std::size_t size() const { return size_; }

private:
  void *mapping_ = MAP_FAILED;
  std::size_t mapped_ = 0, size_ = 0;
  std::uint8_t *data_ = nullptr;
};

} // namespace quillmar::hashing
