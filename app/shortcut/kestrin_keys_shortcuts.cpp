#include "shortcut/kestrin_keys_shortcuts.h"

#include <map>
#include <utility>

#include "core/clock.h"
#include "input/keys/hotkey.h"
#include "shortcut/shortcut_log.h"

namespace quorvel::shortcut {

namespace {

namespace kk = kestrin_keys;

using Command = KestrinKeysShortcuts::Command;

// The manager thread's tables and the routing of hotkey events to bindings.
class ManagerLoop {
 public:
  ManagerLoop(std::unique_ptr<kk::HotkeyManager> manager, ShortcutEventSink sink)
      : manager_(std::move(manager)), sink_(std::move(sink)) {}

  void deliver_waiting_events() {
    while (auto event = manager_->try_recv()) {
      const auto found = binding_of_hotkey_.find(event->id.value);
      if (found == binding_of_hotkey_.end()) continue;
      const auto& [binding_id, hotkey] = found->second;
      kKestrinKeysLog.debug("kestrin-keys event: binding={}, hotkey={}, state={}", binding_id, hotkey,
                            kk::debug_name(event->state));
      sink_(binding_id, hotkey, event->state == kk::HotkeyState::Pressed);
    }
  }

  ShortcutError register_binding(const std::string& binding_id, const std::string& text) {
    auto parsed = kk::parse_hotkey(text);
    if (!parsed) return "Failed to parse hotkey '" + text + "': " + parsed.error().message();
    const auto previous = hotkey_of_binding_.find(binding_id);
    if (previous != hotkey_of_binding_.end() && hotkeys_.at(previous->second.value) == parsed.value()) {
      binding_of_hotkey_[previous->second.value].second = text;
      return std::nullopt;
    }
    auto id = manager_->register_hotkey(parsed.value());
    if (!id) return "Failed to register hotkey: " + id.error().message();
    // The binding's earlier hotkey would otherwise stay registered and keep firing.
    if (previous != hotkey_of_binding_.end()) {
      if (auto error = forget(binding_id)) {
        kKestrinKeysLog.error("Failed to unregister the earlier hotkey of {}: {}", binding_id, *error);
      }
    }
    hotkey_of_binding_.insert_or_assign(binding_id, id.value());
    binding_of_hotkey_.insert_or_assign(id.value().value, std::pair{binding_id, text});
    hotkeys_.insert_or_assign(id.value().value, parsed.value());
    kKestrinKeysLog.debug("Registered kestrin-keys shortcut: {} -> {}", binding_id,
                          kk::debug_text(parsed.value()));
    return std::nullopt;
  }

  ShortcutError unregister_binding(const std::string& binding_id) {
    if (!hotkey_of_binding_.contains(binding_id)) return std::nullopt;
    if (auto error = forget(binding_id)) return error;
    kKestrinKeysLog.debug("Unregistered kestrin-keys shortcut: {}", binding_id);
    return std::nullopt;
  }

 private:
  ShortcutError forget(const std::string& binding_id) {
    const auto id = hotkey_of_binding_.at(binding_id);
    hotkey_of_binding_.erase(binding_id);
    if (auto error = manager_->unregister_hotkey(id)) return "Failed to unregister hotkey: " + error->message();
    // A press still held gets its release when unregistered; it is routed while the mapping exists.
    deliver_waiting_events();
    binding_of_hotkey_.erase(id.value);
    hotkeys_.erase(id.value);
    return std::nullopt;
  }

  std::unique_ptr<kk::HotkeyManager> manager_;
  ShortcutEventSink sink_;
  std::map<std::string, kk::HotkeyId> hotkey_of_binding_;
  std::map<std::uint32_t, std::pair<std::string, std::string>> binding_of_hotkey_;
  std::map<std::uint32_t, kk::Hotkey> hotkeys_;
};

void serve(ManagerLoop& loop, core::Receiver<Command>& commands, core::Clock& clock,
           std::chrono::milliseconds command_wait) {
  for (;;) {
    loop.deliver_waiting_events();
    auto received = commands.recv_timeout(clock, command_wait);
    if (received.status == core::RecvStatus::Closed) {
      kKestrinKeysLog.info("Command channel disconnected, shutting down");
      return;
    }
    if (!received.value) continue;
    if (auto* request = std::get_if<KestrinKeysShortcuts::Register>(&*received.value)) {
      std::move(request->reply).send(loop.register_binding(request->binding_id, request->hotkey));
    } else if (auto* request = std::get_if<KestrinKeysShortcuts::Unregister>(&*received.value)) {
      std::move(request->reply).send(loop.unregister_binding(request->binding_id));
    } else {
      kKestrinKeysLog.info("kestrin-keys manager thread shutting down");
      return;
    }
  }
}

}  // namespace

KestrinKeysShortcuts::Started KestrinKeysShortcuts::start(KestrinKeysShortcutsOptions options,
                                                          ShortcutEventSink sink) {
  auto [commands_tx, commands_rx] = core::unbounded_channel<Command>();
  auto [created_tx, created_rx] = core::oneshot<std::optional<std::string>>();
  std::thread thread([options = std::move(options), sink = std::move(sink), commands = std::move(commands_rx),
                      created = std::move(created_tx)]() mutable {
    kKestrinKeysLog.info("kestrin-keys manager thread started");
    auto manager = kk::HotkeyManager::create(options.make_source, options.manager);
    if (!manager) {
      kKestrinKeysLog.error("Failed to create HotkeyManager: {}", manager.error().message());
      std::move(created).send(manager.error().message());
      return;
    }
    std::move(created).send(std::nullopt);
    {
      ManagerLoop loop(std::move(manager).value(), std::move(sink));
      serve(loop, commands, *options.manager.clock, options.command_wait);
      kKestrinKeysLog.info("kestrin-keys manager thread stopped");
    }
  });
  auto error = created_rx.recv_blocking();
  if (error) {
    thread.join();
    return {nullptr, std::move(error)};
  }
  return {std::shared_ptr<KestrinKeysShortcuts>(new KestrinKeysShortcuts(std::move(commands_tx), std::move(thread))),
          std::nullopt};
}

KestrinKeysShortcuts::~KestrinKeysShortcuts() {
  {
    std::lock_guard lock(commands_mutex_);
    commands_.send(Shutdown{});
  }
  if (thread_.joinable()) thread_.join();
}

ShortcutError KestrinKeysShortcuts::register_binding(const settings::ShortcutBinding& binding) {
  auto [reply_tx, reply_rx] = core::oneshot<ShortcutError>();
  {
    std::lock_guard lock(commands_mutex_);
    if (!commands_.send(Register{binding.id, binding.current_binding, std::move(reply_tx)})) {
      return "Failed to send register command";
    }
  }
  try {
    return reply_rx.recv_blocking();
  } catch (const core::ChannelClosed&) {
    return "Failed to receive register response";
  }
}

ShortcutError KestrinKeysShortcuts::unregister_binding(const settings::ShortcutBinding& binding) {
  auto [reply_tx, reply_rx] = core::oneshot<ShortcutError>();
  {
    std::lock_guard lock(commands_mutex_);
    if (!commands_.send(Unregister{binding.id, std::move(reply_tx)})) return "Failed to send unregister command";
  }
  try {
    return reply_rx.recv_blocking();
  } catch (const core::ChannelClosed&) {
    return "Failed to receive unregister response";
  }
}

}  // namespace quorvel::shortcut
