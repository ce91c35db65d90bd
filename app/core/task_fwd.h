#pragma once

// The names of the coroutine task and executor types, for headers that only declare functions
// returning or taking them; whoever defines, awaits or spawns a task includes core/task.h.

namespace boost::asio {
class any_io_executor;
template <typename T, typename Executor>
class awaitable;
}  // namespace boost::asio

namespace quorvel::core {

template <typename T = void>
using Task = boost::asio::awaitable<T, boost::asio::any_io_executor>;

using Executor = boost::asio::any_io_executor;

}  // namespace quorvel::core
