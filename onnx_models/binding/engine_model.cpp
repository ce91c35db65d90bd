#include "binding/engine_model.h"

#include "binding/devices.h"
#include "binding/native_text.h"
#include "binding/version_check.h"

namespace quorvel::zelcor {

namespace {

int backend_request(BackendPreference backend) {
  switch (backend) {
    case BackendPreference::Auto: return ZELCOR_BACKEND_AUTO;
    case BackendPreference::Cpu: return ZELCOR_BACKEND_CPU;
    case BackendPreference::CpuAccel: return ZELCOR_BACKEND_CPU_ACCEL;
    case BackendPreference::Metal: return ZELCOR_BACKEND_METAL;
    case BackendPreference::Vulkan: return ZELCOR_BACKEND_VULKAN;
    case BackendPreference::Cuda: return ZELCOR_BACKEND_CUDA;
    case BackendPreference::Rocm: return ZELCOR_BACKEND_ROCM;
  }
  return ZELCOR_BACKEND_AUTO;
}

engine_supervisor::TimestampKind timestamp_kind(int value) {
  return value >= 0 && value <= 4 ? static_cast<engine_supervisor::TimestampKind>(value)
                                  : engine_supervisor::TimestampKind::None;
}

std::vector<std::string> text_list(const char* const* entries, std::int32_t count) {
  std::vector<std::string> out;
  if (!entries || count <= 0) return out;
  out.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) out.push_back(cstr_to_string(entries[i]));
  return out;
}

template <class Record, class Native, class Init, class Get, class Convert>
std::vector<Record> read_list(const ::zelcor_session* session, int count, Init init, Get get, Convert convert) {
  std::vector<Record> out;
  if (count <= 0) return out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    Native native;
    init(&native);
    get(session, i, &native);
    out.push_back(convert(native));
  }
  return out;
}

}  // namespace

Result<EngineModel, EngineError> EngineModel::load(const std::string& path, BackendPreference backend,
                                                   ::zelcor_device* device) {
  if (auto mismatch = check_library_version()) return *mismatch;
  auto c_path = to_c_string(path);
  if (!c_path) return c_path.error();
  ::zelcor_model_load_params params;
  ::zelcor_model_load_params_init(&params);
  params.backend = backend_request(backend);
  params.device = device;
  ::zelcor_model* handle = nullptr;
  const int status = ::zelcor_model_load_file(c_path.value().c_str(), &params, &handle);
  if (status != ZELCOR_OK) {
    ::zelcor_model_free(handle);
    return status_error(status, "load " + path);
  }
  return EngineModel(std::make_shared<ModelInner>(handle));
}

Capabilities EngineModel::capabilities() const {
  ::zelcor_capabilities native;
  ::zelcor_capabilities_init(&native);
  ::zelcor_model_get_capabilities(inner_->handle, &native);
  Capabilities caps;
  caps.native_sample_rate = native.native_sample_rate;
  caps.languages = text_list(native.languages, native.n_languages);
  caps.translate_target_languages = text_list(native.translate_target_languages, native.n_translate_target_languages);
  caps.max_timestamp_kind = timestamp_kind(native.max_timestamp_kind);
  caps.supports_language_detect = native.supports_language_detect;
  caps.supports_translate = native.supports_translate;
  caps.supports_streaming = native.supports_streaming;
  caps.supports_spec_decode = native.supports_spec_decode;
  caps.max_audio_ms = native.max_audio_ms;
  return caps;
}

Result<EngineDevice, EngineError> EngineModel::device_info() const {
  ::zelcor_device* device = ::zelcor_model_device(inner_->handle);
  if (!device) return EngineError(EngineErrorKind::Backend, "model has no resolved device");
  ::zelcor_device_info info;
  ::zelcor_device_info_init(&info);
  if (const int status = ::zelcor_device_get_info(device, &info); status != ZELCOR_OK) {
    return status_error(status, "device_get_info");
  }
  return device_from_info(info, device, std::nullopt);
}

