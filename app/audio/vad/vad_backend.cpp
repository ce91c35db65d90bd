#include "audio/vad/vad_backend.h"

namespace quorvel::audio {

std::string_view display_name(VadBackend backend) {
  switch (backend) {
    case VadBackend::Silero:
      return "Silero";
    case VadBackend::Earshot:
      return "Earshot";
  }
  return "Silero";
}

}  // namespace quorvel::audio
