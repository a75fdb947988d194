// The common PNG (8- and 16-bit gray, gray + alpha, RGB, RGBA; not interlaced; no colour key)
// read straight from the file: its image data inflated in one call by libdeflate when it fits,
// otherwise through zlib a batch of rows at a time; the rows unfiltered in place (with SSE2 on
// x86, in plain C++ elsewhere: the same bytes) and handed to the sink without a copy (16-bit rows
// through a copy in the machine's byte order). Everything else, and every file whose chunks
// before the image data are out of the ordinary, goes to libpng.
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

#if defined(__SSE2__)
#define QUILLMAR_PNG_SSE2 1
#include <emmintrin.h>
#include <smmintrin.h>
#endif

#include "main/hashing/decoders.h"
#include "main/hashing/mapped_buffer.h"

namespace quillmar::hashing {

namespace {

// The largest kept chunk (the ICC profile), as for libpng.
constexpr std::size_t kMaxProfileBytes = 16 << 20;
// Row buffers carry this much slack: the SSE2 code loads and stores 4 or 16 bytes at a time.
constexpr std::size_t kSlack = 16;
// The rows inflated in one go: about this many bytes.
constexpr std::size_t kBatchBytes = 256 * 1024;

std::uint32_t be32(const std::uint8_t *p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

bool isChunk(const std::uint8_t *type, const char *name) { return std::memcmp(type, name, 4) == 0; }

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

// An iCCP chunk's profile: name, compression method 0, zlib data that inflates to exactly the
// length the profile states. Nothing when any of it is off.
std::optional<std::vector<std::uint8_t>> parseProfile(const std::vector<std::uint8_t> &chunk) {
  const auto nul =
      std::find(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(chunk.size(), 80)), 0);
  if (nul == chunk.end() || nul == chunk.begin() || nul + 2 > chunk.end() || *(nul + 1) != 0)
    return std::nullopt;
  Inflater z;
  if (!z.init())
    return std::nullopt;
  const std::uint8_t *data = &*(nul + 2);
  z.stream.next_in = const_cast<Bytef *>(data);
  z.stream.avail_in = static_cast<uInt>(chunk.data() + chunk.size() - data);
  std::vector<std::uint8_t> profile(4);
  z.stream.next_out = profile.data();
  z.stream.avail_out = 4;
  if (inflate(&z.stream, Z_NO_FLUSH) != Z_OK || z.stream.avail_out != 0)
    return std::nullopt;
  const std::uint32_t length = be32(profile.data());
  if (length < 132 || length > kMaxProfileBytes)
    return std::nullopt;
  profile.resize(length + 1u); // one more, to see the stream end where the profile does
  z.stream.next_out = profile.data() + 4;
  z.stream.avail_out = length - 4u + 1u;
  if (inflate(&z.stream, Z_FINISH) != Z_STREAM_END || z.stream.avail_out != 1)
    return std::nullopt;
  profile.resize(length);
  return profile;
}

// Whether libpng keeps this profile for an image of PNG colour type `colour`: the checks of its
// header and tag table by which libpng drops a profile (with a warning) and reads on without it.
bool libpngKeepsProfile(const std::vector<std::uint8_t> &profile, int colour) {
  const std::size_t length = profile.size();
  const std::uint8_t *p = profile.data();
  const auto tag = [](const char *name) { return be32(reinterpret_cast<const std::uint8_t *>(name)); };
  if (length < 132 || be32(p) != length || (p[8] > 3 && length % 4 != 0) || be32(p + 36) != tag("acsp") ||
      be32(p + 64) >= 0xFFFF)
    return false;
  const std::uint32_t space = be32(p + 16), deviceClass = be32(p + 12), connection = be32(p + 20);
  const bool colourImage = (colour & 2) != 0;
  if (space != (colourImage ? tag("RGB ") : tag("GRAY")) || deviceClass == tag("abst") || deviceClass == tag("link") ||
      deviceClass == tag("nmcl") || (connection != tag("XYZ ") && connection != tag("Lab ")))
    return false;
  const std::uint64_t tags = be32(p + 128);
  if (132 + 12 * tags > length)
    return false;
  for (std::uint64_t i = 0; i < tags; ++i) {
    const std::uint8_t *entry = p + 132 + 12 * i;
    const std::uint64_t start = be32(entry + 4), size = be32(entry + 8);
    if (start > length || size > length - start)
      return false;
  }
  return true;
}

// --- Unfiltering, in place, with the previous (already unfiltered) row ---

#if QUILLMAR_PNG_SSE2

// One pixel (1 to 8 bytes) in the low lanes of a register; the lanes past it hold bytes of the
// next pixels, which are never stored.
template <int Bpp> __m128i loadPixel(const std::uint8_t *p) {
  if constexpr (Bpp > 4) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
  } else {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(static_cast<int>(v));
  }
}
template <int Bpp> void storePixel(std::uint8_t *p, __m128i v) {
  if constexpr (Bpp > 4) {
    std::uint8_t bytes[8];
    _mm_storel_epi64(reinterpret_cast<__m128i *>(bytes), v);
    std::memcpy(p, bytes, Bpp);
  } else {
    const auto bits = static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
    std::memcpy(p, &bits, Bpp);
  }
}

void unfilterUp(std::uint8_t *row, const std::uint8_t *prev, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(prev + i));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(row + i), _mm_add_epi8(a, b));
  }
  for (; i < n; ++i)
    row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
}

