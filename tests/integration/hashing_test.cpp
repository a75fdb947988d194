// "dhash" through the real agent over its pipes, with no display at all.
#include <gtest/gtest.h>

#include <filesystem>

#include <QFile>
#include <QImage>
#include <nlohmann/json.hpp>

#include "tests/support/agent.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;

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
  int id = 100;
  for (const Case &c : cases) {
    const auto response = agent.call(request(id, c.fields));
    ASSERT_FALSE(response.is_null()) << c.fields.dump();
    nlohmann::json expected = c.expected;
    expected["id"] = id;
    EXPECT_EQ(response, expected) << c.fields.dump();
    ++id;
  }
  EXPECT_EQ(agent.call("{\"id\":1,\"cmd\":\"ping\"}")["ok"], true);
  fs::remove_all(dir);
}

} // namespace
} // namespace quillmar::testing
