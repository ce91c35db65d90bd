#include "wayland/portal/deferred_remote_keyboard.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace quorvel::platform::wayland::portal {

struct DeferredRemoteKeyboard::Grant {
  enum class State { NotAsked, Asking, Granted, Declined };

  std::shared_ptr<PortalBus> bus;
  RemoteKeyboardGrantStore store;
  DeferredKeyboardTimings timings;

  std::mutex mutex;
  std::condition_variable answered;
  State state = State::NotAsked;
  std::shared_ptr<PortalRemoteKeyboard> keyboard;
  std::string why;  // the last failure

  // On the asking thread: opens the session and records the outcome.
  static void ask(const std::shared_ptr<Grant>& grant) {
    const std::string kept = grant->store.load ? grant->store.load() : std::string();
    auto opened = PortalRemoteKeyboard::open(grant->bus, kept, grant->timings.answer_limit);
    if (auto* keyboard = std::get_if<0>(&opened)) {
      const std::string& token = (*keyboard)->restore_token();
      if (!token.empty() && token != kept && grant->store.save) grant->store.save(token);
    }
    std::lock_guard lock(grant->mutex);
    if (auto* keyboard = std::get_if<0>(&opened)) {
      grant->keyboard = std::move(*keyboard);
      grant->state = State::Granted;
    } else {
      grant->why = std::get<std::string>(opened);
      grant->state = grant->why == kDeclined ? State::Declined : State::NotAsked;
    }
    grant->answered.notify_all();
  }
};

DeferredRemoteKeyboard::DeferredRemoteKeyboard(std::shared_ptr<PortalBus> bus, RemoteKeyboardGrantStore store,
                                               DeferredKeyboardTimings timings)
    : grant_(std::make_shared<Grant>()) {
  grant_->bus = std::move(bus);
  grant_->store = std::move(store);
  grant_->timings = timings;
}

std::variant<std::shared_ptr<PortalRemoteKeyboard>, std::string> DeferredRemoteKeyboard::keyboard(bool may_ask) {
  std::unique_lock lock(grant_->mutex);
  using State = Grant::State;
  if (!may_ask && grant_->state != State::Granted) return std::string("no remote keyboard is granted");
  if (grant_->state == State::NotAsked) {
    grant_->state = State::Asking;
    // Detached: a dialog left open must not hold up the end of the run.
    std::thread([grant = grant_] { Grant::ask(grant); }).detach();
  }
  const bool awaited = grant_->state == State::Asking;
  grant_->answered.wait_for(lock, grant_->timings.keystroke_wait, [&] { return grant_->state != State::Asking; });
  switch (grant_->state) {
    case State::Granted:
      if (awaited) {
        // The grant was just given, in the desktop's dialog as a rule: the focus goes back first.
        std::shared_ptr<PortalRemoteKeyboard> granted = grant_->keyboard;
        const auto focus_return = grant_->timings.focus_return;
        lock.unlock();
        std::this_thread::sleep_for(focus_return);
        return granted;
      }
      return grant_->keyboard;
    case State::Asking:
      return std::string("the desktop has not yet allowed remote keyboard input (its dialog is waiting)");
    case State::Declined:
      return grant_->why + " (it is asked again at the next start)";
    case State::NotAsked:
      break;
  }
  return grant_->why;
}

std::optional<std::string> DeferredRemoteKeyboard::with_keyboard(
    bool may_ask, const std::function<std::optional<std::string>(PortalRemoteKeyboard&)>& send) {
  auto granted = keyboard(may_ask);
  if (auto* why = std::get_if<std::string>(&granted)) return *why;
  auto& keyboard = std::get<0>(granted);
  auto error = send(*keyboard);
  if (error) {
    // The desktop ended the session (the user stopped it): the next keystroke asks again.
    std::lock_guard lock(grant_->mutex);
    if (grant_->keyboard == keyboard) {
      grant_->keyboard.reset();
      grant_->state = Grant::State::NotAsked;
      grant_->why = *error;
    }
  }
  return error;
}

std::optional<std::string> DeferredRemoteKeyboard::ready() {
  auto granted = keyboard(true);
  if (auto* why = std::get_if<std::string>(&granted)) return *why;
  return std::nullopt;
}

std::optional<std::string> DeferredRemoteKeyboard::press(input::ChordModifier modifier) {
  return with_keyboard(true, [&](PortalRemoteKeyboard& k) { return k.press(modifier); });
}

std::optional<std::string> DeferredRemoteKeyboard::release(input::ChordModifier modifier) {
  return with_keyboard(false, [&](PortalRemoteKeyboard& k) { return k.release(modifier); });
}

std::optional<std::string> DeferredRemoteKeyboard::click(std::uint32_t keysym) {
  return with_keyboard(true, [&](PortalRemoteKeyboard& k) { return k.click(keysym); });
}

std::optional<std::string> DeferredRemoteKeyboard::release_key(std::uint32_t keysym) {
  return with_keyboard(false, [&](PortalRemoteKeyboard& k) { return k.release_key(keysym); });
}

}  // namespace quorvel::platform::wayland::portal
