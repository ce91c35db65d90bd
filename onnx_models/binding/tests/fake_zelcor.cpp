#include "binding/tests/fake_zelcor.h"

#include <cstring>

struct zelcor_model {
  int id;
};
struct zelcor_session {
  zelcor_model* model;
};
struct zelcor_device {
  int index;
};

namespace fake_zelcor {

namespace {
Engine g_engine;
zelcor_device g_device_handles[16];
const char* g_languages[16];

void log_call(const char* name) { g_engine.calls.emplace_back(name); }

std::vector<std::uint8_t> copy_ext(const zelcor_ext_header* ext) {
  if (!ext) return {};
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(ext);
  return {bytes, bytes + ext->struct_size};
}

template <class T>
T* zero_record(T* p) {
  if (p) {
    std::memset(static_cast<void*>(p), 0, sizeof(T));
    p->struct_size = sizeof(T);
  }
  return p;
}
}  // namespace

Engine& engine() { return g_engine; }
void reset() {
  g_engine = Engine{};
  for (int i = 0; i < 16; ++i) g_device_handles[i].index = i;
}

}  // namespace fake_zelcor

using fake_zelcor::g_engine;

extern "C" {

const char* zelcor_version(void) { return g_engine.version.c_str(); }

const char* zelcor_status_string(zelcor_status status) {
  static const char* const texts[] = {"ok", "invalid argument", "not implemented", "file not found", "gguf load error",
                                      "unsupported architecture", "unsupported variant", "out of memory",
                                      "backend error", "sample rate mismatch", "unsupported language",
                                      "unsupported task", "unsupported timestamp granularity", "aborted by callback",
                                      "caller-owned struct missing or has bad struct_size", "pnc control unsupported",
                                      "itn control unsupported", "input audio too long for model context",
                                      "output truncated: decode hit the context/generation cap before end-of-stream",
                                      "output repetition: decode stopped when the output began repeating itself"};
  if (status == 20) return nullptr;  // a status without text, to exercise the fallback
  return status >= 0 && status <= 19 ? texts[status] : "unknown status";
}

void zelcor_log_set(zelcor_log_callback callback, void*) { g_engine.log_callback = callback; }

zelcor_model_load_params* zelcor_model_load_params_init(zelcor_model_load_params* p) { return fake_zelcor::zero_record(p); }
zelcor_session_params* zelcor_session_params_init(zelcor_session_params* p) { return fake_zelcor::zero_record(p); }
zelcor_run_params* zelcor_run_params_init(zelcor_run_params* p) {
  fake_zelcor::zero_record(p);
  if (p) {
    p->timestamps = 1;
    p->spec_k_drafts = -1;
  }
  return p;
}
zelcor_stream_params* zelcor_stream_params_init(zelcor_stream_params* p) { return fake_zelcor::zero_record(p); }
zelcor_capabilities* zelcor_capabilities_init(zelcor_capabilities* p) { return fake_zelcor::zero_record(p); }
zelcor_timings* zelcor_timings_init(zelcor_timings* p) { return fake_zelcor::zero_record(p); }
zelcor_stream_update* zelcor_stream_update_init(zelcor_stream_update* p) { return fake_zelcor::zero_record(p); }
zelcor_stream_text* zelcor_stream_text_init(zelcor_stream_text* p) { return fake_zelcor::zero_record(p); }
zelcor_segment* zelcor_segment_init(zelcor_segment* p) { return fake_zelcor::zero_record(p); }
zelcor_word* zelcor_word_init(zelcor_word* p) { return fake_zelcor::zero_record(p); }
zelcor_token* zelcor_token_init(zelcor_token* p) { return fake_zelcor::zero_record(p); }
zelcor_speaker_segment* zelcor_speaker_segment_init(zelcor_speaker_segment* p) { return fake_zelcor::zero_record(p); }
zelcor_device_info* zelcor_device_info_init(zelcor_device_info* p) { return fake_zelcor::zero_record(p); }
zelcor_backend_init_params* zelcor_backend_init_params_init(zelcor_backend_init_params* p) {
  fake_zelcor::zero_record(p);
  if (p) p->allowed_backends = ZELCOR_BACKEND_MASK_ALL;
  return p;
}

zelcor_status zelcor_ext_check(const zelcor_ext_header*, uint32_t, size_t) { return 0; }

zelcor_status zelcor_init_backends_default(void) {
  fake_zelcor::log_call("init_backends_default");
  return g_engine.init_status;
}
zelcor_status zelcor_init_backends_ex(const zelcor_backend_init_params* params) {
  fake_zelcor::log_call("init_backends_ex");
  if (!params || params->struct_size < ZELCOR_BACKEND_INIT_PARAMS_MIN_SIZE) return ZELCOR_ERR_STRUCT_SIZE;
  g_engine.allowed_mask = params->allowed_backends;
  return g_engine.init_status;
}
zelcor_backend_mask zelcor_allowed_backends(void) { return g_engine.allowed_mask; }
size_t zelcor_device_count(void) { return g_engine.devices.size(); }
zelcor_device* zelcor_device_get(int index) {
  if (index < 0 || static_cast<size_t>(index) >= g_engine.devices.size()) return nullptr;
  return g_engine.devices[static_cast<size_t>(index)].present ? &fake_zelcor::g_device_handles[index] : nullptr;
}
zelcor_status zelcor_device_get_info(zelcor_device* device, zelcor_device_info* info) {
  if (!device || !info) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (info->struct_size < ZELCOR_DEVICE_INFO_MIN_SIZE) return ZELCOR_ERR_STRUCT_SIZE;
  const auto& d = g_engine.devices[static_cast<size_t>(device->index)];
  if (d.info_status != 0) return d.info_status;
  info->name = d.name.c_str();
  info->description = d.description.c_str();
  info->kind_name = d.kind.c_str();
  info->device_id = d.device_id ? d.device_id->c_str() : nullptr;
  info->memory_total = d.memory_total;
  info->memory_free = d.memory_free;
  info->type = d.type;
  return ZELCOR_OK;
}

zelcor_status zelcor_model_load_file(const char* path, const zelcor_model_load_params* params, zelcor_model** out) {
  fake_zelcor::log_call("model_load_file");
  if (!out) return ZELCOR_ERR_INVALID_ARGUMENT;
  *out = nullptr;
  if (!params || params->struct_size < ZELCOR_MODEL_LOAD_PARAMS_MIN_SIZE) return ZELCOR_ERR_STRUCT_SIZE;
  g_engine.load_params = *params;
  if (path && g_engine.missing_path == path) return ZELCOR_ERR_FILE_NOT_FOUND;
  if (g_engine.load_status != 0) return g_engine.load_status;
  *out = new zelcor_model{1};
  ++g_engine.live_models;
  return ZELCOR_OK;
}
void zelcor_model_free(zelcor_model* model) {
  if (!model) return;
  fake_zelcor::log_call("model_free");
  --g_engine.live_models;
  delete model;
}
zelcor_status zelcor_model_get_capabilities(const zelcor_model* model, zelcor_capabilities* out) {
  if (!model || !out) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (out->struct_size <= 30) return ZELCOR_ERR_STRUCT_SIZE;
  for (size_t i = 0; i < g_engine.languages.size() && i < 16; ++i) fake_zelcor::g_languages[i] = g_engine.languages[i].c_str();
  out->native_sample_rate = 16000;
  out->n_languages = static_cast<int32_t>(g_engine.languages.size());
  out->languages = g_engine.languages.empty() ? nullptr : fake_zelcor::g_languages;
  out->max_timestamp_kind = g_engine.max_timestamp_kind;
  out->supports_streaming = true;
  out->max_audio_ms = 30000;
  return ZELCOR_OK;
}
int zelcor_model_supports(const zelcor_model* model, unsigned feature) { return model && feature == 0 ? 1 : 0; }
const char* zelcor_model_arch_string(const zelcor_model* model) { return model ? "fake_arch" : ""; }
const char* zelcor_model_variant_string(const zelcor_model* model) { return model ? "tiny" : ""; }
const char* zelcor_model_backend(const zelcor_model* model) { return model ? "CPU" : ""; }
zelcor_device* zelcor_model_device(const zelcor_model*) {
  return g_engine.model_device ? &fake_zelcor::g_device_handles[*g_engine.model_device] : nullptr;
}

zelcor_status zelcor_session_init(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out) {
  fake_zelcor::log_call("session_init");
  if (!out) return ZELCOR_ERR_INVALID_ARGUMENT;
  *out = nullptr;
  if (!params || params->struct_size < ZELCOR_SESSION_PARAMS_MIN_SIZE) return ZELCOR_ERR_STRUCT_SIZE;
  if (g_engine.session_status != 0) return g_engine.session_status;
  *out = new zelcor_session{model};
  ++g_engine.live_sessions;
  return ZELCOR_OK;
}
void zelcor_session_free(zelcor_session* session) {
  if (!session) return;
  fake_zelcor::log_call("session_free");
  --g_engine.live_sessions;
  delete session;
}

static zelcor_status take_run_params(const zelcor_run_params* params) {
  if (!params || params->struct_size < ZELCOR_RUN_PARAMS_MIN_SIZE) return ZELCOR_ERR_STRUCT_SIZE;
  g_engine.run_params = *params;
  g_engine.run_ext = fake_zelcor::copy_ext(params->ext);
  g_engine.vocabulary.clear();
  for (int32_t i = 0; i < params->n_vocabulary; ++i) g_engine.vocabulary.emplace_back(params->vocabulary[i]);
  g_engine.language_given = params->language ? params->language : "<null>";
  return ZELCOR_OK;
}

zelcor_status zelcor_run(zelcor_session* session, const float* samples, int n_samples, const zelcor_run_params* params) {
  fake_zelcor::log_call("run");
  if (!session || !samples || n_samples <= 0) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (const auto s = take_run_params(params); s != 0) return s;
  return g_engine.run_status;
}

const char* zelcor_full_text(const zelcor_session*) { return g_engine.full_text.c_str(); }
const char* zelcor_raw_text(const zelcor_session*) { return g_engine.raw_text.c_str(); }
const char* zelcor_detected_language(const zelcor_session*) {
  return g_engine.language ? g_engine.language->c_str() : "";
}
int zelcor_returned_timestamp_kind(const zelcor_session*) { return g_engine.timestamp_kind; }
zelcor_status zelcor_get_timings(const zelcor_session*, zelcor_timings* out) {
  if (!out || out->struct_size < ZELCOR_TIMINGS_MIN_SIZE) return ZELCOR_ERR_STRUCT_SIZE;
  out->encode_ms = 12.5f;
  return ZELCOR_OK;
}
int zelcor_n_segments(const zelcor_session*) { return static_cast<int>(g_engine.segments.size()); }
int zelcor_n_words(const zelcor_session*) { return 0; }
int zelcor_n_tokens(const zelcor_session*) { return 0; }
int zelcor_n_speaker_segments(const zelcor_session*) { return 0; }
zelcor_status zelcor_get_segment(const zelcor_session*, int index, zelcor_segment* out) {
  if (!out || out->struct_size < ZELCOR_SEGMENT_MIN_SIZE) return ZELCOR_ERR_STRUCT_SIZE;
  const auto& s = g_engine.segments.at(static_cast<size_t>(index));
  out->t0_ms = s.t0_ms;
  out->t1_ms = s.t1_ms;
  out->text = s.text ? s.text->c_str() : nullptr;
  return ZELCOR_OK;
}
zelcor_status zelcor_get_word(const zelcor_session*, int, zelcor_word*) { return ZELCOR_ERR_INVALID_ARGUMENT; }
zelcor_status zelcor_get_token(const zelcor_session*, int, zelcor_token*) { return ZELCOR_ERR_INVALID_ARGUMENT; }
zelcor_status zelcor_get_speaker_segment(const zelcor_session*, int, zelcor_speaker_segment*) {
  return ZELCOR_ERR_INVALID_ARGUMENT;
}

zelcor_status zelcor_stream_begin(zelcor_session* session, const zelcor_run_params* run_params,
                                  const zelcor_stream_params* stream_params) {
  fake_zelcor::log_call("stream_begin");
  if (!session) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (const auto s = take_run_params(run_params); s != 0) return s;
  if (!stream_params || stream_params->struct_size < ZELCOR_STREAM_PARAMS_MIN_SIZE) return ZELCOR_ERR_STRUCT_SIZE;
  g_engine.stream_params = *stream_params;
  g_engine.stream_ext = fake_zelcor::copy_ext(stream_params->ext);
  if (g_engine.begin_status != 0) return g_engine.begin_status;
  if (g_engine.stream_active) return ZELCOR_ERR_INVALID_ARGUMENT;
  g_engine.stream_active = true;
  return ZELCOR_OK;
}
zelcor_status zelcor_stream_feed(zelcor_session*, const float* samples, int n_samples, zelcor_stream_update* update) {
  fake_zelcor::log_call("stream_feed");
  if (!update || update->struct_size < ZELCOR_STREAM_UPDATE_MIN_SIZE) return ZELCOR_ERR_STRUCT_SIZE;
  if (!g_engine.stream_active || !samples || n_samples <= 0) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (g_engine.feed_status != 0) return g_engine.feed_status;
  *update = g_engine.update;
  update->struct_size = sizeof(zelcor_stream_update);
  return ZELCOR_OK;
}
zelcor_status zelcor_stream_finalize(zelcor_session*, zelcor_stream_update* update) {
  fake_zelcor::log_call("stream_finalize");
  if (!g_engine.stream_active) return ZELCOR_ERR_INVALID_ARGUMENT;
  g_engine.stream_active = false;
  if (g_engine.finalize_status != 0) return g_engine.finalize_status;
  *update = g_engine.update;
  update->struct_size = sizeof(zelcor_stream_update);
  update->is_final = true;
  return ZELCOR_OK;
}
void zelcor_stream_reset(zelcor_session* session) {
  if (!session) return;
  fake_zelcor::log_call("stream_reset");
  g_engine.stream_active = false;
}
zelcor_status zelcor_stream_get_text(const zelcor_session*, zelcor_stream_text* out) {
  if (!out || out->struct_size < ZELCOR_STREAM_TEXT_MIN_SIZE) return ZELCOR_ERR_STRUCT_SIZE;
  out->full = g_engine.stream_full.c_str();
  out->committed = g_engine.stream_committed.c_str();
  out->tentative = g_engine.stream_tentative.c_str();
  return ZELCOR_OK;
}

}  // extern "C"
