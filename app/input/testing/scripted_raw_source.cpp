#include "input/testing/scripted_raw_source.h"

#include <stdexcept>

namespace quorvel::kestrin_keys::testing {

bool ScriptedRawSource::trusted() {
  std::lock_guard lock(state_->mutex);
  return state_->trusted;
}

std::optional<std::string> ScriptedRawSource::open(RawEventHandler& handler, std::shared_ptr<BlockedHotkeys>) {
  std::lock_guard lock(state_->mutex);
  if (state_->open_failure) return state_->open_failure;
  state_->handler = &handler;
  state_->opened = true;
  state_->changed.notify_all();
  return std::nullopt;
}

void ScriptedRawSource::run() {
  std::unique_lock lock(state_->mutex);
  while (true) {
    state_->changed.wait(lock, [&] { return state_->stop_requested || state_->invalid || !state_->pending.empty(); });
    while (!state_->pending.empty()) {
      auto next = state_->pending.front();
      state_->pending.pop_front();
      RawEventHandler* handler = state_->handler;
      lock.unlock();
      const TapVerdict verdict = handler->handle(next->event);
      lock.lock();
      next->verdict = verdict;
      state_->changed.notify_all();
    }
    if (state_->stop_requested || state_->invalid) {
      state_->stop_requested = false;
      return;
    }
  }
}

bool ScriptedRawSource::valid() {
  std::lock_guard lock(state_->mutex);
  return !state_->invalid;
}

void ScriptedRawSource::stop() {
  std::lock_guard lock(state_->mutex);
  state_->stop_requested = true;
  state_->changed.notify_all();
}

void ScriptedRawSource::reenable() {
  std::lock_guard lock(state_->mutex);
  ++state_->reenables;
}

std::uint64_t ScriptedRawSource::current_flags() {
  std::lock_guard lock(state_->mutex);
  return state_->current_flags;
}

void ScriptedRawSource::close() {
  std::lock_guard lock(state_->mutex);
  state_->handler = nullptr;
  state_->closed = true;
  // Events still waiting will never be handled.
  for (auto& pending : state_->pending) pending->verdict = TapVerdict::Pass;
  state_->pending.clear();
  state_->changed.notify_all();
}

RawEventSourceFactory ScriptedTap::factory() const {
  return [state = state_] { return std::make_unique<ScriptedRawSource>(state); };
}

std::unique_ptr<RawEventSource> ScriptedTap::make_source() const { return std::make_unique<ScriptedRawSource>(state_); }

TapVerdict ScriptedTap::inject(const RawEvent& event) {
  std::unique_lock lock(state_->mutex);
  if (!state_->opened || state_->closed) throw std::logic_error("inject() needs a running tap");
  auto pending = std::make_shared<ScriptedSourceState::Pending>();
  pending->event = event;
  state_->pending.push_back(pending);
  state_->changed.notify_all();
  state_->changed.wait(lock, [&] { return pending->verdict.has_value(); });
  return *pending->verdict;
}

void ScriptedTap::invalidate() {
  std::lock_guard lock(state_->mutex);
  state_->invalid = true;
  state_->changed.notify_all();
}

void ScriptedTap::set_trusted(bool trusted) {
  std::lock_guard lock(state_->mutex);
  state_->trusted = trusted;
}

void ScriptedTap::set_open_failure(std::string reason) {
  std::lock_guard lock(state_->mutex);
  state_->open_failure = std::move(reason);
}

void ScriptedTap::set_current_flags(std::uint64_t flags) {
  std::lock_guard lock(state_->mutex);
  state_->current_flags = flags;
}

int ScriptedTap::reenables() const {
  std::lock_guard lock(state_->mutex);
  return state_->reenables;
}

bool ScriptedTap::opened() const {
  std::lock_guard lock(state_->mutex);
  return state_->opened;
}

bool ScriptedTap::closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

void ScriptedTap::wait_closed() const {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->closed; });
}

RawEvent key_down(std::uint16_t keycode, std::uint64_t flags) { return {RawEventType::KeyDown, keycode, flags, 0}; }
RawEvent key_up(std::uint16_t keycode, std::uint64_t flags) { return {RawEventType::KeyUp, keycode, flags, 0}; }
RawEvent flags_changed(std::uint16_t keycode, std::uint64_t flags) {
  return {RawEventType::FlagsChanged, keycode, flags, 0};
}
RawEvent mouse(RawEventType type, std::uint64_t flags, std::int64_t button) { return {type, 0, flags, button}; }

}  // namespace quorvel::kestrin_keys::testing
