#include "audio/device/input_sample_format.h"

namespace quorvel::audio {

std::string_view format_name(InputSampleFormat format) {
  switch (format) {
    case InputSampleFormat::I8: return "I8";
    case InputSampleFormat::I16: return "I16";
    case InputSampleFormat::I24: return "I24";
    case InputSampleFormat::I32: return "I32";
    case InputSampleFormat::I64: return "I64";
    case InputSampleFormat::U8: return "U8";
    case InputSampleFormat::U16: return "U16";
    case InputSampleFormat::U32: return "U32";
    case InputSampleFormat::U64: return "U64";
    case InputSampleFormat::F32: return "F32";
    case InputSampleFormat::F64: return "F64";
  }
  return "Unknown";
}

bool capture_supports(InputSampleFormat format) {
  switch (format) {
    case InputSampleFormat::I8:
    case InputSampleFormat::I16:
    case InputSampleFormat::I32:
    case InputSampleFormat::U8:
    case InputSampleFormat::F32: return true;
    default: return false;
  }
}

}  // namespace quorvel::audio
