#pragma once

#include "core/log.h"

namespace quorvel::managers {

inline constexpr core::log::Logger kModelLog{"quorvel_lib::managers::model"};
inline constexpr core::log::Logger kModelDownloadLog{"quorvel_lib::managers::model::download"};
// The model commands the page calls.
inline constexpr core::log::Logger kModelCommandsLog{"quorvel_lib::commands::models"};

}  // namespace quorvel::managers
