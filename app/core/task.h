#pragma once

// Coroutine tasks run on the async runtime (see runtime.h).

#include <boost/asio/awaitable.hpp>
#include <boost/asio/any_io_executor.hpp>

namespace quorvel::core {

template <typename T = void>
using Task = boost::asio::awaitable<T>;

using Executor = boost::asio::any_io_executor;

}  // namespace quorvel::core
