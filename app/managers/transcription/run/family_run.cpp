#include "managers/transcription/run/family_run.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.h"
#include "managers/transcription/run/family_token_text.h"

namespace quorvel::managers::transcription {

namespace {

using Outcome = core::Result<FamilyRunOutput, std::string>;

constexpr core::log::Logger kMoonshineLog{"zelcor_wrap::onnx::moonshine::model"};
constexpr core::log::Logger kGigaAmLog{"zelcor_wrap::onnx::gigaam"};

Outcome failed(std::string_view family, const OnnxEngineError& error) {
  return Outcome(fmt::format("{} transcription failed: {}", family, error.text));
}

std::optional<std::string> unless_auto(const std::string& language) {
  if (language == "auto") return std::nullopt;
  return language;
}

Outcome run_parakeet(ParakeetEngine& engine, const FamilyRunInput& input) {
  std::vector<float> padded(kParakeetLeadingSilence + input.samples.size(), 0.0f);
  std::copy(input.samples.begin(), input.samples.end(), padded.begin() + kParakeetLeadingSilence);
  const std::array<std::int64_t, 1> lengths{static_cast<std::int64_t>(padded.size())};
  auto results = engine.transcribe(padded, lengths);
  if (!results) return failed("Parakeet", results.error());
  if (results.value().empty() || !results.value().front().text) {
    return failed("Parakeet", OnnxEngineError{"inference error: No transcription result returned"});
  }
  return FamilyRunOutput{*results.value().front().text, std::nullopt, false};
}

Outcome run_moonshine(MoonshineEngine& engine, const FamilyRunInput& input) {
  const std::uint32_t max_length = moonshine_max_length(input.samples.size());
  kMoonshineLog.debug("Transcribing {} samples ({:.2f}s), max_length={}", input.samples.size(),
                      static_cast<double>(input.samples.size()) / 16000.0, max_length);
  auto ids = engine.transcribe(input.samples, max_length);
  if (!ids) return failed("Moonshine", ids.error());
  return FamilyRunOutput{moonshine_text(ids.value(), engine.token_map(), engine.special_token_ids()), std::nullopt,
                         false};
}

Outcome run_moonshine_streaming(MoonshineStreamingEngine& engine, const FamilyRunInput& input) {
  auto ids = engine.transcribe(input.samples);
  if (!ids) return failed("Moonshine streaming", ids.error());
  return FamilyRunOutput{moonshine_streaming_text(ids.value(), engine.tokens()), std::nullopt, false};
}

Outcome run_sense_voice(SenseVoiceEngine& engine, const FamilyRunInput& input) {
  static constexpr std::array<std::string_view, 5> kKnown = {"zh", "en", "ja", "ko", "yue"};
  const bool known = std::find(kKnown.begin(), kKnown.end(), input.resolved_language) != kKnown.end();
  const std::string language = known ? input.resolved_language : "auto";
  auto text = engine.transcribe(input.samples, language, true);
  if (!text) return failed("SenseVoice", text.error());
  return FamilyRunOutput{std::move(text).value(), unless_auto(language), false};
}

std::string shape_text(const std::vector<std::int64_t>& shape) { return fmt::format("[{}]", fmt::join(shape, ", ")); }

Outcome run_gigaam(GigaAmEngine& engine, const FamilyRunInput& input) {
  if (input.samples.size() < kGigaAmWindowSamples) return FamilyRunOutput{};
  const FeatureMatrix features = engine.compute_features(input.samples);
  kGigaAmLog.debug("Mel spectrogram shape: [{}, {}]", features.frames, features.bins);
  auto outputs = engine.run(features);
  if (!outputs) return failed("GigaAM", outputs.error());
  if (outputs.value().empty()) throw std::runtime_error("GigaAM session returned no output");
  const OutputTensor& log_probs = outputs.value().front();
  kGigaAmLog.debug("Log probs shape: {}", shape_text(log_probs.shape));
  return FamilyRunOutput{engine.decode(log_probs), std::nullopt, false};
}

Outcome run_canary(CanaryEngine& engine, const FamilyRunInput& input) {
  const CanaryOptions options{unless_auto(input.resolved_language), input.translate_to_english};
  auto text = engine.transcribe(input.samples, options);
  if (!text) return failed("Canary", text.error());
  return FamilyRunOutput{std::move(text).value(), options.language, options.translate};
}

Outcome run_cohere(CohereEngine& engine, const FamilyRunInput& input) {
  const CanaryOptions options{unless_auto(input.resolved_language), false};
  auto text = engine.transcribe(input.samples, options);
  if (!text) return failed("Cohere", text.error());
  return FamilyRunOutput{std::move(text).value(), options.language, false};
}

struct Dispatch {
  const FamilyRunInput& input;
  Outcome operator()(std::unique_ptr<ParakeetEngine>& e) const { return run_parakeet(*e, input); }
  Outcome operator()(std::unique_ptr<MoonshineEngine>& e) const { return run_moonshine(*e, input); }
  Outcome operator()(std::unique_ptr<MoonshineStreamingEngine>& e) const { return run_moonshine_streaming(*e, input); }
  Outcome operator()(std::unique_ptr<SenseVoiceEngine>& e) const { return run_sense_voice(*e, input); }
  Outcome operator()(std::unique_ptr<GigaAmEngine>& e) const { return run_gigaam(*e, input); }
  Outcome operator()(std::unique_ptr<CanaryEngine>& e) const { return run_canary(*e, input); }
  Outcome operator()(std::unique_ptr<CohereEngine>& e) const { return run_cohere(*e, input); }
};

}  // namespace

Outcome run_family(LoadedEngine& engine, const FamilyRunInput& input) { return std::visit(Dispatch{input}, engine); }

}  // namespace quorvel::managers::transcription
