#include "audio/device/input_config_cache.h"

namespace quorvel::audio {

std::optional<InputConfig> InputConfigCache::lookup(const std::string& device_name) const {
  std::lock_guard lock(mutex_);
  if (!entry_ || device_name.empty() || entry_->device_name != device_name) return std::nullopt;
  return entry_->config;
}

void InputConfigCache::store(const std::string& device_name, const InputConfig& config) {
  if (device_name.empty()) return;
  std::lock_guard lock(mutex_);
  entry_ = Entry{device_name, config};
}

void InputConfigCache::clear() {
  std::lock_guard lock(mutex_);
  entry_.reset();
}

}  // namespace quorvel::audio
