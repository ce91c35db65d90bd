#pragma once

// The one thread that uses an X connection: it handles the connection's events as they arrive
// and runs, between them, the jobs other threads hand it, so Xlib is never entered from two
// threads at once.
//
//   auto made = X11ConnectionThread::create();
//   auto& thread = *std::get<0>(made);
//   thread.start(display, [&](XEvent& event) { handle(event); });
//   thread.run([&] { XGrabKey(display, ...); });
//   thread.stop();  // before the connection is closed

#include <X11/Xlib.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

namespace quorvel::platform::x11 {

class X11ConnectionThread {
 public:
  // The thread's wake-up pipe made, or the reason it cannot be.
  static std::variant<std::unique_ptr<X11ConnectionThread>, std::string> create();
  ~X11ConnectionThread();
  X11ConnectionThread(const X11ConnectionThread&) = delete;
  X11ConnectionThread& operator=(const X11ConnectionThread&) = delete;

  // Serves `display` with `handle` for each event until `stop` or the connection is lost.
  void start(Display* display, std::function<void(XEvent&)> handle);
  // Runs `job` on the thread and waits for it; one job at a time.
  void run(const std::function<void()>& job);
  // Ends the thread and waits for it.
  void stop();

 private:
  X11ConnectionThread(int wake_read, int wake_write) : wake_read_(wake_read), wake_write_(wake_write) {}
  void serve(Display* display, const std::function<void(XEvent&)>& handle);
  void wake(char why);

  int wake_read_;
  int wake_write_;
  std::mutex mutex_;
  std::condition_variable job_changed_;
  std::function<void()> job_;
  bool job_done_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quorvel::platform::x11
