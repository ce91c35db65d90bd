#pragma once

// The one table of the commands the web pages may call: name, arguments with their types,
// result kind and type, how the handler runs and its doc text. The dispatcher, the typed
// binding description and the pages' bindings module all follow this table, in its order.
//
//   const CommandSpec* spec = find_command("get_history_entries");
//   spec->arguments[0].key == "cursor"; spec->runs == Runs::Async;

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/type_notation.h"

namespace quorvel::commands {

// result: a success value or an error text; value: always a value; none: always null.
enum class ResultKind { Result, Value, None };
// sync: inside the dispatch call; async: a task on the runtime; inline: one of the dispatcher's own.
enum class Runs { Sync, Async, Inline };

struct ArgumentSpec {
  std::string name;  // the handler's parameter: "provider_id"
  std::string key;   // its payload key: "providerId"
  TypeNotation type;
  bool nullable() const { return type.kind == TypeNotation::Kind::Nullable; }
};

struct CommandSpec {
  std::size_t index = 0;  // position in the catalogue
  std::string_view name;
  std::vector<ArgumentSpec> arguments;
  ResultKind result = ResultKind::Result;
  // The success type of a result command, the type of a value command; unit for none.
  TypeNotation result_type;
  Runs runs = Runs::Sync;
  // Lines each beginning with one space, joined by "\n"; empty for most commands.
  std::string_view doc;
};

// Every command, in registration order.
std::span<const CommandSpec> command_catalogue();

// Exact, case-sensitive match; nullptr for an unknown name. Allocates nothing.
const CommandSpec* find_command(std::string_view name) noexcept;

// "provider_id" -> "providerId", "list_llm_models" -> "listLlmModels".
std::string camel_case(std::string_view snake);

std::string_view runs_name(Runs runs);

}  // namespace quorvel::commands
