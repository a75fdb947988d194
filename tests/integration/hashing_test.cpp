// "dhash" through the real agent over its pipes, with no display at all.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <QFile>
#include <QImage>
#include <nlohmann/json.hpp>

#include "tests/support/agent.h"
#include "tests/unit/hashing_fixtures.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;

// Serialises one request as a single line of JSON. `fields` must be an object, since the id and
// command are added to it by key.
std::string request(int id, const nlohmann::json &fields) {
  nlohmann::json line = fields;
  line["id"] = id;
  line["cmd"] = "dhash";
  return line.dump();
}

TEST(DhashCommand, AnswersEachCaseAndKeepsServing) {
  const fs::path dir = fs::temp_directory_path() / ("quillmar-dhash-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Darker to the right in every row: all 64 bits set.
  QImage image(90, 20, QImage::Format_RGB888);
  // Brightness falls from 255 at x = 0 to 0 at x = 89; x = 44 gives 255 - 126 = 129. All rows are
  // identical, so leaving rows off the top does not change the hash.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 90; ++x)
      image.setPixel(x, y, qRgb(255 - x * 255 / 89, 255 - x * 255 / 89, 255 - x * 255 / 89));
  const std::string png = (dir / "falling.png").string();
  ASSERT_TRUE(image.save(QString::fromStdString(png), "PNG"));
  const std::string broken = (dir / "broken.png").string();
  {
    QFile in(QString::fromStdString(png));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    QFile out(QString::fromStdString(broken));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // Half the file keeps the PNG signature but loses the end of the stream. Leaving this block
    // closes both files, so the bytes are on disk before the agent is asked.
    out.write(bytes.left(bytes.size() / 2));
  }

  Agent agent(""); // no DISPLAY: hashing needs none
  struct Case {
    nlohmann::json fields;
    nlohmann::json expected;
  };
  const nlohmann::json ok = {{"ok", true}, {"hash", "ffffffffffffffff"}};
  const nlohmann::json failed = {{"ok", false}, {"error", "hash_failed"}};
  const nlohmann::json missing = {{"ok", false}, {"error", "missing_path"}};
  // The insets cover zero, a negative value, the full height of 20, one row less, and null. Each
  // must still yield a hash, but identical rows mean these cases cannot tell which rows were used.
  // An empty path counts as a missing one, with or without an inset.
  const Case cases[] = {
      {{{"path", png}}, ok},
      {{{"path", png}, {"inset_top", 0}}, ok},
      {{{"path", png}, {"inset_top", -3}}, ok},
      {{{"path", png}, {"inset_top", 20}}, ok},
      {{{"path", png}, {"inset_top", 19}}, ok},
      {{{"path", png}, {"inset_top", nullptr}}, ok},
      {{{"path", broken}}, failed},
      {{{"path", (dir / "absent.png").string()}}, failed},
      {{{"path", dir.string()}}, failed},
      {{{"path", "/etc/hostname"}}, failed},
      {nlohmann::json::object(), missing},
      {{{"path", ""}}, missing},
      {{{"path", ""}, {"inset_top", 5}}, missing},
      {{{"path", png}}, ok}, // still serving after the failures
  };
  // Each request gets its own id, so an answer belonging to an earlier case fails the comparison
  // below.
  int id = 100;
  for (const Case &c : cases) {
    const auto response = agent.call(request(id, c.fields));
    ASSERT_FALSE(response.is_null()) << c.fields.dump();
    nlohmann::json expected = c.expected;
    // The whole object is compared, so an unexpected extra field fails as well as a wrong value.
    expected["id"] = id;
    EXPECT_EQ(response, expected) << c.fields.dump();
    ++id;
  }
  EXPECT_EQ(agent.call("{\"id\":1,\"cmd\":\"ping\"}")["ok"], true);
  fs::remove_all(dir);
}

// --- Hostile files: each in a fresh agent, with its answer, time, peak memory and bytes read ---

struct Usage {
  // Units differ: the peak is in kB, as /proc reports it, the read count in plain bytes. Either
  // stays 0 if its line is not found.
  std::int64_t peakKb = 0, readBytes = 0;
};

// The agent's peak resident memory (VmHWM) and the bytes it has read (rchar), from /proc.
Usage usageOf(pid_t pid) {
  Usage usage;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  // Both labels are six characters long, hence substr(6). stoll skips the blanks and stops at the
  // unit: "VmHWM:   5120 kB" gives 5120.
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0)
      usage.peakKb = std::stoll(line.substr(6));
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string line; std::getline(io, line);)
    if (line.rfind("rchar:", 0) == 0)
      usage.readBytes = std::stoll(line.substr(6));
  return usage;
}

