#include "capture_test_support.h"

#include <thread>

namespace quorvel::audio {

std::vector<float> read_ring(BuiltInputStream& built, std::size_t wanted, std::chrono::seconds limit) {
  std::vector<float> samples;
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (samples.size() < wanted && std::chrono::steady_clock::now() < give_up) {
    auto [first, second] = built.consumer.peek(wanted - samples.size());
    samples.insert(samples.end(), first.begin(), first.end());
    samples.insert(samples.end(), second.begin(), second.end());
    built.consumer.advance(first.size() + second.size());
    // The ring has no consumer wake-up; the worker polls it the same way.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return samples;
}

std::optional<DeviceListEntry> find_named(const std::vector<DeviceListEntry>& entries, const std::string& name) {
  for (const auto& entry : entries) {
    if (entry.name == name) return entry;
  }
  return std::nullopt;
}

}  // namespace quorvel::audio
