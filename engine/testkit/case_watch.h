#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// The time bound of one case of a test that loads and runs many model files: a thread of its own
// reads the time while the case runs, so that a case that never returns is still named.
namespace zelcor::testkit {

// A time source in microseconds. It is read from two threads at once.
using MicrosecondClock = std::function<int64_t()>;

// The steady clock, in microseconds.
int64_t steady_microseconds();

// Watches a case from construction to destruction, reading `clock` every few milliseconds of real
// time. Past `bound_us` the case is late (a run's abort poll can then stop it); past twice its bound
// it is taken for a hang: `name` and the times are printed and the process ends there.
class CaseWatch {
 public:
  CaseWatch(std::string name, int64_t bound_us, MicrosecondClock clock);
  ~CaseWatch();
  CaseWatch(const CaseWatch&) = delete;
  CaseWatch& operator=(const CaseWatch&) = delete;

  bool late() const { return late_.load(); }
  int64_t elapsed_us() const { return clock_() - start_us_; }

 private:
  void watch();

  const std::string name_;
  const int64_t bound_us_;
  const MicrosecondClock clock_;
  const int64_t start_us_;
  std::atomic<bool> late_{false};
  std::mutex mutex_;
  std::condition_variable ended_cv_;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace zelcor::testkit
