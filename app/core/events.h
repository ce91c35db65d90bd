#pragma once

// Events from the core to the windows of the web UI and to in-process listeners. Emitting only
// queues the event; one delivery thread hands events, in emission order, to every window sink
// and to the listeners of that name, so an emitter never waits for a window or a listener.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/event_listener.h"
#include "core/json_value.h"

namespace quorvel::core {

struct Event {
  std::string name;
  json::Json payload;
  // The window label it is meant for; none for every window.
  std::optional<std::string> target;
  bool operator==(const Event&) const = default;
};

// Where the webview layer attaches: receives every event meant for windows.
class WindowSink {
 public:
  virtual ~WindowSink() = default;
  virtual void deliver(const Event& event) = 0;
};

// Keeps what it receives, for tests.
class RecordingWindowSink final : public WindowSink {
 public:
  void deliver(const Event& event) override;
  std::vector<Event> events() const;
  std::vector<Event> events_named(std::string_view name) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// Letters, digits, '-', '/', ':' and '_', at least one.
bool is_valid_event_name(std::string_view name);

class EventHub {
 public:
  using ListenerId = core::ListenerId;
  using SinkId = std::uint64_t;
  using Listener = core::Listener;

  EventHub();
  // Delivers what is queued, then stops the delivery thread.
  ~EventHub();
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  // False (and nothing queued) for an invalid name. In-process listeners hear both forms.
  bool emit(std::string name, json::Json payload);
  bool emit_to(std::string window_label, std::string name, json::Json payload);

  ListenerId listen(std::string name, Listener listener);
  void unlisten(ListenerId id);
  SinkId add_window_sink(std::shared_ptr<WindowSink> sink);
  void remove_window_sink(SinkId id);

  // Blocks until every event emitted before the call has been delivered. Not from a listener.
  void flush();

 private:
  bool enqueue(Event event);
  void deliver_loop();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Event> queue_;
  std::uint64_t enqueued_ = 0;
  std::uint64_t delivered_ = 0;
  bool stopping_ = false;
  std::uint64_t next_id_ = 1;
  std::map<ListenerId, std::pair<std::string, std::shared_ptr<Listener>>> listeners_;
  std::map<SinkId, std::shared_ptr<WindowSink>> sinks_;
  std::thread thread_;
};

}  // namespace quorvel::core
