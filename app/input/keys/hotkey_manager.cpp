#include "input/keys/hotkey_manager.h"

#include <exception>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"

namespace quorvel::kestrin_keys {

namespace {

constexpr core::log::Logger kHotkeyManagerLog{"quorvel_lib::kestrin_keys::manager"};

}  // namespace

std::string_view debug_name(HotkeyState state) { return state == HotkeyState::Pressed ? "Pressed" : "Released"; }

Result<std::unique_ptr<HotkeyManager>> HotkeyManager::create(const RawEventSourceFactory& make_source,
                                                             HotkeyManagerOptions options) {
  auto blocked = std::make_shared<BlockedHotkeys>();
  auto listener = KeyboardListener::create(make_source(), blocked, options.clock);
  if (!listener) return listener.error();
  std::shared_ptr<KeyboardListener> shared_listener = std::move(listener).value();

  auto [tx, rx] = core::unbounded_channel<HotkeyEvent>();
  auto inner = std::make_shared<Inner>();
  auto running = std::make_shared<std::atomic<bool>>(true);
  std::unique_ptr<HotkeyManager> manager(
      new HotkeyManager(tx, std::move(rx), inner, running, blocked, options.clock, shared_listener));
  try {
    manager->thread_ = std::thread(run, shared_listener, std::move(tx), inner, running, options.receive_interval);
  } catch (const std::system_error& e) {
    return KestrinKeysError::platform(fmt::format("Failed to start the hotkey thread: {}", e.what()));
  }
  return manager;
}

HotkeyManager::HotkeyManager(core::Sender<HotkeyEvent> events_tx, core::Receiver<HotkeyEvent> events_rx,
                             std::shared_ptr<Inner> inner, std::shared_ptr<std::atomic<bool>> running,
                             std::shared_ptr<BlockedHotkeys> blocked, std::shared_ptr<core::Clock> clock,
                             std::shared_ptr<KeyboardListener> listener)
    : events_tx_(std::move(events_tx)),
      events_(std::move(events_rx)),
      inner_(std::move(inner)),
      running_(std::move(running)),
      blocked_(std::move(blocked)),
      clock_(std::move(clock)),
      listener_(std::move(listener)) {}

HotkeyManager::~HotkeyManager() {
  running_->store(false);
  // Ending the tap wakes the matching thread at once instead of after its receive interval.
  listener_->request_stop();
  if (thread_.joinable()) thread_.join();
  listener_.reset();
}

Result<HotkeyId> HotkeyManager::register_hotkey(const Hotkey& hotkey) {
  std::lock_guard lock(inner_->mutex);
  for (const auto& [id, existing] : inner_->hotkeys) {
    if (existing == hotkey) {
      return KestrinKeysError::already_registered(
          fmt::format("{} (id: {})", display(hotkey), debug_text(HotkeyId{id})));
    }
  }
  const std::uint32_t id = inner_->next_id++;
  blocked_->add(hotkey);
  if (blocked_->refused(hotkey)) {
    // The desktop or another program owns the combination: it would act on every press too.
    blocked_->remove(hotkey);
    return KestrinKeysError::platform(
        fmt::format("Another application already holds the shortcut '{}'", display(hotkey)));
  }
  inner_->hotkeys.emplace(id, hotkey);
  return HotkeyId{id};
}

MaybeError HotkeyManager::unregister_hotkey(HotkeyId id) {
  std::lock_guard lock(inner_->mutex);
  const auto found = inner_->hotkeys.find(id.value);
  if (found == inner_->hotkeys.end()) return KestrinKeysError::hotkey_not_found(id);
  const Hotkey removed = found->second;
  inner_->hotkeys.erase(found);
  blocked_->remove(removed);
  if (inner_->pressed.erase(id.value) > 0) events_tx_.send(HotkeyEvent{id, HotkeyState::Released});
  return std::nullopt;
}

std::optional<HotkeyEvent> HotkeyManager::try_recv() { return events_.try_recv(); }

std::optional<HotkeyEvent> HotkeyManager::recv_timeout(core::Clock::duration timeout) {
  return events_.recv_timeout(*clock_, timeout).value;
}

void HotkeyManager::run(std::shared_ptr<KeyboardListener> listener, core::Sender<HotkeyEvent> events,
                        std::shared_ptr<Inner> inner, std::shared_ptr<std::atomic<bool>> running,
                        std::chrono::milliseconds receive_interval) {
  try {
    while (running->load()) {
      auto received = listener->recv_timeout(receive_interval);
      if (!received) {
        if (received.error().kind() == ErrorKind::EventLoopNotRunning) break;
        continue;
      }
      const KeyEvent& e = received.value();
      std::lock_guard lock(inner->mutex);
      std::vector<HotkeyEvent> queued;
      for (const auto& [id, hotkey] : inner->hotkeys) {
        if (e.is_key_down) {
          if (hotkey.key == e.key && !inner->pressed.contains(id) && modifiers_match(hotkey.modifiers, e.modifiers)) {
            queued.push_back({HotkeyId{id}, HotkeyState::Pressed});
          }
        } else if (inner->pressed.contains(id)) {
          const bool released = e.key ? hotkey.key == e.key : !modifiers_match(hotkey.modifiers, e.modifiers);
          if (released) queued.push_back({HotkeyId{id}, HotkeyState::Released});
        }
      }
      bool receiver_gone = false;
      for (const HotkeyEvent& event : queued) {
        if (event.state == HotkeyState::Pressed) {
          inner->pressed.insert(event.id.value);
        } else {
          inner->pressed.erase(event.id.value);
        }
        if (!events.send(event)) receiver_gone = true;
      }
      if (receiver_gone) break;
    }
  } catch (const std::exception& e) {
    kHotkeyManagerLog.error("hotkey thread failed: {}", e.what());
  }
}

}  // namespace quorvel::kestrin_keys
