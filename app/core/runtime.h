#pragma once

// The async runtime: coroutine tasks on a multi-threaded executor, a separate pool for
// blocking work, and handles to await or abort what was spawned.
//
//   Runtime runtime;
//   Task<int> later(Runtime& rt) { co_await rt.sleep(2s); co_return 7; }
//   JoinHandle<int> h = runtime.spawn(later(runtime));   // coroutine lambdas: no captures
//   int v = h.wait();                  // from a plain thread
//   int w = co_await h.join();         // from a task
//   h.abort();                         // the task stops at its next suspension point; its
//                                      // destructors (RAII guards) run
//   auto r = co_await runtime.spawn_blocking([] { return hash_file(p); }).join();
//
// An exception escaping a task is caught, logged (target quorvel_lib::runtime) and delivered to
// whoever awaits the handle as a JoinError; it never terminates the process. Every task runs on
// its own strand, so its steps never run concurrently with each other.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/clock.h"
#include "core/notifier.h"
#include "core/task.h"

namespace quorvel::core {

// Why awaiting a task gave no value: it was aborted, or it failed with an exception.
class JoinError : public std::runtime_error {
 public:
  enum class Kind { Cancelled, Failed };
  JoinError(Kind kind, std::uint64_t task_id, std::string detail, std::exception_ptr cause);
  Kind kind() const noexcept { return kind_; }
  bool is_cancelled() const noexcept { return kind_ == Kind::Cancelled; }
  // The exception that escaped the task (Failed only).
  std::exception_ptr cause() const noexcept { return cause_; }

 private:
  Kind kind_;
  std::exception_ptr cause_;
};

namespace detail {

std::uint64_t next_task_id();
// Logs an exception that escaped task `id` and returns its text.
std::string report_task_failure(std::uint64_t id, std::exception_ptr error);
bool is_abort(std::exception_ptr error);

template <typename T>
struct TaskState {
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;

  explicit TaskState(Executor ex) : executor(std::move(ex)), id(next_task_id()) {}

  void finish(std::exception_ptr error, std::optional<Stored> value) {
    std::shared_ptr<Notifier> wake;
    {
      std::lock_guard lock(mutex);
      if (error) {
        if (abort_requested && is_abort(error)) {
          cancelled = true;
        } else {
          failure_text = report_task_failure(id, error);
          failure = error;
        }
      } else {
        result = std::move(value);
      }
      done = true;
      wake = waiter;
    }
    finished.notify_all();
    if (wake) wake->notify();
  }

  T take() {
    std::lock_guard lock(mutex);
    if (cancelled) throw JoinError(JoinError::Kind::Cancelled, id, "", nullptr);
    if (failure) throw JoinError(JoinError::Kind::Failed, id, failure_text, failure);
    if constexpr (!std::is_void_v<T>) {
      if (!result) throw std::logic_error("task result taken twice");
      T out = std::move(*result);
      result.reset();
      return out;
    }
  }

  Executor executor;
  const std::uint64_t id;
  boost::asio::cancellation_signal cancel;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool abort_requested = false;
  bool cancelled = false;
  std::optional<Stored> result;
  std::exception_ptr failure;
  std::string failure_text;
  std::shared_ptr<Notifier> waiter;
};

}  // namespace detail

// The owner's view of a spawned task. Dropping the handle detaches the task.
template <typename T>
class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  std::uint64_t id() const { return state_->id; }

  // Requests cooperative cancellation: the task ends at its next suspension point.
  // Blocking work that already runs is not interrupted.
  void abort() const {
    auto state = state_;
    {
      std::lock_guard lock(state->mutex);
      if (state->done) return;
      state->abort_requested = true;
    }
    boost::asio::post(state->executor, [state] { state->cancel.emit(boost::asio::cancellation_type::terminal); });
  }

