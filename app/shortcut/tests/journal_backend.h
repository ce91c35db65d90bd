#pragma once

// A shortcut back end for tests.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shortcut/shortcut_backend.h"

namespace quorvel::shortcut::testing {

// Notes every call; can fail on request and hold its first call until it is let go.
class JournalBackend final : public ShortcutBackend {
 public:
  explicit JournalBackend(std::string name) : name_(std::move(name)) {}

  ShortcutError register_binding(const settings::ShortcutBinding& binding) override {
    auto error = call("register " + binding.id + " " + binding.current_binding);
    if (!error && held.contains(binding.current_binding)) {
      error = "Another application already holds the shortcut '" + binding.current_binding + "'";
    }
    return error;
  }
  ShortcutError unregister_binding(const settings::ShortcutBinding& binding) override {
    return call("unregister " + binding.id + " " + binding.current_binding);
  }

  ShortcutError validate_text(const std::string& text) const override {
    return validator ? validator(text) : std::nullopt;
  }

  void hold_first_call() { held_ = true; }
  void wait_until_held() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return holding_; });
  }
  void let_go() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  std::vector<std::string> journal() const {
    std::lock_guard lock(mutex_);
    return journal_;
  }
  std::optional<std::string> failure;
  // Texts that another program holds: registering one is refused.
  std::set<std::string> held;
  // The text check; none accepts every text.
  std::function<ShortcutError(const std::string&)> validator;

 private:
  ShortcutError call(std::string entry) {
    std::unique_lock lock(mutex_);
    journal_.push_back(name_ + " " + entry);
    if (held_) {
      holding_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !held_; });
    }
    return failure;
  }

  std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool holding_ = false;
  std::vector<std::string> journal_;
};

}  // namespace quorvel::shortcut::testing
