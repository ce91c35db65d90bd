#include <cstring>

#include "zelcor.h"

namespace {

template <typename Record>
Record* zeroed_extension(Record* record, uint32_t tag) {
  if (record == nullptr) return nullptr;
  std::memset(static_cast<void*>(record), 0, sizeof(Record));
  record->header.struct_size = sizeof(Record);
  record->header.tag = tag;
  return record;
}

}  // namespace

extern "C" {

ZELCOR_API zelcor_parakeet_stream_ext* zelcor_parakeet_stream_ext_init(zelcor_parakeet_stream_ext* p) {
  if (zeroed_extension(p, ZELCOR_PARAKEET_STREAM_EXT_TAG) == nullptr) return nullptr;
  p->att_context_right = -1;
  return p;
}

ZELCOR_API zelcor_parakeet_buffered_stream_ext* zelcor_parakeet_buffered_stream_ext_init(
    zelcor_parakeet_buffered_stream_ext* p) {
  if (zeroed_extension(p, ZELCOR_PARAKEET_BUFFERED_STREAM_EXT_TAG) == nullptr) return nullptr;
  p->left_ms = -1;
  p->chunk_ms = -1;
  p->right_ms = -1;
  return p;
}

ZELCOR_API zelcor_sortformer_stream_ext* zelcor_sortformer_stream_ext_init(zelcor_sortformer_stream_ext* p) {
  return zeroed_extension(p, ZELCOR_SORTFORMER_STREAM_EXT_TAG);
}

ZELCOR_API zelcor_voxtral_realtime_stream_ext* zelcor_voxtral_realtime_stream_ext_init(
    zelcor_voxtral_realtime_stream_ext* p) {
  if (zeroed_extension(p, ZELCOR_VOXTRAL_REALTIME_STREAM_EXT_TAG) == nullptr) return nullptr;
  p->num_delay_tokens = -1;
  p->min_decode_interval_ms = -1;
  return p;
}

ZELCOR_API zelcor_moonshine_streaming_stream_ext* zelcor_moonshine_streaming_stream_ext_init(
    zelcor_moonshine_streaming_stream_ext* p) {
  if (zeroed_extension(p, ZELCOR_MOONSHINE_STREAMING_STREAM_EXT_TAG) == nullptr) return nullptr;
  p->min_decode_interval_ms = -1;
  return p;
}

ZELCOR_API zelcor_whisper_run_ext* zelcor_whisper_run_ext_init(zelcor_whisper_run_ext* p) {
  if (zeroed_extension(p, ZELCOR_WHISPER_RUN_EXT_TAG) == nullptr) return nullptr;
  p->max_prev_context_tokens = 223;
  p->temperature = 0.0f;
  p->temperature_inc = 0.2f;
  p->compression_ratio_thold = 2.4f;
  p->logprob_thold = -1.0f;
  p->no_speech_thold = 0.6f;
  p->max_initial_timestamp = 1.0f;
  return p;
}

ZELCOR_API zelcor_whisper_chunk_trace* zelcor_whisper_chunk_trace_init(zelcor_whisper_chunk_trace* p) {
  if (p == nullptr) return nullptr;
  std::memset(static_cast<void*>(p), 0, sizeof *p);
  p->struct_size = sizeof *p;
  return p;
}

}  // extern "C"