template <int Bpp> void unfilterSub(std::uint8_t *row, std::size_t n) {
  if constexpr (Bpp >= 3) {
    __m128i a = _mm_setzero_si128();
    for (std::size_t i = 0; i < n; i += Bpp) {
      a = _mm_add_epi8(loadPixel<Bpp>(row + i), a);
      storePixel<Bpp>(row + i, a);
    }
  } else {
    for (std::size_t i = Bpp; i < n; ++i)
      row[i] = static_cast<std::uint8_t>(row[i] + row[i - Bpp]);
  }
}

template <int Bpp> void unfilterAverage(std::uint8_t *row, const std::uint8_t *prev, std::size_t n) {
  if constexpr (Bpp >= 3) {
    const __m128i ones = _mm_set1_epi8(1);
    __m128i a = _mm_setzero_si128();
    for (std::size_t i = 0; i < n; i += Bpp) {
      const __m128i b = loadPixel<Bpp>(prev + i);
      // (a + b) / 2 rounded down: the rounded-up average less the odd bit.
      const __m128i average = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), ones));
      a = _mm_add_epi8(loadPixel<Bpp>(row + i), average);
      storePixel<Bpp>(row + i, a);
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned left = i >= Bpp ? row[i - Bpp] : 0u;
      row[i] = static_cast<std::uint8_t>(row[i] + ((left + prev[i]) >> 1));
    }
  }
}

// Paeth's predictor in 16-bit lanes: a left, b above, c above left. With pa = |b - c|,
// pb = |a - c| and pc = |a + b - 2c|: a when pa <= min(pb, pc), else b when pb <= pc, else c.
// Each pixel waits for the one to its left, so the time goes to the chain from `a` to the next
// `a`; it stays in 16-bit lanes throughout (the sum taken modulo 256 by a mask).
template <int Bpp> void unfilterPaeth(std::uint8_t *row, const std::uint8_t *prev, std::size_t n) {
  const __m128i zero = _mm_setzero_si128(), low = _mm_set1_epi16(0xFF);
  const auto absolute = [&](__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(zero, x)); };
  __m128i a = zero, c = zero;
  for (std::size_t i = 0; i < n; i += Bpp) {
    const __m128i b = _mm_unpacklo_epi8(loadPixel<Bpp>(prev + i), zero);
    const __m128i x = _mm_unpacklo_epi8(loadPixel<Bpp>(row + i), zero);
    const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c), bXorC = _mm_xor_si128(b, c);
    const __m128i pa = absolute(bc), pb = absolute(ac), pc = absolute(_mm_add_epi16(bc, ac));
    const __m128i bOrC = _mm_xor_si128(b, _mm_and_si128(bXorC, _mm_cmpgt_epi16(pb, pc)));
    const __m128i pickNotA = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc));
    const __m128i nearest = _mm_xor_si128(a, _mm_and_si128(_mm_xor_si128(a, bOrC), pickNotA));
    a = _mm_and_si128(_mm_add_epi16(x, nearest), low);
    storePixel<Bpp>(row + i, _mm_packus_epi16(a, a));
    c = b;
  }
}

