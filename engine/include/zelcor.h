/* Zelcor speech-recognition library: the public C interface.
 *
 * Every caller-owned record begins with `struct_size`. Input records may be NULL (defaults
 * apply); a record shorter than its minimum size is refused with ZELCOR_ERR_STRUCT_SIZE.
 * The library copies min(struct_size, current size) bytes, so older and newer callers interoperate.
 * Texts returned by the library are UTF-8, owned by the library and never NULL. */
#ifndef ZELCOR_H
#define ZELCOR_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(ZELCOR_BUILDING_LIBRARY)
#define ZELCOR_API __attribute__((visibility("default")))
#else
#define ZELCOR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define ZELCOR_VERSION_STRING "0.3.1"

typedef int32_t zelcor_status;

enum {
  ZELCOR_OK = 0,
  ZELCOR_ERR_INVALID_ARGUMENT = 1,
  ZELCOR_ERR_NOT_IMPLEMENTED = 2,
  ZELCOR_ERR_FILE_NOT_FOUND = 3,
  ZELCOR_ERR_GGUF_LOAD = 4,
  ZELCOR_ERR_UNSUPPORTED_ARCH = 5,
  ZELCOR_ERR_UNSUPPORTED_VARIANT = 6,
  ZELCOR_ERR_OUT_OF_MEMORY = 7,
  ZELCOR_ERR_BACKEND = 8,
  ZELCOR_ERR_SAMPLE_RATE = 9,
  ZELCOR_ERR_UNSUPPORTED_LANGUAGE = 10,
  ZELCOR_ERR_UNSUPPORTED_TASK = 11,
  ZELCOR_ERR_UNSUPPORTED_TIMESTAMPS = 12,
  ZELCOR_ERR_ABORTED = 13,
  ZELCOR_ERR_STRUCT_SIZE = 14,
  ZELCOR_ERR_PNC_UNSUPPORTED = 15,
  ZELCOR_ERR_ITN_UNSUPPORTED = 16,
  ZELCOR_ERR_INPUT_TOO_LONG = 17,
  ZELCOR_ERR_OUTPUT_TRUNCATED = 18,
  ZELCOR_ERR_REPETITION = 19
};

/* Bit numbers in a model's 64-bit feature word. */
typedef enum zelcor_feature {
  ZELCOR_FEATURE_PNC = 4,
  ZELCOR_FEATURE_ITN = 5,
  ZELCOR_FEATURE_DIARIZATION = 6,
  ZELCOR_FEATURE_VOCABULARY = 7,
  ZELCOR_FEATURE_CONTEXT_PROMPT = 8,
  ZELCOR_FEATURE_INSTRUCT = 9,
  ZELCOR_FEATURE_TRANSCRIPT_PREFIX = 10
} zelcor_feature;

typedef enum zelcor_log_level {
  ZELCOR_LOG_INFO = 1,
  ZELCOR_LOG_WARN = 2,
  ZELCOR_LOG_ERROR = 3,
  ZELCOR_LOG_DEBUG = 4,
  ZELCOR_LOG_CONT = 5
} zelcor_log_level;

typedef enum zelcor_task {
  ZELCOR_TASK_TRANSCRIBE = 0,
  ZELCOR_TASK_TRANSLATE = 1,
  ZELCOR_TASK_INSTRUCT = 2
} zelcor_task;

typedef enum zelcor_timestamp_kind {
  ZELCOR_TIMESTAMPS_NONE = 0,
  ZELCOR_TIMESTAMPS_AUTO = 1,
  ZELCOR_TIMESTAMPS_SEGMENT = 2,
  ZELCOR_TIMESTAMPS_WORD = 3,
  ZELCOR_TIMESTAMPS_TOKEN = 4
} zelcor_timestamp_kind;

typedef enum zelcor_toggle { ZELCOR_TOGGLE_DEFAULT = 0, ZELCOR_TOGGLE_OFF = 1, ZELCOR_TOGGLE_ON = 2 } zelcor_toggle;

