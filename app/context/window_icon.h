#pragma once

// The default icon of windows that set none: the application's 32 x 32 icon as RGBA pixels,
// decoded when the application is built.

#include <cstdint>
#include <span>

namespace quorvel::context {

struct WindowIcon {
  std::span<const std::uint8_t> rgba;  // rows from the top, 4 bytes per pixel: red, green, blue, alpha
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

WindowIcon default_window_icon();

}  // namespace quorvel::context