// The same with SSSE3's absolute value and SSE4.1's blend, one instruction each: a shorter chain.
// `x` is the filtered pixel, a, b and c its neighbours, all in 16-bit lanes; gives the pixel.
__attribute__((target("ssse3,sse4.1"), always_inline)) inline __m128i paethSse41(__m128i x, __m128i a, __m128i b,
                                                                                 __m128i c) {
  const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
  const __m128i pa = _mm_abs_epi16(bc), pb = _mm_abs_epi16(ac), pc = _mm_abs_epi16(_mm_add_epi16(bc, ac));
  const __m128i bOrC = _mm_blendv_epi8(b, c, _mm_cmpgt_epi16(pb, pc));
  const __m128i nearest = _mm_blendv_epi8(a, bOrC, _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc)));
  return _mm_and_si128(_mm_add_epi16(x, nearest), _mm_set1_epi16(0xFF));
}

template <int Bpp>
__attribute__((target("ssse3,sse4.1"))) void unfilterPaethSse41(std::uint8_t *row, const std::uint8_t *prev,
                                                                std::size_t n) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero, c = zero;
  for (std::size_t i = 0; i < n; i += Bpp) {
    const __m128i b = _mm_unpacklo_epi8(loadPixel<Bpp>(prev + i), zero);
    a = paethSse41(_mm_unpacklo_epi8(loadPixel<Bpp>(row + i), zero), a, b, c);
    storePixel<Bpp>(row + i, _mm_packus_epi16(a, a));
    c = b;
  }
}

// Two Paeth rows in step, `lower` right below `upper`: each pixel of the lower row takes the
// upper row's pixel above it straight from the register, and the two chains overlap.
template <int Bpp>
__attribute__((target("ssse3,sse4.1"))) void unfilterPaethPairSse41(std::uint8_t *upper, const std::uint8_t *prev,
                                                                    std::uint8_t *lower, std::size_t n) {
  const __m128i zero = _mm_setzero_si128();
  __m128i upperA = zero, upperC = zero, lowerA = zero, lowerC = zero;
  for (std::size_t i = 0; i < n; i += Bpp) {
    const __m128i b = _mm_unpacklo_epi8(loadPixel<Bpp>(prev + i), zero);
    const __m128i lowerX = _mm_unpacklo_epi8(loadPixel<Bpp>(lower + i), zero);
    upperA = paethSse41(_mm_unpacklo_epi8(loadPixel<Bpp>(upper + i), zero), upperA, b, upperC);
    storePixel<Bpp>(upper + i, _mm_packus_epi16(upperA, upperA));
    upperC = b;
    lowerA = paethSse41(lowerX, lowerA, upperA, lowerC);
    storePixel<Bpp>(lower + i, _mm_packus_epi16(lowerA, lowerA));
    lowerC = upperA;
  }
}

bool hasSse41() {
  static const bool has = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
  return has;
}

// The Paeth filter with the shortest chain the processor runs.
template <int Bpp> void unfilterPaethFastest(std::uint8_t *row, const std::uint8_t *prev, std::size_t n) {
  if (hasSse41())
    unfilterPaethSse41<Bpp>(row, prev, n);
  else
    unfilterPaeth<Bpp>(row, prev, n);
}

// Each 16-bit sample's two bytes swapped, from `row` into `out`.
void swapSamples(const std::uint8_t *row, std::uint8_t *out, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)));
  }
  for (; i + 1 < n; i += 2) {
    out[i] = row[i + 1];
    out[i + 1] = row[i];
  }
}

// Two rows that both use Paeth, when the processor runs them in step; false leaves them to unfilter().
bool unfilterPaethPair(int bpp, std::uint8_t *upper, const std::uint8_t *prev, std::uint8_t *lower, std::size_t n) {
  if (!hasSse41())
    return false;
  switch (bpp) {
  case 1:
    unfilterPaethPairSse41<1>(upper, prev, lower, n);
    break;
  case 2:
    unfilterPaethPairSse41<2>(upper, prev, lower, n);
    break;
  case 3:
    unfilterPaethPairSse41<3>(upper, prev, lower, n);
    break;
  case 4:
    unfilterPaethPairSse41<4>(upper, prev, lower, n);
    break;
  case 6:
    unfilterPaethPairSse41<6>(upper, prev, lower, n);
    break;
  default:
    unfilterPaethPairSse41<8>(upper, prev, lower, n);
    break;
  }
  return true;
}

#else // no SSE2: the same filters byte by byte

void unfilterUp(std::uint8_t *row, const std::uint8_t *prev, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
}

