#include "settings/gpu_device.h"

#include "core/json_decode.h"

namespace quorvel::settings {

std::optional<std::string> read_gpu_device(const core::json::Value& value) {
  if (value.is_string()) return value.as_string();
  if (value.is_null() || value.is_number()) return std::nullopt;
  core::json::fail_at("Zelcor GPU device must be a string, integer, or null", value.end());
}

}  // namespace quorvel::settings
