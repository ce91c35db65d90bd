#pragma once

// A window sink that keeps the payloads of `account-changed`, in order, with a wait for the next
// ones; for the tests of the sign-in and of the account commands.

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/events.h"

namespace quorvel::cloud::testing {

class AccountEvents final : public core::WindowSink {
 public:
  void deliver(const core::Event& event) override {
    if (event.name != "account-changed") return;
    std::lock_guard lock(mutex_);
    payloads_.push_back(event.payload.get<std::string>());
    changed_.notify_all();
  }
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return payloads_.size() >= count; });
    return payloads_;
  }
  std::vector<std::string> payloads() {
    std::lock_guard lock(mutex_);
    return payloads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> payloads_;
};

}  // namespace quorvel::cloud::testing