template <int Bpp> void unfilterSub(std::uint8_t *row, std::size_t n) {
  for (std::size_t i = Bpp; i < n; ++i)
    row[i] = static_cast<std::uint8_t>(row[i] + row[i - Bpp]);
}

template <int Bpp> void unfilterAverage(std::uint8_t *row, const std::uint8_t *prev, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned left = i >= Bpp ? row[i - Bpp] : 0u;
    row[i] = static_cast<std::uint8_t>(row[i] + ((left + prev[i]) >> 1));
  }
}

// Paeth's predictor: a left, b above, c above left; the nearest of the three to a + b - c,
// ties going to a, then b.
template <int Bpp> void unfilterPaeth(std::uint8_t *row, const std::uint8_t *prev, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const int a = i >= Bpp ? row[i - Bpp] : 0, b = prev[i], c = i >= Bpp ? prev[i - Bpp] : 0;
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    const int nearest = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    row[i] = static_cast<std::uint8_t>(row[i] + nearest);
  }
}

template <int Bpp> void unfilterPaethFastest(std::uint8_t *row, const std::uint8_t *prev, std::size_t n) {
  unfilterPaeth<Bpp>(row, prev, n);
}

void swapSamples(const std::uint8_t *row, std::uint8_t *out, std::size_t n) {
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    out[i] = row[i + 1];
    out[i + 1] = row[i];
  }
}

// Two Paeth rows in step are a gain of the vector code only.
bool unfilterPaethPair(int, std::uint8_t *, const std::uint8_t *, std::uint8_t *, std::size_t) { return false; }

#endif

template <int Bpp> bool unfilterAs(int filter, std::uint8_t *row, const std::uint8_t *prev, std::size_t n) {
  switch (filter) {
  case 0:
    return true;
  case 1:
    unfilterSub<Bpp>(row, n);
    return true;
  case 2:
    unfilterUp(row, prev, n);
    return true;
  case 3:
    unfilterAverage<Bpp>(row, prev, n);
    return true;
  case 4:
    unfilterPaethFastest<Bpp>(row, prev, n);
    return true;
  default:
    return false;
  }
}

bool unfilter(int bpp, int filter, std::uint8_t *row, const std::uint8_t *prev, std::size_t n) {
  switch (bpp) {
  case 1:
    return unfilterAs<1>(filter, row, prev, n);
  case 2:
    return unfilterAs<2>(filter, row, prev, n);
  case 3:
    return unfilterAs<3>(filter, row, prev, n);
  case 4:
    return unfilterAs<4>(filter, row, prev, n);
  case 6:
    return unfilterAs<6>(filter, row, prev, n);
  default:
    return unfilterAs<8>(filter, row, prev, n);
  }
}

// 16-bit samples from the file's big-endian order into the machine's, from `row` into `out`.
void samplesToNative(const std::uint8_t *row, std::uint8_t *out, std::size_t n) {
  if constexpr (std::endian::native == std::endian::big) {
    std::memcpy(out, row, n);
    return;
  }
  swapSamples(row, out, n);
}

// A whole image's data stream is inflated in one call (libdeflate, about twice zlib's speed)
// when the filtered rows and the compressed data together take at most this much.
constexpr std::uint64_t kWholeStreamBytes = kMemoryBudget / 2;
// Below this many bytes of filtered rows (64 x 64 RGBA is 16 KiB) mapping the two buffers costs
// more than zlib's slower inflate.
constexpr std::uint64_t kWholeStreamFrom = 32 * 1024;

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
};

// Reads the data of the IDAT chunk `in` is at (`length` bytes) and of the IDAT chunks right
// after it into `out`, checking each chunk's CRC; `size` is what it holds. False for anything
// out of the ordinary (more than `out` holds, a chunk cut short, a bad CRC), which the
// streaming reader then judges as it always does. The chunks end at the first other chunk, or
// at the end of the file.
bool gatherImageData(Reader &in, std::uint32_t length, MappedBuffer &out, std::size_t &size) {
  size = 0;
  // Each chunk's length, type and CRC count too, so that empty chunks cannot go on for ever.
  std::uint64_t read = 0;
  for (;;) {
    read += std::uint64_t{length} + 12;
    if (read > out.size() || !in.read(out.data() + size, length))
      return false;
    std::uint8_t tail[12];
    const std::uint32_t crc = libdeflate_crc32(libdeflate_crc32(0, "IDAT", 4), out.data() + size, length);
    if (!in.read(tail, 4) || be32(tail) != crc)
      return false;
    size += length;
    if (!in.read(tail + 4, 8) || !isChunk(tail + 8, "IDAT"))
      return true;
    length = be32(tail + 4);
    if (length > 0x7FFFFFFFu)
      return false;
  }
}

