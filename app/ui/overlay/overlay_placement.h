#pragma once

// Where the recording overlay goes: centred horizontally on the monitor under the pointer (the
// main display when the pointer is on none or cannot be read), 46 points below the monitor's top
// or 15 points above the bottom of its work area. Positions are the window's top-left corner in
// logical units.

#include <optional>
#include <vector>

#include "core/app_handle.h"
#include "desktop/geometry.h"
#include "settings/enums.h"

namespace quorvel::ui::overlay {

// Monitors with a scale that is not positive and finite, or with an empty size, are skipped.
// None when no monitor can be used.
std::optional<desktop::LogicalPosition> place_overlay(const std::vector<desktop::Monitor>& monitors,
                                                      std::optional<desktop::PhysicalPosition> pointer,
                                                      settings::OverlayPosition where,
                                                      desktop::LogicalSize size);

// The placement for the desktop in the shared state and `where` (by default the stored
// `overlay_position`); none without a desktop or a usable monitor.
std::optional<desktop::LogicalPosition> compute_overlay_position(
    const core::AppHandle& app, desktop::LogicalSize size,
    std::optional<settings::OverlayPosition> where = std::nullopt);

}  // namespace quorvel::ui::overlay
