#include "ipc/page_listeners.h"

#include <algorithm>
#include <utility>

#include "ipc/page_envelope.h"

namespace quorvel::ipc {

PageListeners::PageListeners(Post post) : post_(std::move(post)) {}

std::uint64_t PageListeners::listen(std::string window, std::string event, std::uint64_t callback) {
  std::lock_guard lock(mutex_);
  std::uint64_t id = next_id_++;
  subscriptions_.push_back({std::move(window), std::move(event), callback, id});
  return id;
}

bool PageListeners::unlisten(std::string_view window, std::string_view event, std::uint64_t event_id) {
  std::lock_guard lock(mutex_);
  auto found = std::find_if(subscriptions_.begin(), subscriptions_.end(), [&](const Subscription& s) {
    return s.id == event_id && s.window == window && s.event == event;
  });
  if (found == subscriptions_.end()) return false;
  subscriptions_.erase(found);
  return true;
}

void PageListeners::forget_window(std::string_view window) {
  std::lock_guard lock(mutex_);
  std::erase_if(subscriptions_, [&](const Subscription& s) { return s.window == window; });
}

std::size_t PageListeners::count(std::string_view window) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(subscriptions_.begin(), subscriptions_.end(), [&](const Subscription& s) { return s.window == window; }));
}

void PageListeners::deliver(const core::Event& event) {
  std::vector<std::pair<std::string, std::string>> texts;
  {
    std::lock_guard lock(mutex_);
    for (const Subscription& s : subscriptions_) {
      if (s.event != event.name) continue;
      if (event.target && *event.target != s.window) continue;
      texts.emplace_back(s.window, callback_text(s.callback, event.name, s.id, event.payload));
    }
  }
  for (auto& [window, text] : texts) post_(window, std::move(text));
}

}  // namespace quorvel::ipc
