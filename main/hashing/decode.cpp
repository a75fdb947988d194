// Picks the decoder for a file by its first bytes, and the limit every decoder checks.
#include <array>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <libheif/heif.h>

#include "main/hashing/decoders.h"
#include "main/hashing/image_rows.h"

namespace quillmar::hashing {

int channelCount(Channels channels) {
  switch (channels) {
  case Channels::Gray:
    return 1;
  case Channels::GrayAlpha:
    return 2;
  case Channels::Rgb:
    return 3;
  case Channels::Rgba:
  case Channels::Cmyk:
    return 4;
  }
  return 0;
}

bool hasAlpha(Channels channels) { return channels == Channels::GrayAlpha || channels == Channels::Rgba; }

bool withinDecodeLimit(std::int64_t width, std::int64_t height) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && width * height <= kMaxPixels;
}

namespace {

struct FileCloser {
  void operator()(std::FILE *file) const { std::fclose(file); }
};

enum class Kind { Png, Jpeg, Gif, Webp, Bmp, Heif, Other };

Kind sniff(const std::array<unsigned char, 64> &head, std::size_t got) {
  if (got >= 8 && std::memcmp(head.data(), "\x89PNG\r\n\x1a\n", 8) == 0)
    return Kind::Png;
  if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
    return Kind::Jpeg;
  if (got >= 6 && (std::memcmp(head.data(), "GIF87a", 6) == 0 || std::memcmp(head.data(), "GIF89a", 6) == 0))
    return Kind::Gif;
  if (got >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 && std::memcmp(head.data() + 8, "WEBP", 4) == 0)
    return Kind::Webp;
  if (got >= 18 && head[0] == 'B' && head[1] == 'M')
    return Kind::Bmp;
  if (got >= 12 && std::memcmp(head.data() + 4, "ftyp", 4) == 0 &&
      heif_check_filetype(head.data(), static_cast<int>(got)) != heif_filetype_no)
    return Kind::Heif;
  return Kind::Other;
}

} // namespace

bool decodeFirstImage(const std::string &path, RowSink &sink) {
  // Opened without blocking: a named pipe with no writer would otherwise hold the agent forever.
  // Every decoder then reads this one descriptor, so what was checked is what gets read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return false;
  // A directory opens fine on Linux; only regular files are images.
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || fcntl(fd, F_SETFL, 0) != 0) {
    ::close(fd);
    return false;
  }
  std::unique_ptr<std::FILE, FileCloser> file(fdopen(fd, "rb"));
  if (!file) {
    ::close(fd);
    return false;
  }
  Source source{fd, file.get(), static_cast<std::int64_t>(info.st_size)};
  std::array<unsigned char, 64> head{};
  const std::size_t got = std::fread(head.data(), 1, head.size(), file.get());
  std::rewind(file.get());
  switch (sniff(head, got)) {
  case Kind::Png:
    return decodePng(source, sink);
  case Kind::Jpeg:
    return decodeJpeg(source, sink);
  case Kind::Gif:
    return decodeGif(source, sink);
  case Kind::Webp:
    return decodeWebp(source, sink);
  case Kind::Bmp:
    return decodeBmp(source, sink);
  case Kind::Heif:
    return decodeHeif(source, sink);
  case Kind::Other:
    break;
  }
  return decodeOther(source, sink);
}

} // namespace quillmar::hashing
