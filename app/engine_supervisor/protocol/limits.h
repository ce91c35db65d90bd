#pragma once

#include <cstdint>

namespace quorvel::engine_supervisor {

// Largest length either section of a frame may announce; exactly this many bytes is allowed.
inline constexpr std::uint32_t MAX_FRAME_SECTION_BYTES = 0x40000000;

// Whole minutes of 16 kHz f32 audio that fit one PCM section (279.62 rounded down).
inline constexpr std::uint32_t MAX_TRANSCRIPTION_MINUTES = 279;

}  // namespace quorvel::engine_supervisor
