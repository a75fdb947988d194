// The MCP tools: each one's schemas, and its run as one or more commands of the line protocol.
#include "main/mcp/tools.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <variant>

#include "main/mcp/key_chord.h"

namespace quillmar::mcp {

namespace {

using Clock = std::chrono::steady_clock;

// How long one wait_settled of a wait may take, beyond its quiet time: a cancelled wait ends
// within about this long.
constexpr std::int64_t kWaitSliceMs = 1000;

Json textBlock(const std::string &text) { return {{"type", "text"}, {"text", text}}; }

Json textResult(const std::string &text) { return {{"content", Json::array({textBlock(text)})}}; }

// A failure the model can act on: the agent's error code as the text.
Json errorResult(const std::string &code) {
  Json result = textResult(code);
  result["isError"] = true;
  return result;
}

// Data: the structured value, and the same as JSON text for hosts that read only text.
Json dataResult(Json structured) {
  Json result = textResult(structured.dump(-1, ' ', false, Json::error_handler_t::replace));
  result["structuredContent"] = std::move(structured);
  return result;
}

// Also false for an answer that did not parse: Session::run gives a discarded value then, which is
// not an object.
bool ok(const Json &answer) { return answer.is_object() && answer.contains("ok") && answer["ok"] == true; }

// An answer without a string "error", including one that did not parse, is reported as
// "bad_request", so a failure has some text to show.
std::string errorOf(const Json &answer) {
  if (answer.is_object() && answer.contains("error") && answer["error"].is_string())
    return answer["error"].get<std::string>();
  return "bad_request";
}

// A missing or non-numeric field reads as 0. runScreenshot builds on this: a missing scale becomes
// 0 and is refused there.
double number(const Json &object, const char *key) {
  return object.is_object() && object.contains(key) && object[key].is_number() ? object[key].get<double>() : 0.0;
}

const char *spaceName(const Session &session) { return session.mapping ? "screenshot" : "points"; }

// The request's point from the tool's x and y in the session's space.
std::pair<double, double> pointOf(const Session &session, double x, double y) {
  // Until a screenshot has succeeded there is no mapping, and the tool's x and y go to the agent
  // as points, unchanged.
  if (!session.mapping)
    return {x, y};
  return {toPointX(*session.mapping, x), toPointY(*session.mapping, y)};
}

// A point of an answer, written back in the session's space.
void mapPointInPlace(const Session &session, Json &object, const char *xKey = "x", const char *yKey = "y") {
  // Without a mapping the answer is already in the session's space. Otherwise x and y are
  // converted independently, and a field that is missing or not a number is left as it is.
  if (!session.mapping || !object.is_object())
    return;
  if (object.contains(xKey) && object[xKey].is_number())
    object[xKey] = toImageX(*session.mapping, object[xKey].get<double>());
  if (object.contains(yKey) && object[yKey].is_number())
    object[yKey] = toImageY(*session.mapping, object[yKey].get<double>());
}

// A rectangle {x, y, w, h} of an answer, written back in the session's space.
void mapRectInPlace(const Session &session, Json &rect) {
  if (!session.mapping || !rect.is_object())
    return;
  mapPointInPlace(session, rect);
  // Width and height are lengths, so they are scaled without regard to the image's origin: at
  // scale 0.5 a window 800 points wide becomes 400 pixels wide, wherever it stands.
  for (const char *key : {"w", "h"})
    if (rect.contains(key) && rect[key].is_number())
      rect[key] = rect[key].get<double>() * session.mapping->scale;
}

std::string formatNumber(double value) {
  char text[32];
  // Six significant digits without trailing zeros: 100.0 prints as "100" and 33.333333 as
  // "33.3333". The 32 bytes hold any double in this form.
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// What a pointer tool says it did, in both spaces.
Json pointerResult(const Session &session, double x, double y, std::pair<double, double> point) {
  // The first pair is what the caller gave, the second what the agent was sent. Without a mapping
  // the text is "ok: (10, 20) in points"; with one it reads like "ok: (100, 50) in screenshot
  // pixels, (200, 100) in points".
  std::string text = "ok: (" + formatNumber(x) + ", " + formatNumber(y) + ") in " + spaceName(session);
  if (session.mapping)
    text += " pixels, (" + formatNumber(point.first) + ", " + formatNumber(point.second) + ") in points";
  return textResult(text);
}

Json commandResult(const Json &answer) { return ok(answer) ? textResult("ok") : errorResult(errorOf(answer)); }

// The schemas let through ctrl, shift, alt and super. The first three keep their names and super
// becomes "cmd". A name added to the schemas must also be known to modifierName, or an empty
// string would go to the agent.
Json modifiersOf(const Json &arguments) {
  Json names = Json::array();
  if (arguments.contains("modifiers"))
    for (const Json &name : arguments["modifiers"])
      names.push_back(modifierName(name.get<std::string>()));
  return names;
}

std::optional<Json> runScreenshot(Session &session, const Json &arguments, const CallCancelled &) {
  // The agent's own arrow and frame are left out: the model is to see the desktop.
  Json request = {{"cmd", "screenshot"},
                  {"max_w", arguments.value("max_w", kScreenshotMaxW)},
                  {"max_h", arguments.value("max_h", kScreenshotMaxH)},
                  {"format", arguments.value("format", "png")},
                  {"overlays", false}};
  // Moves the base64 text into session.image and leaves the parsed answer without it.
  // Server::handle later writes it where the result below holds kImagePlaceholder.
  Json answer = session.runTakingData(request);
  if (!ok(answer))
    return errorResult(errorOf(answer));
  const double scale = number(answer, "scale");
  // Written as !(scale > 0) so that NaN is refused along with zero and negative values; a test for
  // scale <= 0 would let NaN through.
  if (session.image.empty() || !(scale > 0) || !std::isfinite(scale))
    return errorResult("screenshot_failed");
  // Set after the checks, so a failed screenshot keeps the earlier mapping. From here on the
  // pointer tools read their coordinates as pixels of this image, and cursor and window positions
  // are reported in them.
  session.mapping = ImageMapping{number(answer, "x"), number(answer, "y"), scale};
  const std::string format = answer.value("format", "png");
  Json structured = {{"w", answer["w"]},   {"h", answer["h"]},   {"x", answer["x"]},         {"y", answer["y"]},
                     {"dx", answer["dx"]}, {"dy", answer["dy"]}, {"scale", answer["scale"]}, {"format", format}};
  Json image = {{"type", "image"}, {"data", kImagePlaceholder}, {"mimeType", "image/" + format}};
  // The items of a braced list are evaluated from left to right, so structured is dumped to text
  // before it is moved from. With the two entries swapped, the text block would be made from the
  // moved-from value.
  Json result = {{"content", Json::array({std::move(image),
                                          textBlock(structured.dump(-1, ' ', false, Json::error_handler_t::replace))})},
                 {"structuredContent", std::move(structured)}};
  return result;
}

// x and y can be read without a test because the schema requires them; on a const Json, [] with a
// missing key is undefined behaviour. The same holds for the required arguments of the other
// tools.
std::optional<Json> runClick(Session &session, const Json &arguments, const CallCancelled &) {
  const double x = arguments["x"].get<double>();
  const double y = arguments["y"].get<double>();
  const auto point = pointOf(session, x, y);
  // Several clicks travel as one command with a count, so a double click is a single request with
  // clicks 2 and not two requests.
  const Json request = {{"cmd", "mouse"},
                        {"kind", arguments.value("button", "left") == "right" ? "right_click" : "click"},
                        {"x", point.first},
                        {"y", point.second},
                        {"clicks", arguments.value("count", 1)},
                        {"modifiers", modifiersOf(arguments)}};
  const Json answer = session.run(request);
  return ok(answer) ? pointerResult(session, x, y, point) : errorResult(errorOf(answer));
}

std::optional<Json> runMove(Session &session, const Json &arguments, const CallCancelled &) {
  const double x = arguments["x"].get<double>();
  const double y = arguments["y"].get<double>();
  const auto point = pointOf(session, x, y);
  const Json answer = session.run({{"cmd", "mouse"}, {"kind", "move"}, {"x", point.first}, {"y", point.second}});
  return ok(answer) ? pointerResult(session, x, y, point) : errorResult(errorOf(answer));
}

std::optional<Json> runDrag(Session &session, const Json &arguments, const CallCancelled &) {
  Json points = Json::array();
  // The whole path is converted first and sent as one command. The schema guarantees at least two
  // points of exactly two numbers, so p[0] and p[1] exist.
  for (const Json &p : arguments["path"]) {
    const auto point = pointOf(session, p[0].get<double>(), p[1].get<double>());
    // The braced pair of numbers is added as one inner array, [x, y].
    points.push_back({point.first, point.second});
  }
  const Json answer = session.run({{"cmd", "drag"}, {"points", points}, {"modifiers", modifiersOf(arguments)}});
  if (!ok(answer))
    return errorResult(errorOf(answer));
  return textResult(std::string("ok: path in ") + (session.mapping ? "screenshot pixels" : "points"));
}

std::optional<Json> runScroll(Session &session, const Json &arguments, const CallCancelled &) {
  const double x = arguments["x"].get<double>();
  const double y = arguments["y"].get<double>();
  const auto point = pointOf(session, x, y);
  const std::string direction = arguments["direction"].get<std::string>();
  const std::int64_t amount = arguments.value("amount", 3);
  // The line protocol's lines: dy up, dx left, when positive.
  const std::int64_t dy = direction == "up" ? amount : (direction == "down" ? -amount : 0);
  // One of the two axes is zero: "right" with amount 3 gives dx -3 and dy 0, "up" with amount 3
  // gives dx 0 and dy 3.
  const std::int64_t dx = direction == "left" ? amount : (direction == "right" ? -amount : 0);
  const Json answer = session.run({{"cmd", "scroll"},
                                   {"x", point.first},
                                   {"y", point.second},
                                   {"dx", dx},
                                   {"dy", dy},
                                   {"modifiers", modifiersOf(arguments)}});
  return ok(answer) ? pointerResult(session, x, y, point) : errorResult(errorOf(answer));
}

std::optional<Json> runKey(Session &session, const Json &arguments, const CallCancelled &) {
  // The whole text is parsed before the first press, so "ctrl+a Foo" presses nothing and gives
  // "unknown_key:Foo".
  auto chords = parseKeyChords(arguments["key"].get<std::string>());
  if (const auto *error = std::get_if<std::string>(&chords))
    return errorResult(*error);
  for (const KeyChord &chord : std::get<std::vector<KeyChord>>(chords)) {
    const Json answer = session.run({{"cmd", "key"}, {"key", chord.key}, {"modifiers", chord.modifiers}});
    // The first refused chord ends the call. Chords sent before it are not undone, so an error
    // here can follow keys that did take effect.
    if (!ok(answer))
      return errorResult(errorOf(answer));
  }
  return textResult("ok");
}

std::optional<Json> runType(Session &session, const Json &arguments, const CallCancelled &) {
  return commandResult(session.run({{"cmd", "type"}, {"text", arguments["text"]}}));
}

// wait_settled in slices, so that a cancelled wait ends within a slice; "changed" first takes
// the screen as it is now, then waits for it to differ and settle.
std::optional<Json> runWait(Session &session, const Json &arguments, const CallCancelled &cancelled) {
  // Started before the baseline below is taken, so both the deadline and waited_ms include the
  // time that takes.
  const Clock::time_point start = Clock::now();
  const std::int64_t quietMs = arguments.value("quiet_ms", 300);
  const std::int64_t timeoutMs = arguments.value("timeout_ms", 5000);
  const Clock::time_point deadline = start + std::chrono::milliseconds(timeoutMs);
  std::string hash;
  // When waiting for "settled" this starts out true: the loop then waits for settling alone, and
  // the result reports changed as true without any comparison having been made.
  bool changed = arguments.value("until", "settled") != "changed";
  if (!changed) {
    // A quiet time of 0 asks for no still period before the hash is given. The hash is the
    // baseline that the loop compares against, so it has to be taken before the loop starts.
    const Json now = session.run({{"cmd", "wait_settled"}, {"quiet_ms", 0}, {"timeout_ms", kWaitSliceMs}});
    if (!ok(now))
      return errorResult(errorOf(now));
    hash = now.value("hash", "");
  }
  bool settled = false;
  while (true) {
    // Checked before each slice, which is what bounds the delay of a cancellation. The empty
    // result becomes an unanswered reply in Server::callTool.
    if (cancelled())
      return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The quiet time is added so that a long quiet_ms still fits into one slice. With timeout_ms
    // 5000 and quiet_ms 300, slices that run their full length take 1300, 1300, 1300 and then the
    // 1100 ms left. A deadline already passed gives 0, not a negative timeout.
    const std::int64_t slice = std::max<std::int64_t>(0, std::min<std::int64_t>(left, kWaitSliceMs + quietMs));
    Json request = {{"cmd", "wait_settled"}, {"quiet_ms", quietMs}, {"timeout_ms", slice}};
    // The hash is sent until a change has been seen. After that only settling matters, so a screen
    // that goes back to its first look still counts as changed.
    if (!changed)
      request["hash"] = hash;
    const Json answer = session.run(request);
    if (!ok(answer))
      return errorResult(errorOf(answer));
    // Updated before the test for settling, because one answer can report both, and the wait then
    // ends without another slice.
    if (!changed && answer.value("changed", false))
      changed = true;
    if (changed && answer.value("settled", false)) {
      settled = true;
      break;
    }
    // This slice covered all the time that was left. The test comes after the request, so a
    // timeout_ms of 0 still asks the agent once. Running out of time is not an error: the result
    // says settled false.
    if (slice >= left)
      break;
  }
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return dataResult({{"settled", settled}, {"changed", changed}, {"waited_ms", waited}});
}

std::optional<Json> runCursorPosition(Session &session, const Json &, const CallCancelled &) {
  Json answer = session.run({{"cmd", "cursor_position"}});
  if (!ok(answer))
    return errorResult(errorOf(answer));
  // The label and the conversion below both depend on session.mapping, so the numbers and the
  // space named beside them agree.
  Json structured = {{"x", number(answer, "x")}, {"y", number(answer, "y")}, {"space", spaceName(session)}};
  mapPointInPlace(session, structured);
  return dataResult(std::move(structured));
}

std::optional<Json> runDisplays(Session &session, const Json &, const CallCancelled &) {
  Json answer = session.run({{"cmd", "displays"}});
  if (!ok(answer))
    return errorResult(errorOf(answer));
  // Passed on in points even when a screenshot has set a mapping, with the label fixed to match.
  return dataResult({{"displays", answer.value("displays", Json::array())}, {"space", "points"}});
}

std::optional<Json> runFrontmost(Session &session, const Json &, const CallCancelled &) {
  Json answer = session.run({{"cmd", "frontmost"}});
  if (!ok(answer))
    return errorResult(errorOf(answer));
  Json app = answer.value("app", Json::object());
  // An application without a window is returned as it is, and an answer without "app" gives an
  // empty object.
  if (app.contains("window"))
    mapRectInPlace(session, app["window"]);
  return dataResult({{"app", std::move(app)}, {"space", spaceName(session)}});
}

std::optional<Json> runWindows(Session &session, const Json &, const CallCancelled &) {
  Json answer = session.run({{"cmd", "windows"}});
  if (!ok(answer))
    return errorResult(errorOf(answer));
  // Each entry is handed over whole as a rectangle: its x, y, w and h are converted in place and
  // its other fields stay as the agent gave them.
  Json windows = answer.value("windows", Json::array());
  for (Json &window : windows)
    mapRectInPlace(session, window);
  return dataResult({{"windows", std::move(windows)}, {"space", spaceName(session)}});
}

std::optional<Json> runFocusWindow(Session &session, const Json &arguments, const CallCancelled &) {
  return commandResult(session.run({{"cmd", "focus_window"}, {"window", arguments["window"]}}));
}

std::optional<Json> runOpenApp(Session &session, const Json &arguments, const CallCancelled &) {
  // The name travels in the command's "text" field. The schema requires neither argument: given
  // both, both are sent; given none, the bare command goes out and the agent's answer decides the
  // result.
  Json request = {{"cmd", "open_app"}};
  if (arguments.contains("name"))
    request["text"] = arguments["name"];
  if (arguments.contains("bundle_id"))
    request["bundle_id"] = arguments["bundle_id"];
  return commandResult(session.run(request));
}

// Schema fragments, joined to their neighbours as adjacent string literals. This one and the next
// are bare members without outer braces or commas at the ends, so the text around them has to
// supply those.
#define QM_XY R"("x":{"type":"number"},"y":{"type":"number"})"
#define QM_MODIFIERS R"("modifiers":{"type":"array","items":{"enum":["ctrl","shift","alt","super"]}})"
// A complete schema, unlike the two above; with it, any argument at all is refused as unknown.
#define QM_NO_ARGUMENTS R"({"type":"object","properties":{},"additionalProperties":false})"

// Descriptions are short on purpose: a host pays for every token of them in every request.
constexpr auto kTools = std::to_array<Tool>({
    {"screenshot", "Capture the main display. Pointer tools then take this image's pixel coordinates.",
     R"({"type":"object","properties":{"max_w":{"type":"integer","minimum":16,"maximum":8192},)"
     R"("max_h":{"type":"integer","minimum":16,"maximum":8192},"format":{"enum":["png","jpeg"]}},)"
     R"("additionalProperties":false})",
     R"({"type":"object","properties":{"w":{"type":"integer"},"h":{"type":"integer"},"x":{"type":"number"},)"
     R"("y":{"type":"number"},"dx":{"type":"number"},"dy":{"type":"number"},"scale":{"type":"number"},)"
     R"("format":{"type":"string"}},"required":["w","h","x","y","dx","dy","scale","format"]})",
     false, runScreenshot},
    {"click", "Click at x, y.",
     R"({"type":"object","properties":{)" QM_XY R"(,"button":{"enum":["left","right"]},)"
     R"("count":{"type":"integer","minimum":1,"maximum":3},)" QM_MODIFIERS
     R"(},"required":["x","y"],"additionalProperties":false})",
     "", true, runClick},
    {"move", "Move the pointer to x, y.",
     R"({"type":"object","properties":{)" QM_XY R"(},"required":["x","y"],"additionalProperties":false})", "", true,
     runMove},
    {"drag", "Press the left button at the first point, move through the rest, release at the last.",
     R"({"type":"object","properties":{"path":{"type":"array","minItems":2,"items":{"type":"array",)"
     R"("minItems":2,"maxItems":2,"items":{"type":"number"}}},)" QM_MODIFIERS
     R"(},"required":["path"],"additionalProperties":false})",
     "", true, runDrag},
    {"scroll", "Scroll the wheel at x, y by amount steps (default 3).",
     R"({"type":"object","properties":{)" QM_XY R"(,"direction":{"enum":["up","down","left","right"]},)"
     R"("amount":{"type":"integer","minimum":1,"maximum":10000},)" QM_MODIFIERS
     R"(},"required":["x","y","direction"],"additionalProperties":false})",
     "", true, runScroll},
    {"key", "Press keys: \"ctrl+shift+t\", \"Return\", \"Page_Down\"; several separated by spaces.",
     R"({"type":"object","properties":{"key":{"type":"string"}},"required":["key"],"additionalProperties":false})", "",
     true, runKey},
    {"type", "Type text (any Unicode).",
     R"({"type":"object","properties":{"text":{"type":"string"}},"required":["text"],"additionalProperties":false})",
     "", true, runType},
    {"wait", "Wait until the screen settles, or until it changes and then settles.",
     R"({"type":"object","properties":{"until":{"enum":["settled","changed"]},)"
     R"("quiet_ms":{"type":"integer","minimum":0,"maximum":10000},)"
     R"("timeout_ms":{"type":"integer","minimum":0,"maximum":60000}},"additionalProperties":false})",
     R"({"type":"object","properties":{"settled":{"type":"boolean"},"changed":{"type":"boolean"},)"
     R"("waited_ms":{"type":"integer"}},"required":["settled","changed","waited_ms"]})",
     false, runWait},
    {"cursor_position", "Where the pointer is.", QM_NO_ARGUMENTS,
     R"({"type":"object","properties":{"x":{"type":"number"},"y":{"type":"number"},"space":{"type":"string"}},)"
     R"("required":["x","y","space"]})",
     false, runCursorPosition},
    {"displays", "The displays, in points.", QM_NO_ARGUMENTS,
     R"({"type":"object","properties":{"displays":{"type":"array"}},"required":["displays"]})", false, runDisplays},
    {"frontmost", "The frontmost application and its largest window.", QM_NO_ARGUMENTS,
     R"({"type":"object","properties":{"app":{"type":"object"}},"required":["app"]})", false, runFrontmost},
    {"windows", "The windows, front to back.", QM_NO_ARGUMENTS,
     R"({"type":"object","properties":{"windows":{"type":"array"}},"required":["windows"]})", false, runWindows},
    {"focus_window", "Bring a window (an id from windows) to the front.",
     R"({"type":"object","properties":{"window":{"type":"integer"}},"required":["window"],)"
     R"("additionalProperties":false})",
     "", true, runFocusWindow},
    {"open_app", "Launch or activate an application by name or bundle_id (desktop-entry id).",
     R"({"type":"object","properties":{"name":{"type":"string"},"bundle_id":{"type":"string"}},)"
     R"("additionalProperties":false})",
     "", true, runOpenApp},
});

#undef QM_XY
#undef QM_MODIFIERS
#undef QM_NO_ARGUMENTS

// A type name that is not listed here gives false, so a schema using one, such as "null", would
// refuse whatever value it is given.
bool hasType(const Json &value, const std::string &type) {
  if (type == "object")
    return value.is_object();
  if (type == "array")
    return value.is_array();
  if (type == "string")
    return value.is_string();
  if (type == "boolean")
    return value.is_boolean();
  if (type == "number")
    return value.is_number();
  // A float without a fraction counts as an integer, as in JSON Schema: 3.0 passes and 2.5 does
  // not. Tools that read the value as an integer get 3 through the library's conversion.
  if (type == "integer")
    return value.is_number_integer() ||
           (value.is_number_float() && std::nearbyint(value.get<double>()) == value.get<double>());
  return false;
}

// The path is empty at the top level, where the value being checked is the arguments object
// itself.
std::string where(const std::string &path) { return path.empty() ? "arguments" : path; }

} // namespace

// The span refers to a table with static storage, so it and pointers to its entries stay valid for
// the whole run of the program.
std::span<const Tool> toolTable() { return kTools; }

// Exceptions are turned off for parsing: an answer that is not JSON comes back as a discarded
// value, which ok() refuses.
Json Session::run(const Json &request) const { return Json::parse(send(request), nullptr, false); }

// Cuts the base64 text out before parsing, so the parser does not have to go through it. The line
// {"ok":true,"data":"AAAA","w":2} leaves AAAA in image and is parsed as
// {"ok":true,"data":"","w":2}, which is still valid JSON.
Json Session::runTakingData(const Json &request) {
  std::string line = send(request);
  // Base64 holds no quote and no backslash, so the value ends at the next quote; and the key
  // with its quotes can stand unescaped only as a key.
  constexpr std::string_view key = "\"data\":\"";
  const std::size_t at = line.find(key);
  // npos is carried from one step to the next, so a missing key and a missing closing quote both
  // end in the single test below. In either case the line is parsed whole and image keeps its
  // value.
  const std::size_t start = at == std::string::npos ? at : at + key.size();
  const std::size_t end = start == std::string::npos ? start : line.find('"', start);
  if (end != std::string::npos) {
    image.assign(line, start, end - start);
    line.erase(start, end - start);
  }
  return Json::parse(line, nullptr, false);
}

// Walks the schema and the value together and returns the first violation found. It knows just the
// keywords tested below: any other, "pattern" for example, would be shown to clients by tools/list
// but not enforced here.
std::optional<std::string> schemaViolation(const Json &schema, const Json &value, const std::string &path) {
  if (schema.contains("type") && !hasType(value, schema["type"].get<std::string>()))
    return where(path) + ": expected " + (schema["type"] == "integer" ? "an " : "a ") +
           schema["type"].get<std::string>();
  // Compared by JSON equality, so case matters: "Left" does not match "left".
  if (schema.contains("enum")) {
    bool found = false;
    for (const Json &allowed : schema["enum"])
      found = found || allowed == value;
    if (!found)
      return where(path) + ": expected one of " + schema["enum"].dump();
  }
  // Both bounds are inclusive: with a maximum of 3, a count of 3 passes and 4 gives "count: at
  // most 3".
  if (value.is_number()) {
    if (schema.contains("minimum") && value.get<double>() < schema["minimum"].get<double>())
      return where(path) + ": at least " + schema["minimum"].dump();
    if (schema.contains("maximum") && value.get<double>() > schema["maximum"].get<double>())
      return where(path) + ": at most " + schema["maximum"].dump();
  }
  if (value.is_array()) {
    if (schema.contains("minItems") && value.size() < schema["minItems"].get<std::size_t>())
      return where(path) + ": at least " + schema["minItems"].dump() + " items";
    if (schema.contains("maxItems") && value.size() > schema["maxItems"].get<std::size_t>())
      return where(path) + ": at most " + schema["maxItems"].dump() + " items";
    // The index is added to the path at each level, so a string as the second coordinate of a
    // drag's first point is reported as "path[0][1]: expected a number".
    if (schema.contains("items"))
      for (std::size_t i = 0; i < value.size(); ++i)
        if (auto violation = schemaViolation(schema["items"], value[i], where(path) + "[" + std::to_string(i) + "]"))
          return violation;
  }
  if (value.is_object()) {
    const std::string prefix = path.empty() ? "" : path + ".";
    // Comes before the check of the individual properties, so a missing argument is reported ahead
    // of a badly typed one. A click without x gives "x: required".
    if (schema.contains("required"))
      for (const Json &key : schema["required"])
        if (!value.contains(key.get<std::string>()))
          return prefix + key.get<std::string>() + ": required";
    const Json properties = schema.value("properties", Json::object());
    for (const auto &[key, item] : value.items()) {
      // Known properties are checked by recursion, with their name added to the path. Others pass
      // unless the schema sets additionalProperties to false, since a schema that says nothing
      // about it counts as allowing them.
      if (properties.contains(key)) {
        if (auto violation = schemaViolation(properties[key], item, prefix + key))
          return violation;
      } else if (schema.value("additionalProperties", true) == false) {
        return prefix + key + ": unknown argument";
      }
    }
  }
  return std::nullopt;
}

} // namespace quillmar::mcp
