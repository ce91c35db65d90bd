#pragma once

#include "core/log.h"

namespace quorvel::desktop {

inline constexpr core::log::Logger kWebviewLog{"quorvel_lib::webview"};

}  // namespace quorvel::desktop
