#pragma once

// In-process engines of the test's own: each family answers with scripted output and writes what
// it was asked into a shared record, which the test keeps after the engine moved into the manager.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "managers/transcription/engine/in_process_engine.h"

namespace quorvel::managers::transcription::testing {

struct EngineCalls {
  int calls = 0;
  std::vector<float> samples;
  std::vector<std::int64_t> lengths;
  std::uint32_t max_length = 0;
  std::string language;
  bool use_itn = false;
  CanaryOptions options;
  // Runs inside every call: to throw, to unload meanwhile, ...
  std::function<void()> during_call;
  // What the call answers.
  std::string text = "engine text";
  std::vector<std::int64_t> ids;
  std::optional<OnnxEngineError> error;
  // GigaAM: the session gives no output.
  bool no_output = false;
  // Engines built so far and engines destroyed so far.
  int built = 0;
  int destroyed = 0;

  void enter(std::span<const float> input) {
    ++calls;
    samples.assign(input.begin(), input.end());
    if (during_call) during_call();
  }
};

class FakeEngineBase {
 public:
  explicit FakeEngineBase(std::shared_ptr<EngineCalls> calls) : calls_(std::move(calls)) { ++calls_->built; }
  ~FakeEngineBase() { ++calls_->destroyed; }

 protected:
  template <typename T>
  EngineResult<T> answer(T value) {
    if (calls_->error) return EngineResult<T>(*calls_->error);
    return EngineResult<T>(std::move(value));
  }
  std::shared_ptr<EngineCalls> calls_;
};

class FakeParakeet final : public ParakeetEngine, FakeEngineBase {
 public:
  using FakeEngineBase::FakeEngineBase;
  std::optional<std::vector<ParakeetResult>> results;  // default: one result with the text
  EngineResult<std::vector<ParakeetResult>> transcribe(std::span<const float> samples,
                                                       std::span<const std::int64_t> lengths) override {
    calls_->enter(samples);
    calls_->lengths.assign(lengths.begin(), lengths.end());
    return answer(results.value_or(std::vector<ParakeetResult>{{calls_->text}}));
  }
};

class FakeMoonshine final : public MoonshineEngine, FakeEngineBase {
 public:
  using FakeEngineBase::FakeEngineBase;
  std::map<std::int64_t, std::string> tokens;
  std::vector<std::int64_t> specials;
  EngineResult<std::vector<std::int64_t>> transcribe(std::span<const float> samples, std::uint32_t max_length) override {
    calls_->enter(samples);
    calls_->max_length = max_length;
    return answer(calls_->ids);
  }
  const std::map<std::int64_t, std::string>& token_map() const override { return tokens; }
  const std::vector<std::int64_t>& special_token_ids() const override { return specials; }
};

class FakeMoonshineStreaming final : public MoonshineStreamingEngine, FakeEngineBase {
 public:
  using FakeEngineBase::FakeEngineBase;
  std::vector<std::string> token_list;
  EngineResult<std::vector<std::int64_t>> transcribe(std::span<const float> samples) override {
    calls_->enter(samples);
    return answer(calls_->ids);
  }
  const std::vector<std::string>& tokens() const override { return token_list; }
};

class FakeSenseVoice final : public SenseVoiceEngine, FakeEngineBase {
 public:
  using FakeEngineBase::FakeEngineBase;
  EngineResult<std::string> transcribe(std::span<const float> samples, std::string_view language,
                                       bool use_itn) override {
    calls_->enter(samples);
    calls_->language = std::string(language);
    calls_->use_itn = use_itn;
    return answer(calls_->text);
  }
};

class FakeGigaAm final : public GigaAmEngine, FakeEngineBase {
 public:
  using FakeEngineBase::FakeEngineBase;
  FeatureMatrix compute_features(std::span<const float> samples) override {
    calls_->enter(samples);
    return FeatureMatrix{samples.size() / 160, 64, std::vector<float>(samples.size() / 160 * 64)};
  }
  EngineResult<std::vector<OutputTensor>> run(const FeatureMatrix& features) override {
    if (calls_->no_output) return answer(std::vector<OutputTensor>{});
    return answer(std::vector<OutputTensor>{
        OutputTensor{{1, static_cast<std::int64_t>(features.frames), 34}, std::vector<float>(features.frames * 34)}});
  }
  std::string decode(const OutputTensor&) override { return calls_->text; }
};

template <typename Interface>
class FakeCanaryLike final : public Interface, FakeEngineBase {
 public:
  using FakeEngineBase::FakeEngineBase;
  EngineResult<std::string> transcribe(std::span<const float> samples, const CanaryOptions& options) override {
    calls_->enter(samples);
    calls_->options = options;
    return answer(calls_->text);
  }
};

// Builds a fake engine of the asked family over one shared call record.
class FakeEngineBuilder final : public InProcessEngineBuilder {
 public:
  std::shared_ptr<EngineCalls> calls = std::make_shared<EngineCalls>();
  std::vector<OnnxAccelerator> accelerators;
  std::optional<OnnxEngineError> build_error;
  // Moonshine's token tables for the engines built from now on.
  std::map<std::int64_t, std::string> moonshine_tokens;
  std::vector<std::int64_t> moonshine_specials;
  std::vector<std::string> streaming_tokens;

  void set_accelerator(OnnxAccelerator accelerator) override { accelerators.push_back(accelerator); }

  EngineResult<LoadedEngine> build(catalog::EngineType type, const std::filesystem::path&) override {
    if (build_error) return EngineResult<LoadedEngine>(*build_error);
    switch (type) {
      case catalog::EngineType::Parakeet:
        return LoadedEngine(std::make_unique<FakeParakeet>(calls));
      case catalog::EngineType::Moonshine: {
        auto engine = std::make_unique<FakeMoonshine>(calls);
        engine->tokens = moonshine_tokens;
        engine->specials = moonshine_specials;
        return LoadedEngine(std::move(engine));
      }
      case catalog::EngineType::MoonshineStreaming: {
        auto engine = std::make_unique<FakeMoonshineStreaming>(calls);
        engine->token_list = streaming_tokens;
        return LoadedEngine(std::move(engine));
      }
      case catalog::EngineType::SenseVoice:
        return LoadedEngine(std::make_unique<FakeSenseVoice>(calls));
      case catalog::EngineType::GigaAM:
        return LoadedEngine(std::make_unique<FakeGigaAm>(calls));
      case catalog::EngineType::Canary:
        return LoadedEngine(std::make_unique<FakeCanaryLike<CanaryEngine>>(calls));
      case catalog::EngineType::Cohere:
        return LoadedEngine(std::make_unique<FakeCanaryLike<CohereEngine>>(calls));
      case catalog::EngineType::ZelcorEngine:
        break;
    }
    return EngineResult<LoadedEngine>(OnnxEngineError{"not an in-process type"});
  }
};

}  // namespace quorvel::managers::transcription::testing