std::string EngineModel::backend() const { return cstr_to_string(::zelcor_model_backend(inner_->handle)); }
std::string EngineModel::arch() const { return cstr_to_string(::zelcor_model_arch_string(inner_->handle)); }
std::string EngineModel::variant() const { return cstr_to_string(::zelcor_model_variant_string(inner_->handle)); }
bool EngineModel::supports(unsigned feature) const { return ::zelcor_model_supports(inner_->handle, feature) != 0; }

Result<EngineSession, EngineError> EngineSession::create(const EngineModel& model) {
  ::zelcor_session_params params;
  ::zelcor_session_params_init(&params);
  params.n_threads = 0;
  params.kv_cache_type = 0;
  params.n_ctx = 0;
  ::zelcor_session* handle = nullptr;
  if (const int status = ::zelcor_session_init(model.inner()->handle, &params, &handle); status != ZELCOR_OK) {
    ::zelcor_session_free(handle);
    return status_error(status, "session init");
  }
  return EngineSession(std::make_shared<SessionInner>(model.inner(), handle));
}

Result<Transcript, EngineError> EngineSession::run(const RunOptions& options, std::span<const float> samples) const {
  auto params = NativeRunParams::from_options(options);
  if (!params) return params.error();
  const auto count = to_native_count(samples.size());
  if (!count) return count.error();
  int status = 0;
  {
    std::lock_guard guard(inner_->model->lock);
    if (inner_->model->stream_active) {
      return EngineError(EngineErrorKind::ModelBusy, "a stream is active on this model; finish or drop it before run()");
    }
    status = ::zelcor_run(inner_->handle, samples.data(), count.value(), params.value().get());
  }
  if (status == ZELCOR_OK) return transcript_from_session(inner_->handle);
  auto error = status_error(status, "run");
  if (status == ZELCOR_ERR_ABORTED || status == ZELCOR_ERR_OUTPUT_TRUNCATED || status == ZELCOR_ERR_REPETITION) {
    error.attach_partial(transcript_from_session(inner_->handle));
  }
  return error;
}

Result<EngineStream, EngineError> EngineSession::stream_begin(const RunOptions& run, const StreamOptions& stream) const {
  auto run_params = NativeRunParams::from_options(run);
  if (!run_params) return run_params.error();
  auto stream_params = NativeStreamParams::from_options(stream);
  std::lock_guard guard(inner_->model->lock);
  if (inner_->model->stream_active) {
    return EngineError(EngineErrorKind::ModelBusy, "a stream is already active on this model");
  }
  const int status = ::zelcor_stream_begin(inner_->handle, run_params.value().get(), stream_params.get());
  if (status != ZELCOR_OK) return status_error(status, "stream begin");
  inner_->model->stream_active = true;
  return EngineStream(inner_, std::move(run_params).value(), std::move(stream_params));
}

StreamText EngineSession::stream_text() const { return stream_text_of(inner_->handle); }

EngineStream::EngineStream(EngineStream&& other) noexcept
    : session_(std::move(other.session_)),
      run_(std::move(other.run_)),
      stream_(std::move(other.stream_)),
      active_(other.active_) {
  other.active_ = false;
}

EngineStream::~EngineStream() {
  if (!session_) return;
  std::lock_guard guard(session_->model->lock);
  ::zelcor_stream_reset(session_->handle);
  give_up_slot();
}

void EngineStream::give_up_slot() {
  if (active_) session_->model->stream_active = false;
  active_ = false;
}

Result<FeedResult, EngineError> EngineStream::feed(std::span<const float> samples) {
  const auto count = to_native_count(samples.size());
  if (!count) return count.error();
  ::zelcor_stream_update update;
  ::zelcor_stream_update_init(&update);
  int status = 0;
  {
    std::lock_guard guard(session_->model->lock);
    status = ::zelcor_stream_feed(session_->handle, samples.data(), count.value(), &update);
  }
  if (status != ZELCOR_OK) return status_error(status, "stream feed");
  FeedResult result{stream_update_from(update), std::nullopt};
  if (update.committed_changed || update.tentative_changed) result.text = stream_text();
  return result;
}