// The image as its header states it, and the bytes of one pixel.
struct Header {
  RowFormat format;
  int colour = 0; // PNG colour type
  int bpp = 0;
  std::uint32_t width = 0, height = 0;
};

// The signature and IHDR: Done when the layout is one read here and within the decode limits.
PngDirect readHeader(Reader &in, Header &header) {
  std::uint8_t head[33]; // signature, IHDR
  if (!in.read(head, sizeof head) || std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) != 0 || be32(head + 8) != 13 ||
      !isChunk(head + 12, "IHDR") || crc32(0, head + 12, 17) != be32(head + 29))
    return PngDirect::NotMine;
  header.width = be32(head + 16);
  header.height = be32(head + 20);
  const int depth = head[24], colour = head[25];
  if ((depth != 8 && depth != 16) || (colour != 0 && colour != 2 && colour != 4 && colour != 6) || head[26] != 0 ||
      head[27] != 0 || head[28] != 0)
    return PngDirect::NotMine;
  if (!withinDecodeLimit(header.width, header.height))
    return PngDirect::Failed;
  RowFormat &format = header.format;
  format.width = static_cast<int>(header.width);
  format.height = static_cast<int>(header.height);
  format.bitDepth = depth;
  format.channels = colour == 0   ? Channels::Gray
                    : colour == 4 ? Channels::GrayAlpha
                    : colour == 2 ? Channels::Rgb
                                  : Channels::Rgba;
  header.colour = colour;
  header.bpp = channelCount(format.channels) * depth / 8;
  return PngDirect::Done;
}

