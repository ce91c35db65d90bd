#include "core/runtime.h"

#include <algorithm>
#include <thread>

#include <boost/asio/error.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/system/system_error.hpp>

#include "core/exception_text.h"
#include "core/log.h"

namespace quorvel::core {

namespace {

constexpr log::Logger kRuntimeLog{"quorvel_lib::runtime"};

std::string join_error_text(JoinError::Kind kind, std::uint64_t id, const std::string& detail) {
  if (kind == JoinError::Kind::Cancelled) return "task " + std::to_string(id) + " was cancelled";
  return "task " + std::to_string(id) + " failed: " + detail;
}

}  // namespace

JoinError::JoinError(Kind kind, std::uint64_t task_id, std::string detail, std::exception_ptr cause)
    : std::runtime_error(join_error_text(kind, task_id, detail)), kind_(kind), cause_(std::move(cause)) {}

namespace detail {

std::uint64_t next_task_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

std::string report_task_failure(std::uint64_t id, std::exception_ptr error) {
  const std::string text = exception_text(error);
  kRuntimeLog.error("task {} failed: {}", id, text);
  return text;
}

bool is_abort(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    return e.code() == boost::asio::error::operation_aborted ||
           e.code() == boost::asio::experimental::error::channel_cancelled;
  } catch (...) {
    return false;
  }
}

}  // namespace detail

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options)
    : clock_(options.clock ? std::move(options.clock) : Clock::system()),
      tasks_(std::max<std::size_t>(1, options.worker_threads)),
      blocking_(std::max<std::size_t>(1, options.blocking_threads)) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  std::call_once(shutdown_once_, [this] {
    stopped_.store(true);
    tasks_.stop();
    blocking_.stop();
    tasks_.join();
    blocking_.join();
  });
}

Runtime& Runtime::shared() {
  static Runtime runtime(Options{std::max(2u, std::thread::hardware_concurrency()), 16, Clock::system()});
  return runtime;
}

Executor Runtime::executor() { return tasks_.get_executor(); }

}  // namespace quorvel::core