typedef enum zelcor_commit_policy {
  ZELCOR_COMMIT_DEFAULT = 0,
  ZELCOR_COMMIT_AT_FINALIZE = 1,
  ZELCOR_COMMIT_STABLE_PREFIX = 2
} zelcor_commit_policy;

typedef enum zelcor_backend_request {
  ZELCOR_BACKEND_AUTO = 0,
  ZELCOR_BACKEND_CPU = 1,
  ZELCOR_BACKEND_METAL = 2,
  ZELCOR_BACKEND_VULKAN = 3,
  ZELCOR_BACKEND_CPU_ACCEL = 4,
  ZELCOR_BACKEND_CUDA = 5,
  ZELCOR_BACKEND_ROCM = 6
} zelcor_backend_request;

typedef uint32_t zelcor_backend_mask;
#define ZELCOR_BACKEND_MASK_CPU 0x1u
#define ZELCOR_BACKEND_MASK_METAL 0x2u
#define ZELCOR_BACKEND_MASK_VULKAN 0x4u
#define ZELCOR_BACKEND_MASK_CUDA 0x8u
#define ZELCOR_BACKEND_MASK_ROCM 0x10u
#define ZELCOR_BACKEND_MASK_OTHER 0x80000000u
#define ZELCOR_BACKEND_MASK_ALL 0xFFFFFFFFu

typedef enum zelcor_device_kind {
  ZELCOR_DEVICE_KIND_NONE = 0,
  ZELCOR_DEVICE_KIND_CPU = 1,
  ZELCOR_DEVICE_KIND_METAL = 2,
  ZELCOR_DEVICE_KIND_VULKAN = 3,
  ZELCOR_DEVICE_KIND_CUDA = 4,
  ZELCOR_DEVICE_KIND_ROCM = 5,
  ZELCOR_DEVICE_KIND_SYCL = 6,
  ZELCOR_DEVICE_KIND_ACCEL = 7,
  ZELCOR_DEVICE_KIND_GPU = 8
} zelcor_device_kind;

typedef struct zelcor_model zelcor_model;
typedef struct zelcor_session zelcor_session;
typedef struct zelcor_device zelcor_device;

typedef void (*zelcor_log_callback)(int level, const char* message, void* user_data);

/* Header of an architecture's extension record; `tag` spells four letters in memory. */
typedef struct zelcor_ext_header {
  size_t struct_size;
  uint32_t tag;
  uint8_t reserved[4];
} zelcor_ext_header;

#define ZELCOR_EXT_TAG(a, b, c, d) \
  ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | ((uint32_t)(uint8_t)(d) << 24))

typedef struct zelcor_model_load_params { /* 24 bytes, min 24 */
  size_t struct_size;
  int32_t backend; /* zelcor_backend_request */
  uint8_t reserved0[4];
  zelcor_device* device;
} zelcor_model_load_params;
#define ZELCOR_MODEL_LOAD_PARAMS_MIN_SIZE 24

typedef struct zelcor_session_params { /* 24 bytes, min 16 */
  size_t struct_size;
  int32_t n_threads;
  int32_t kv_cache_type; /* 0 architecture default, 1 F32, 2 F16 */
  int32_t n_ctx;         /* read only when struct_size >= 20 */
  uint8_t reserved0[4];
} zelcor_session_params;
#define ZELCOR_SESSION_PARAMS_MIN_SIZE 16

typedef struct zelcor_run_params { /* 104 bytes, min 68 */
  size_t struct_size;
  int32_t task;       /* zelcor_task */
  int32_t timestamps; /* zelcor_timestamp_kind */
  int32_t pnc;        /* zelcor_toggle */
  int32_t itn;
  int32_t diarize;
  uint8_t reserved0[4];
  const char* language;
  const char* target_language;
  bool keep_special_tags;
  uint8_t reserved1[7];
  const zelcor_ext_header* ext;
  int32_t spec_k_drafts;
  uint8_t reserved2[4];
  const char* const* vocabulary;
  int32_t n_vocabulary;
  uint8_t reserved3[4];
  const char* prompt;
  const char* prefix;
} zelcor_run_params;
#define ZELCOR_RUN_PARAMS_MIN_SIZE 68

