// Response dictionaries and the writer that puts them on standard output, one line each.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmar::service {

// A response dictionary: a JSON object that always holds "ok"; "id" is set by `respond`.
// Keys keep the order in which they were set.
using Response = nlohmann::ordered_json;

// Where finished response lines go. Each call receives one complete line, LF included.
class LineSink {
public:
  virtual ~LineSink() = default;
  virtual void writeLine(std::string_view line) = 0;
};

// Writes each line to a file descriptor with one write call, continued after a partial write
// or EINTR; on a non-blocking descriptor that is full (EAGAIN) it waits with poll until the host
// reads again, so no answer is lost. Any other failure (the host closed its end, EPIPE) calls
// `closed`, which must not return; without one the process ends with status 1.
class FdSink final : public LineSink {
public:
  explicit FdSink(int fd, void (*closed)() = nullptr) : fd_(fd), closed_(closed) {}
  void writeLine(std::string_view line) override;

private:
  int fd_;
  void (*closed_)();
};

// {"ok": true} with nothing else.
Response okResponse();

// {"ok": false, "error": code}.
Response errorResponse(std::string_view code);

// The line for `response` with "id" set last: compact JSON and one LF, or the serialize_failed
// line when the response holds a number without a JSON form (NaN, infinity).
std::string serializeResponse(std::int64_t id, Response response);

// Sets "id" and writes the response as one line.
void respond(LineSink &sink, std::int64_t id, Response response);

// Writes {"ok": false, "error": code} for `id`.
void respondError(LineSink &sink, std::int64_t id, std::string_view code);

// The fixed line for a line that does not decode, LF included.
inline constexpr std::string_view kBadRequestLine = "{\"id\":0,\"ok\":false,\"error\":\"bad_request\"}\n";

} // namespace quillmar::service
