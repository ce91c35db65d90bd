#pragma once

// The single entry of every application command a page calls. The name is matched exactly
// against the catalogue; the arguments are taken as the catalogue declares them; the handler a
// module registered runs inside the call (sync, inline) or as a task on the application's
// runtime (async), and the reply is shaped by the command's result kind.
//
//   core::CommandRegistry registrations;
//   register_all_commands(registrations);
//   CommandDispatcher dispatcher(registrations);
//   if (!dispatcher.dispatch(std::move(call), reply)) reply(failure(command_not_found_text(name)));

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_catalogue.h"
#include "core/command_registry.h"

namespace quorvel::commands {

// "Command {name} is not available in this build": a catalogue command whose module is absent.
std::string not_available_text(std::string_view command);

// Registrations that disagree with the catalogue: a name outside it, or a handler of the wrong
// kind (async for a sync or inline row, or the reverse). Empty when they agree.
std::vector<std::string> catalogue_mismatches(const core::CommandRegistry& registrations);

class CommandDispatcher {
 public:
  // Throws std::logic_error listing the catalogue mismatches.
  explicit CommandDispatcher(const core::CommandRegistry& registrations);

  // True when the name is a catalogue command: the reply has then been sent (sync, inline) or
  // will be sent by the started task (async), exactly once. A command the calling window may not
  // call (the access table) is answered "Command {name} not allowed by ACL" without running. False for any other name, without a
  // reply; the caller answers with core::command_not_found_text.
  bool dispatch(core::Invocation invocation, core::CommandRegistry::Reply reply) const;

  // Catalogue commands without a registered handler, in catalogue order.
  std::vector<std::string_view> unregistered() const;

 private:
  std::vector<std::optional<core::CommandRegistry::Registration>> handlers_;
};

}  // namespace quorvel::commands
