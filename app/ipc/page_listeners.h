#pragma once

// The pages' event subscriptions. A page registers a callback for an event name
// ("plugin:event|listen") and gets an event id; every event the core emits for all windows or
// for that window is then posted to the page as a callback text, once per subscription, in
// emission order. A page that starts again (reload, navigation) loses its subscriptions.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/events.h"

namespace quorvel::ipc {

class PageListeners final : public core::WindowSink {
 public:
  // Hands a text to the page of a window; may be called on the event delivery thread.
  using Post = std::function<void(const std::string& window, std::string text)>;

  explicit PageListeners(Post post);

  // The new subscription's event id (unique for the run).
  std::uint64_t listen(std::string window, std::string event, std::uint64_t callback);
  // False when the window holds no such subscription.
  bool unlisten(std::string_view window, std::string_view event, std::uint64_t event_id);
  void forget_window(std::string_view window);
  std::size_t count(std::string_view window) const;

  void deliver(const core::Event& event) override;

 private:
  struct Subscription {
    std::string window;
    std::string event;
    std::uint64_t callback;
    std::uint64_t id;
  };
  Post post_;
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::vector<Subscription> subscriptions_;
};

}  // namespace quorvel::ipc
