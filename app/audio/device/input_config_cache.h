#pragma once
// The last configuration chosen for a named device, so a rebuilt stream skips the query.
#include <mutex>
#include <optional>
#include <string>

#include "audio/device/input_config.h"

namespace quorvel::audio {

class InputConfigCache {
 public:
  // The cached configuration when `device_name` is non-empty and equals the cached name.
  std::optional<InputConfig> lookup(const std::string& device_name) const;
  // Replaces the record; an empty name is never stored.
  void store(const std::string& device_name, const InputConfig& config);
  void clear();

 private:
  struct Entry {
    std::string device_name;
    InputConfig config;
  };
  mutable std::mutex mutex_;
  std::optional<Entry> entry_;
};

}  // namespace quorvel::audio
