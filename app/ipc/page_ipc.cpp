#include "ipc/page_ipc.h"

#include <algorithm>
#include <utility>

#include "core/events.h"
#include "core/log.h"
#include "ipc/page_envelope.h"

namespace quorvel::ipc {

namespace {

constexpr core::log::Logger kIpcLog{"quorvel_lib::ipc"};
constexpr std::string_view kPluginPrefix = "plugin:";

std::string read_event_name(const core::Invocation& call) {
  std::string name = call.decode_arg("event", core::json::read_string);
  if (!core::is_valid_event_name(name)) {
    throw core::CommandFailure("invalid event name `" + name +
                               "`: only letters, digits, '-', '/', ':' and '_' are allowed");
  }
  return name;
}

// emit_to's target: a window label, or an object with its "label".
std::string read_target_label(const core::Invocation& call) {
  const core::json::Value& target = call.required_arg("target");
  if (target.is_string()) return target.as_string();
  const core::json::Value* label = target.is_object() ? target.find("label") : nullptr;
  if (label && label->is_string()) return label->as_string();
  throw core::CommandFailure(call.invalid_args_text("target", "expected a window label"));
}

core::json::Json payload_of(const core::Invocation& call) {
  const core::json::Value* payload = call.arg("payload");
  return payload ? payload->to_json() : core::json::Json(nullptr);
}

}  // namespace

PageIpc::PageIpc(PageIpcOptions options) : options_(std::move(options)) {
  listeners_ = std::make_shared<PageListeners>(options_.post);
  sink_ = options_.app.events().add_window_sink(listeners_);
}

PageIpc::~PageIpc() { options_.app.events().remove_window_sink(sink_); }

void PageIpc::receive(const std::string& window, std::string_view origin, std::string_view text) {
  ParsedPageText parsed = parse_page_text(text);
  if (auto* dropped = std::get_if<DroppedText>(&parsed)) {
    kIpcLog.warn("Dropped a page message of window {}: {}", window, dropped->reason);
    return;
  }
  bool local = std::find(options_.local_origins.begin(), options_.local_origins.end(), origin) !=
               options_.local_origins.end();
  if (std::holds_alternative<PageLoaded>(parsed)) {
    listeners_->forget_window(window);
    return;
  }
  if (auto* bad = std::get_if<BadInvoke>(&parsed)) {
    options_.post(window, reply_text(bad->id, core::CommandOutcome::failure(bad->error)));
    return;
  }
  auto& call = std::get<PageInvoke>(parsed);
  if (!local) {
    kIpcLog.warn("Refused {} from window {}: the page's origin {} is not the application's", call.command,
                 window, origin);
    options_.post(window, reply_text(call.id, core::CommandOutcome::failure(context::not_allowed_text(call.command))));
    return;
  }
  invoke(window, call.id, std::move(call.command), std::move(call.args));
}

void PageIpc::invoke(const std::string& window, std::uint64_t id, std::string command, core::json::Value args) {
  auto post = options_.post;
  auto reply = [post, window, id](core::CommandOutcome outcome) { post(window, reply_text(id, outcome)); };
  core::Invocation call{command, std::move(args), std::nullopt, window, options_.app};

  if (command.rfind(kPluginPrefix, 0) != 0) {
    if (!options_.dispatcher || !options_.dispatcher->dispatch(std::move(call), reply)) {
      reply(core::CommandOutcome::failure(core::command_not_found_text(command)));
    }
    return;
  }
  if (auto refusal = options_.access->check(command, window, context::Origin::Local)) {
    reply(core::CommandOutcome::failure(*refusal));
    return;
  }
  if (command.rfind("plugin:event|", 0) == 0) {
    std::string_view name = std::string_view(command).substr(std::string_view("plugin:event|").size());
    try {
      reply(event_plugin(window, name, call));
    } catch (...) {
      reply(core::outcome_of_exception(command, std::current_exception()));
    }
    return;
  }
  if (!options_.plugins || !options_.plugins->dispatch(std::move(call), reply)) {
    reply(core::CommandOutcome::failure(core::command_not_found_text(command)));
  }
}

core::CommandOutcome PageIpc::event_plugin(const std::string& window, std::string_view command,
                                           const core::Invocation& call) {
  if (command == "listen") {
    std::string event = read_event_name(call);
    std::uint64_t handler = call.decode_arg("handler", core::json::read_u64);
    return core::CommandOutcome::success(listeners_->listen(window, std::move(event), handler));
  }
  if (command == "unlisten") {
    std::string event = read_event_name(call);
    std::uint64_t event_id = call.decode_arg("eventId", core::json::read_u64);
    listeners_->unlisten(window, event, event_id);
    return core::CommandOutcome::success(nullptr);
  }
  if (command == "emit") {
    options_.app.emit(read_event_name(call), payload_of(call));
    return core::CommandOutcome::success(nullptr);
  }
  if (command == "emit_to") {
    std::string target = read_target_label(call);
    options_.app.emit_to(std::move(target), read_event_name(call), payload_of(call));
    return core::CommandOutcome::success(nullptr);
  }
  return core::CommandOutcome::failure(core::command_not_found_text(call.command));
}

}  // namespace quorvel::ipc
