// The command dispatcher and the commands that belong to the service itself.
#include "main/service/dispatcher.h"

#include "main/platform/events.h"

namespace quillmar::service {

Response handlePing(const Command &) {
  Response r = okResponse();
  r["version"] = kProtocolVersion;
  return r;
}

void Dispatcher::handle(const Request &request, std::chrono::steady_clock::time_point arrived) {
  const Command command{request, modifierMask_(request.modifiers), desktop_, arrived};
  for (const CommandEntry &entry : table_) {
    if (entry.name == request.cmd) {
      Response response;
      {
        // Whatever path the block takes, nothing it pressed is still held when it answers.
        const platform::HeldInputGuard held(desktop_.events);
        response = entry.handler(command);
      }
      respond(sink_, request.id, std::move(response));
      return;
    }
  }
  respondError(sink_, request.id, "unknown_command:" + request.cmd);
}

Thread Dispatcher::threadFor(std::string_view cmd) const {
  for (const CommandEntry &entry : table_)
    if (entry.name == cmd)
      return entry.thread;
  return Thread::Reader;
}

} // namespace quillmar::service
