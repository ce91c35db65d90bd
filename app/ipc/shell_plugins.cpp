#include "ipc/shell_plugins.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "context/scope.h"
#include "core/blocking_command.h"
#include "core/channel.h"
#include "core/runtime.h"
#include "quorvel/version.h"

namespace quorvel::ipc {

namespace {

std::string optional_text(const core::Invocation& call, std::string_view key, std::string fallback) {
  auto value = call.decode_optional_arg(key, core::json::read_string);
  return value ? *value : std::move(fallback);
}

// The dialog's button labels: {"okLabel"/"cancelLabel"} or a "buttons" object {"ok", "cancel"}.
void read_labels(const core::Invocation& call, DialogQuestion& question) {
  question.ok_label = optional_text(call, "okLabel", "Yes");
  question.cancel_label = optional_text(call, "cancelLabel", "No");
  if (const core::json::Value* buttons = call.arg("buttons"); buttons && buttons->is_object()) {
    for (const core::json::Member& member : buttons->members()) {
      if (!member.value.is_string()) continue;
      if (member.key == "ok" || member.key == "yes") question.ok_label = member.value.as_string();
      if (member.key == "cancel" || member.key == "no") question.cancel_label = member.value.as_string();
    }
  }
}

core::Task<core::json::Json> ask_user(std::shared_ptr<const ShellPluginServices> services, core::Invocation call) {
  DialogQuestion question{call.window, call.decode_arg("message", core::json::read_string),
                          optional_text(call, "title", ""), optional_text(call, "kind", "info"), "", ""};
  read_labels(call, question);
  if (!services->ask) throw core::CommandFailure("no dialog in this build");
  auto [send, receive] = core::oneshot<bool>();
  // Held by the answer alone: a dropped answer closes the channel.
  auto sender = std::make_shared<core::OneshotSender<bool>>(std::move(send));
  try {
    services->ask(question, [sender = std::move(sender)](bool yes) { std::move(*sender).send(yes); });
  } catch (const std::runtime_error& e) {
    throw core::CommandFailure(std::string("cannot ask: ") + e.what());
  }
  try {
    co_return co_await receive.recv();
  } catch (const core::ChannelClosed&) {
    throw core::CommandFailure("the dialog closed without an answer");
  }
}

}  // namespace

std::string locale_tag(const std::string& locale) {
  std::string tag = locale;
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

void register_shell_plugins(core::CommandRegistry& registry, ShellPluginServices services) {
  auto shared = std::make_shared<ShellPluginServices>(std::move(services));
  registry.add("plugin:app|version", [](const core::Invocation&) -> core::json::Json { return kVersion; });
  registry.add("plugin:app|name", [](const core::Invocation&) -> core::json::Json { return kProductName; });
  registry.add("plugin:os|locale", [shared](const core::Invocation&) -> core::json::Json {
    auto locale = shared->locale ? shared->locale() : std::nullopt;
    if (!locale) return nullptr;
    return locale_tag(*locale);
  });
  // On the blocking pool: the browser may be started in the foreground.
  registry.add_async("plugin:opener|open_url", [shared](core::Invocation call) -> core::Task<core::json::Json> {
    std::string url = call.decode_arg("url", core::json::read_string);
    if (!context::opener_scope().allows(url)) {
      throw core::CommandFailure("Not allowed to open url " + url);
    }
    if (!shared->open_url) throw core::CommandFailure("no opener in this build");
    std::function<core::json::Json()> work = [shared, url]() -> core::json::Json {
      try {
        shared->open_url(url);
      } catch (const std::runtime_error& e) {
        throw core::CommandFailure(e.what());
      }
      return nullptr;
    };
    core::Task<core::json::Json> opened =
        core::run_blocking_command(call.app, std::move(work), "Failed to open url: ");
    core::json::Json answer = co_await std::move(opened);
    co_return answer;
  });
  // Waits for the user off the main thread, which keeps running the dialog.
  registry.add_async("plugin:dialog|ask",
                     [shared](core::Invocation call) { return ask_user(shared, std::move(call)); });
  registry.add("plugin:process|restart", [shared](const core::Invocation&) -> core::json::Json {
    if (!shared->restart) throw core::CommandFailure("no restart in this build");
    try {
      shared->restart();
    } catch (const std::runtime_error& e) {
      throw core::CommandFailure(std::string("restart failed: ") + e.what());
    }
    return nullptr;
  });
  struct Probe {
    const char* name;
    std::function<bool()> ShellPluginServices::*probe;
  };
  for (Probe probe : {Probe{"accessibility", &ShellPluginServices::accessibility_usable},
                      Probe{"microphone", &ShellPluginServices::microphone_openable}}) {
    auto check = [shared, probe](const core::Invocation&) -> core::json::Json {
      const auto& fn = (*shared).*(probe.probe);
      return fn ? fn() : false;
    };
    registry.add(std::string("plugin:macos-permissions|check_") + probe.name + "_permission", check);
    // Linux has no permission prompt: a request answers what the check finds.
    registry.add(std::string("plugin:macos-permissions|request_") + probe.name + "_permission", check);
  }
}

}  // namespace quorvel::ipc
