#include "binding/devices.h"

#include "binding/native_text.h"

namespace quorvel::zelcor {

EngineDevice device_from_info(const ::zelcor_device_info& info, ::zelcor_device* handle,
                              std::optional<std::uint64_t> index) {
  EngineDevice device;
  device.index = index;
  device.name = cstr_to_string(info.name);
  device.description = cstr_to_string(info.description);
  device.kind = cstr_to_string(info.kind_name);
  device.device_id = cstr_to_optional(info.device_id);
  device.memory_total = info.memory_total;
  device.memory_free = info.memory_free;
  device.device_type = info.type >= 0 && info.type <= 3 ? static_cast<DeviceType>(info.type) : DeviceType::Unknown;
  device.handle = handle;
  return device;
}

std::vector<EngineDevice> list_devices() {
  std::vector<EngineDevice> devices;
  devices.reserve(::zelcor_device_count());
  const std::size_t count = ::zelcor_device_count();
  for (std::size_t i = 0; i < count; ++i) {
    ::zelcor_device* handle = ::zelcor_device_get(static_cast<int>(i));
    if (!handle) continue;
    ::zelcor_device_info info;
    ::zelcor_device_info_init(&info);
    if (::zelcor_device_get_info(handle, &info) != ZELCOR_OK) continue;
    devices.push_back(device_from_info(info, handle, i));
  }
  return devices;
}

}  // namespace quorvel::zelcor
