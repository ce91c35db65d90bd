#include "ui/overlay/overlay_placement.h"

#include <algorithm>
#include <cmath>

#include "desktop/desktop.h"
#include "settings/settings_store.h"

namespace quorvel::ui::overlay {
namespace {

constexpr double kTopMargin = 46;
constexpr double kBottomMargin = 15;

bool usable(const desktop::Monitor& m) {
  return std::isfinite(m.scale_factor) && m.scale_factor > 0 && m.geometry.size.width > 0 &&
         m.geometry.size.height > 0;
}

long truncated(double value) { return static_cast<long>(std::trunc(value)); }

// The pointer and the monitor's rectangle in the monitor's logical units, truncated to whole
// units; the right and bottom edges belong to the next monitor.
bool under_pointer(const desktop::Monitor& m, desktop::PhysicalPosition pointer) {
  const double s = m.scale_factor;
  const long left = truncated(m.geometry.position.x / s);
  const long top = truncated(m.geometry.position.y / s);
  const long width = std::max(0L, truncated(m.geometry.size.width / s));
  const long height = std::max(0L, truncated(m.geometry.size.height / s));
  const long x = truncated(pointer.x / s);
  const long y = truncated(pointer.y / s);
  return left <= x && x < left + width && top <= y && y < top + height;
}

const desktop::Monitor* main_display(const std::vector<desktop::Monitor>& monitors) {
  const desktop::Monitor* first = nullptr;
  for (const auto& m : monitors) {
    if (!usable(m)) continue;
    if (m.primary) return &m;
    if (!first) first = &m;
  }
  return first;
}

}  // namespace

std::optional<desktop::LogicalPosition> place_overlay(const std::vector<desktop::Monitor>& monitors,
                                                      std::optional<desktop::PhysicalPosition> pointer,
                                                      settings::OverlayPosition where,
                                                      desktop::LogicalSize size) {
  const desktop::Monitor* chosen = nullptr;
  if (pointer) {
    for (const auto& m : monitors) {
      if (usable(m) && under_pointer(m, *pointer)) {
        chosen = &m;
        break;
      }
    }
  }
  if (!chosen) chosen = main_display(monitors);
  if (!chosen) return std::nullopt;

  const double s = chosen->scale_factor;
  const auto& geometry = chosen->geometry;
  const auto& work = chosen->work_area;
  const double x = geometry.position.x / s + (geometry.size.width / s - size.width) * 0.5;
  const double y = where == settings::OverlayPosition::Top
                       ? geometry.position.y / s + kTopMargin
                       : (work.position.y + work.size.height) / s - size.height - kBottomMargin;
  return desktop::LogicalPosition{x, y};
}

std::optional<desktop::LogicalPosition> compute_overlay_position(const core::AppHandle& app,
                                                                 desktop::LogicalSize size,
                                                                 std::optional<settings::OverlayPosition> where) {
  const auto desktop = app.try_state<desktop::Desktop>();
  if (!desktop) return std::nullopt;
  const auto monitors = desktop->monitors();
  if (!monitors || monitors.value().empty()) return std::nullopt;
  const auto pointer = desktop->cursor_position();
  if (!where) where = settings::load_settings(app).overlay_position;
  return place_overlay(monitors.value(), pointer ? std::optional(pointer.value()) : std::nullopt, *where,
                       size);
}

}  // namespace quorvel::ui::overlay
