#include "testing/image_colours.h"

#include <cstdlib>

#include "testing/command.h"

namespace quorvel::platform::testing {

int distinct_colours(const std::filesystem::path& image) {
  auto counted = run_command({"identify", "-format", "%k", image.string()});
  return counted.ok() ? std::atoi(counted.out.c_str()) : 0;
}

int pixels_of_colour(const std::filesystem::path& image, const std::string& colour) {
  auto counted = run_command(
      {"convert", image.string(), "-alpha", "off", "(", "+clone", "-fill", colour, "-colorize", "100", ")", "-compose", "difference",
       "-composite", "-separate", "-evaluate-sequence", "max", "-threshold", "8%", "-negate", "-format",
       "%[fx:round(mean*w*h)]", "info:"});
  return counted.ok() ? std::atoi(counted.out.c_str()) : 0;
}

}  // namespace quorvel::platform::testing