// The temporary stream closes at the end of the statement, so the file is complete when this
// returns.
void writeFile(const fs::path &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A file that is empty or cannot be opened comes back as an empty string.
std::string readFile(const fs::path &path) {
  std::ostringstream out;
  out << std::ifstream(path, std::ios::binary).rdbuf();
  return out.str();
}

// A progressive gray JPEG of `side` x `side`, flat grey.
std::string progressiveJpeg(int side) {
  using namespace quillmar::hashing::testing;
  Pixels gray = makePixels(side, side, 1);
  for (auto &v : gray.samples)
    v = 128;
  // The JPEG writer takes a path, so the bytes go through a scratch file. Its name varies by
  // process but not by `side`.
  const fs::path scratch = fs::temp_directory_path() / ("quillmar-jpeg-" + std::to_string(::getpid()) + ".jpg");
  writeJpeg(scratch.string(), gray, 90, true);
  std::string bytes = readFile(scratch);
  fs::remove(scratch);
  return bytes;
}

TEST(DhashCommand, HostileFilesCostBoundedMemoryAndAnswer) {
  using namespace quillmar::hashing::testing;
  const fs::path dir = fs::temp_directory_path() / ("quillmar-hostile-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  constexpr std::int64_t kBudgetKb = 256 * 1024;

  // A tiny opaque picture and the files made from it.
  const Pixels small = makePixels(16, 16, 3);
  const std::string smallRows(16 * (1 + 16 * 3), '\0'); // filter byte and black pixels
  const std::string iend = pngChunk("IEND", "");
  // Ancillary chunks claiming 2^31 - 1 bytes, with a few bytes behind the claim.
  for (const char *type : {"tEXt", "sPLT"})
    writeFile(dir / (std::string(type) + ".png"),
              pngHeader(16, 16, 8, 2, false) + std::string("\x7f\xff\xff\xff", 4) + type + std::string(40, 'a'));
  // A 16 x 16 image whose data stream goes on for 16 GiB of zeros after its last row.
  writeFile(dir / "trailing.png", pngHeader(16, 16, 8, 2, false) +
                                      pngChunk("IDAT", zlibWithZeros(smallRows, std::uint64_t{16} << 30)) + iend);
  // 16384 x 16384, 16-bit RGBA, interlaced: 2 GiB of filtered data, all zeros (transparent).
  writeFile(dir / "interlaced.png", pngHeader(16384, 16384, 16, 6, true) +
                                        pngChunk("IDAT", zlibWithZeros("", pngDataSize(16384, 16384, 8, true))) + iend);
  // Lossless WebP whose header claims 16383 x 16383.
  writeWebp((dir / "small.webp").string(), small);
  std::string webp = readFile(dir / "small.webp");
  ASSERT_EQ(webp.substr(12, 4), "VP8L");
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(webp[i])); };
  std::uint32_t bits = byte(21) | (byte(22) << 8) | (byte(23) << 16) | (byte(24) << 24);
  bits = (bits & ~((1u << 28) - 1)) | 16382u | (16382u << 14);
  for (int i = 0; i < 4; ++i)
    webp[static_cast<std::size_t>(21 + i)] = static_cast<char>(bits >> (8 * i));
  writeFile(dir / "huge-lossless.webp", webp);
  // Progressive JPEGs: one claiming 16384 x 16384, one with its last scan repeated to 999 scans.
  const std::string progressive = progressiveJpeg(1024);
  std::string huge = progressive;
  const auto sof = huge.find("\xff\xc2");
  ASSERT_NE(sof, std::string::npos);
  huge.replace(sof + 5, 4, std::string("\x40\x00\x40\x00", 4));
  writeFile(dir / "huge-progressive.jpg", huge);
  const auto lastScan = progressive.rfind("\xff\xda");
  ASSERT_NE(lastScan, std::string::npos);
  std::string scans = progressive.substr(0, progressive.size() - 2);
  const std::string scan = progressive.substr(lastScan, progressive.size() - 2 - lastScan);
  int count = 0;
  for (std::size_t at = 0; (at = progressive.find("\xff\xda", at)) != std::string::npos; ++at)
    ++count;
  for (; count < 999; ++count)
    scans += scan;
  writeFile(dir / "many-scans.jpg", scans + "\xff\xd9");
  // Truncated BMPs.
  Pixels picture = makePixels(300, 200, 3);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x)
      for (int c = 0; c < 3; ++c)
        picture.at(x, y, c) = static_cast<std::uint16_t>((x * 7 + y * 3 + c * 50) % 256);
  writeBmp((dir / "whole.bmp").string(), picture);
  const std::string bmp = readFile(dir / "whole.bmp");
  for (std::size_t percent : {30u, 60u, 95u})
    writeFile(dir / ("cut-" + std::to_string(percent) + ".bmp"), bmp.substr(0, bmp.size() * percent / 100));
  writePng((dir / "good.png").string(), picture);
  // Gray TIFFs of one deflated tile as large as the image, and a common tiling of small tiles.
  writeTiledTiff((dir / "tile-16384.tif").string(), 16384, 16384, 8, 16384);
  writeTiledTiff((dir / "tile-11584-16bit.tif").string(), 11584, 11584, 16, 11584);
  writeTiledTiff((dir / "tiles-256.tif").string(), 1024, 768, 8, 256);

  const nlohmann::json failed = {{"ok", false}, {"error", "hash_failed"}};
  const nlohmann::json black = {{"ok", true}, {"hash", "0000000000000000"}};
  struct Case {
    std::string name, path;
    nlohmann::json expected; // or null: any hash
  };
  const std::string goodPath = (dir / "good.png").string();
  const std::vector<Case> cases = {
      {"text chunk of 2^31-1 bytes", (dir / "tEXt.png").string(), failed},
      {"sPLT chunk of 2^31-1 bytes", (dir / "sPLT.png").string(), failed},
      {"16x16 PNG then 16 GiB of data", (dir / "trailing.png").string(), black},
      {"interlaced 16384^2 16-bit RGBA", (dir / "interlaced.png").string(), black},
      {"lossless WebP 16383^2", (dir / "huge-lossless.webp").string(), failed},
      {"progressive JPEG 16384^2", (dir / "huge-progressive.jpg").string(), failed},
      {"progressive JPEG, 999 scans", (dir / "many-scans.jpg").string(), failed},
      {"BMP cut at 30 %", (dir / "cut-30.bmp").string(), failed},
      {"BMP cut at 60 %", (dir / "cut-60.bmp").string(), failed},
      {"BMP cut at 95 %", (dir / "cut-95.bmp").string(), failed},
      {"whole BMP", (dir / "whole.bmp").string(), nullptr},
      {"TIFF, one 16384^2 tile", (dir / "tile-16384.tif").string(), failed},
      {"TIFF, one 11584^2 16-bit tile", (dir / "tile-11584-16bit.tif").string(), failed},
      {"TIFF, 1024x768 in 256^2 tiles", (dir / "tiles-256.tif").string(), black},
      {"NUL after a good file's path", goodPath + std::string(1, '\0') + "x", failed},
  };
  Agent idle("");
  ASSERT_EQ(idle.call("{\"id\":1,\"cmd\":\"ping\"}")["ok"], true);
  const Usage base = usageOf(idle.process().pid());
  std::printf("%-32s %-20s %9s %12s %14s\n", "file", "answer", "seconds", "peak_rss_mb", "read_mb");
  for (const Case &c : cases) {
    Agent agent("");
    const auto start = std::chrono::steady_clock::now();
    const auto response = agent.call(request(1, {{"path", c.path}}), std::chrono::seconds(300));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Usage usage = usageOf(agent.process().pid());
    ASSERT_FALSE(response.is_null()) << c.name;
    std::printf("%-32s %-20s %9.2f %12.1f %14.1f\n", c.name.c_str(),
                response.value("hash", response.value("error", std::string("?"))).c_str(), seconds,
                static_cast<double>(usage.peakKb) / 1024, static_cast<double>(usage.readBytes) / 1e6);
    if (c.expected.is_null()) {
      EXPECT_EQ(response["ok"], true) << c.name;
    } else {
      nlohmann::json expected = c.expected;
      expected["id"] = 1;
      EXPECT_EQ(response, expected) << c.name;
    }
    EXPECT_LT(usage.peakKb - base.peakKb, kBudgetKb) << c.name;
  }
  fs::remove_all(dir);
}

