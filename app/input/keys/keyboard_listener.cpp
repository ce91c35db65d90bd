#include "input/keys/keyboard_listener.h"

#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "core/log.h"
#include "input/keys/tap_state.h"

namespace quorvel::kestrin_keys {

namespace {

constexpr core::log::Logger kKeyboardListenerLog{"quorvel_lib::kestrin_keys::listener"};

// nullopt: the tap runs; otherwise the reason it could not be created.
using ReadyMessage = std::optional<std::string>;

void run_event_tap(std::shared_ptr<RawEventSource> source, std::shared_ptr<BlockedHotkeys> blocked,
                   core::Sender<KeyEvent> events, std::shared_ptr<std::atomic<bool>> running,
                   core::OneshotSender<ReadyMessage> ready) {
  try {
    auto state = std::make_shared<TapState>(std::move(events), blocked, *source);
    if (auto failure = source->open(*state, blocked)) {
      std::move(ready).send(std::move(failure));
      return;
    }
    std::move(ready).send(std::nullopt);
    while (running->load()) {
      source->run();
      if (!source->valid()) break;
    }
    source->close();
  } catch (const std::exception& e) {
    kKeyboardListenerLog.error("event tap thread failed: {}", e.what());
  }
}

}  // namespace

Result<std::unique_ptr<KeyboardListener>> KeyboardListener::create(std::unique_ptr<RawEventSource> source,
                                                                   std::shared_ptr<BlockedHotkeys> blocked,
                                                                   std::shared_ptr<core::Clock> clock) {
  if (!source->trusted()) return KestrinKeysError::accessibility_not_granted();

  std::shared_ptr<RawEventSource> shared_source = std::move(source);
  auto [events_tx, events_rx] = core::unbounded_channel<KeyEvent>();
  auto running = std::make_shared<std::atomic<bool>>(true);
  auto [ready_tx, ready_rx] = core::oneshot<ReadyMessage>();

  std::thread tap_thread;
  try {
    tap_thread = std::thread(run_event_tap, shared_source, blocked, std::move(events_tx), running, std::move(ready_tx));
  } catch (const std::system_error& e) {
    return KestrinKeysError::event_tap_creation(fmt::format("Failed to start the event tap thread: {}", e.what()));
  }

  ReadyMessage failure;
  try {
    failure = ready_rx.recv_blocking();
  } catch (const core::ChannelClosed&) {
    failure = "Event tap thread terminated unexpectedly";
  }
  if (failure) {
    // The thread ends right after reporting.
    tap_thread.join();
    return KestrinKeysError::event_tap_creation(std::move(*failure));
  }
  return std::unique_ptr<KeyboardListener>(new KeyboardListener(std::move(events_rx), std::move(shared_source),
                                                                std::move(running), std::move(tap_thread),
                                                                std::move(blocked), std::move(clock)));
}

KeyboardListener::KeyboardListener(core::Receiver<KeyEvent> events, std::shared_ptr<RawEventSource> source,
                                   std::shared_ptr<std::atomic<bool>> running, std::thread tap_thread,
                                   std::shared_ptr<BlockedHotkeys> blocked, std::shared_ptr<core::Clock> clock)
    : events_(std::move(events)),
      source_(std::move(source)),
      running_(std::move(running)),
      tap_thread_(std::move(tap_thread)),
      blocked_(std::move(blocked)),
      clock_(std::move(clock)) {}

KeyboardListener::~KeyboardListener() {
  request_stop();
  if (tap_thread_.joinable()) tap_thread_.join();
}

void KeyboardListener::request_stop() {
  running_->store(false);
  source_->stop();
}

std::optional<KeyEvent> KeyboardListener::try_recv() { return events_.try_recv(); }

Result<KeyEvent> KeyboardListener::recv_timeout(core::Clock::duration timeout) {
  auto received = events_.recv_timeout(*clock_, timeout);
  switch (received.status) {
    case core::RecvStatus::Received:
      return std::move(*received.value);
    case core::RecvStatus::Timeout:
      return KestrinKeysError::timeout();
    case core::RecvStatus::Closed:
      break;
  }
  return KestrinKeysError::event_loop_not_running();
}

}  // namespace quorvel::kestrin_keys