Result<FinalizeResult, EngineError> EngineStream::finalize(bool want_language) {
  ::zelcor_stream_update update;
  ::zelcor_stream_update_init(&update);
  int status = 0;
  {
    std::lock_guard guard(session_->model->lock);
    status = ::zelcor_stream_finalize(session_->handle, &update);
    give_up_slot();
  }
  if (status != ZELCOR_OK) return status_error(status, "stream finalize");
  FinalizeResult result{stream_update_from(update), {}, std::nullopt};
  if (want_language) result.language = transcript_from_session(session_->handle).language;
  result.text = stream_text();
  return result;
}

void EngineStream::reset() {
  std::lock_guard guard(session_->model->lock);
  ::zelcor_stream_reset(session_->handle);
  give_up_slot();
}

StreamText EngineStream::stream_text() const { return stream_text_of(session_->handle); }

Transcript transcript_from_session(const ::zelcor_session* session) {
  Transcript t;
  t.text = cstr_to_string(::zelcor_full_text(session));
  t.raw_text = cstr_to_string(::zelcor_raw_text(session));
  t.language = cstr_to_optional(::zelcor_detected_language(session));
  t.timestamp_kind = timestamp_kind(::zelcor_returned_timestamp_kind(session));
  t.segments = read_list<engine_supervisor::Segment, ::zelcor_segment>(
      session, ::zelcor_n_segments(session), ::zelcor_segment_init, ::zelcor_get_segment,
      [](const ::zelcor_segment& s) {
        return engine_supervisor::Segment{s.t0_ms,       s.t1_ms,    s.first_word, s.n_words,
                                          s.first_token, s.n_tokens, cstr_to_string(s.text), s.speaker_id};
      });
  t.words = read_list<engine_supervisor::Word, ::zelcor_word>(
      session, ::zelcor_n_words(session), ::zelcor_word_init, ::zelcor_get_word, [](const ::zelcor_word& w) {
        return engine_supervisor::Word{w.t0_ms, w.t1_ms, w.seg_index, w.first_token, w.n_tokens, cstr_to_string(w.text)};
      });
  t.tokens = read_list<engine_supervisor::Token, ::zelcor_token>(
      session, ::zelcor_n_tokens(session), ::zelcor_token_init, ::zelcor_get_token, [](const ::zelcor_token& k) {
        return engine_supervisor::Token{k.id,        k.p,          k.t0_ms, k.t1_ms,
                                        k.seg_index, k.word_index, cstr_to_string(k.text)};
      });
  t.speaker_segments = read_list<engine_supervisor::SpeakerSegment, ::zelcor_speaker_segment>(
      session, ::zelcor_n_speaker_segments(session), ::zelcor_speaker_segment_init, ::zelcor_get_speaker_segment,
      [](const ::zelcor_speaker_segment& s) {
        return engine_supervisor::SpeakerSegment{s.t0_ms, s.t1_ms, s.speaker_id, s.p};
      });
  ::zelcor_timings timings;
  ::zelcor_timings_init(&timings);
  ::zelcor_get_timings(session, &timings);
  t.timings = {timings.load_ms, timings.mel_ms, timings.encode_ms, timings.decode_ms};
  return t;
}

StreamText stream_text_of(const ::zelcor_session* session) {
  ::zelcor_stream_text text;
  ::zelcor_stream_text_init(&text);
  ::zelcor_stream_get_text(session, &text);
  return {cstr_to_string(text.full), cstr_to_string(text.committed), cstr_to_string(text.tentative)};
}

StreamUpdate stream_update_from(const ::zelcor_stream_update& u) {
  return {u.result_changed,     u.is_final,    u.revision,          u.input_received_ms,
          u.audio_committed_ms, u.buffered_ms, u.committed_changed, u.tentative_changed};
}

}  // namespace quorvel::zelcor