// The chunks before the image data: the profile is kept, the rest passed over by seeking.
// Anything libpng would judge (a colour key, a second profile, an unknown critical chunk, a
// damaged profile) sends the file to libpng. What is read here (chunk headers, the profile) is
// capped like any metadata. Done leaves `in` at the first IDAT chunk's data, `idat` holding its
// length and type.
PngDirect readChunksBeforeData(Reader &in, Header &header, std::uint8_t (&idat)[8]) {
  bool sawProfile = false, sawPalette = false;
  std::uint64_t metadata = 0;
  for (;;) {
    metadata += 8;
    if (metadata > kMaxMetadataBytes || !in.read(idat, 8) || be32(idat) > 0x7FFFFFFFu)
      return PngDirect::Failed;
    const std::uint32_t length = be32(idat);
    const std::uint8_t *type = idat + 4;
    for (int i = 0; i < 4; ++i)
      if (!((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z')))
        return PngDirect::NotMine;
    if (isChunk(type, "IDAT"))
      return PngDirect::Done;
    if (isChunk(type, "IEND"))
      return PngDirect::Failed;
    if (isChunk(type, "iCCP")) {
      if (sawProfile || sawPalette || length > kMaxProfileBytes)
        return PngDirect::NotMine;
      metadata += std::uint64_t{length} + 4;
      std::vector<std::uint8_t> data(std::size_t{length} + 4);
      if (!in.read(data.data(), data.size()))
        return PngDirect::Failed;
      const std::uint32_t stored = be32(data.data() + length);
      data.resize(length);
      if (crc32(crc32(0, type, 4), data.data(), length) != stored)
        return PngDirect::NotMine;
      auto profile = parseProfile(data);
      if (!profile || !libpngKeepsProfile(*profile, header.colour))
        return PngDirect::NotMine;
      header.format.iccProfile = std::move(*profile);
      sawProfile = true;
      continue;
    }
    if (isChunk(type, "PLTE")) {
      // A suggested palette for a truecolour image: not used, but a critical chunk, whose
      // damage (a bad CRC) fails the file in libpng.
      std::uint8_t palette[3 * 256 + 4];
      if (header.colour == 0 || header.colour == 4 || length > 3 * 256)
        return PngDirect::NotMine;
      if (!in.read(palette, length + 4u))
        return PngDirect::Failed;
      if (crc32(crc32(0, type, 4), palette, length) != be32(palette + length))
        return PngDirect::NotMine;
      sawPalette = true;
      continue;
    } else if (isChunk(type, "tRNS") || (type[0] & 0x20) == 0) {
      return PngDirect::NotMine; // a colour key, or a critical chunk unknown here
    }
    if (!in.skip(std::uint64_t{length} + 4))
      return PngDirect::Failed;
  }
}

// Unfilters inflated rows in place and hands them to the sink. Rows go in batches of about
// kBatchBytes, each batch laid out with the row above its first right before it.
class RowFinisher {
public:
  RowFinisher(const Header &header, RowSink &sink)
      : header_(header), sink_(sink), rowBytes_(std::size_t{header.width} * static_cast<std::size_t>(header.bpp)),
        rowSize_(rowBytes_ + 1), nativeRows_(header.format.bitDepth == 16 ? 2 * rowSize_ : 0) {}

  std::size_t rowSize() const { return rowSize_; }
  std::size_t batch() const { return std::max<std::size_t>(1, kBatchBytes / rowSize_); }

  // Rows y0 to y0 + rows - 1, filtered, at `first` (each with its filter byte); false for an
  // unknown filter.
  bool finish(std::uint8_t *first, std::uint32_t y0, std::uint32_t rows) {
    for (std::uint32_t i = 0; i < rows;) {
      std::uint8_t *row = first + i * rowSize_;
      const std::uint8_t *above = row - rowSize_;
      if (i + 1 < rows && row[0] == 4 && row[rowSize_] == 4 &&
          unfilterPaethPair(header_.bpp, row + 1, above + 1, row + rowSize_ + 1, rowBytes_)) {
        i += 2;
        continue;
      }
      if (!unfilter(header_.bpp, row[0], row + 1, above + 1, rowBytes_))
        return false;
      ++i;
    }
    for (std::uint32_t i = 0; i < rows; ++i)
      deliver(first + i * rowSize_, static_cast<int>(y0 + i));
    return true;
  }

private:
  void deliver(const std::uint8_t *row, int y) {
    const std::uint8_t *above = row - rowSize_;
    if (header_.format.bitDepth == 16) {
      // The rows stay as filtered bytes for the row below; the sink takes a copy in the
      // machine's order, and the copy of the row above is the other of the two.
      std::uint8_t *native = nativeRows_.data() + (y % 2 == 0 ? 0 : rowSize_);
      samplesToNative(row + 1, native, rowBytes_);
      row = native - 1;
      above = nativeRows_.data() + (y % 2 == 0 ? rowSize_ : 0) - 1;
    }
    if (y == 0)
      sink_.row(0, header_.format.width, row + 1);
    else
      sink_.rowBelow(y, header_.format.width, row + 1, above + 1);
  }

  const Header &header_;
  RowSink &sink_;
  std::size_t rowBytes_, rowSize_;
  std::vector<std::uint8_t> nativeRows_;
};

// The whole stream at once, when it fits: a row of zeros (the row above the first), the filtered
// rows, and slack for the SSE2 loads past the last. The compressed data is read up to the size of
// a stream of stored blocks, the most any encoder writes. Nothing when the stream is left to the
// streaming reader, which judges the file as it always has: extra data after the last row, a bad
// Adler-32 (not checked there), a file cut short; `in` is then back at the first IDAT's data.
std::optional<PngDirect> inflateWhole(Reader &in, std::uint32_t idatLength, const Header &header, RowFinisher &rows) {
  const std::uint64_t filtered = std::uint64_t{header.height} * rows.rowSize();
  const std::uint64_t compressedCap = filtered + filtered / 1024 + 4096;
  if (filtered < kWholeStreamFrom || filtered + compressedCap > kWholeStreamBytes)
    return std::nullopt;
  const std::int64_t dataStart = in.offset();
  MappedBuffer compressed, buffer;
  std::size_t compressedSize = 0, inflated = 0;
  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(libdeflate_alloc_decompressor());
  if (!decompressor || !compressed.allocate(compressedCap) || !buffer.allocate(rows.rowSize() + filtered + kSlack) ||
      !gatherImageData(in, idatLength, compressed, compressedSize) ||
      libdeflate_zlib_decompress(decompressor.get(), compressed.data(), compressedSize, buffer.data() + rows.rowSize(),
                                 filtered, &inflated) != LIBDEFLATE_SUCCESS ||
      inflated != filtered) {
    in.seek(dataStart);
    return std::nullopt;
  }
  for (std::uint32_t y0 = 0; y0 < header.height;) {
    const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(rows.batch(), header.height - y0));
    if (!rows.finish(buffer.data() + rows.rowSize() + y0 * rows.rowSize(), y0, count))
      return PngDirect::Failed;
    y0 += count;
  }
  return PngDirect::Done;
}

// The stream inflated through zlib a batch of rows at a time, from the first IDAT chunk's data
// (`idat`: its length and type). Compressed data fed is capped at twice the filtered data (no
// encoder writes more), so time follows the pixels; feeding stops at the last row, whatever
// follows it.
PngDirect inflateInBatches(Reader &in, const std::uint8_t (&idat)[8], const Header &header, RowFinisher &rows) {
  const std::size_t rowSize = rows.rowSize(), batch = rows.batch();
  const std::uint64_t cap = kMaxMetadataBytes + 2 * std::uint64_t{header.height} * rowSize;
  std::uint64_t fed = 0, chunkLeft = be32(idat);
  auto crc = static_cast<std::uint32_t>(crc32(0, idat + 4, 4));
  Inflater z;
  if (!z.init())
    return PngDirect::Failed;
  // Skip zlib's Adler-32 of the inflated data: every chunk's CRC already guards the bytes.
  inflateValidate(&z.stream, 0);
  // Rows are inflated several at a time (zlib copies the last 32 KiB of each call's output into
  // its window, so bigger calls copy less) into one buffer. Slot 0 holds the row above the
  // first: zeros, then the last row of the previous batch.
  std::vector<std::uint8_t> buffer((batch + 1) * rowSize + kSlack, 0);
  std::uint8_t *const first = buffer.data() + rowSize;
  for (std::uint32_t y0 = 0; y0 < header.height;) {
    const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(batch, header.height - y0));
    z.stream.next_out = first;
    z.stream.avail_out = static_cast<uInt>(count * rowSize);
    while (z.stream.avail_out > 0) {
      if (z.stream.avail_in == 0) {
        while (chunkLeft == 0) {
          // The end of one IDAT chunk: its CRC, then the next chunk, which must be IDAT too.
          std::uint8_t tail[12];
          fed += 12; // empty chunks cost their headers
          if (fed > cap || !in.read(tail, 12) || be32(tail) != crc || !isChunk(tail + 8, "IDAT") ||
              be32(tail + 4) > 0x7FFFFFFFu)
            return PngDirect::Failed;
          chunkLeft = be32(tail + 4);
          crc = static_cast<std::uint32_t>(crc32(0, tail + 8, 4));
        }
        if (!in.fill())
          return PngDirect::Failed;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(in.available(), chunkLeft));
        fed += n;
        if (fed > cap)
          return PngDirect::Failed;
        z.stream.next_in = const_cast<Bytef *>(in.data());
        z.stream.avail_in = static_cast<uInt>(n);
        crc = static_cast<std::uint32_t>(crc32(crc, in.data(), static_cast<uInt>(n)));
        in.consume(n);
        chunkLeft -= n;
      }
      const int status = inflate(&z.stream, Z_NO_FLUSH);
      if (status == Z_STREAM_END) {
        if (z.stream.avail_out != 0 || y0 + count != header.height)
          return PngDirect::Failed; // the data ended before the last row
        break;
      }
      if (status != Z_OK && status != Z_BUF_ERROR)
        return PngDirect::Failed;
    }
    if (!rows.finish(first, y0, count))
      return PngDirect::Failed;
    y0 += count;
    if (y0 < header.height)
      std::memcpy(buffer.data(), first + (count - 1) * rowSize, rowSize);
  }
  return PngDirect::Done;
}

} // namespace

PngDirect decodePngDirect(const Source &source, RowSink &sink, bool wholeStream) {
  Reader in(source.fd, source.size);
  Header header;
  std::uint8_t idat[8]; // the first IDAT chunk's length and type
  if (const PngDirect read = readHeader(in, header); read != PngDirect::Done)
    return read;
  if (const PngDirect read = readChunksBeforeData(in, header, idat); read != PngDirect::Done)
    return read;
  if (!sink.begin(header.format))
    return PngDirect::Failed;
  RowFinisher rows(header, sink);
  if (wholeStream)
    if (const auto done = inflateWhole(in, be32(idat), header, rows))
      return *done;
  return inflateInBatches(in, idat, header, rows);
}

} // namespace quillmar::hashing
