#pragma once

// Commands of the web UI: a name maps to a handler that takes the call's JSON arguments
// (camelCase keys) and returns a JSON result or an error text. Subsystems register their
// commands here; the web UI's dispatcher delivers calls through dispatch().
//
//   registry.add("get_history_entries_count", [](const Invocation& call) -> json::Json {
//     auto history = call.state<HistoryManager>("historyManager");
//     std::uint32_t limit = call.decode_arg("limit", json::read_u32);
//     return history->count(limit);
//   });
//   registry.add_async("download_model", [](Invocation call) -> Task<json::Json> { ... co_return nullptr; });

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "core/json_decode.h"
#include "core/json_value.h"
#include "core/task_fwd.h"

namespace quorvel::core {

// A command's failure; its message is the error text the caller receives.
class CommandFailure : public std::runtime_error {
 public:
  explicit CommandFailure(const std::string& text) : std::runtime_error(text) {}
};

struct CommandOutcome {
  bool ok = true;
  json::Json value;   // the result when ok
  std::string error;  // the error text otherwise

  static CommandOutcome success(json::Json value) { return {true, std::move(value), {}}; }
  static CommandOutcome failure(std::string error) { return {false, nullptr, std::move(error)}; }
};

// "Command {name} not found", the reply of the shell to an unknown name.
std::string command_not_found_text(std::string_view name);
// The failure text for shared state the command needs but nobody registered.
std::string missing_state_text(std::string_view field, std::string_view command);
// The reply for a handler's exception: a CommandFailure's text as it is; any other exception is
// logged and its text returned.
CommandOutcome outcome_of_exception(std::string_view command, std::exception_ptr error);

struct Invocation {
  std::string command;
  json::Value args;  // the payload: an object of arguments, or null
  std::optional<std::vector<std::uint8_t>> raw_payload;  // set when the call carried bytes
  std::string window;  // label of the calling window
  AppHandle app;

  // The argument, or nullptr when it is missing or null.
  const json::Value* arg(std::string_view key) const;
  // The argument; a missing key fails with "command {c} missing required key {k}".
  const json::Value& required_arg(std::string_view key) const;
  // Decodes a required argument; any failure becomes "invalid args `{k}` for command `{c}`: {reason}".
  template <typename Decode>
  auto decode_arg(std::string_view key, Decode&& decode) const {
    try {
      return decode(required_arg(key));
    } catch (const json::Error& e) {
      throw CommandFailure(invalid_args_text(key, e.message()));
    }
  }
  // Decodes an optional argument: none for a missing key or null.
  template <typename Decode>
  auto decode_optional_arg(std::string_view key, Decode&& decode) const
      -> std::optional<std::decay_t<decltype(decode(std::declval<const json::Value&>()))>> {
    try {
      if (const json::Value* v = arg(key)) return decode(*v);
      return std::nullopt;
    } catch (const json::Error& e) {
      throw CommandFailure(invalid_args_text(key, e.message()));
    }
  }
  // Shared state the command needs, named by its camelCase parameter.
  template <typename T>
  std::shared_ptr<T> state(std::string_view field) const {
    auto value = app.try_state<T>();
    if (!value) throw CommandFailure(missing_state_text(field, command));
    return value;
  }

  std::string invalid_args_text(std::string_view key, std::string_view reason) const;
};

class CommandRegistry {
 public:
  using Handler = std::function<json::Json(const Invocation&)>;
  using AsyncHandler = std::function<Task<json::Json>(Invocation)>;
  using Reply = std::function<void(CommandOutcome)>;

  // False when the name is taken (the handler is dropped).
  bool add(std::string name, Handler handler);
  bool add_async(std::string name, AsyncHandler handler);
  bool contains(std::string_view name) const;
  std::vector<std::string> names() const;

  // What is registered under a name: exactly one of the two handlers is set.
  struct Registration {
    Handler handler;
    AsyncHandler async_handler;
  };
  std::optional<Registration> find(std::string_view name) const;

  // Runs the named command and replies exactly once: a plain handler before dispatch returns,
  // an async one from a task on the application's runtime. CommandFailure gives its text as the
  // error; any other exception is logged and its text returned. False for an unknown name
  // (no reply; the caller answers with command_not_found_text).
  bool dispatch(Invocation invocation, Reply reply) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Registration, std::less<>> entries_;
};

}  // namespace quorvel::core