typedef struct zelcor_stream_params { /* 24 bytes, min 16 */
  size_t struct_size;
  const zelcor_ext_header* ext;
  int32_t commit_policy;             /* read only when struct_size >= 20 */
  int32_t stable_prefix_agreement_n; /* read only when struct_size >= 24 */
} zelcor_stream_params;
#define ZELCOR_STREAM_PARAMS_MIN_SIZE 16

typedef struct zelcor_backend_init_params { /* 24 bytes, min 20 */
  size_t struct_size;
  const char* backend_dir;
  uint32_t allowed_backends; /* zelcor_backend_mask */
  uint8_t reserved0[4];
} zelcor_backend_init_params;
#define ZELCOR_BACKEND_INIT_PARAMS_MIN_SIZE 20

typedef struct zelcor_capabilities { /* 56 bytes, min 31 */
  size_t struct_size;
  int32_t native_sample_rate;
  int32_t n_languages;
  const char* const* languages;
  int32_t max_timestamp_kind;
  bool supports_language_detect;
  bool supports_translate;
  bool supports_streaming;
  bool supports_spec_decode;
  int64_t max_audio_ms;
  int32_t n_translate_target_languages;
  uint8_t reserved0[4];
  const char* const* translate_target_languages;
} zelcor_capabilities;
#define ZELCOR_CAPABILITIES_MIN_SIZE 31

typedef struct zelcor_timings { /* 24 bytes, min 24 */
  size_t struct_size;
  float load_ms;
  float mel_ms;
  float encode_ms;
  float decode_ms;
} zelcor_timings;
#define ZELCOR_TIMINGS_MIN_SIZE 24

typedef struct zelcor_segment { /* 56 bytes, min 48 */
  size_t struct_size;
  int64_t t0_ms;
  int64_t t1_ms;
  int32_t first_word;
  int32_t n_words;
  int32_t first_token;
  int32_t n_tokens;
  const char* text;
  int32_t speaker_id;
  uint8_t reserved0[4];
} zelcor_segment;
#define ZELCOR_SEGMENT_MIN_SIZE 48

typedef struct zelcor_word { /* 48 bytes, min 48 */
  size_t struct_size;
  int64_t t0_ms;
  int64_t t1_ms;
  int32_t first_token;
  int32_t n_tokens;
  int32_t seg_index;
  uint8_t reserved0[4];
  const char* text;
} zelcor_word;
#define ZELCOR_WORD_MIN_SIZE 48

typedef struct zelcor_token { /* 48 bytes, min 48 */
  size_t struct_size;
  int32_t id;
  float p;
  int64_t t0_ms;
  int64_t t1_ms;
  int32_t seg_index;
  int32_t word_index;
  const char* text;
} zelcor_token;
#define ZELCOR_TOKEN_MIN_SIZE 48

typedef struct zelcor_speaker_segment { /* 32 bytes, min 32 */
  size_t struct_size;
  int64_t t0_ms;
  int64_t t1_ms;
  int32_t speaker_id;
  float p;
} zelcor_speaker_segment;
#define ZELCOR_SPEAKER_SEGMENT_MIN_SIZE 32

typedef struct zelcor_stream_update { /* 48 bytes, min 40 */
  size_t struct_size;
  bool result_changed;
  bool is_final;
  uint8_t reserved0[2];
  int32_t revision;
  int64_t input_received_ms;
  int64_t audio_committed_ms;
  int64_t buffered_ms;
  bool committed_changed;
  bool tentative_changed;
  uint8_t reserved1[6];
} zelcor_stream_update;
#define ZELCOR_STREAM_UPDATE_MIN_SIZE 40

typedef struct zelcor_stream_text { /* 64 bytes, min 64 */
  size_t struct_size;
  const char* full;
  size_t full_len;
  const char* committed;
  size_t committed_len;
  const char* tentative;
  size_t tentative_len;
  size_t full_committed_len;
} zelcor_stream_text;
#define ZELCOR_STREAM_TEXT_MIN_SIZE 64

