#pragma once

// The version of the data notice the user accepts before anything leaves this machine: cloud
// recognition, remote clean-up and connection warm-ups need `privacy_consent_version` at least
// this value.

#include <cstdint>

#include "settings/app_settings.h"

namespace quorvel::settings {

inline constexpr std::uint32_t kPrivacyNoticeVersion = 2;

inline bool privacy_notice_accepted(const AppSettings& settings) {
  return settings.privacy_consent_version >= kPrivacyNoticeVersion;
}

}  // namespace quorvel::settings
