#include "audio/commands/microphone_permission.h"

namespace quorvel::audio::commands {
namespace {

const char* access_name(PermissionAccess access) {
  switch (access) {
    case PermissionAccess::Allowed:
      return "allowed";
    case PermissionAccess::Denied:
      return "denied";
    case PermissionAccess::Unknown:
      break;
  }
  return "unknown";
}

}  // namespace

core::json::Json to_json(const WindowsMicrophonePermissionStatus& status) {
  return {{"supported", status.supported},
          {"overall_access", access_name(status.overall_access)},
          {"device_access", access_name(status.device_access)},
          {"app_access", access_name(status.app_access)},
          {"desktop_app_access", access_name(status.desktop_app_access)}};
}

}  // namespace quorvel::audio::commands