typedef struct zelcor_device_info { /* 64 bytes, min 32 */
  size_t struct_size;
  const char* name;
  const char* description;
  const char* kind_name;
  const char* device_id;
  uint64_t memory_total;
  uint64_t memory_free;
  int32_t type; /* 0 CPU, 1 GPU, 2 integrated GPU, 3 accelerator */
  uint8_t reserved0[4];
} zelcor_device_info;
#define ZELCOR_DEVICE_INFO_MIN_SIZE 32

/* Extension records of the architectures, passed through the `ext` pointer of the run or stream
 * parameters. Their initialisers below set the header and the defaults; -1 (or preset 0) leaves
 * the model's own choice. */
#define ZELCOR_PARAKEET_STREAM_EXT_TAG ZELCOR_EXT_TAG('P', 'K', 'S', 'T')
typedef struct zelcor_parakeet_stream_ext { /* 24 bytes: cache-aware stream */
  zelcor_ext_header header;
  int32_t att_context_right; /* right attention context in frames; -1 model default */
  uint8_t reserved0[4];
} zelcor_parakeet_stream_ext;

#define ZELCOR_PARAKEET_BUFFERED_STREAM_EXT_TAG ZELCOR_EXT_TAG('P', 'K', 'B', 'S')
typedef struct zelcor_parakeet_buffered_stream_ext { /* 32 bytes: buffered-window stream */
  zelcor_ext_header header;
  int32_t left_ms; /* window parts in milliseconds; -1 model default */
  int32_t chunk_ms;
  int32_t right_ms;
  uint8_t reserved0[4];
} zelcor_parakeet_buffered_stream_ext;

#define ZELCOR_SORTFORMER_STREAM_EXT_TAG ZELCOR_EXT_TAG('S', 'F', 'S', 'T')
typedef struct zelcor_sortformer_stream_ext { /* 24 bytes */
  zelcor_ext_header header;
  int32_t preset; /* 0 model default, 1 very high, 2 high, 3 low latency */
  uint8_t reserved0[4];
} zelcor_sortformer_stream_ext;

#define ZELCOR_VOXTRAL_REALTIME_STREAM_EXT_TAG ZELCOR_EXT_TAG('V', 'R', 'S', 'T')
typedef struct zelcor_voxtral_realtime_stream_ext { /* 24 bytes */
  zelcor_ext_header header;
  int32_t num_delay_tokens;       /* -1 model default */
  int32_t min_decode_interval_ms; /* -1: 1000 ms */
} zelcor_voxtral_realtime_stream_ext;

#define ZELCOR_MOONSHINE_STREAMING_STREAM_EXT_TAG ZELCOR_EXT_TAG('M', 'S', 'S', 'T')
typedef struct zelcor_moonshine_streaming_stream_ext { /* 24 bytes */
  zelcor_ext_header header;
  int32_t min_decode_interval_ms; /* -1: 240 ms */
  uint8_t reserved0[4];
} zelcor_moonshine_streaming_stream_ext;

#define ZELCOR_WHISPER_RUN_EXT_TAG ZELCOR_EXT_TAG('W', 'H', 'R', 'N')
typedef struct zelcor_whisper_run_ext { /* 80 bytes */
  zelcor_ext_header header;
  const char* initial_prompt;   /* UTF-8; NULL for none */
  const int32_t* prompt_tokens; /* ids used instead of initial_prompt */
  size_t n_prompt_tokens;
  int32_t prompt_condition; /* 0 first window, 1 every window */
  bool condition_on_prev_tokens;
  uint8_t reserved0[3];
  int32_t max_prev_context_tokens; /* <= 0: half the text context, minus one */
  float temperature;
  float temperature_inc;
  float compression_ratio_thold;
  float logprob_thold;
  float no_speech_thold;
  uint32_t seed;
  float max_initial_timestamp; /* seconds; negative or not finite: no limit */
} zelcor_whisper_run_ext;

