#pragma once

// Colours of a screenshot, read with ImageMagick's `identify` and `convert`.

#include <filesystem>
#include <string>

namespace quorvel::platform::testing {

// The number of distinct colours of the image; 0 when it cannot be read.
int distinct_colours(const std::filesystem::path& image);

// Pixels of the image within 8% of `colour` ("#rrggbb") in each channel; 0 when it cannot be read.
int pixels_of_colour(const std::filesystem::path& image, const std::string& colour);

}  // namespace quorvel::platform::testing
