// The MCP server: JSON-RPC framing, the session's lifecycle, tools/list and tools/call.
#include "main/mcp/server.h"

#include <utility>

namespace quillmar::mcp {

namespace {

using Clock = std::chrono::steady_clock;

// What a host reads once, at the start: the one rule a model needs for the pointer tools.
constexpr std::string_view kInstructions =
    "Take a screenshot first: pointer tools then take that image's pixel coordinates (points before any).";

// Bytes that are not valid UTF-8 are written as U+FFFD; with the default handler dump would throw.
// JSON escapes line feeds inside strings, so the LF added here is the one that ends the message.
std::string line(const Json &message) { return message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"; }

Json errorMessage(const Json &id, RpcError code, std::string_view message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", static_cast<int>(code)}, {"message", message}}}};
}

// A request id that JSON-RPC allows here: a string or an integer (MCP allows no null).
bool validId(const Json &id) { return id.is_string() || id.is_number_integer(); }

} // namespace

// Builds the tools/list text and the parsed input schemas from the same table. A schema that is
// not valid JSON makes Json::parse throw here, so a broken table entry shows up at construction
// and not at some later call.
Server::Server(RunCommand run, std::string version) : version_(std::move(version)) {
  session_.send = std::move(run);
  Json tools = Json::array();
  for (const Tool &tool : toolTable()) {
    Json entry = {
        {"name", tool.name}, {"description", tool.description}, {"inputSchema", Json::parse(tool.inputSchema)}};
    if (!tool.outputSchema.empty())
      entry["outputSchema"] = Json::parse(tool.outputSchema);
    tools.push_back(std::move(entry));
  }
  toolList_ = Json({{"tools", std::move(tools)}}).dump();
  // Pushed in table order because callTool uses one index for both the table and this vector.
  for (const Tool &tool : toolTable())
    inputSchemas_.push_back(Json::parse(tool.inputSchema));
}

Server::Reply Server::Reply::of(Json result) {
  Reply reply;
  reply.result = std::move(result);
  return reply;
}

// The text goes into the answer unparsed; handle takes an empty rawResult to mean that there is
// none.
Server::Reply Server::Reply::raw(std::string result) {
  Reply reply;
  reply.rawResult = std::move(result);
  return reply;
}

Server::Reply Server::Reply::unanswered() {
  Reply reply;
  reply.silent = true;
  return reply;
}

Server::Reply Server::Reply::failure(RpcError code, std::string message) {
  Reply reply;
  reply.code = code;
  reply.message = std::move(message);
  return reply;
}

// The key is the id's JSON text, which keeps the string "7" (returned with its quotes) apart from
// the number 7 (returned without). A message that carries an id is a request and cancels nothing.
std::optional<std::string> Server::cancelledRequest(std::string_view text) {
  const Json message = Json::parse(text, nullptr, false);
  if (!message.is_object() || message.value("method", Json()) != "notifications/cancelled" || message.contains("id"))
    return std::nullopt;
  const Json params = message.value("params", Json());
  if (!params.is_object() || !params.contains("requestId") || !validId(params["requestId"]))
    return std::nullopt;
  return params["requestId"].dump();
}

std::optional<std::string> Server::handle(std::string_view text, const IsCancelled &isCancelled,
                                          const std::function<bool()> &inputEnded) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
    return std::nullopt;
  const Json message = Json::parse(text, nullptr, false);
  if (message.is_discarded())
    return line(errorMessage(nullptr, RpcError::ParseError, "Parse error"));
  // Batches went out of MCP with 2025-06-18; an array is one invalid request.
  if (!message.is_object())
    return line(errorMessage(nullptr, RpcError::InvalidRequest, "Invalid Request: not an object"));
  const bool hasId = message.contains("id");
  // An id of a type that is not allowed is answered as null. hasId still records that one was
  // there, so the message is refused below instead of passing for a notification.
  const Json id = hasId && validId(message["id"]) ? message["id"] : Json(nullptr);
  if (message.value("jsonrpc", Json()) != "2.0")
    return line(errorMessage(id, RpcError::InvalidRequest, "Invalid Request: jsonrpc must be \"2.0\""));
  if (!message.contains("method")) {
    // A client's answer to a request of ours: the server sends none, so there is nothing to match.
    if (hasId && (message.contains("result") || message.contains("error")))
      return std::nullopt;
    return line(errorMessage(id, RpcError::InvalidRequest, "Invalid Request: no method"));
  }
  if (!message["method"].is_string() || (hasId && !validId(message["id"])))
    return line(errorMessage(id, RpcError::InvalidRequest, "Invalid Request: bad method or id"));
  const std::string method = message["method"].get<std::string>();
  const Json params = message.value("params", Json::object());

  // Notifications get no answer, whatever they hold; "notifications/initialized" needs no
  // step of its own, and cancellations are taken by the reader as they arrive.
  if (!hasId)
    return std::nullopt;
  // A "params" of null is refused here too: the empty-object default applies when the key is
  // absent.
  if (!params.is_object())
    return line(errorMessage(id, RpcError::InvalidParams, "Invalid params: params must be an object"));

