#include "core/main_loop.h"

#include "core/log.h"

namespace quorvel::core {

namespace {
constexpr log::Logger kMainLoopLog{"quorvel_lib::main_loop"};
}  // namespace

bool PlainMainLoop::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (quitting_) return false;
    queue_.push_back(std::move(fn));
  }
  ready_.notify_one();
  return true;
}

bool PlainMainLoop::is_main_thread() const {
  std::lock_guard lock(mutex_);
  return main_thread_ == std::this_thread::get_id();
}

void PlainMainLoop::run() {
  std::unique_lock lock(mutex_);
  main_thread_ = std::this_thread::get_id();
  while (true) {
    ready_.wait(lock, [&] { return quitting_ || !queue_.empty(); });
    if (queue_.empty()) break;
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      fn();
    } catch (const std::exception& e) {
      kMainLoopLog.error("main-thread work failed: {}", e.what());
    } catch (...) {
      kMainLoopLog.error("main-thread work failed: unknown exception");
    }
    lock.lock();
  }
  queue_.clear();
  main_thread_.reset();
}

void PlainMainLoop::quit() {
  {
    std::lock_guard lock(mutex_);
    quitting_ = true;
  }
  ready_.notify_all();
}

}  // namespace quorvel::core