/* One 30-second window of a Whisper run. */
typedef struct zelcor_whisper_chunk_trace { /* 48 bytes */
  size_t struct_size;
  int64_t t0_ms;
  int64_t t1_ms;
  float temperature;
  float compression_ratio;
  float avg_logprob;
  float no_speech_prob;
  bool no_speech_skip;
  uint8_t reserved0[3];
  int32_t fallback_index;
} zelcor_whisper_chunk_trace;

/* Library. */
ZELCOR_API const char* zelcor_version(void);
ZELCOR_API const char* zelcor_status_string(zelcor_status status);
ZELCOR_API void zelcor_log_set(zelcor_log_callback callback, void* user_data);

/* Record initialisers: set struct_size and the defaults; NULL is ignored; return their argument. */
ZELCOR_API zelcor_model_load_params* zelcor_model_load_params_init(zelcor_model_load_params* p);
ZELCOR_API zelcor_session_params* zelcor_session_params_init(zelcor_session_params* p);
ZELCOR_API zelcor_run_params* zelcor_run_params_init(zelcor_run_params* p);
ZELCOR_API zelcor_stream_params* zelcor_stream_params_init(zelcor_stream_params* p);
ZELCOR_API zelcor_capabilities* zelcor_capabilities_init(zelcor_capabilities* p);
ZELCOR_API zelcor_timings* zelcor_timings_init(zelcor_timings* p);
ZELCOR_API zelcor_stream_update* zelcor_stream_update_init(zelcor_stream_update* p);
ZELCOR_API zelcor_stream_text* zelcor_stream_text_init(zelcor_stream_text* p);
ZELCOR_API zelcor_segment* zelcor_segment_init(zelcor_segment* p);
ZELCOR_API zelcor_word* zelcor_word_init(zelcor_word* p);
ZELCOR_API zelcor_token* zelcor_token_init(zelcor_token* p);
ZELCOR_API zelcor_speaker_segment* zelcor_speaker_segment_init(zelcor_speaker_segment* p);
ZELCOR_API zelcor_device_info* zelcor_device_info_init(zelcor_device_info* p);
ZELCOR_API zelcor_backend_init_params* zelcor_backend_init_params_init(zelcor_backend_init_params* p);

/* Extension initialisers: set the header (or struct_size) and the defaults; NULL is ignored. */
ZELCOR_API zelcor_parakeet_stream_ext* zelcor_parakeet_stream_ext_init(zelcor_parakeet_stream_ext* p);
ZELCOR_API zelcor_parakeet_buffered_stream_ext* zelcor_parakeet_buffered_stream_ext_init(
    zelcor_parakeet_buffered_stream_ext* p);
ZELCOR_API zelcor_sortformer_stream_ext* zelcor_sortformer_stream_ext_init(zelcor_sortformer_stream_ext* p);
ZELCOR_API zelcor_voxtral_realtime_stream_ext* zelcor_voxtral_realtime_stream_ext_init(
    zelcor_voxtral_realtime_stream_ext* p);
ZELCOR_API zelcor_moonshine_streaming_stream_ext* zelcor_moonshine_streaming_stream_ext_init(
    zelcor_moonshine_streaming_stream_ext* p);
ZELCOR_API zelcor_whisper_run_ext* zelcor_whisper_run_ext_init(zelcor_whisper_run_ext* p);
ZELCOR_API zelcor_whisper_chunk_trace* zelcor_whisper_chunk_trace_init(zelcor_whisper_chunk_trace* p);

/* Extension records: 0 for NULL, 14 when shorter than the header or min_size, 1 for another tag. */
ZELCOR_API zelcor_status zelcor_ext_check(const zelcor_ext_header* header, uint32_t tag, size_t min_size);

/* Backends and devices. The first of these calls (or the first model load) loads the build's backend
   modules, the CPU backend's variants, from the folder the build installed them in. A missing
   folder is logged; the init calls and model loads then report 8 and no device is listed. */
