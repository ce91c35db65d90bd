#include "core/command_registry.h"

#include "core/log.h"
#include "core/runtime.h"

namespace quorvel::core {

namespace {

constexpr log::Logger kCommandsLog{"quorvel_lib::commands"};

Task<void> run_async(CommandRegistry::AsyncHandler handler, Invocation invocation, CommandRegistry::Reply reply) {
  const std::string command = invocation.command;
  std::optional<CommandOutcome> outcome;
  try {
    outcome = CommandOutcome::success(co_await handler(std::move(invocation)));
  } catch (...) {
    outcome = outcome_of_exception(command, std::current_exception());
  }
  reply(std::move(*outcome));
}

}  // namespace

CommandOutcome outcome_of_exception(std::string_view command, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const CommandFailure& e) {
    return CommandOutcome::failure(e.what());
  } catch (const std::exception& e) {
    kCommandsLog.error("command {} failed: {}", command, e.what());
    return CommandOutcome::failure(e.what());
  } catch (...) {
    kCommandsLog.error("command {} failed: unknown exception", command);
    return CommandOutcome::failure("unknown error");
  }
}

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string missing_state_text(std::string_view field, std::string_view command) {
  return "state not managed for field `" + std::string(field) + "` on command `" + std::string(command) +
         "`; it must be registered with manage() before the command is used";
}

namespace {

[[noreturn]] void refuse_bytes(const Invocation& call, std::string_view key) {
  throw CommandFailure(call.invalid_args_text(key, "command " + call.command + " expected a value for key " +
                                                       std::string(key) + " but the IPC call used a bytes payload"));
}

}  // namespace

const json::Value* Invocation::arg(std::string_view key) const {
  if (raw_payload) refuse_bytes(*this, key);
  return json::non_null(args.find(key));
}

const json::Value& Invocation::required_arg(std::string_view key) const {
  if (raw_payload) refuse_bytes(*this, key);
  if (const json::Value* v = args.find(key)) return *v;
  throw CommandFailure(invalid_args_text(key, "command " + command + " missing required key " + std::string(key)));
}

std::string Invocation::invalid_args_text(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + command + "`: " + std::string(reason);
}

bool CommandRegistry::add(std::string name, Handler handler) {
  std::lock_guard lock(mutex_);
  return entries_.emplace(std::move(name), Registration{std::move(handler), nullptr}).second;
}

bool CommandRegistry::add_async(std::string name, AsyncHandler handler) {
  std::lock_guard lock(mutex_);
  return entries_.emplace(std::move(name), Registration{nullptr, std::move(handler)}).second;
}

bool CommandRegistry::contains(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return entries_.find(name) != entries_.end();
}

std::vector<std::string> CommandRegistry::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [name, entry] : entries_) out.push_back(name);
  return out;
}

std::optional<CommandRegistry::Registration> CommandRegistry::find(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

bool CommandRegistry::dispatch(Invocation invocation, Reply reply) const {
  std::optional<Registration> found = find(invocation.command);
  if (!found) return false;
  Registration entry = std::move(*found);
  if (entry.async_handler) {
    Runtime& runtime = invocation.app.runtime();
    runtime.spawn(run_async(std::move(entry.async_handler), std::move(invocation), std::move(reply)));
    return true;
  }
  CommandOutcome outcome;
  try {
    outcome = CommandOutcome::success(entry.handler(invocation));
  } catch (...) {
    outcome = outcome_of_exception(invocation.command, std::current_exception());
  }
  reply(std::move(outcome));
  return true;
}

}  // namespace quorvel::core
