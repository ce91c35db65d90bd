#pragma once

// Waits on several tasks at once: the first to finish wins, the others are cancelled (their
// destructors run) before select returns. The result is a variant whose index names the winner;
// void tasks yield std::monostate. A winner that throws rethrows here.
//
//   auto r = co_await select(rx.recv(), clock.sleep(15s));
//   if (r.index() == 1) { /* timed out */ }
//
// The value types must be default-constructible.

#include <array>
#include <cstddef>
#include <exception>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/task.h"

namespace quorvel::core {

namespace detail {

template <typename T>
using SelectValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <typename T>
Task<SelectValue<T>> select_branch(Task<T> task) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
    co_return std::monostate{};
  } else {
    co_return co_await std::move(task);
  }
}

template <typename Variant, typename Tuple, std::size_t... I>
Variant select_pick(std::size_t winner, Tuple& results, std::index_sequence<I...>) {
  std::optional<Variant> out;
  auto pick = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
    if (winner != K) return;
    if (auto& error = std::get<1 + 2 * K>(results)) std::rethrow_exception(error);
    out.emplace(std::in_place_index<K>, std::move(std::get<2 + 2 * K>(results)));
  };
  (pick(std::integral_constant<std::size_t, I>{}), ...);
  return std::move(*out);
}

}  // namespace detail

template <typename... T>
Task<std::variant<detail::SelectValue<T>...>> select(Task<T>... tasks) {
  static_assert(sizeof...(T) >= 2, "select needs at least two tasks");
  auto executor = co_await boost::asio::this_coro::executor;
  auto results = co_await boost::asio::experimental::make_parallel_group(
                     boost::asio::co_spawn(executor, detail::select_branch(std::move(tasks)), boost::asio::deferred)...)
                     .async_wait(boost::asio::experimental::wait_for_one(), boost::asio::use_awaitable);
  const std::size_t winner = std::get<0>(results)[0];
  co_return detail::select_pick<std::variant<detail::SelectValue<T>...>>(winner, results,
                                                                          std::index_sequence_for<T...>{});
}

}  // namespace quorvel::core
