#pragma once

// Coroutine tasks run on the async runtime (see runtime.h).

#include <type_traits>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/task_fwd.h"

static_assert(std::is_same_v<quorvel::core::Task<int>, boost::asio::awaitable<int>>,
              "core/task_fwd.h names the executor that Boost.Asio's awaitable defaults to");
