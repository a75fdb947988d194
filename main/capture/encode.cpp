// PNG through zlib, JPEG through libjpeg-turbo, base64, and the write by rename.
#include "main/capture/encode.h"

#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <unistd.h>

#include <jpeglib.h>
#include <zlib.h>

namespace quillmar::capture {

namespace {

// zlib's fastest level: screens compress well, and time matters more than bytes here. Measured
// on a 1920 x 1080 desktop of terminals: 10 ms against libdeflate's fastest 18 ms, for a file
// 1.5 times the size (docs/screenshots.md).
constexpr int kPngLevel = 1;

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
  put32(out, static_cast<std::uint32_t>(crc32(0, out.data() + lengthAt + 4, length + 4)));
}

// The "up" filter of one row: each byte less the byte above it.
void upFilter(const std::uint8_t *__restrict row, const std::uint8_t *__restrict above, std::uint8_t *__restrict out,
              std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<std::uint8_t>(row[i] - above[i]);
}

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
  z_stream z{};
  if (deflateInit(&z, kPngLevel) != Z_OK)
    return false;
  const std::size_t dataAt = png.size();
  png.resize(dataAt +
             deflateBound(&z, static_cast<uLong>((image.stride() + 1) * static_cast<std::size_t>(image.height))));
  z.next_out = png.data() + dataAt;
  z.avail_out = static_cast<uInt>(png.size() - dataAt);
  // Each row filtered by "up" (the difference from the row above): screens repeat rows. One
  // row at a time, so that no filtered copy of the image is made.
  const std::size_t stride = image.stride();
  std::vector<std::uint8_t> row(stride + 1);
  bool ok = true;
  for (int y = 0; ok && y < image.height; ++y) {
    const std::uint8_t *pixels = image.rgb.data() + image.at(0, y);
    if (y == 0) {
      row[0] = 0;
      std::memcpy(row.data() + 1, pixels, stride);
    } else {
      row[0] = 2;
      upFilter(pixels, pixels - stride, row.data() + 1, stride);
    }
    z.next_in = row.data();
    z.avail_in = static_cast<uInt>(row.size());
    const int flush = y + 1 == image.height ? Z_FINISH : Z_NO_FLUSH;
    const int result = deflate(&z, flush);
    ok = flush == Z_FINISH ? result == Z_STREAM_END : result == Z_OK && z.avail_in == 0;
  }
  const std::size_t written = z.total_out;
  deflateEnd(&z);
  if (!ok)
    return false;
  png.resize(dataAt + written);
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
