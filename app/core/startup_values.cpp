#include "core/startup_values.h"

#include <algorithm>
#include <mutex>

namespace quorvel::core {
namespace {

struct HfHomeCell {
  std::once_flag once;
  std::optional<std::string> value;
  std::atomic<bool> stored{false};
};

HfHomeCell& hf_home_cell() {
  static HfHomeCell cell;
  return cell;
}

}  // namespace

std::atomic<std::uint8_t>& file_log_level() {
  static std::atomic<std::uint8_t> level{kLevelDebug};
  return level;
}

std::uint8_t effective_file_log_level() {
  return std::min(file_log_level().load(std::memory_order_relaxed), kLevelTrace);
}

std::atomic<bool>& webview_log_enabled() {
  static std::atomic<bool> enabled{false};
  return enabled;
}

void store_startup_hf_home(std::optional<std::string> value) {
  auto& cell = hf_home_cell();
  std::call_once(cell.once, [&] {
    cell.value = std::move(value);
    cell.stored.store(true, std::memory_order_release);
  });
}

std::optional<std::optional<std::string>> startup_hf_home() {
  auto& cell = hf_home_cell();
  if (!cell.stored.load(std::memory_order_acquire)) return std::nullopt;
  return cell.value;
}

}  // namespace quorvel::core
