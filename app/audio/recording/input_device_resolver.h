#pragma once
// Which input device a stream opens: the clamshell microphone while the lid is closed, else the
// selected microphone, else the system default; the last device found by name is cached.
#include <memory>
#include <optional>
#include <string>

#include "audio/device/device_layer.h"
#include "audio/platform/audio_platform.h"
#include "core/clock.h"
#include "core/lock_policy.h"
#include "settings/app_settings.h"

namespace quorvel::audio {

struct DeviceCache {
  std::string name;
  DevicePtr device;
};

struct InputDeviceChoice {
  DevicePtr device;                         // null: the system default input
  std::optional<std::string> missing_name;  // the selected microphone, when it is not connected
};

class InputDeviceResolver {
 public:
  InputDeviceResolver(std::shared_ptr<AudioHost> host, std::shared_ptr<AudioPlatform> platform,
                      std::shared_ptr<core::Clock> clock);

  InputDeviceChoice resolve(const settings::AppSettings& settings);
  void invalidate();

 private:
  std::shared_ptr<AudioHost> host_;
  std::shared_ptr<AudioPlatform> platform_;
  std::shared_ptr<core::Clock> clock_;
  core::Guarded<std::optional<DeviceCache>> cache_{"device cache"};
};

}  // namespace quorvel::audio
