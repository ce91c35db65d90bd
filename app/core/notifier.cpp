#include "core/notifier.h"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace quorvel::core {

namespace asio = boost::asio;

void Notifier::notify() {
  std::weak_ptr<asio::steady_timer> weak;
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

Task<void> Notifier::wait() {
  auto self = shared_from_this();
  auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                    asio::steady_timer::time_point::max());
  {
    std::lock_guard lock(mutex_);
    if (std::exchange(pending_, false)) co_return;
    timer_ = timer;
  }
  try {
    co_await timer->async_wait(asio::use_awaitable);
  } catch (const boost::system::system_error&) {
    std::lock_guard lock(mutex_);
    timer_.reset();
    if (!std::exchange(pending_, false)) throw;  // cancelled by an abort, not by notify()
    co_return;
  }
  std::lock_guard lock(mutex_);
  timer_.reset();
}

}  // namespace quorvel::core
