#pragma once

// The description of everything the pages may call and the typed events they may hear: the
// commands in catalogue order with their argument and result types, the named types they use
// and the three typed events. Built once at start; the pages' bindings module is generated
// from the same description.
//
//   BindingBuilder builder = BindingBuilder::build();
//   auto dispatcher = builder.invoke_handler();   // for the page transport
//   mount_typed_events(builder, app);             // first step of set-up
//   emit_typed_event(app, StreamTextEvent{"hello", " wor"});

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "bindings/stream_events.h"
#include "bindings/type_registry.h"
#include "commands/command_catalogue.h"
#include "commands/command_dispatcher.h"
#include "core/app_handle.h"
#include "managers/history/history_update_payload.h"

namespace quorvel::bindings {

struct ArgumentDescription {
  std::string name;  // snake_case; the page key is its camelCase form
  TypeExpr type;
};

struct CommandDescription {
  std::string name;
  std::vector<ArgumentDescription> arguments;
  commands::ResultKind result = commands::ResultKind::Result;
  // The success type of a result command (its error type is text), the type of a value command.
  std::optional<TypeExpr> result_type;
  std::string doc;
  bool async = false;
};

// Describes every command in catalogue order, registering the named types they use.
std::vector<CommandDescription> collect_command_types(TypeRegistry& types);

struct EventDescription {
  std::string name;
  TypeId payload;
  TypeExpr type;
};

// Registers an event's payload type and returns its identity and reference.
using PayloadDescription = std::function<std::pair<TypeId, TypeExpr>(TypeRegistry&)>;
using EventList = std::map<std::string, PayloadDescription>;

// The typed events by name; a name given twice stops the program with
// "Another event with name {name} is already registered!".
EventList make_event_list(std::vector<std::pair<std::string, PayloadDescription>> entries);
EventList typed_event_list();

// "HistoryUpdatePayload" -> "history-update-payload".
std::string kebab_case(std::string_view type_name);

class BindingBuilder {
 public:
  static BindingBuilder build();
  static BindingBuilder build(EventList events);

  const std::vector<CommandDescription>& commands() const { return commands_; }
  const TypeRegistry& types() const { return types_; }
  const std::map<std::string, EventDescription>& events() const { return events_; }
  const std::set<TypeId>& event_types() const { return event_types_; }

  // The command dispatcher over every module's registrations, for the page transport.
  std::shared_ptr<commands::CommandDispatcher> invoke_handler() const;

 private:
  std::vector<CommandDescription> commands_;
  TypeRegistry types_;
  std::map<std::string, EventDescription> events_;
  std::set<TypeId> event_types_;
};

// The identities of the typed events, in shared state; written once at set-up, read by emitters.
class TypedEventRegistry {
 public:
  void insert(const TypeId& id);
  bool contains(const TypeId& id) const;

 private:
  mutable std::shared_mutex mutex_;
  std::set<TypeId> ids_;
};

// Creates the registry in shared state when absent and records every event type of the builder.
void mount_typed_events(const BindingBuilder& builder, const core::AppHandle& app);

// Emits a typed event under its payload type's kebab-case name to every webview. Stops the program
// when the registry was never mounted or the payload type was not registered. False when the
// event system refused the emit.
bool emit_typed(const core::AppHandle& app, std::string_view payload_type, core::json::Json payload);

inline bool emit_typed_event(const core::AppHandle& app, const managers::history::HistoryUpdatePayload& payload) {
  return emit_typed(app, "HistoryUpdatePayload", managers::history::to_json(payload));
}
inline bool emit_typed_event(const core::AppHandle& app, const StreamTextEvent& payload) {
  return emit_typed(app, "StreamTextEvent", to_json(payload));
}
inline bool emit_typed_event(const core::AppHandle& app, const StreamPhaseEvent& payload) {
  return emit_typed(app, "StreamPhaseEvent", to_json(payload));
}

}  // namespace quorvel::bindings
