#include "binding/native_params.h"

namespace quorvel::zelcor {

namespace {

// Converts an optional text; false after storing the error of a text holding a NUL.
bool convert_optional(const std::optional<std::string>& text, std::optional<std::string>& out,
                      std::optional<EngineError>& error) {
  if (!text) return true;
  auto converted = to_c_string(*text);
  if (!converted) {
    error = converted.error();
    return false;
  }
  out = std::move(converted).value();
  return true;
}

const char* pointer_of(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

template <class T>
void override_with(T& field, const std::optional<T>& value) {
  if (value) field = *value;
}

const ::zelcor_ext_header* header_of(const auto& ext) {
  return std::visit(
      [](const auto& record) -> const ::zelcor_ext_header* {
        if constexpr (std::is_same_v<std::decay_t<decltype(record)>, std::monostate>) {
          return nullptr;
        } else {
          return &record.header;
        }
      },
      ext);
}

}  // namespace

Result<NativeRunParams, EngineError> NativeRunParams::from_options(const RunOptions& options) {
  auto storage = std::make_unique<Storage>();
  ::zelcor_run_params_init(&storage->params);
  auto& p = storage->params;
  p.task = static_cast<std::int32_t>(options.task);
  p.timestamps = static_cast<std::int32_t>(options.timestamps);
  p.pnc = static_cast<std::int32_t>(options.pnc);
  p.itn = static_cast<std::int32_t>(options.itn);
  p.diarize = static_cast<std::int32_t>(options.diarize);
  p.keep_special_tags = options.keep_special_tags;
  p.spec_k_drafts = options.spec_k_drafts;

  std::optional<EngineError> error;
  if (!convert_optional(options.language, storage->language, error) ||
      !convert_optional(options.target_language, storage->target_language, error) ||
      !convert_optional(options.prompt, storage->prompt, error) ||
      !convert_optional(options.prefix, storage->prefix, error)) {
    return *error;
  }

  if (options.family) {
    if (const auto* whisper = std::get_if<engine_supervisor::WhisperRunOptions>(&*options.family)) {
      if (!convert_optional(whisper->initial_prompt, storage->initial_prompt, error)) return *error;
      auto ext = engine_defaults(::zelcor_whisper_run_ext_init);
      if (storage->initial_prompt) ext.initial_prompt = storage->initial_prompt->c_str();
      override_with(ext.condition_on_prev_tokens, whisper->condition_on_prev_tokens);
      override_with(ext.max_prev_context_tokens, whisper->max_prev_context_tokens);
      override_with(ext.temperature, whisper->temperature);
      override_with(ext.temperature_inc, whisper->temperature_inc);
      override_with(ext.compression_ratio_thold, whisper->compression_ratio_thold);
      override_with(ext.logprob_thold, whisper->logprob_thold);
      override_with(ext.no_speech_thold, whisper->no_speech_thold);
      override_with(ext.seed, whisper->seed);
      override_with(ext.max_initial_timestamp, whisper->max_initial_timestamp);
      storage->ext = ext;
    } else {
      const auto& sortformer = std::get<engine_supervisor::SortformerStreamOptions>(*options.family);
      auto ext = engine_defaults(::zelcor_sortformer_stream_ext_init);
      if (sortformer.preset) ext.preset = static_cast<std::int32_t>(*sortformer.preset);
      storage->ext = ext;
    }
  }

  storage->vocabulary.reserve(options.vocabulary.size());
  for (const auto& entry : options.vocabulary) {
    auto converted = to_c_string(entry);
    if (!converted) return converted.error();
    storage->vocabulary.push_back(std::move(converted).value());
  }
  const auto count = to_native_count(storage->vocabulary.size());
  if (!count) return count.error();
  for (const auto& entry : storage->vocabulary) storage->vocabulary_pointers.push_back(entry.c_str());

  p.language = pointer_of(storage->language);
  p.target_language = pointer_of(storage->target_language);
  p.prompt = pointer_of(storage->prompt);
  p.prefix = pointer_of(storage->prefix);
  p.vocabulary = storage->vocabulary_pointers.empty() ? nullptr : storage->vocabulary_pointers.data();
  p.n_vocabulary = count.value();
  p.ext = header_of(storage->ext);
  return NativeRunParams(std::move(storage));
}

NativeStreamParams NativeStreamParams::from_options(const StreamOptions& options) {
  auto storage = std::make_unique<Storage>();
  ::zelcor_stream_params_init(&storage->params);
  storage->params.commit_policy = static_cast<std::int32_t>(options.commit_policy);
  storage->params.stable_prefix_agreement_n = static_cast<std::int32_t>(options.stable_prefix_agreement_n);
  if (options.family) {
    std::visit(
        [&](const auto& family) {
          using F = std::decay_t<decltype(family)>;
          if constexpr (std::is_same_v<F, engine_supervisor::ParakeetStreamOptions>) {
            auto ext = engine_defaults(::zelcor_parakeet_stream_ext_init);
            override_with(ext.att_context_right, family.att_context_right);
            storage->ext = ext;
          } else if constexpr (std::is_same_v<F, engine_supervisor::ParakeetBufferedStreamOptions>) {
            auto ext = engine_defaults(::zelcor_parakeet_buffered_stream_ext_init);
            override_with(ext.left_ms, family.left_ms);
            override_with(ext.chunk_ms, family.chunk_ms);
            override_with(ext.right_ms, family.right_ms);
            storage->ext = ext;
          } else if constexpr (std::is_same_v<F, engine_supervisor::MoonshineStreamingOptions>) {
            auto ext = engine_defaults(::zelcor_moonshine_streaming_stream_ext_init);
            override_with(ext.min_decode_interval_ms, family.min_decode_interval_ms);
            storage->ext = ext;
          } else {
            auto ext = engine_defaults(::zelcor_voxtral_realtime_stream_ext_init);
            override_with(ext.num_delay_tokens, family.num_delay_tokens);
            override_with(ext.min_decode_interval_ms, family.min_decode_interval_ms);
            storage->ext = ext;
          }
        },
        *options.family);
  }
  storage->params.ext = header_of(storage->ext);
  return NativeStreamParams(std::move(storage));
}

}  // namespace quorvel::zelcor
