#pragma once

// Sizes and positions. Logical units are the toolkit's (device-independent) pixels; physical
// units are screen pixels, logical times the scale factor.

namespace quorvel::desktop {

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

struct PhysicalSize {
  int width = 0;
  int height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalPosition {
  int x = 0;
  int y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  bool operator==(const PhysicalRect&) const = default;
};

// One display, in physical pixels of the whole virtual screen (top-left origin).
struct Monitor {
  PhysicalRect geometry;
  PhysicalRect work_area;
  double scale_factor = 1;
  // The desktop's main display (the primary output); at most one monitor has it.
  bool primary = false;
  bool operator==(const Monitor&) const = default;
};

}  // namespace quorvel::desktop
