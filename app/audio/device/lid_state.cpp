#include "audio/device/lid_state.h"

#include <fstream>
#include <iterator>
#include <string>

namespace quorvel::audio {

bool lid_closed(const std::filesystem::path& lid_folder) {
  std::error_code error;
  for (const auto& lid : std::filesystem::directory_iterator(lid_folder, error)) {
    std::ifstream state(lid.path() / "state");
    const std::string text{std::istreambuf_iterator<char>(state), std::istreambuf_iterator<char>()};
    if (text.find("closed") != std::string::npos) return true;
  }
  return false;
}

}  // namespace quorvel::audio
