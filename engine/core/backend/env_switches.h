#pragma once

#include <optional>
#include <string>

// Readers of the engine's on/off environment switches. They read the environment on every call.
namespace zelcor {

// True when the variable is set, non-empty and does not begin with '0'.
bool env_flag(const char* name);

// The variable's value, or none when it is unset or empty.
std::optional<std::string> getenv_nonempty(const char* name);

// True when `on_name` is a set flag; otherwise `fallback`, unless `off_name` is a set flag.
bool env_switch(const char* on_name, const char* off_name, bool fallback);

// Applies ZELCOR_NO_FLASH (both off) and then ZELCOR_FORCE_FLASH (both on) to a session's
// flash-attention flags, which hold the architecture's defaults.
void apply_flash_env(bool& encoder_flash, bool& decoder_flash);

// Whether pointwise convolutions run as direct convolutions on the named backend:
// ZELCOR_CONV_DIRECT_PW forces it; ZELCOR_CONV_NO_DIRECT_PW or a Vulkan backend turns it off.
bool use_direct_pointwise_conv(const char* backend_name);

// Whether depthwise convolutions run as direct convolutions: ZELCOR_CONV_DIRECT_DW forces it,
// ZELCOR_CONV_NO_DIRECT_DW turns it off, otherwise `fallback` (the architecture's default for its
// backend).
bool use_direct_depthwise_conv(bool fallback);

// Whether the backend name names the CPU backend ("CPU"); a missing name does not.
bool is_cpu_backend(const char* backend_name);

// Whether the backend name names Metal ("Metal" or "metal"); a missing name does not.
bool is_metal_backend(const char* backend_name);

}  // namespace zelcor
