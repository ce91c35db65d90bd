#include "bindings/binding_builder.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "bindings/exported_types.h"
#include "commands/all_commands.h"
#include "core/json_value.h"
#include "core/log.h"

namespace quorvel::bindings {

namespace {

constexpr core::log::Logger logger{"quorvel_lib::bindings"};

[[noreturn]] void stop_program(const std::string& message) {
  logger.error("{}", message);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

PayloadDescription payload_of(std::string_view type_name) {
  return [name = std::string(type_name)](TypeRegistry& types) {
    TypeExpr expr = describe_type(name, types);
    return std::make_pair(expr.reference, expr);
  };
}

}  // namespace

std::vector<CommandDescription> collect_command_types(TypeRegistry& types) {
  const auto catalogue = commands::command_catalogue();
  std::vector<CommandDescription> described;
  described.reserve(catalogue.size());
  for (const commands::CommandSpec& spec : catalogue) {
    CommandDescription command;
    command.name = std::string(spec.name);
    command.doc = std::string(spec.doc);
    command.async = spec.runs == commands::Runs::Async;
    for (const commands::ArgumentSpec& argument : spec.arguments) {
      command.arguments.push_back({argument.name, describe_type(argument.type, types)});
    }
    command.result = spec.result;
    if (spec.result != commands::ResultKind::None) command.result_type = describe_type(spec.result_type, types);
    described.push_back(std::move(command));
  }
  return described;
}

std::string kebab_case(std::string_view type_name) {
  std::string out;
  for (char c : type_name) {
    if (c >= 'A' && c <= 'Z') {
      if (!out.empty()) out.push_back('-');
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

EventList make_event_list(std::vector<std::pair<std::string, PayloadDescription>> entries) {
  EventList events;
  for (auto& [name, describe] : entries) {
    if (!events.emplace(name, std::move(describe)).second) {
      stop_program("Another event with name " + name + " is already registered!");
    }
  }
  return events;
}

EventList typed_event_list() {
  return make_event_list({{"history-update-payload", payload_of("HistoryUpdatePayload")},
                          {"stream-text-event", payload_of("StreamTextEvent")},
                          {"stream-phase-event", payload_of("StreamPhaseEvent")}});
}

BindingBuilder BindingBuilder::build() { return build(typed_event_list()); }

BindingBuilder BindingBuilder::build(EventList events) {
  BindingBuilder builder;
  builder.commands_ = collect_command_types(builder.types_);
  // In name order, as the map holds them.
  for (const auto& [name, describe] : events) {
    auto [id, expr] = describe(builder.types_);
    builder.events_.emplace(name, EventDescription{name, id, expr});
    builder.event_types_.insert(id);
  }
  return builder;
}

std::shared_ptr<commands::CommandDispatcher> BindingBuilder::invoke_handler() const {
  return commands::make_command_dispatcher();
}

void TypedEventRegistry::insert(const TypeId& id) {
  std::unique_lock lock(mutex_);
  ids_.insert(id);
}

bool TypedEventRegistry::contains(const TypeId& id) const {
  std::shared_lock lock(mutex_);
  return ids_.count(id) != 0;
}

void mount_typed_events(const BindingBuilder& builder, const core::AppHandle& app) {
  app.manage(std::make_shared<TypedEventRegistry>());
  auto registry = app.state<TypedEventRegistry>();
  for (const TypeId& id : builder.event_types()) registry->insert(id);
}

bool emit_typed(const core::AppHandle& app, std::string_view payload_type, core::json::Json payload) {
  auto registry = app.try_state<TypedEventRegistry>();
  if (!registry) {
    stop_program("The typed event registry is not in the shell's shared state. Did you forget to call "
                 "mount_typed_events in the set-up step?");
  }
  if (!registry->contains(type_id(payload_type))) {
    stop_program("Event " + std::string(payload_type) + " not found in registry!");
  }
  return app.emit(kebab_case(payload_type), std::move(payload));
}

}  // namespace quorvel::bindings
