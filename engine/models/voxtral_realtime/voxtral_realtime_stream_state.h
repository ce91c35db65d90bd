#pragma once

#include <cstdint>
#include <vector>

#include "core/lm/kv_cache.h"

namespace zelcor::voxtral_realtime {

// Microseconds a stream spent in each of its stages, summed over its passes.
struct StreamTimers {
  int64_t mel_us = 0;
  int64_t stem_us = 0;
  int64_t encoder_us = 0;
  int64_t encoder_compute_us = 0;
  int64_t decoder_us = 0;
};

// What a live stream keeps between its passes: the audio not yet turned into mel frames, the
// stem's convolution caches, the encoder's keys and values, the audio tokens not yet decoded and
// the decoder's place.
struct StreamState {
  std::vector<float> pcm;        // samples received and not yet discarded
  int64_t pcm_dropped = 0;       // samples discarded from the front of pcm
  int64_t pcm_at_last_pass = 0;  // size of pcm right after the last pass
  int32_t num_delay_tokens = -1;
  int32_t min_decode_interval_ms = -1;

  KvCache enc_cache;  // encoder keys and values of the newest positions
  int32_t enc_write_slot = 0;
  int32_t enc_slots_dropped = 0;  // positions compaction discarded
  int32_t enc_next_position = 0;

  std::vector<float> conv0_cache;  // the last two mel frames the stem consumed, older first
  std::vector<float> conv1_cache;  // the last output frame of the first convolution
  int32_t mel_frames_embedded = 0;

  std::vector<float> audio_embeds;  // undecoded audio tokens, decoder width each
  int32_t audio_embeds_base = 0;    // audio-token index of the first row
  int32_t audio_tokens = 0;

  bool prefilled = false;
  bool eos_seen = false;
  bool truncation_warned = false;
  int32_t decode_pos = 0;
  int32_t last_token = 0;
  std::vector<int32_t> tokens;
  int32_t final_token_limit = -1;  // audio tokens of the finalised stream

  std::vector<float> prompt_logits;  // dump mode: the prompt's last position
  std::vector<float> gen8_logits;    // dump mode: eight positions later

  StreamTimers timers;
};

// Samples received since the stream began, discarded ones included.
inline int64_t received_samples(const StreamState& st) {
  return st.pcm_dropped + static_cast<int64_t>(st.pcm.size());
}

}  // namespace zelcor::voxtral_realtime
