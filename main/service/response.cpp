// Serialisation and writing of response lines.
#include "main/service/response.h"

#include <cerrno>
#include <cmath>
#include <poll.h>
#include <unistd.h>

namespace quillmar::service {

namespace {

// True when every number in `value` has a JSON form.
bool allFinite(const Response &value) {
  switch (value.type()) {
  case Response::value_t::number_float:
    // The JSON library would write NaN or infinity as null without an error, so they must be found
    // before dumping.
    return std::isfinite(value.get<double>());
  case Response::value_t::object:
  case Response::value_t::array:
    for (const auto &element : value)
      if (!allFinite(element))
        return false;
    return true;
  case Response::value_t::null:
  case Response::value_t::boolean:
  case Response::value_t::number_integer:
  case Response::value_t::number_unsigned:
  case Response::value_t::string:
  case Response::value_t::binary:
  case Response::value_t::discarded:
    return true;
  }
  return true;
}

// Built by hand without the JSON library; the integer is the one variable part, so nothing needs
// escaping.
std::string fallbackLine(std::int64_t id) {
  return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"serialize_failed\"}\n";
}

} // namespace

void FdSink::writeLine(std::string_view line) {
  const char *data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, data, left);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The wait has no time limit. A hangup or error also ends it, and the repeated write then
      // reports the failure.
      pollfd writable{fd_, POLLOUT, 0};
      while (poll(&writable, 1, -1) < 0 && errno == EINTR) {
      }
      continue;
    }
    // Zero counts as failure too, since retrying a write that makes no progress could loop
    // forever.
    if (n <= 0) {
      // The host closed its end; nobody is left to answer.
      if (closed_ != nullptr)
        closed_();
      _exit(1);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

Response okResponse() {
  Response r = Response::object();
  r["ok"] = true;
  return r;
}

Response errorResponse(std::string_view code) {
  Response r = Response::object();
  r["ok"] = false;
  r["error"] = code;
  return r;
}

std::string serializeResponse(std::int64_t id, Response response) {
  if (!response.is_object() || !allFinite(response))
    return fallbackLine(id);
  // Assigning to an existing key would keep its old place, so it is erased first:
  // {"id":9,"ok":true} with id 4 becomes {"ok":true,"id":4}.
  response.erase("id");
  response["id"] = id;
  // Invalid UTF-8 in a string becomes U+FFFD instead of throwing. Line feeds inside strings are
  // escaped, so the one appended below is the only one.
  std::string line = response.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  line.push_back('\n');
  return line;
}

void respond(LineSink &sink, std::int64_t id, Response response) {
  sink.writeLine(serializeResponse(id, std::move(response)));
}

void respondError(LineSink &sink, std::int64_t id, std::string_view code) { respond(sink, id, errorResponse(code)); }

} // namespace quillmar::service
