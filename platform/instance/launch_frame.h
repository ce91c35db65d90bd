#pragma once

// The message a later launch sends to the running instance: its arguments and working folder as
// byte strings. Layout: "QVL1", u32 argument count, then for each argument and finally the folder
// a u32 length and the bytes; integers little-endian.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::instance {

struct Launch {
  std::vector<std::string> args;
  std::string working_dir;
  bool operator==(const Launch&) const = default;
};

std::string encode_launch(const Launch& launch);

enum class FrameState { Complete, NeedMore, Invalid };

struct DecodedFrame {
  FrameState state = FrameState::NeedMore;
  Launch launch;       // when complete
  std::string error;   // when invalid
};

// Decodes `bytes` received so far; a frame longer than `max_bytes` is invalid.
DecodedFrame decode_launch(std::string_view bytes, std::size_t max_bytes);

}  // namespace quorvel::instance
