#pragma once

// The web context the application's windows share: one network process, and (through related
// views) one web process for all windows on it. It serves the asset table on the application's
// scheme and, when given, local files on the "asset" scheme, keeps its storage in `data_dir`
// (none: WebKit's default folder) and caches no more than the page on show needs. Main thread only;
// the caller owns the reference returned.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "desktop/asset_serving.h"

namespace quorvel::desktop {

WebKitWebContext* new_app_web_context(const std::optional<std::filesystem::path>& data_dir, AssetSource assets,
                                      std::vector<Header> page_headers, LocalFileSource local_files);

}  // namespace quorvel::desktop
