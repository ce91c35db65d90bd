#include "engine_supervisor/process/worker_pumps.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine_supervisor/protocol/frame_io.h"
#include "engine_supervisor/supervisor_log.h"

namespace quorvel::engine_supervisor {

namespace {

constexpr std::size_t kStderrChunk = 8192;
constexpr std::size_t kMaxWrite = 2'147'483'647;

struct PumpCount {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t running = 0;
};

PumpCount& pump_count() {
  static PumpCount count;
  return count;
}

void count_pump(bool started) {
  {
    std::lock_guard guard(pump_count().mutex);
    if (started) {
      ++pump_count().running;
    } else {
      --pump_count().running;
    }
  }
  pump_count().changed.notify_all();
}

// Writes one frame completely; false on a failure or a write that takes nothing.
bool write_frame(int fd, const std::vector<std::uint8_t>& frame) {
  std::size_t written = 0;
  while (written < frame.size()) {
    const std::size_t chunk = std::min(frame.size() - written, kMaxWrite);
    const ssize_t n = ::write(fd, frame.data() + written, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

void pump_worker_requests(RequestFrames requests, int stdin_fd) {
  ::pthread_setname_np(::pthread_self(), "transcribe-in");
  while (auto frame = requests.recv_blocking()) {
    if (!write_frame(stdin_fd, *frame)) break;
  }
  { auto dropped = std::move(requests); }
  ::close(stdin_fd);
}

void pump_worker_responses(ReplySender replies, int stdout_fd) {
  ::pthread_setname_np(::pthread_self(), "transcribe-out");
  {
    FdReader reader(stdout_fd);
    while (true) {
      auto frame = read_response_frame(reader);
      if (std::holds_alternative<EndOfInput>(frame)) break;
      if (auto* error = std::get_if<IoError>(&frame)) {
        kSupervisorLog.error("Transcription worker protocol error: {}", error->message);
        break;
      }
      if (!replies.send(std::get<ResponseFrame>(std::move(frame)))) break;
    }
  }
  ::close(stdout_fd);
  { auto dropped = std::move(replies); }
}

void pump_worker_stderr(StderrClosedSender closed, int stderr_fd, std::shared_ptr<NativeOutputRing> ring) {
  ::pthread_setname_np(::pthread_self(), "transcribe-err");
  {
    StderrLineSplitter lines(std::move(ring));
    std::vector<char> buffer(kStderrChunk);
    while (true) {
      const ssize_t n = ::read(stderr_fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      lines.feed(std::span<const char>(buffer.data(), static_cast<std::size_t>(n)));
    }
    lines.finish();
  }
  ::close(stderr_fd);
  closed.send(std::monostate{});
  { auto dropped = std::move(closed); }
}

// Starts a detached thread running `body`, counted from now until the body returns; the error
// text when it cannot be started.
template <typename Body>
std::optional<std::string> start_detached(Body body) {
  count_pump(true);
  try {
    std::thread([body = std::move(body)]() mutable {
      body();
      count_pump(false);
    }).detach();
    return std::nullopt;
  } catch (const std::system_error& error) {
    count_pump(false);
    return error.code().message();
  }
}

}  // namespace

std::optional<std::string> start_worker_pumps(RequestFrames requests, int stdin_fd, ReplySender replies,
                                              int stdout_fd, StderrClosedSender stderr_closed, int stderr_fd,
                                              std::shared_ptr<NativeOutputRing> ring) {
  if (auto error = start_detached([requests = std::move(requests), stdin_fd]() mutable {
        pump_worker_requests(std::move(requests), stdin_fd);
      })) {
    ::close(stdin_fd);
    ::close(stdout_fd);
    ::close(stderr_fd);
    return error;
  }
  if (auto error = start_detached([replies = std::move(replies), stdout_fd]() mutable {
        pump_worker_responses(std::move(replies), stdout_fd);
      })) {
    ::close(stdout_fd);
    ::close(stderr_fd);
    return error;
  }
  if (auto error = start_detached([closed = std::move(stderr_closed), stderr_fd, ring = std::move(ring)]() mutable {
        pump_worker_stderr(std::move(closed), stderr_fd, std::move(ring));
      })) {
    ::close(stderr_fd);
    return error;
  }
  return std::nullopt;
}

std::size_t running_worker_pumps() {
  std::lock_guard guard(pump_count().mutex);
  return pump_count().running;
}

bool wait_for_worker_pumps(std::size_t count, std::chrono::nanoseconds timeout) {
  std::unique_lock lock(pump_count().mutex);
  return pump_count().changed.wait_for(lock, timeout, [&] { return pump_count().running <= count; });
}

}  // namespace quorvel::engine_supervisor
