#pragma once
#include <cstdint>

namespace quorvel::audio {

// How one recording is filtered by voice activity.
enum class VadMode : std::uint8_t {
  Off = 0,           // every frame is kept
  Standard = 1,      // filtered, with the standard hangover
  LongHangover = 2,  // filtered, with the long hangover
};

}  // namespace quorvel::audio
