// Request decoding, line text handling, response writing and dispatch, as tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include "main/service/dispatcher.h"
#include "main/service/request.h"
#include "main/service/response.h"
#include "main/service/text.h"
#include "tests/support/fakes.h"
#include "tests/support/request_reference.h"

namespace quillmar::service {
namespace {

TEST(DecodeRequest, AcceptsAndRejectsLinesAsTheProtocolSays) {
  struct Case {
    const char *line;
    bool decodes;
  };
  const Case cases[] = {
      {R"({"id":1,"cmd":"ping"})", true},
      {R"({"id":1,"cmd":"ping","x":null})", true},
      {R"({"id":1,"cmd":"ping","other":{"deep":[1,{"x":"y"}]},"ID":"z"})", true},
      {R"({"id":-3,"cmd":"ping"})", true},
      {R"({"id":1,"cmd":""})", true},
      {R"({"id":9223372036854775807,"cmd":"ping"})", true},
      {R"({"id":-9223372036854775808,"cmd":"ping"})", true},
      {R"({"id":1,"cmd":"drag","points":[[1,2],[3]]})", true},
      {R"({"id":1,"cmd":"drag","points":[[],[1,2,3]]})", true},
      {R"({"id":1,"cmd":"key","modifiers":[]})", true},
      {R"({"id":1,"cmd":"x","x":100,"y":-2.5e3,"clicks":-7,"inset_top":0})", true},
      {R"({"id":1,"cmd":"screenshot","overlays":false,"cursor":true,"max_w":0})", true},
      {R"({"id":"1","cmd":"ping"})", false},
      {R"({"id":1.5,"cmd":"ping"})", false},
      {R"({"id":3.0,"cmd":"ping"})", false},
      {R"({"id":3e0,"cmd":"ping"})", false},
      {R"({"id":9223372036854775808,"cmd":"ping"})", false},
      {R"({"id":-9223372036854775809,"cmd":"ping"})", false},
      {R"({"id":null,"cmd":"ping"})", false},
      {R"({"id":true,"cmd":"ping"})", false},
      {R"({"cmd":"ping"})", false},
      {R"({"id":5})", false},
      {R"({"id":5,"cmd":null})", false},
      {R"({"id":5,"cmd":7})", false},
      {R"({"id":1,"cmd":"mouse","x":"10","y":20})", false},
      {R"({"id":1,"cmd":"key","key":"a","modifiers":"cmd"})", false},
      {R"({"id":1,"cmd":"key","modifiers":["cmd",null]})", false},
      {R"({"id":1,"cmd":"key","modifiers":["cmd",1]})", false},
      {R"({"id":1,"cmd":"drag","points":[[1,"2"]]})", false},
      {R"({"id":1,"cmd":"drag","points":[1,2]})", false},
      {R"({"id":1,"cmd":"dhash","inset_top":1.5})", false},
      {R"({"id":1,"cmd":"mouse","clicks":"2"})", false},
      {R"({"id":1,"cmd":"type","text":5})", false},
      {R"({"id":1,"cmd":"mouse","x":1e400})", false},
      {R"({"id":1,"cmd":"screenshot","cursor":1})", false},
      {R"({"id":1,"cmd":"screenshot","overlays":"true"})", false},
      {R"({"id":1,"cmd":"screenshot","cursor":[true]})", false},
      {R"({"id":1,"cmd":"wait_settled","quiet_ms":true})", false},
      {R"([{"id":1,"cmd":"ping"}])", false},
      {R"({"id":1,"cmd":"ping"}{"id":2,"cmd":"ping"})", false},
      {R"({"id":1,"cmd":"ping"} x)", false},
      {R"("ping")", false},
      {"42", false},
      {"true", false},
      {"null", false},
      {"not json", false},
      {R"({"id":1,"cmd":"\ud800"})", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(decodeRequest(c.line).has_value(), c.decodes) << c.line;
}

// The one-pass decoder gives what a decoder of the whole document gives, on lines that probe
// each rule (repeated keys, nulls, lists inside lists, wrong types that a later key mends), on
// the fuzzer's seed lines, and on many random edits of them.
TEST(DecodeRequest, AgreesWithADecoderOfTheWholeDocument) {
  std::vector<std::string> lines = {
      R"({"id":1,"cmd":"ping","x":"a","x":2})",
      R"({"id":1,"cmd":"ping","x":2,"x":"a"})",
      R"({"id":1,"cmd":"ping","x":2,"x":null})",
      R"({"id":1,"cmd":"ping","id":null})",
      R"({"id":null,"cmd":"ping","id":4})",
      R"({"id":1,"cmd":"a","cmd":null})",
      R"({"id":1,"cmd":"a","clicks":2,"clicks":null,"inset_top":"x","inset_top":-1})",
      R"({"id":1,"cmd":"a","clicks":1.0,"clicks":3})",
      R"({"id":18446744073709551615,"cmd":"a"})",
      R"({"id":1,"cmd":"a","x":18446744073709551615,"y":-0,"dx":-0.0,"dy":1e-400})",
      R"({"id":1,"cmd":"a","modifiers":["a"],"modifiers":["b","c"]})",
      R"({"id":1,"cmd":"a","modifiers":["a",["b"]]})",
      R"({"id":1,"cmd":"a","modifiers":[{"x":1}]})",
      R"({"id":1,"cmd":"a","modifiers":{"0":"a"}})",
      R"({"id":1,"cmd":"a","points":[[1,2],[3,[4]]]})",
      R"({"id":1,"cmd":"a","points":[[1,2]],"points":[[3]]})",
      R"({"id":1,"cmd":"a","points":[[1,2],{}]})",
      R"({"id":1,"cmd":"a","points":[],"modifiers":[]})",
      R"({"id":1,"cmd":"a","points":[[]],"text":{"id":2}})",
      R"({"id":1,"cmd":"a","text":["t"],"text":"t"})",
      R"({"id":1,"cmd":"a","junk":{"id":9,"cmd":"b","points":[[1]]},"id":2})",
      R"({"id":1,"cmd":"a","\u0069d":3,"k\u0069nd":"k"})",
      R"({"id":1,"cmd":"a","cursor":true,"cursor":1,"overlays":0,"overlays":false})",
      R"({"id":1,"cmd":"a","cursor":false,"cursor":null,"overlays":{"x":true}})",
      R"({"id":1,"cmd":"a","":1,"bundle_id":"b","path":"p","key":"k","kind":"k"})",
      R"({"id":1,"cmd":"a","id":[1]})",
      R"({"id":{},"cmd":"a"})",
      R"({"cmd":"a","id":1,})",
      R"({"id":1,"cmd":"a"}  )",
      R"({})",
      R"([])",
      R"({"id":1,"cmd":"a","x":true,"y":false})",
  };
  const std::filesystem::path corpus = QUILLMAR_FUZZ_CORPUS_DIR;
  for (const auto &entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string line;
    while (std::getline(in, line))
      lines.push_back(line);
  }
  const std::size_t seeds = lines.size();
  // Edits with the characters and key names that change what a line means.
  const std::string alphabet = "{}[]\":, 0123456789-+.eEtruefalsnl\\";
  const char *const words[] = {"\"id\"", "\"cmd\"", "\"x\"",    "\"clicks\"", "\"points\"",           "\"modifiers\"",
                               "null",   "[[1,2]]", "\"text\"", "1.5",        "-9223372036854775809", "\"cursor\"",
                               "true"};
  std::mt19937 random(20261216);
  for (std::size_t i = 0; i < 40000; ++i) {
    std::string line = lines[random() % seeds];
    for (int edits = 1 + static_cast<int>(random() % 3); edits > 0; --edits) {
      const std::size_t at = line.empty() ? 0 : random() % (line.size() + 1);
      switch (random() % 4) {
      case 0:
        line.insert(at, 1, alphabet[random() % alphabet.size()]);
        break;
      case 1:
        if (at < line.size())
          line.erase(at, 1 + random() % 3);
        break;
      case 2:
        if (at < line.size())
          line[at] = alphabet[random() % alphabet.size()];
        break;
      default:
        line.insert(at, words[random() % std::size(words)]);
        break;
      }
    }
    lines.push_back(std::move(line));
  }
  std::size_t decoded = 0;
  for (const std::string &line : lines) {
    const std::optional<Request> fast = decodeRequest(line);
    ASSERT_EQ(fast, testing::decodeRequestByDocument(line)) << line;
    decoded += fast.has_value();
  }
  // The edits must leave enough lines that decode for the comparison to mean something.
  EXPECT_GT(decoded, lines.size() / 20);
}

TEST(DecodeRequest, FillsEveryFieldFromItsKey) {
  const auto r = decodeRequest(
      R"({"id":42,"cmd":"c","kind":"k","x":1,"y":2.5,"dx":-3,"dy":4,"text":"t\n","key":"K","modifiers":["Cmd"],)"
      R"("path":"/p","points":[[1,2],[3]],"clicks":2,"inset_top":-1,"bundle_id":"b","insetTop":9,"bundleId":"z",)"
      R"("max_w":640,"max_h":480,"format":"jpeg","quality":70,"quiet_ms":250,"timeout_ms":900,)"
      R"("hash":"00ff00ff00ff00ff","bits":3,"overlays":true,"cursor":false,)"
      R"("window":77})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, 42);
  EXPECT_EQ(r->cmd, "c");
  EXPECT_EQ(r->kind, "k");
  EXPECT_EQ(r->x, 1.0);
  EXPECT_EQ(r->y, 2.5);
  EXPECT_EQ(r->dx, -3.0);
  EXPECT_EQ(r->dy, 4.0);
  EXPECT_EQ(r->text, "t\n");
  EXPECT_EQ(r->key, "K");
  EXPECT_EQ(r->modifiers, std::vector<std::string>{"Cmd"});
  EXPECT_EQ(r->path, "/p");
  EXPECT_EQ(r->points, (std::vector<std::vector<double>>{{1, 2}, {3}}));
  EXPECT_EQ(r->clicks, 2);
  EXPECT_EQ(r->insetTop, -1); // the camel-case spellings are unknown keys
  EXPECT_EQ(r->bundleId, "b");
  EXPECT_EQ(r->maxW, 640);
  EXPECT_EQ(r->maxH, 480);
  EXPECT_EQ(r->format, "jpeg");
  EXPECT_EQ(r->quality, 70);
  EXPECT_EQ(r->quietMs, 250);
  EXPECT_EQ(r->timeoutMs, 900);
  EXPECT_EQ(r->hash, "00ff00ff00ff00ff");
  EXPECT_EQ(r->bits, 3);
  EXPECT_EQ(r->overlays, true);
  EXPECT_EQ(r->cursor, false);
  EXPECT_EQ(r->window, 77);
}

// An empty string or list counts as given, while null reads the same as a missing key.
TEST(DecodeRequest, AbsentNullAndEmptyAreKeptApart) {
  const auto r = decodeRequest(R"({"id":1,"cmd":"x","text":"","path":null,"modifiers":[]})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "");
  EXPECT_FALSE(r->path);
  EXPECT_FALSE(r->key);
  ASSERT_TRUE(r->modifiers);
  EXPECT_TRUE(r->modifiers->empty());
}

TEST(DecodeRequest, LastOfADuplicatedKeyCounts) {
  const auto r = decodeRequest(R"({"id":1,"id":2,"cmd":"a","cmd":"b"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, 2);
  EXPECT_EQ(r->cmd, "b");
}

// The 100000 nested arrays are closed properly, so the line is valid JSON. A decoder that called
// itself once per level could run out of stack here.
TEST(DecodeRequest, DeepNestingInAnUnknownKeyDoesNotFail) {
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  EXPECT_TRUE(decodeRequest(R"({"id":1,"cmd":"ping","junk":)" + deep + "}"));
}

TEST(LineText, RepairsInvalidUtf8WithReplacementCharacters) {
  struct Case {
    std::string in, out;
  };
  // U+FFFD, the replacement character, takes three bytes in UTF-8.
  const std::string fffd = "\xEF\xBF\xBD";
  // E2 82 is a proper start of a three-byte character, so the two bytes become one replacement. ED
  // cannot be followed by A0, so in the surrogate row each of the three bytes gets its own.
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFFz", "a" + fffd + "z"},
      {"\xC3", fffd},                                  // cut short at the end
      {"\xE2\x82z", fffd + "z"},                       // maximal subpart is one replacement
      {"\xED\xA0\x80", fffd + fffd + fffd},            // an encoded surrogate
      {"\xC0\xAF", fffd + fffd},                       // overlong
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd}, // beyond U+10FFFF
  };
  for (const Case &c : cases)
    EXPECT_EQ(repairUtf8(c.in), c.out) << c.in;
}

TEST(LineText, TrimsUnicodeWhiteSpaceAndLineBreaksOnly) {
  struct Case {
    std::string in, out;
  };
  // Matching goes by whole characters, not bytes: E2 80 8A is trimmed and E2 80 8B is kept, though
  // only the last byte differs. White space between the braces stays.
  const Case cases[] = {
      {"  \t{}\t  ", "{}"},
      {"\xC2\xA0{}\xE3\x80\x80", "{}"},                       // no-break space, ideographic space
      {"\xE2\x80\xA8{}\xE2\x80\xA9\xC2\x85\x0B\x0C\r", "{}"}, // line and paragraph separators, NEL, VT, FF
      {"\xE2\x80\x8A{ }\xE2\x80\x80", "{ }"},                 // hair space .. en quad
      {"\xE2\x80\x8B{}", "\xE2\x80\x8B{}"},                   // zero-width space is not white space
      {"\xEF\xBB\xBF{}", "\xEF\xBB\xBF{}"},                   // nor is a byte-order mark
      {" \t ", ""},
      {"", ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(trimLine(c.in), c.out) << c.in;
}

// The text ends with a line feed and the id comes from the argument. An "id" already in the
// response gives way to it, and the key is still written once.
TEST(Respond, WritesCompactJsonWithIdLast) {
  Response r = okResponse();
  r["text"] = "a\nb\"c\\";
  EXPECT_EQ(serializeResponse(7, r), "{\"ok\":true,\"text\":\"a\\nb\\\"c\\\\\",\"id\":7}\n");
  r["id"] = "stale";
  EXPECT_EQ(serializeResponse(-1, r), "{\"ok\":true,\"text\":\"a\\nb\\\"c\\\\\",\"id\":-1}\n");
}

TEST(Respond, FallsBackWhenANumberHasNoJsonForm) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  Response r = okResponse();
  // The NaN sits in an object inside an array, so looking at the top-level values alone would miss
  // it. The whole response is replaced, and only the request's id survives.
  r["nested"] = Response::array({Response::object({{"v", std::numeric_limits<double>::quiet_NaN()}})});
  EXPECT_EQ(serializeResponse(kMin, r), "{\"id\":-9223372036854775808,\"ok\":false,\"error\":\"serialize_failed\"}\n");
  r["nested"] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(serializeResponse(kMax, r), "{\"id\":9223372036854775807,\"ok\":false,\"error\":\"serialize_failed\"}\n");
}

// One bad byte costs only itself: the response stays ok and the rest of the name is kept.
TEST(Respond, InvalidUtf8InAValueIsReplacedNotThrown) {
  Response r = okResponse();
  r["name"] = std::string("a\xFFz");
  EXPECT_EQ(serializeResponse(1, r), "{\"ok\":true,\"name\":\"a\xEF\xBF\xBDz\",\"id\":1}\n");
}

// A mask function for tests in which the modifiers play no part.
std::uint64_t noFlags(const std::optional<std::vector<std::string>> &) { return 0; }

TEST(Dispatcher, AnswersPingAndUnknownCommandsExactly) {
  struct Case {
    const char *line;
    const char *response;
  };
  // The error repeats the command as it was sent: case and spaces are kept, and quotes,
  // backslashes and line feeds are escaped again for JSON.
  const Case cases[] = {
      {R"({"id":7,"cmd":"ping"})", R"({"ok":true,"version":1,"id":7})"},
      {R"({"id":7,"cmd":"ping","x":1,"modifiers":["cmd"],"text":"t"})", R"({"ok":true,"version":1,"id":7})"},
      {R"({"id":8,"cmd":"version"})", R"({"ok":false,"error":"unknown_command:version","id":8})"},
      {R"({"id":9,"cmd":"PING"})", R"({"ok":false,"error":"unknown_command:PING","id":9})"},
      {R"({"id":10,"cmd":""})", R"({"ok":false,"error":"unknown_command:","id":10})"},
      {R"({"id":11,"cmd":" ping "})", R"({"ok":false,"error":"unknown_command: ping ","id":11})"},
      {R"({"id":12,"cmd":"a\"b\\c\nd"})", R"({"ok":false,"error":"unknown_command:a\"b\\c\nd","id":12})"},
      {R"({"id":-9223372036854775808,"cmd":"ping"})", R"({"ok":true,"version":1,"id":-9223372036854775808})"},
  };
  // Table, sink and desktop are declared before the dispatcher, so they are destroyed after it.
  const CommandEntry table[] = {{"ping", handlePing, Thread::Reader}};
  testing::CaptureSink sink;
  platform::Desktop desktop;
  Dispatcher dispatcher(table, noFlags, desktop, sink);
  for (const Case &c : cases) {
    // Emptied for each row, so the count of one below speaks for this request alone.
    sink.lines.clear();
    // The result is dereferenced unchecked, so each row has to be a line that decodes.
    dispatcher.handle(*decodeRequest(c.line));
    ASSERT_EQ(sink.lines.size(), 1u) << c.line;
    EXPECT_EQ(sink.lines[0], std::string(c.response) + "\n") << c.line;
  }
}

// Puts the mask into the response, where a test can read what the handler was given.
Response recordFlags(const Command &command) {
  Response r = okResponse();
  r["flags"] = command.flags;
  return r;
}

int flagCalls = 0;
// The result tells the cases apart: two names give 2, an empty list gives 0 and a missing list
// gives 99.
std::uint64_t countingFlags(const std::optional<std::vector<std::string>> &names) {
  ++flagCalls;
  return names ? names->size() : 99;
}

TEST(Dispatcher, ComputesTheModifierMaskForEveryRequestBeforeMatching) {
  const CommandEntry table[] = {{"flags", recordFlags, Thread::Reader}};
  testing::CaptureSink sink;
  platform::Desktop desktop;
  Dispatcher dispatcher(table, countingFlags, desktop, sink);
  // The counter is shared by the whole process, so it is reset in case something has called the
  // function before, such as a repeated run.
  flagCalls = 0;
  dispatcher.handle(*decodeRequest(R"({"id":1,"cmd":"flags","modifiers":["a","b"]})"));
  // No table entry matches this name, yet the count must still reach 2; that shows the mask does
  // not wait for a match.
  dispatcher.handle(*decodeRequest(R"({"id":2,"cmd":"unknown"})"));
  EXPECT_EQ(flagCalls, 2);
  EXPECT_EQ(sink.lines[0], "{\"ok\":true,\"flags\":2,\"id\":1}\n");
}

// Only an exact match with a Main entry gives Main. Another case, a trailing space, an empty name
// and an unknown name all fall back to Reader, while "ping" gets Reader from its own entry.
TEST(Dispatcher, NamesTheThreadOfACommandByItsExactName) {
  const CommandEntry table[] = {{"ping", handlePing, Thread::Reader}, {"displays", recordFlags, Thread::Main}};
  testing::CaptureSink sink;
  platform::Desktop desktop;
  const Dispatcher dispatcher(table, countingFlags, desktop, sink);
  EXPECT_EQ(dispatcher.threadFor("displays"), Thread::Main);
  for (const char *name : {"Displays", "ping", "", "displays ", "unknown"})
    EXPECT_EQ(dispatcher.threadFor(name), Thread::Reader) << name;
}

} // namespace
} // namespace quillmar::service
