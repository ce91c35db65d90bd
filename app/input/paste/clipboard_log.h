#pragma once

#include "core/log.h"

namespace quorvel::input {

// Pasting through the clipboard: the paste keystroke and the steps around it.
inline constexpr core::log::Logger kClipboardLog{"quorvel_lib::clipboard"};

}  // namespace quorvel::input
