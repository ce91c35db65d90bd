#include "ipc/page_envelope.h"

namespace quorvel::ipc {

namespace {

std::string dump(const core::json::Json& value) {
  return value.dump(-1, ' ', false, core::json::Json::error_handler_t::replace);
}

}  // namespace

ParsedPageText parse_page_text(std::string_view text) {
  core::json::Value message;
  try {
    message = core::json::parse(text);
  } catch (const core::json::Error& e) {
    return DroppedText{std::string("not JSON: ") + e.what()};
  }
  if (!message.is_object()) return DroppedText{"not an object"};
  const core::json::Value* kind = message.find("kind");
  if (kind && kind->is_string() && kind->as_string() == "loaded") return PageLoaded{};
  if (!kind || !kind->is_string() || kind->as_string() != "invoke") return DroppedText{"no invoke"};
  const core::json::Value* id = message.find("id");
  if (!id || !id->is_number() || id->number_class() != core::json::NumberClass::Unsigned) {
    return DroppedText{"an invoke without a usable id"};
  }
  std::uint64_t number = id->as_unsigned();
  const core::json::Value* command = message.find("cmd");
  if (!command || !command->is_string()) return BadInvoke{number, "invalid invoke: `cmd` must be a string"};
  const core::json::Value* args = message.find("args");
  return PageInvoke{number, command->as_string(), args ? *args : core::json::Value{}};
}

std::string reply_text(std::uint64_t id, const core::CommandOutcome& outcome) {
  core::json::Json reply{{"kind", "reply"}, {"id", id}, {"ok", outcome.ok}};
  if (outcome.ok) {
    reply["value"] = outcome.value;
  } else {
    reply["error"] = outcome.error;
  }
  return dump(reply);
}

std::string callback_text(std::uint64_t callback, std::string_view event, std::uint64_t event_id,
                          const core::json::Json& payload) {
  core::json::Json text{{"kind", "callback"},
                        {"callback", callback},
                        {"payload", {{"event", std::string(event)}, {"id", event_id}, {"payload", payload}}}};
  return dump(text);
}

}  // namespace quorvel::ipc