// The path is checked and read through one descriptor: swapping a named pipe in under it never
// blocks the agent (every answer comes, hash or failure).
TEST(DhashCommand, PathSwappedToAPipeNeverBlocks) {
  const fs::path dir = fs::temp_directory_path() / ("quillmar-swap-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  QImage image(64, 32, QImage::Format_RGB888);
  image.fill(Qt::gray);
  // A format read through Qt, where a second open used to happen.
  ASSERT_TRUE(image.save(QString::fromStdString((dir / "image.ppm").string()), "PPM"));
  // Nothing opens this pipe for writing, so an ordinary blocking open for reading would wait
  // forever.
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::copy_file(dir / "image.ppm", dir / "spare.ppm");
  const fs::path target = dir / "target.ppm";
  fs::copy_file(dir / "image.ppm", target);
  // Checked once per cycle of four renames, so the swapper ends with the regular file back under
  // the target name. Midway the name is briefly absent, and the agent may see that too.
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    // Alternate the name between the regular file and the pipe, as fast as renames go.
    while (!stop) {
      ::rename(target.c_str(), (dir / "spare.ppm").c_str());
      ::rename((dir / "pipe").c_str(), target.c_str());
      ::rename(target.c_str(), (dir / "pipe").c_str());
      ::rename((dir / "spare.ppm").c_str(), target.c_str());
    }
  });
  Agent agent("");
  int answered = 0;
  for (int id = 0; id < 300; ++id) {
    // A blocked agent shows up as a null response after 20 seconds. Hash and failure both count,
    // since either file may be under the name.
    const auto response = agent.call(request(id, {{"path", target.string()}}), std::chrono::seconds(20));
    if (response.is_null())
      break;
    ++answered;
  }
  // The thread must be joined before it goes out of scope, or the program terminates. That is why
  // the loop breaks on a missing answer instead of using an ASSERT, which would return past this
  // point.
  stop = true;
  swapper.join();
  EXPECT_EQ(answered, 300);
  fs::remove_all(dir);
}

} // namespace
} // namespace quillmar::testing
