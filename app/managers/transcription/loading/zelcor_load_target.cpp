#include "managers/transcription/loading/zelcor_load_target.h"

#include <variant>

#include "core/debug_text.h"

namespace quorvel::managers::transcription {

using engine_supervisor::BackendPreference;
using engine_supervisor::DeviceSelector;
using settings::ZelcorAcceleratorSetting;

ZelcorLoadTarget zelcor_load_target(const settings::AppSettings& settings, std::optional<std::uint32_t> device_index) {
  if (device_index) return {BackendPreference::Auto, DeviceSelector{DeviceSelector::Index{*device_index}}};
  if (settings.zelcor_accelerator == ZelcorAcceleratorSetting::Gpu && settings.zelcor_gpu_device) {
    return {BackendPreference::Auto, DeviceSelector{DeviceSelector::Key{*settings.zelcor_gpu_device}}};
  }
  const BackendPreference backend = settings.zelcor_accelerator == ZelcorAcceleratorSetting::Cpu
                                        ? BackendPreference::Cpu
                                        : BackendPreference::Auto;
  return {backend, DeviceSelector{DeviceSelector::Auto{}}};
}

std::string debug_text(const DeviceSelector& device) {
  if (const auto* key = std::get_if<DeviceSelector::Key>(&device.value)) {
    return "Key(" + core::debug_string(key->key) + ")";
  }
  if (const auto* index = std::get_if<DeviceSelector::Index>(&device.value)) {
    return "Index(" + std::to_string(index->index) + ")";
  }
  return "Auto";
}

}  // namespace quorvel::managers::transcription
