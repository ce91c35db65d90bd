#pragma once

// Shared state keyed by type. The first registration of a type wins; later ones are dropped.

#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace quorvel::core {

// The readable name of a type ("quorvel::managers::HistoryManager").
std::string demangled_type_name(const std::type_info& type);

// Writes "state() called before manage() for {type}" to the log and standard error and aborts.
[[noreturn]] void missing_state(const std::type_info& type);

class StateRegistry {
 public:
  // True when registered; false (and `value` dropped) when the type already has state.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return entries_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
  }

  template <typename T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(std::type_index(typeid(T)));
    if (it == entries_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // Drops every state (outside the lock), breaking cycles of states that hold the handle.
  void clear() {
    std::unordered_map<std::type_index, std::shared_ptr<void>> dropped;
    {
      std::lock_guard lock(mutex_);
      dropped.swap(entries_);
    }
  }

  // Stops the program when the type was never registered.
  template <typename T>
  std::shared_ptr<T> state() const {
    auto value = try_state<T>();
    if (!value) missing_state(typeid(T));
    return value;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> entries_;
};

}  // namespace quorvel::core
