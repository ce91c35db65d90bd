#pragma once
#include <stdexcept>

namespace quorvel::audio {

// A feedback sound could not be played; what() says which step failed.
class SoundError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quorvel::audio
