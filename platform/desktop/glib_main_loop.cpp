#include "desktop/glib_main_loop.h"

#include "core/log.h"

namespace quorvel::desktop {

namespace {
constexpr core::log::Logger kMainLoopLog{"quorvel_lib::main_loop"};

void run_logged(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    kMainLoopLog.error("main-thread work failed: {}", e.what());
  } catch (...) {
    kMainLoopLog.error("main-thread work failed: unknown exception");
  }
}
}  // namespace

// Shared with the idle source, which may outlive a loop destroyed with work still queued.
struct GLibMainLoop::Queue {
  std::mutex mutex;
  std::deque<std::function<void()>> work;
  bool drain_scheduled = false;
  bool quitting = false;
  std::optional<std::thread::id> main_thread;
  GMainLoop* loop = nullptr;

  ~Queue() {
    if (loop) g_main_loop_unref(loop);
  }
};

GLibMainLoop::GLibMainLoop() : queue_(std::make_shared<Queue>()), loop_(g_main_loop_new(nullptr, FALSE)) {
  queue_->loop = g_main_loop_ref(loop_);
  queue_->main_thread = std::this_thread::get_id();
}

GLibMainLoop::~GLibMainLoop() {
  std::lock_guard lock(queue_->mutex);
  queue_->quitting = true;
  queue_->work.clear();
  g_main_loop_unref(loop_);
}

namespace {
void schedule_drain(std::shared_ptr<void> queue, GSourceFunc drain) {
  g_idle_add_full(G_PRIORITY_DEFAULT, drain, new std::shared_ptr<void>(std::move(queue)),
                  [](gpointer data) { delete static_cast<std::shared_ptr<void>*>(data); });
}
}  // namespace

bool GLibMainLoop::post(std::function<void()> fn) {
  std::lock_guard lock(queue_->mutex);
  if (queue_->quitting) return false;
  queue_->work.push_back(std::move(fn));
  if (!queue_->drain_scheduled) {
    queue_->drain_scheduled = true;
    schedule_drain(queue_, &GLibMainLoop::drain);
  }
  return true;
}

gboolean GLibMainLoop::drain(gpointer data) {
  auto queue = std::static_pointer_cast<Queue>(*static_cast<std::shared_ptr<void>*>(data));
  while (true) {
    std::deque<std::function<void()>> batch;
    bool quit_now = false;
    {
      std::lock_guard lock(queue->mutex);
      if (queue->work.empty()) {
        queue->drain_scheduled = false;
        quit_now = queue->quitting;
        if (quit_now && queue->loop) g_main_loop_quit(queue->loop);
        return G_SOURCE_REMOVE;
      }
      batch.swap(queue->work);
    }
    for (const auto& fn : batch) run_logged(fn);
  }
}

bool GLibMainLoop::is_main_thread() const {
  std::lock_guard lock(queue_->mutex);
  return queue_->main_thread == std::this_thread::get_id();
}

void GLibMainLoop::run() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->main_thread = std::this_thread::get_id();
  }
  g_main_loop_run(loop_);
}

void GLibMainLoop::quit() {
  std::lock_guard lock(queue_->mutex);
  if (queue_->quitting) return;
  queue_->quitting = true;
  // The drain quits the loop once the work queued before this call has run.
  if (!queue_->drain_scheduled) {
    queue_->drain_scheduled = true;
    schedule_drain(queue_, &GLibMainLoop::drain);
  }
}

}  // namespace quorvel::desktop