  bool is_finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->done;
  }

  // Awaits the task's end from another task; the returned task holds the task's state.
  Task<T> join() { return join_state(state_); }

  // Blocks the calling thread until the task ends. Never call from a runtime thread.
  T wait() {
    {
      std::unique_lock lock(state_->mutex);
      state_->finished.wait(lock, [&] { return state_->done; });
    }
    return state_->take();
  }

 private:
  static Task<T> join_state(std::shared_ptr<detail::TaskState<T>> state) {
    std::shared_ptr<Notifier> wake;
    {
      std::lock_guard lock(state->mutex);
      if (!state->done) {
        wake = Notifier::create();
        state->waiter = wake;
      }
    }
    if (wake) co_await wake->wait();
    co_return state->take();
  }

  std::shared_ptr<detail::TaskState<T>> state_;
};

class Runtime {
 public:
  struct Options {
    std::size_t worker_threads = 4;
    std::size_t blocking_threads = 8;
    std::shared_ptr<Clock> clock = Clock::system();
  };

  Runtime();
  explicit Runtime(Options options);
  // Stops both pools; suspended tasks are destroyed, so their guards run.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Stops both pools and waits for their threads; idempotent. Never call from a runtime thread.
  void shutdown();

  // The process-wide runtime, started on first use.
  static Runtime& shared();

  Executor executor();
  Clock& clock() { return *clock_; }
  const std::shared_ptr<Clock>& clock_ptr() const { return clock_; }

  // After shutdown() a spawned task never runs and its handle reports it cancelled.
  template <typename T>
  JoinHandle<T> spawn(Task<T> task) {
    auto state = std::make_shared<detail::TaskState<T>>(boost::asio::make_strand(tasks_.get_executor()));
    if (stopped_.load()) return refused(std::move(state));
    auto slot = state->cancel.slot();
    if constexpr (std::is_void_v<T>) {
      boost::asio::co_spawn(state->executor, std::move(task),
                            boost::asio::bind_cancellation_slot(slot, [state](std::exception_ptr error) {
                              state->finish(error, error ? std::nullopt : std::optional<bool>(true));
                            }));
    } else {
      boost::asio::co_spawn(state->executor, std::move(task),
                            boost::asio::bind_cancellation_slot(slot, [state](std::exception_ptr error, T value) {
                              state->finish(error, error ? std::nullopt : std::optional<T>(std::move(value)));
                            }));
    }
    return JoinHandle<T>(std::move(state));
  }

  template <typename F, typename R = std::invoke_result_t<F&>>
  JoinHandle<R> spawn_blocking(F work) {
    auto state = std::make_shared<detail::TaskState<R>>(blocking_.get_executor());
    if (stopped_.load()) return refused(std::move(state));
    boost::asio::post(blocking_, [state, work = std::move(work)]() mutable {
      {
        std::lock_guard lock(state->mutex);
        if (state->abort_requested) {
          state->cancelled = true;
        }
      }
      if (state->cancelled) {
        state->finish(nullptr, std::nullopt);
        return;
      }
      try {
        if constexpr (std::is_void_v<R>) {
          work();
          state->finish(nullptr, std::optional<bool>(true));
        } else {
          state->finish(nullptr, std::optional<R>(work()));
        }
      } catch (...) {
        state->finish(std::current_exception(), std::nullopt);
      }
    });
    return JoinHandle<R>(std::move(state));
  }

  // Suspends the calling task for `d` on the runtime's clock.
  Task<void> sleep(Clock::duration d) { return clock_->sleep(d); }

 private:
  template <typename T>
  static JoinHandle<T> refused(std::shared_ptr<detail::TaskState<T>> state) {
    {
      std::lock_guard lock(state->mutex);
      state->cancelled = true;
    }
    state->finish(nullptr, std::nullopt);
    return JoinHandle<T>(std::move(state));
  }

  std::shared_ptr<Clock> clock_;
  std::atomic<bool> stopped_{false};
  std::once_flag shutdown_once_;
  boost::asio::thread_pool tasks_;
  boost::asio::thread_pool blocking_;
};

}  // namespace quorvel::core
