#include "desktop/page_invoke.h"

#include <optional>
#include <utility>

#include "core/json_value.h"
#include "desktop/webview_log.h"

namespace quorvel::desktop {

namespace {

std::string reply_text(std::uint64_t id, const core::CommandOutcome& outcome) {
  core::json::Json reply{{"kind", "reply"}, {"id", id}, {"ok", outcome.ok}};
  if (outcome.ok) {
    reply["value"] = outcome.value;
  } else {
    reply["error"] = outcome.error;
  }
  return reply.dump(-1, ' ', false, core::json::Json::error_handler_t::replace);
}

std::optional<std::uint64_t> read_id(const core::json::Value& message) {
  const core::json::Value* id = message.find("id");
  if (!id || !id->is_number() || id->number_class() != core::json::NumberClass::Unsigned) return std::nullopt;
  return id->as_unsigned();
}

}  // namespace

void route_page_invoke(const core::CommandRegistry& commands, const core::AppHandle& app, std::string window,
                       std::string_view text, PageReply reply) {
  core::json::Value message;
  try {
    message = core::json::parse(text);
  } catch (const core::json::Error& e) {
    kWebviewLog.warn("Dropped a page message of window {} that is not JSON: {}", window, e.what());
    return;
  }
  const core::json::Value* kind = message.find("kind");
  if (!kind || !kind->is_string() || kind->as_string() != "invoke") {
    kWebviewLog.warn("Dropped a page message of window {} that is no invoke", window);
    return;
  }
  auto id = read_id(message);
  if (!id) {
    kWebviewLog.warn("Dropped an invoke of window {} without a usable id", window);
    return;
  }
  const core::json::Value* command = message.find("cmd");
  if (!command || !command->is_string()) {
    reply(reply_text(*id, core::CommandOutcome::failure("invalid invoke: `cmd` must be a string")));
    return;
  }
  const core::json::Value* args = message.find("args");
  core::Invocation invocation{command->as_string(), args ? *args : core::json::Value{}, std::nullopt,
                              std::move(window), app};
  std::string name = invocation.command;
  auto reply_once = [reply, id = *id](core::CommandOutcome outcome) { reply(reply_text(id, outcome)); };
  if (!commands.dispatch(std::move(invocation), reply_once)) {
    reply_once(core::CommandOutcome::failure(core::command_not_found_text(name)));
  }
}

}  // namespace quorvel::desktop