ZELCOR_API zelcor_status zelcor_init_backends_default(void);
ZELCOR_API zelcor_status zelcor_init_backends_ex(const zelcor_backend_init_params* params);
ZELCOR_API zelcor_backend_mask zelcor_allowed_backends(void);
ZELCOR_API size_t zelcor_device_count(void);
ZELCOR_API zelcor_device* zelcor_device_get(int index);
ZELCOR_API zelcor_status zelcor_device_get_info(zelcor_device* device, zelcor_device_info* info);

/* Models. */
/* 1 when this library can load files of the architecture `name` (a GGUF `general.architecture`
 * value), else 0; NULL gives 0. */
ZELCOR_API int zelcor_architecture_supported(const char* name);
ZELCOR_API zelcor_status zelcor_model_load_file(const char* path, const zelcor_model_load_params* params,
                                                zelcor_model** out);
ZELCOR_API void zelcor_model_free(zelcor_model* model);
ZELCOR_API zelcor_status zelcor_model_get_capabilities(const zelcor_model* model, zelcor_capabilities* out);
ZELCOR_API int zelcor_model_supports(const zelcor_model* model, unsigned feature);
ZELCOR_API const char* zelcor_model_arch_string(const zelcor_model* model);
ZELCOR_API const char* zelcor_model_variant_string(const zelcor_model* model);
ZELCOR_API const char* zelcor_model_backend(const zelcor_model* model);
ZELCOR_API zelcor_device* zelcor_model_device(const zelcor_model* model);

/* Sessions. A session never keeps its model alive: free sessions before their model. */
ZELCOR_API zelcor_status zelcor_session_init(zelcor_model* model, const zelcor_session_params* params,
                                             zelcor_session** out);
ZELCOR_API void zelcor_session_free(zelcor_session* session);

/* Recognition. */
ZELCOR_API zelcor_status zelcor_run(zelcor_session* session, const float* samples, int n_samples,
                                    const zelcor_run_params* params);

/* Results of the last run or stream. */
ZELCOR_API const char* zelcor_full_text(const zelcor_session* session);
ZELCOR_API const char* zelcor_raw_text(const zelcor_session* session);
ZELCOR_API const char* zelcor_detected_language(const zelcor_session* session);
ZELCOR_API int zelcor_returned_timestamp_kind(const zelcor_session* session);
ZELCOR_API zelcor_status zelcor_get_timings(const zelcor_session* session, zelcor_timings* out);
ZELCOR_API int zelcor_n_segments(const zelcor_session* session);
ZELCOR_API int zelcor_n_words(const zelcor_session* session);
ZELCOR_API int zelcor_n_tokens(const zelcor_session* session);
ZELCOR_API int zelcor_n_speaker_segments(const zelcor_session* session);
ZELCOR_API zelcor_status zelcor_get_segment(const zelcor_session* session, int index, zelcor_segment* out);
ZELCOR_API zelcor_status zelcor_get_word(const zelcor_session* session, int index, zelcor_word* out);
ZELCOR_API zelcor_status zelcor_get_token(const zelcor_session* session, int index, zelcor_token* out);
ZELCOR_API zelcor_status zelcor_get_speaker_segment(const zelcor_session* session, int index,
                                                    zelcor_speaker_segment* out);

/* Streaming. */
ZELCOR_API zelcor_status zelcor_stream_begin(zelcor_session* session, const zelcor_run_params* run_params,
                                             const zelcor_stream_params* stream_params);
ZELCOR_API zelcor_status zelcor_stream_feed(zelcor_session* session, const float* samples, int n_samples,
                                            zelcor_stream_update* update);
ZELCOR_API zelcor_status zelcor_stream_finalize(zelcor_session* session, zelcor_stream_update* update);
ZELCOR_API void zelcor_stream_reset(zelcor_session* session);
ZELCOR_API zelcor_status zelcor_stream_get_text(const zelcor_session* session, zelcor_stream_text* out);

#ifdef __cplusplus
}
#endif

#endif /* ZELCOR_H */
