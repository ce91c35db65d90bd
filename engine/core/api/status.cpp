#include "zelcor.h"

namespace {

constexpr const char* kStatusTexts[] = {
    "ok",
    "invalid argument",
    "not implemented",
    "file not found",
    "gguf load error",
    "unsupported architecture",
    "unsupported variant",
    "out of memory",
    "backend error",
    "sample rate mismatch",
    "unsupported language",
    "unsupported task",
    "unsupported timestamp granularity",
    "aborted by callback",
    "caller-owned struct missing or has bad struct_size",
    "model does not support runtime PNC control (reserved; not currently returned)",
    "model does not support runtime ITN control (reserved; not currently returned)",
    "input audio too long for model context",
    "output truncated: decode hit the context/generation cap before end-of-stream",
    "output repetition: decode stopped when the output began repeating itself",
};

constexpr unsigned kStatusCount = sizeof kStatusTexts / sizeof kStatusTexts[0];

}  // namespace

extern "C" ZELCOR_API const char* zelcor_version(void) { return ZELCOR_VERSION_STRING; }

extern "C" ZELCOR_API const char* zelcor_status_string(zelcor_status status) {
  const auto index = static_cast<unsigned>(status);
  return index < kStatusCount ? kStatusTexts[index] : "unknown status";
}
