#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/debug_text.h"
#include "core/log.h"

namespace quorvel::managers::transcription {

inline constexpr core::log::Logger kManagerLog{"quorvel_lib::managers::transcription"};

// The failure of a request that the engine supervisor never answered.
inline constexpr std::string_view kEngineStopped = "the transcription engine has stopped";

// A list of codes as log lines show it: ["en", "de"].
inline std::string quoted_list(const std::vector<std::string>& codes) {
  std::string out = "[";
  for (const std::string& code : codes) {
    if (out.size() > 1) out += ", ";
    out += core::debug_string(code);
  }
  return out + "]";
}

}  // namespace quorvel::managers::transcription
