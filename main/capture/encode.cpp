// PNG through a fast deflate of its own, JPEG through libjpeg-turbo, base64, and the write by rename.
#include "main/capture/encode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <unistd.h>

#include <jpeglib.h>
#include <libdeflate.h>

namespace quillmar::capture {

namespace {

void put32(std::vector<std::uint8_t> &out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

std::size_t openChunk(std::vector<std::uint8_t> &out, const char type[4]) {
  const std::size_t at = out.size();
  out.resize(at + 4);
  out.insert(out.end(), type, type + 4);
  return at;
}

// Fills in the length of the chunk opened at `lengthAt` and appends its CRC.
void closeChunk(std::vector<std::uint8_t> &out, std::size_t lengthAt) {
  const std::size_t dataAt = lengthAt + 8;
  const auto length = static_cast<std::uint32_t>(out.size() - dataAt);
  for (std::size_t i = 0; i < 4; ++i)
    out[lengthAt + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
  put32(out, libdeflate_crc32(0, out.data() + lengthAt + 4, length + 4));
}

// A Huffman code as deflate writes it: its bits reversed (deflate sends codes from their top
// bit, into a stream filled from the bottom), then any extra bits, `length` bits in all.
struct Code {
  std::uint32_t bits, length;
};

constexpr std::uint32_t reversed(std::uint32_t code, std::uint32_t length) {
  std::uint32_t out = 0;
  for (std::uint32_t i = 0; i < length; ++i)
    out |= (code >> i & 1) << (length - 1 - i);
  return out;
}

// Deflate's fixed code of a literal/length symbol (RFC 1951, 3.2.6).
constexpr Code fixedCode(std::uint32_t symbol) {
  if (symbol < 144)
    return {reversed(0x30 + symbol, 8), 8};
  if (symbol < 256)
    return {reversed(0x190 + symbol - 144, 9), 9};
  if (symbol < 280)
    return {reversed(symbol - 256, 7), 7};
  return {reversed(0xC0 + symbol - 280, 8), 8};
}

// The codes of the 256 literals, the end of block, and every match length 3 to 258 with its
// extra bits.
struct FixedCodes {
  Code literal[257];
  Code length[259];
  constexpr FixedCodes() : literal{}, length{} {
    for (std::uint32_t s = 0; s < 257; ++s)
      literal[s] = fixedCode(s);
    for (std::uint32_t n = 3; n <= 258; ++n) {
      const std::uint32_t l = n - 3;
      std::uint32_t symbol = 257 + l, extra = 0, value = 0;
      if (n == 258) {
        symbol = 285;
      } else if (l >= 8) {
        const auto k = static_cast<std::uint32_t>(std::bit_width(l)) - 1;
        extra = k - 2;
        symbol = 257 + 4 * (k - 1) + (l >> extra & 3);
        value = l & ((1u << extra) - 1);
      }
      const Code c = fixedCode(symbol);
      length[n] = {c.bits | value << c.length, c.length + extra};
    }
  }
};
constexpr FixedCodes kFixed;

// A distance of 1 to 32768: its 5-bit fixed code and extra bits.
Code distanceCode(std::uint32_t distance) {
  const std::uint32_t x = distance - 1;
  if (x < 4)
    return {reversed(x, 5), 5};
  const auto k = static_cast<std::uint32_t>(std::bit_width(x)) - 1;
  const std::uint32_t extra = k - 1;
  return {reversed(2 * k + (x >> extra & 1), 5) | (x & ((1u << extra) - 1)) << 5, 5 + extra};
}

std::uint32_t load32(const std::uint8_t *p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

std::uint64_t load64(const std::uint8_t *p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Deflate's longest window and match.
constexpr std::size_t kWindow = 32768, kLongest = 258;
// A match this long is taken without looking further.
constexpr std::size_t kGoodEnough = 32;
constexpr int kHashBits = 16;

// A zlib stream of `n` bytes at `in` into `out` (room for maxStreamBytes(n)): one block of
// deflate's fixed codes, matches found greedily. Screens repeat the pixel to the left and the row
// above, so those two distances are tried first (`row` is a row's length in the stream, 0 when
// out of reach), then the last place the next four bytes were seen. Returns the bytes written.
std::size_t deflateFixed(const std::uint8_t *in, std::size_t n, std::size_t row, std::uint8_t *out,
                         std::vector<std::uint32_t> &seen) {
  seen.assign(std::size_t{1} << kHashBits, 0);
  std::uint8_t *o = out;
  *o++ = 0x78; // deflate, 32 KiB window
  *o++ = 0x01; // fastest, no dictionary; the header's check
  std::uint64_t bits = 0;
  std::uint32_t count = 0;
  // The stream's bytes from the bottom of `bits`, in any machine's byte order.
  const auto store = [&](std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i)
      o[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    o += bytes;
  };
  // Whole words out as they fill: fewer than 32 bits are held between calls, at most 18 come.
  const auto put = [&](Code c) {
    bits |= std::uint64_t{c.bits} << count;
    count += c.length;
    if (count >= 32) {
      store(4);
      bits >>= 32;
      count -= 32;
    }
  };
  // How far the bytes at `from` repeat those at `p` (from < p), at most kLongest.
  const auto extent = [&](std::size_t from, std::size_t p) {
    const std::size_t most = std::min(kLongest, n - p);
    std::size_t length = 0;
    for (; length + 8 <= most; length += 8)
      if (const std::uint64_t x = load64(in + from + length) ^ load64(in + p + length); x != 0)
        return length +
               static_cast<std::size_t>(
                   std::countr_zero(std::endian::native == std::endian::little ? x : __builtin_bswap64(x)) / 8);
    while (length < most && in[from + length] == in[p + length])
      ++length;
    return length;
  };
  put({3, 3}); // the last block, fixed codes
  std::size_t p = 0;
  const std::size_t end = n >= 8 ? n - 8 : 0;
  while (p < end) {
    const std::uint32_t next = load32(in + p);
    std::size_t best = 0, distance = 0;
    const auto consider = [&](std::size_t d) {
      if (d == 0 || d > p || d > kWindow || load32(in + p - d) != next)
        return;
      if (const std::size_t length = extent(p - d, p); length > best) {
        best = length;
        distance = d;
      }
    };
    consider(3);
    if (best < kGoodEnough)
      consider(row);
    std::uint32_t &slot = seen[(next * 2654435761u) >> (32 - kHashBits)];
    // Positions are kept modulo 2^32; what one names is checked before it is used.
    if (best < kGoodEnough)
      consider(static_cast<std::uint32_t>(p) - slot);
    slot = static_cast<std::uint32_t>(p);
    if (best >= 4) {
      put(kFixed.length[best]);
      put(distanceCode(static_cast<std::uint32_t>(distance)));
      p += best;
    } else {
      put(kFixed.literal[in[p++]]);
    }
  }
  for (; p < n; ++p)
    put(kFixed.literal[in[p]]);
  put(kFixed.literal[256]);
  store((count + 7) / 8);
  const std::uint32_t check = libdeflate_adler32(1, in, n);
  for (int shift = 24; shift >= 0; shift -= 8)
    *o++ = static_cast<std::uint8_t>(check >> shift);
  return static_cast<std::size_t>(o - out);
}

// The most deflateFixed writes for n bytes: nine bits a byte (a match costs less than its
// literals), the header, the end and the checksum.
std::size_t maxStreamBytes(std::size_t n) { return n + n / 8 + 32; }

} // namespace

bool encodePng(const platform::RgbImage &image, std::vector<std::uint8_t> &png) {
  if (image.width <= 0 || image.height <= 0)
    return false;
  png.assign({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
  std::size_t at = openChunk(png, "IHDR");
  put32(png, static_cast<std::uint32_t>(image.width));
  put32(png, static_cast<std::uint32_t>(image.height));
  png.insert(png.end(), {8, 2, 0, 0, 0}); // 8 bits, RGB, deflate, adaptive filters, no interlace
  closeChunk(png, at);
  at = openChunk(png, "IDAT");
  // Rows unfiltered ("none"), each after its filter byte: the pixel to the left and the row
  // above are what the matches look at, and they find screens' runs and repeated rows without a
  // filter (smaller files than "up" or "sub" with a desktop of terminals: docs/screenshots.md).
  // Kept from call to call, as the hash table: fresh pages cost more than the copy.
  thread_local std::vector<std::uint8_t> stream;
  thread_local std::vector<std::uint32_t> seen;
  const std::size_t stride = image.stride(), rowBytes = stride + 1;
  stream.resize(rowBytes * platform::RgbImage::index(image.height));
  for (int y = 0; y < image.height; ++y) {
    std::uint8_t *row = stream.data() + rowBytes * platform::RgbImage::index(y);
    row[0] = 0;
    std::memcpy(row + 1, image.rgb.data() + image.at(0, y), stride);
  }
  // Written apart and then copied: the file is a small part of the room the stream may need.
  thread_local std::vector<std::uint8_t> compressed;
  if (compressed.size() < maxStreamBytes(stream.size()))
    compressed.resize(maxStreamBytes(stream.size()));
  const std::size_t written =
      deflateFixed(stream.data(), stream.size(), rowBytes <= kWindow ? rowBytes : 0, compressed.data(), seen);
  png.insert(png.end(), compressed.begin(), compressed.begin() + static_cast<std::ptrdiff_t>(written));
  closeChunk(png, at);
  at = openChunk(png, "IEND");
  closeChunk(png, at);
  return true;
}

namespace {

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void failJpeg(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError *>(info->err)->jump, 1); }
void quietJpeg(j_common_ptr, int) {}

} // namespace

bool encodeJpeg(const platform::RgbImage &image, int quality, std::vector<std::uint8_t> &out) {
  jpeg_compress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = failJpeg;
  error.manager.emit_message = quietJpeg;
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(image.width);
  info.image_height = static_cast<JDIMENSION>(image.height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  info.dct_method = JDCT_ISLOW;
  jpeg_start_compress(&info, TRUE);
  const auto stride = static_cast<std::size_t>(image.width) * 3;
  while (info.next_scanline < info.image_height) {
    auto *row = const_cast<JSAMPLE *>(image.rgb.data() + info.next_scanline * stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  out.assign(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return true;
}

std::string base64(const std::vector<std::uint8_t> &bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text((bytes.size() + 2) / 3 * 4, '=');
  std::size_t i = 0, o = 0;
  for (; i + 3 <= bytes.size(); i += 3, o += 4) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    text[o] = kAlphabet[v >> 18];
    text[o + 1] = kAlphabet[v >> 12 & 63];
    text[o + 2] = kAlphabet[v >> 6 & 63];
    text[o + 3] = kAlphabet[v & 63];
  }
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16 | (two ? std::uint32_t{bytes[i + 1]} << 8 : 0);
    text[o] = kAlphabet[v >> 18];
    text[o + 1] = kAlphabet[v >> 12 & 63];
    if (two)
      text[o + 2] = kAlphabet[v >> 6 & 63];
  }
  return text;
}

bool writeWhole(const std::string &path, const std::vector<std::uint8_t> &bytes) {
  if (path.empty() || path.find('\0') != std::string::npos || path.back() == '/')
    return false;
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "/.quillmar-%016llx", static_cast<unsigned long long>(random()));
    temporary = folder + name;
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST)
      return false;
  }
  if (fd < 0)
    return false;
  bool ok = true;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    ok = n > 0;
    if (ok)
      done += static_cast<std::size_t>(n);
  }
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(temporary.c_str(), path.c_str()) == 0)
    return true;
  ::unlink(temporary.c_str());
  return false;
}

} // namespace quillmar::capture
