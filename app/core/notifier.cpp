#include "core/notifier.h"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "core/task.h"

namespace quorvel::core {

namespace asio = boost::asio;

struct Notifier::Timer : asio::steady_timer {
  using asio::steady_timer::steady_timer;
};

void Notifier::notify() {
  std::weak_ptr<Timer> weak;
  Executor executor;
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
    weak = timer_;
    auto timer = timer_.lock();
    if (!timer) return;
    executor = timer->get_executor();
  }
  // On the waiter's strand: either before its check (which then sees pending_) or after its
  // wait began (which this cancels).
  asio::post(executor, [weak] {
    if (auto timer = weak.lock()) timer->cancel();
  });
}

namespace {

// A task that was cancelled must not go on to consume what it was woken for (a select that
// cancelled it would drop that value), so a wake-up of a cancelled task counts as its abort.
Task<void> throw_if_cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted, "wait");
  }
}

}  // namespace

Task<void> Notifier::wait() {
  auto self = shared_from_this();
  auto timer = std::make_shared<Timer>(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  bool notified = false;
  {
    std::lock_guard lock(mutex_);
    notified = std::exchange(pending_, false);
    if (!notified) timer_ = timer;
  }
  if (!notified) {
    try {
      co_await timer->async_wait(asio::use_awaitable);
    } catch (const boost::system::system_error&) {
      std::lock_guard lock(mutex_);
      timer_.reset();
      if (!std::exchange(pending_, false)) throw;  // cancelled by an abort, not by notify()
    }
  }
  co_await throw_if_cancelled();
}

}  // namespace quorvel::core
