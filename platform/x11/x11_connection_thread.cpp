#include "x11/x11_connection_thread.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace quorvel::platform::x11 {

std::variant<std::unique_ptr<X11ConnectionThread>, std::string> X11ConnectionThread::create() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    return fmt::format("Cannot create the wake-up pipe: {}", std::strerror(errno));
  return std::unique_ptr<X11ConnectionThread>(new X11ConnectionThread(fds[0], fds[1]));
}

X11ConnectionThread::~X11ConnectionThread() {
  stop();
  ::close(wake_read_);
  ::close(wake_write_);
}

void X11ConnectionThread::start(Display* display, std::function<void(XEvent&)> handle) {
  thread_ = std::thread([this, display, handle = std::move(handle)] { serve(display, handle); });
}

void X11ConnectionThread::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake('x');
  if (thread_.joinable()) thread_.join();
}

void X11ConnectionThread::wake(char why) { [[maybe_unused]] const ssize_t n = ::write(wake_write_, &why, 1); }

void X11ConnectionThread::run(const std::function<void()>& job) {
  std::unique_lock lock(mutex_);
  job_changed_.wait(lock, [&] { return !job_; });
  job_ = job;
  job_done_ = false;
  wake('j');
  job_changed_.wait(lock, [&] { return job_done_; });
  job_ = nullptr;
  job_changed_.notify_all();
}

void X11ConnectionThread::serve(Display* display, const std::function<void(XEvent&)>& handle) {
  const int x_fd = ConnectionNumber(display);
  while (true) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      handle(event);
    }
    {
      std::unique_lock lock(mutex_);
      if (stopping_) return;
      if (job_ && !job_done_) {
        auto job = job_;
        lock.unlock();
        job();
        lock.lock();
        job_done_ = true;
        job_changed_.notify_all();
        continue;
      }
    }
    pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents & POLLIN) {
      char buffer[64];
      while (::read(wake_read_, buffer, sizeof buffer) > 0) {
      }
    }
    if (fds[0].revents & (POLLERR | POLLHUP)) return;
  }
}

}  // namespace quorvel::platform::x11
