#pragma once

// Building frame bytes by hand in tests.

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace quorvel::engine_supervisor::testing {

class FrameBytes {
 public:
  FrameBytes& word(std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return *this;
  }
  FrameBytes& text(std::string_view text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  FrameBytes& floats(std::initializer_list<float> values) {
    for (float v : values) {
      std::uint32_t bits;
      std::memcpy(&bits, &v, 4);
      word(bits);
    }
    return *this;
  }
  // A frame of the given JSON text and no audio.
  FrameBytes& frame(std::string_view json) { return word(static_cast<std::uint32_t>(json.size())).text(json).word(0); }
  FrameBytes& raw(std::initializer_list<std::uint8_t> values) {
    bytes_.insert(bytes_.end(), values);
    return *this;
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace quorvel::engine_supervisor::testing
