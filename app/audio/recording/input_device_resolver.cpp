#include "audio/recording/input_device_resolver.h"

#include "audio/device/device_listing.h"
#include "audio/recording/recording_log.h"
#include "core/debug_text.h"

namespace quorvel::audio {

InputDeviceResolver::InputDeviceResolver(std::shared_ptr<AudioHost> host, std::shared_ptr<AudioPlatform> platform,
                                         std::shared_ptr<core::Clock> clock)
    : host_(std::move(host)), platform_(std::move(platform)), clock_(std::move(clock)) {}

InputDeviceChoice InputDeviceResolver::resolve(const settings::AppSettings& settings) {
  std::optional<std::string> name;
  std::optional<std::string> missing_name;
  if (settings.clamshell_microphone) {
    const auto checked = clock_->now();
    const bool closed = platform_->lid_closed();
    recording_log.debug("device resolve: clamshell_check={} (clamshell={})", core::format_duration(clock_->since(checked)),
                        closed);
    if (closed) name = settings.clamshell_microphone;
  }
  if (!name) {
    if (!settings.selected_microphone) {
      recording_log.debug("device resolve: no mic configured -> system default");
      return {};
    }
    name = settings.selected_microphone;
    missing_name = settings.selected_microphone;
  }

  {
    auto cache = cache_.lock();
    if (*cache && (*cache)->name == *name) {
      recording_log.debug("device resolve: cache hit for '{}'", *name);
      return {(*cache)->device, std::nullopt};
    }
  }

  const auto listed = clock_->now();
  DevicePtr found;
  bool listing_failed = false;
  try {
    for (const DeviceListEntry& entry : list_input_devices(*host_)) {
      if (entry.name == *name) {
        found = entry.device;
        break;
      }
    }
  } catch (const DeviceError& error) {
    listing_failed = true;
    recording_log.debug("Failed to list devices, using default: {}", error.what());
  }
  recording_log.debug("device resolve: enumerate={} (found={})", core::format_duration(clock_->since(listed)),
                      found != nullptr);

  if (found) {
    *cache_.lock() = DeviceCache{*name, found};
    return {found, std::nullopt};
  }
  if (listing_failed) return {};
  return {nullptr, missing_name};
}

void InputDeviceResolver::invalidate() { cache_.lock()->reset(); }

}  // namespace quorvel::audio