  // A request cancelled while it waited its turn is not run at all.
  if (isCancelled && isCancelled(id))
    return std::nullopt;
  // Polled while a tool runs. The end of input can stop a wait, but the check after dispatch looks
  // at isCancelled alone, so a call that finished anyway is still answered.
  const CallCancelled cancelled = [&] { return (isCancelled && isCancelled(id)) || (inputEnded && inputEnded()); };
  Reply reply = dispatch(method, params, cancelled);
  // Emptied before the returns below, so that the image of a cancelled call cannot reach a later
  // answer. runScreenshot also counts on an empty field to notice an answer that brought no data.
  const std::string image = std::exchange(session_.image, {});
  if (reply.silent || (isCancelled && isCancelled(id)))
    return std::nullopt;
  // The prepared text is joined in as it stands, without being parsed and dumped again; only the
  // id has to be written.
  if (!reply.rawResult.empty())
    return "{\"jsonrpc\":\"2.0\",\"id\":" + id.dump() + ",\"result\":" + reply.rawResult + "}\n";
  if (!reply.result)
    return line(errorMessage(id, reply.code, reply.message));
  std::string answer = line({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(*reply.result)}});
  if (!image.empty()) {
    const std::string placeholder = "\"" + std::string(kImagePlaceholder) + "\"";
    // The image goes in after the dump, so its long base64 text does not pass through the JSON
    // tree. The search includes the quotes and the replacement starts one past the opening one, so
    // both quotes stay in place.
    const std::size_t at = answer.find(placeholder);
    if (at != std::string::npos)
      answer.replace(at + 1, kImagePlaceholder.size(), image);
  }
  return answer;
}

// ping is answered before initialize, and an unknown method is reported as not found even then;
// tools/list and tools/call need initialize first.
Server::Reply Server::dispatch(const std::string &method, const Json &params, const CallCancelled &cancelled) {
  if (method == "ping")
    return Reply::of(Json::object());
  if (method == "initialize") {
    if (initialized_)
      return Reply::failure(RpcError::InvalidRequest, "Invalid Request: already initialized");
    return initialize(params);
  }
  if (method != "tools/list" && method != "tools/call")
    return Reply::failure(RpcError::MethodNotFound, "Method not found: " + method);
  if (!initialized_)
    return Reply::failure(RpcError::InvalidRequest, "Invalid Request: initialize first");
  if (method == "tools/list")
    return Reply::raw(toolList_);
  return callTool(params, cancelled);
}

Server::Reply Server::initialize(const Json &params) {
  if (!params.contains("protocolVersion") || !params["protocolVersion"].is_string())
    return Reply::failure(RpcError::InvalidParams, "Invalid params: protocolVersion must be a string");
  const std::string asked = params["protocolVersion"].get<std::string>();
  // Replaced on an exact match: asking for "2025-06-18" gives that back, asking for "2024-11-05"
  // gives "2025-11-25".
  std::string_view version = kProtocolVersions.front();
  for (std::string_view supported : kProtocolVersions)
    if (asked == supported)
      version = supported;
  // Set once the parameters have passed, so a client whose initialize was refused can send it
  // again.
  initialized_ = true;
  return Reply::of(Json{{"protocolVersion", version},
                        {"capabilities", {{"tools", {{"listChanged", false}}}}},
                        {"serverInfo", {{"name", "quillmar"}, {"version", version_}}},
                        {"instructions", kInstructions}});
}

Server::Reply Server::callTool(const Json &params, const CallCancelled &cancelled) {
  if (!params.contains("name") || !params["name"].is_string())
    return Reply::failure(RpcError::InvalidParams, "Invalid params: name must be a string");
  const std::string name = params["name"].get<std::string>();
  const std::span<const Tool> tools = toolTable();
  std::size_t index = 0;
  while (index < tools.size() && tools[index].name != name)
    ++index;
  if (index == tools.size())
    return Reply::failure(RpcError::InvalidParams, "Invalid params: unknown tool " + name);
  const Tool *tool = &tools[index];
  const Json arguments = params.value("arguments", Json::object());
  // Checked before anything runs, because the tools read their required arguments without testing
  // for them. A schema must therefore require whatever its tool reads that way.
  if (auto violation = schemaViolation(inputSchemas_[index], arguments))
    return Reply::failure(RpcError::InvalidParams, "Invalid params: " + *violation);

  session_.lastCall = Clock::now();
  if (tool->acts && !session_.presenceShown) {
    // The frame goes round the main display, where the screenshots come from.
    const Json displays = session_.run({{"cmd", "displays"}});
    Json main = Json::object();
    // Takes the first display, then replaces it with one flagged as main if the list has one. An
    // empty list leaves main empty, and no frame is asked for.
    for (const Json &display : displays.value("displays", Json::array()))
      if (main.empty() || display.value("main", false))
        main = display;
    if (!main.empty()) {
      const Json shown = session_.run(
          {{"cmd", "presence_show"}, {"x", main["x"]}, {"y", main["y"]}, {"dx", main["w"]}, {"dy", main["h"]}});
      // A refused presence_show leaves the flag false, so the next acting tool tries again; the
      // tool itself runs either way.
      session_.presenceShown = shown.value("ok", false);
    }
  }
  std::optional<Json> result = tool->run(session_, arguments, cancelled);
  // Taken again after the run, so that the linger counts from the end of a long call and not from
  // its start.
  session_.lastCall = Clock::now();
  if (!result)
    return Reply::unanswered();
  return Reply::of(std::move(*result));
}

std::optional<std::chrono::steady_clock::time_point> Server::presenceDeadline() const {
  if (!session_.presenceShown)
    return std::nullopt;
  return session_.lastCall + kPresenceLinger;
}

// The flag is cleared whatever the agent answers, so presenceDeadline stops giving a deadline and
// a second call does nothing.
void Server::hidePresence() {
  if (!session_.presenceShown)
    return;
  session_.run({{"cmd", "presence_hide"}});
  session_.presenceShown = false;
}

} // namespace quillmar::mcp
