#include "core/clock.h"

#include "core/notifier.h"
#include "core/task.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvel::core {

namespace asio = boost::asio;

std::shared_ptr<Clock> Clock::system() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

Clock::time_point SystemClock::now() const { return std::chrono::steady_clock::now(); }

std::chrono::system_clock::time_point SystemClock::system_now() const { return std::chrono::system_clock::now(); }

void SystemClock::sleep_for(duration d) { std::this_thread::sleep_for(d); }

bool SystemClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                             const std::function<bool()>& ready) {
  return cv.wait_until(lock, deadline, ready);
}

Task<void> SystemClock::sleep(duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

Task<void> SystemClock::sleep_until(time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

namespace {

// How long a timed wait on a ManualClock may miss a wake-up by advance(): the waiter checks
// the time and then waits on a condition variable whose mutex advance() cannot take.
constexpr auto kExternalWaitBackstop = std::chrono::milliseconds(2);

}  // namespace

ManualClock::ManualClock()
    : now_(std::chrono::steady_clock::time_point{} + std::chrono::hours(24)),
      system_now_(std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}) {}

Clock::time_point ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::chrono::system_clock::time_point ManualClock::system_now() const {
  std::lock_guard lock(mutex_);
  return system_now_;
}

void ManualClock::sleep_for(duration d) {
  std::unique_lock lock(mutex_);
  const time_point deadline = now_ + d;
  ++waiters_;
  const auto registered = deadlines_.insert(deadline);
  changed_.notify_all();
  changed_.wait(lock, [&] { return now_ >= deadline; });
  deadlines_.erase(registered);
  --waiters_;
}

bool ManualClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                             const std::function<bool()>& ready) {
  std::uint64_t id = 0;
  std::multiset<time_point>::iterator registered;
  {
    std::lock_guard guard(mutex_);
    id = next_id_++;
    external_.emplace(id, ExternalWait{lock.mutex(), &cv});
    ++waiters_;
    registered = deadlines_.insert(deadline);
    changed_.notify_all();
  }
  bool result = ready();
  while (!result && now() < deadline) {
    cv.wait_for(lock, kExternalWaitBackstop);
    result = ready();
  }
  std::lock_guard guard(mutex_);
  external_.erase(id);
  deadlines_.erase(registered);
  --waiters_;
  changed_.notify_all();
  return result;
}

ManualClock::AlarmId ManualClock::add_alarm(time_point deadline, std::function<void()> fire) {
  AlarmId id = 0;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
    if (deadline > now_) {
      alarms_.emplace(id, Alarm{deadline, std::move(fire)});
      changed_.notify_all();
      return id;
    }
  }
  fire();  // already due
  return id;
}

void ManualClock::cancel_alarm(AlarmId id) {
  std::lock_guard lock(mutex_);
  alarms_.erase(id);
  changed_.notify_all();
}

Task<void> ManualClock::sleep(duration d) {
  if (d <= duration::zero()) co_return;
  co_await sleep_until(now() + d);
}

Task<void> ManualClock::sleep_until(time_point deadline) {
  auto wake = Notifier::create();
  const AlarmId id = add_alarm(deadline, [wake] { wake->notify(); });
  struct Cancel {
    ManualClock* clock;
    AlarmId id;
    ~Cancel() { clock->cancel_alarm(id); }
  } cancel{this, id};
  co_await wake->wait();
}

void ManualClock::advance(duration d) {
  std::vector<std::pair<time_point, std::function<void()>>> due;
  {
    std::lock_guard lock(mutex_);
    now_ += d;
    system_now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    for (auto it = alarms_.begin(); it != alarms_.end();) {
      if (it->second.deadline <= now_) {
        due.emplace_back(it->second.deadline, std::move(it->second.fire));
        it = alarms_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& [id, wait] : external_) wait.cv->notify_all();
    changed_.notify_all();
  }
  std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [deadline, fire] : due) fire();
}

void ManualClock::set_system_now(std::chrono::system_clock::time_point t) {
  std::lock_guard lock(mutex_);
  system_now_ = t;
}

std::size_t ManualClock::waiters() const {
  std::lock_guard lock(mutex_);
  return waiters_ + alarms_.size();
}

void ManualClock::wait_for_waiters(std::size_t count) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return waiters_ + alarms_.size() >= count; });
}

void ManualClock::wait_for_deadline(time_point deadline, std::size_t count) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] {
    const auto alarms = std::count_if(alarms_.begin(), alarms_.end(),
                                      [&](const auto& alarm) { return alarm.second.deadline == deadline; });
    return deadlines_.count(deadline) + static_cast<std::size_t>(alarms) >= count;
  });
}

}  // namespace quorvel::core
