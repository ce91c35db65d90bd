#pragma once

// Tray images decoded once, so that a broken file is found on the requesting thread.

#include <filesystem>
#include <functional>

#include "desktop/status.h"

namespace quorvel::ui::tray {

struct TrayImage {
  std::filesystem::path file;
  int width = 0;
  int height = 0;
};

using TrayImageLoader = std::function<desktop::Result<TrayImage>(const std::filesystem::path& file)>;

// Decodes a PNG with gdk-pixbuf; the error text names what failed.
desktop::Result<TrayImage> load_tray_image(const std::filesystem::path& file);

}  // namespace quorvel::ui::tray
