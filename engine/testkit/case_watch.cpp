#include "testkit/case_watch.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace zelcor::testkit {
namespace {

constexpr std::chrono::milliseconds kTick{20};

}  // namespace

int64_t steady_microseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

CaseWatch::CaseWatch(std::string name, int64_t bound_us, MicrosecondClock clock)
    : name_(std::move(name)), bound_us_(bound_us), clock_(std::move(clock)), start_us_(clock_()) {
  thread_ = std::thread([this] { watch(); });
}

CaseWatch::~CaseWatch() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  ended_cv_.notify_all();
  thread_.join();
}

void CaseWatch::watch() {
  std::unique_lock lock(mutex_);
  while (!ended_cv_.wait_for(lock, kTick, [this] { return ended_; })) {
    const int64_t elapsed = elapsed_us();
    if (elapsed > bound_us_) late_ = true;
    if (elapsed / 2 > bound_us_) {
      std::fprintf(stderr, "%s: still running after %lld ms, twice its time bound of %lld ms; ending the process\n",
                   name_.c_str(), static_cast<long long>(elapsed / 1000), static_cast<long long>(bound_us_ / 1000));
      std::fflush(stderr);
      std::abort();
    }
  }
}

}  // namespace zelcor::testkit
