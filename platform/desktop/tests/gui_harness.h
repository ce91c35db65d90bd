#pragma once

// A GtkDesktop on a private display for one test. The test's main thread runs the GLib main
// loop while the scenario runs on its own thread and drives the desktop as the application
// would, from outside the main thread.

#include <gtest/gtest.h>

#include <condition_variable>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/events.h"
#include "desktop/glib_main_loop.h"
#include "desktop/gtk_desktop.h"
#include "testing/private_display.h"

namespace quorvel::desktop::testing {

// Items that arrive on one thread and are awaited on another.
template <typename T>
class Inbox {
 public:
  void push(T item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    changed_.notify_all();
  }
  // The next item, or none when none arrives within `limit` (a failure bound, not a pause).
  std::optional<T> next(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return !items_.empty(); })) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<T> items_;
};

struct PageMessage {
  std::string window;
  std::string text;
};

struct RecordedWindowEvent {
  std::string window;
  WindowEvent event;
};

class GuiHarness {
 public:
  // The assets the windows are served from: path (with its leading "/") to content.
  std::map<std::string, std::string> assets;
  // The windows' local files on the "asset" scheme; none are served without it.
  LocalFileSource local_files;
  core::EventHub events;
  Inbox<PageMessage> page_messages;
  Inbox<RecordedWindowEvent> window_events;
  // Called on the main thread before the event is recorded.
  std::function<void(Window&, const WindowEvent&)> on_window_event;
  std::function<void(Window&, const std::string& text, const std::string& origin)> on_page_message;

  // Starts the display, runs `prepare` (with DISPLAY set) and opens the desktop; the reason when
  // it cannot.
  std::optional<std::string> start(const platform::testing::DisplayOptions& options = {},
                                   const std::function<bool()>& prepare = {});
  // Runs `scenario` on a thread of its own while this thread runs the main loop.
  void run(const std::function<void()>& scenario);
  // A round trip to the X server from the main thread: what the desktop asked of it is done.
  void sync_display();
  // Runs `fn` on the main thread and waits.
  void on_main(const std::function<void()>& fn);

  GtkDesktop& desktop() { return *desktop_; }
  std::weak_ptr<GtkDesktop> desktop_handle() const { return desktop_; }
  std::shared_ptr<GLibMainLoop> loop() { return loop_; }
  platform::testing::PrivateDisplay& display() { return display_; }
  // The data folder for the webviews of this test.
  std::string data_dir() const { return data_dir_; }

  ~GuiHarness();

 private:
  platform::testing::PrivateDisplay display_;
  std::shared_ptr<GLibMainLoop> loop_;
  std::shared_ptr<GtkDesktop> desktop_;
  std::string data_dir_;
};

// The X window id of the top-level window named `name` (xdotool search), or none.
std::optional<unsigned long> find_x_window(const std::string& name, bool only_visible);

}  // namespace quorvel::desktop::testing
