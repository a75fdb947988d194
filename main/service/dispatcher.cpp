// The command dispatcher and the commands that belong to the service itself.
#include "main/service/dispatcher.h"

#include <array>

#include "main/platform/events.h"

namespace quillmar::service {

bool isMainThreadCommand(std::string_view cmd) {
  static constexpr std::array<std::string_view, 5> kMainThreadCommands = {"displays", "frontmost", "open_app",
                                                                          "presence_show", "presence_hide"};
  for (std::string_view name : kMainThreadCommands)
    if (cmd == name)
      return true;
  return false;
}

Response handlePing(const Command &) {
  Response r = okResponse();
  r["version"] = kProtocolVersion;
  return r;
}

void Dispatcher::handle(const Request &request) {
  const Command command{request, modifierMask_(request.modifiers), desktop_};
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

} // namespace quillmar::service
