#include "commands/command_dispatcher.h"

#include <stdexcept>
#include <utility>

#include "commands/argument_check.h"
#include "commands/reply_handle.h"
#include "context/access_table.h"
#include "core/json_value.h"
#include "core/runtime.h"

namespace quorvel::commands {

namespace {

using core::CommandOutcome;
using core::Invocation;
namespace json = core::json;

CommandOutcome shaped(const CommandSpec& spec, CommandOutcome outcome) {
  if (outcome.ok && spec.result == ResultKind::None) outcome.value = nullptr;
  return outcome;
}

CommandOutcome run_sync(const CommandSpec& spec, const core::CommandRegistry::Handler& handler, const Invocation& call) {
  try {
    check_arguments(spec, call);
    return shaped(spec, CommandOutcome::success(handler(call)));
  } catch (...) {
    return core::outcome_of_exception(spec.name, std::current_exception());
  }
}

// Owns the invocation and its reply until it answers; the arguments are taken here, in the task.
core::Task<void> run_async(const CommandSpec* spec, core::CommandRegistry::AsyncHandler handler, Invocation call,
                           ReplyHandle reply) {
  std::optional<CommandOutcome> outcome;
  try {
    check_arguments(*spec, call);
    core::Task<json::Json> pending = handler(std::move(call));
    json::Json value = co_await std::move(pending);
    outcome = shaped(*spec, CommandOutcome::success(std::move(value)));
  } catch (...) {
    outcome = core::outcome_of_exception(spec->name, std::current_exception());
  }
  // The call (and its application handle) is released before the caller hears the reply, so
  // the caller may end the application once it has it.
  { Invocation released = std::move(call); }
  reply.send(std::move(*outcome));
}

bool runs_async(Runs runs) { return runs == Runs::Async; }

}  // namespace

std::string not_available_text(std::string_view command) {
  return "Command " + std::string(command) + " is not available in this build";
}

std::vector<std::string> catalogue_mismatches(const core::CommandRegistry& registrations) {
  std::vector<std::string> problems;
  for (const std::string& name : registrations.names()) {
    const CommandSpec* spec = find_command(name);
    if (!spec) {
      problems.push_back("`" + name + "` is registered but is not in the command catalogue");
      continue;
    }
    const bool async = registrations.find(name)->async_handler != nullptr;
    if (async != runs_async(spec->runs)) {
      problems.push_back("`" + name + "` is registered as " + (async ? "async" : "sync") + " but the catalogue runs it " +
                         std::string(runs_name(spec->runs)));
    }
  }
  return problems;
}

CommandDispatcher::CommandDispatcher(const core::CommandRegistry& registrations) {
  if (auto problems = catalogue_mismatches(registrations); !problems.empty()) {
    std::string text = "command registrations disagree with the catalogue:";
    for (const std::string& problem : problems) text += "\n  " + problem;
    throw std::logic_error(text);
  }
  const auto catalogue = command_catalogue();
  handlers_.reserve(catalogue.size());
  for (const CommandSpec& spec : catalogue) handlers_.push_back(registrations.find(spec.name));
}

bool CommandDispatcher::dispatch(Invocation invocation, core::CommandRegistry::Reply reply) const {
  const CommandSpec* spec = find_command(invocation.command);
  if (!spec) return false;
  ReplyHandle handle(invocation.command, std::move(reply));
  // The transport admits only the application's own pages; each window may call its own set.
  if (auto refusal = context::AccessTable::application().check(spec->name, invocation.window, context::Origin::Local)) {
    handle.send(CommandOutcome::failure(std::move(*refusal)));
    return true;
  }
  const auto& registration = handlers_[spec->index];
  if (!registration) {
    handle.send(CommandOutcome::failure(not_available_text(spec->name)));
    return true;
  }
  if (registration->async_handler) {
    core::Runtime& runtime = invocation.app.runtime();
    runtime.spawn(run_async(spec, registration->async_handler, std::move(invocation), std::move(handle)));
    return true;
  }
  handle.send(run_sync(*spec, registration->handler, invocation));
  return true;
}

std::vector<std::string_view> CommandDispatcher::unregistered() const {
  std::vector<std::string_view> names;
  const auto catalogue = command_catalogue();
  for (std::size_t i = 0; i < handlers_.size(); ++i) {
    if (!handlers_[i]) names.push_back(catalogue[i].name);
  }
  return names;
}

}  // namespace quorvel::commands
