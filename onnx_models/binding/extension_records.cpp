#include "binding/extension_records.h"

namespace quorvel::zelcor {

namespace {

template <class Record>
Record zeroed_with_header(std::uint32_t tag) {
  Record record{};
  record.header.struct_size = sizeof(Record);
  record.header.tag = tag;
  return record;
}

}  // namespace

ParakeetStreamExt parakeet_stream_ext_defaults() {
  auto r = zeroed_with_header<ParakeetStreamExt>(kParakeetStreamTag);
  r.att_context_right = -1;
  return r;
}

ParakeetBufferedStreamExt parakeet_buffered_stream_ext_defaults() {
  auto r = zeroed_with_header<ParakeetBufferedStreamExt>(kParakeetBufferedStreamTag);
  r.left_ms = -1;
  r.chunk_ms = -1;
  r.right_ms = -1;
  return r;
}

MoonshineStreamingStreamExt moonshine_streaming_stream_ext_defaults() {
  auto r = zeroed_with_header<MoonshineStreamingStreamExt>(kMoonshineStreamingStreamTag);
  r.min_decode_interval_ms = -1;
  return r;
}

VoxtralRealtimeStreamExt voxtral_realtime_stream_ext_defaults() {
  auto r = zeroed_with_header<VoxtralRealtimeStreamExt>(kVoxtralRealtimeStreamTag);
  r.num_delay_tokens = -1;
  r.min_decode_interval_ms = -1;
  return r;
}

SortformerStreamExt sortformer_stream_ext_defaults() { return zeroed_with_header<SortformerStreamExt>(kSortformerStreamTag); }

WhisperRunExt whisper_run_ext_defaults() {
  auto r = zeroed_with_header<WhisperRunExt>(kWhisperRunTag);
  r.max_prev_context_tokens = 223;
  r.temperature = 0.0f;
  r.temperature_inc = 0.2f;
  r.compression_ratio_thold = 2.4f;
  r.logprob_thold = -1.0f;
  r.no_speech_thold = 0.6f;
  r.seed = 0;
  r.max_initial_timestamp = 1.0f;
  return r;
}

}  // namespace quorvel::zelcor
