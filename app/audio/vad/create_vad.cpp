#include "audio/vad/create_vad.h"

#include <exception>
#include <filesystem>

#include <fmt/format.h>

#include "audio/vad/earshot_vad.h"
#include "audio/vad/frame_counts.h"
#include "audio/vad/silero_v5_predictor.h"
#include "audio/vad/silero_vad.h"
#include "audio/vad/smoothing_vad.h"
#include "core/log.h"

namespace quorvel::audio {

namespace {

constexpr core::log::Logger kLog{"quorvel_lib::managers::audio"};

constexpr std::size_t kPrefillMs = 450;
constexpr std::size_t kHangoverMs = 450;
constexpr std::size_t kOnsetMs = 60;
constexpr std::size_t kLongHangoverMs = 1'650;

VadResult<std::unique_ptr<VoiceActivityDetector>> create_backend(VadBackend backend,
                                                                 const std::filesystem::path& model) {
  if (backend == VadBackend::Silero) {
    auto silero = SileroVad::create(model);
    if (!silero) return silero.error();
    return std::unique_ptr<VoiceActivityDetector>(std::move(silero).value());
  }
  auto predictor = SileroV5Predictor::create(model);
  if (!predictor) return predictor.error();
  return std::unique_ptr<VoiceActivityDetector>(std::make_unique<EarshotVad>(std::move(predictor).value()));
}

}  // namespace

VadResult<std::unique_ptr<VoiceActivityDetector>> create_vad_backend(VadBackend backend, const core::AppHandle& app) {
  std::filesystem::path model;
  try {
    model =
        app.resolve_resource(backend == VadBackend::Silero ? kSileroModelResource : kEarshotModelResource);
  } catch (const std::exception& e) {
    return VadError{fmt::format("Failed to resolve VAD path: {}", e.what())};
  }

  auto inner = create_backend(backend, model);
  if (!inner) {
    const char* type = backend == VadBackend::Silero ? "SileroVad" : "EarshotVad";
    return VadError{fmt::format("Failed to create {}: {}", type, inner.error().message)};
  }
  return inner;
}

VadResult<CreatedVad> create_vad(VadBackend backend, const core::AppHandle& app) {
  auto inner = create_vad_backend(backend, app);
  if (!inner) return inner.error();

  const std::size_t f = inner.value()->frame_samples();
  const std::size_t hangover = frames_for_duration(kHangoverMs, f);
  auto detector = std::make_unique<SmoothingVad>(std::move(inner).value(), frames_for_duration(kPrefillMs, f),
                                                 hangover, frames_for_duration(kOnsetMs, f));
  kLog.info("Initialized {} VAD backend ({} samples/frame)", display_name(backend), f);
  return CreatedVad{std::move(detector), f, hangover, frames_for_duration(kLongHangoverMs, f)};
}

}  // namespace quorvel::audio
