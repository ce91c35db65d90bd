#pragma once
// The microphone permission record of the web UI's permission page. This platform has no
// per-application microphone permission to query, so the record is a constant.
#include "core/json_value.h"

namespace quorvel::audio::commands {

enum class PermissionAccess { Allowed, Denied, Unknown };

struct WindowsMicrophonePermissionStatus {
  bool supported = false;
  PermissionAccess overall_access = PermissionAccess::Unknown;
  PermissionAccess device_access = PermissionAccess::Unknown;
  PermissionAccess app_access = PermissionAccess::Unknown;
  PermissionAccess desktop_app_access = PermissionAccess::Unknown;
};

core::json::Json to_json(const WindowsMicrophonePermissionStatus& status);

}  // namespace quorvel::audio::commands
