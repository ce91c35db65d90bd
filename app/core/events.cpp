#include "core/events.h"

#include "core/log.h"

namespace quorvel::core {

namespace {
constexpr log::Logger kEventsLog{"quorvel_lib::events"};
}  // namespace

void RecordingWindowSink::deliver(const Event& event) {
  std::lock_guard lock(mutex_);
  events_.push_back(event);
}

std::vector<Event> RecordingWindowSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<Event> RecordingWindowSink::events_named(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<Event> out;
  for (const auto& e : events_) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

void RecordingWindowSink::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

EventHub::EventHub() : thread_([this] { deliver_loop(); }) {}

EventHub::~EventHub() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool EventHub::emit(std::string name, json::Json payload) {
  return enqueue(Event{std::move(name), std::move(payload), std::nullopt});
}

bool EventHub::emit_to(std::string window_label, std::string name, json::Json payload) {
  return enqueue(Event{std::move(name), std::move(payload), std::move(window_label)});
}

bool EventHub::enqueue(Event event) {
  if (!is_valid_event_name(event.name)) {
    kEventsLog.warn("refused event with invalid name \"{}\"", event.name);
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(event));
    ++enqueued_;
  }
  changed_.notify_all();
  return true;
}

EventHub::ListenerId EventHub::listen(std::string name, Listener listener) {
  std::lock_guard lock(mutex_);
  const ListenerId id = next_id_++;
  listeners_.emplace(id, std::make_pair(std::move(name), std::make_shared<Listener>(std::move(listener))));
  return id;
}

void EventHub::unlisten(ListenerId id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

EventHub::SinkId EventHub::add_window_sink(std::shared_ptr<WindowSink> sink) {
  std::lock_guard lock(mutex_);
  const SinkId id = next_id_++;
  sinks_.emplace(id, std::move(sink));
  return id;
}

void EventHub::remove_window_sink(SinkId id) {
  std::lock_guard lock(mutex_);
  sinks_.erase(id);
}

void EventHub::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = enqueued_;
  changed_.wait(lock, [&] { return delivered_ >= target; });
}

void EventHub::deliver_loop() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    Event event = std::move(queue_.front());
    queue_.pop_front();
    std::vector<std::shared_ptr<WindowSink>> sinks;
    for (const auto& [id, sink] : sinks_) sinks.push_back(sink);
    std::vector<std::shared_ptr<Listener>> listeners;
    for (const auto& [id, entry] : listeners_) {
      if (entry.first == event.name) listeners.push_back(entry.second);
    }
    lock.unlock();
    for (const auto& sink : sinks) {
      try {
        sink->deliver(event);
      } catch (const std::exception& e) {
        kEventsLog.warn("window sink failed on event {}: {}", event.name, e.what());
      }
    }
    for (const auto& listener : listeners) {
      try {
        (*listener)(event);
      } catch (const std::exception& e) {
        kEventsLog.warn("listener failed on event {}: {}", event.name, e.what());
      }
    }
    lock.lock();
    ++delivered_;
    changed_.notify_all();
  }
}

}  // namespace quorvel::core
