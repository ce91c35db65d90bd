#pragma once

// The main thread's event loop as the rest of the system sees it. The GUI layer drives its own
// implementation; PlainMainLoop serves headless runs and tests.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace quorvel::core {

class MainLoop {
 public:
  virtual ~MainLoop() = default;
  // Queues `fn` to run on the main thread, in posting order; false once the loop has ended.
  virtual bool post(std::function<void()> fn) = 0;
  virtual bool is_main_thread() const = 0;
  // Runs queued work on the calling thread, which becomes the main thread, until quit().
  virtual void run() = 0;
  // Ends run() once the work already queued has run; later posts are refused.
  virtual void quit() = 0;
};

class PlainMainLoop final : public MainLoop {
 public:
  bool post(std::function<void()> fn) override;
  bool is_main_thread() const override;
  void run() override;
  void quit() override;

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::optional<std::thread::id> main_thread_;
  bool quitting_ = false;
};

}  // namespace quorvel::core
