#pragma once

#include "core/log.h"

namespace quorvel::settings {

inline constexpr core::log::Logger kSettingsLog{"quorvel_lib::settings"};

}  // namespace quorvel::settings
