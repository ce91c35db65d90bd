#include "core/async_mutex.h"

#include <boost/asio/use_awaitable.hpp>

namespace quorvel::core {

void AsyncMutex::Guard::unlock() {
  if (!mutex_) return;
  mutex_->slot_.try_receive([](boost::system::error_code) {});
  mutex_ = nullptr;
}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  co_await slot_.async_send(boost::system::error_code{}, boost::asio::use_awaitable);
  co_return Guard(this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  if (!slot_.try_send(boost::system::error_code{})) return std::nullopt;
  return Guard(this);
}

}  // namespace quorvel::core
