#include "core/backend/env_switches.h"

#include <cstdlib>
#include <cstring>

namespace zelcor {

bool env_flag(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' && value[0] != '0';
}

std::optional<std::string> getenv_nonempty(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  return std::string(value);
}

bool env_switch(const char* on_name, const char* off_name, bool fallback) {
  if (env_flag(on_name)) return true;
  return env_flag(off_name) ? false : fallback;
}

void apply_flash_env(bool& encoder_flash, bool& decoder_flash) {
  if (env_flag("ZELCOR_NO_FLASH")) encoder_flash = decoder_flash = false;
  if (env_flag("ZELCOR_FORCE_FLASH")) encoder_flash = decoder_flash = true;
}

bool use_direct_pointwise_conv(const char* backend_name) {
  if (env_flag("ZELCOR_CONV_DIRECT_PW")) return true;
  if (env_flag("ZELCOR_CONV_NO_DIRECT_PW")) return false;
  return backend_name == nullptr || std::strstr(backend_name, "Vulkan") == nullptr;
}

bool use_direct_depthwise_conv(bool fallback) {
  return env_switch("ZELCOR_CONV_DIRECT_DW", "ZELCOR_CONV_NO_DIRECT_DW", fallback);
}

bool is_cpu_backend(const char* backend_name) {
  return backend_name != nullptr && std::strstr(backend_name, "CPU") != nullptr;
}

bool is_metal_backend(const char* backend_name) {
  return backend_name != nullptr &&
         (std::strstr(backend_name, "Metal") != nullptr || std::strstr(backend_name, "metal") != nullptr);
}

}  // namespace zelcor
