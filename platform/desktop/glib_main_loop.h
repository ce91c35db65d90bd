#pragma once

// The main loop on GLib's default context, the one GTK and WebKitGTK dispatch on. Work posted
// from any thread runs inside run(), in posting order, between GTK's own events. The main thread
// is the one that creates the loop (and initialises GTK); run() is called there.

#include <glib.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/main_loop.h"

namespace quorvel::desktop {

class GLibMainLoop final : public core::MainLoop {
 public:
  GLibMainLoop();
  ~GLibMainLoop() override;
  GLibMainLoop(const GLibMainLoop&) = delete;
  GLibMainLoop& operator=(const GLibMainLoop&) = delete;

  bool post(std::function<void()> fn) override;
  bool is_main_thread() const override;
  void run() override;
  void quit() override;

 private:
  struct Queue;
  static gboolean drain(gpointer data);

  std::shared_ptr<Queue> queue_;
  GMainLoop* loop_;
};

}  // namespace quorvel::desktop
