#pragma once
// Sample formats an audio device can deliver; capture reads five of them.
#include <string_view>

namespace quorvel::audio {

enum class InputSampleFormat { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I8", "I16", ..., "F64": the names used in log lines and error texts.
std::string_view format_name(InputSampleFormat format);

// I8, I16, I32, U8 and F32.
bool capture_supports(InputSampleFormat format);

}  // namespace quorvel::audio
