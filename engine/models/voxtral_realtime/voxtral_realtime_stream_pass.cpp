#include "models/voxtral_realtime/voxtral_realtime_stream_pass.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "core/backend/tensor_dump.h"
#include "core/model/weight_load.h"
#include "models/voxtral_realtime/voxtral_realtime_encode.h"
#include "models/voxtral_realtime/voxtral_realtime_model.h"
#include "models/voxtral_realtime/voxtral_realtime_run.h"
#include "models/voxtral_realtime/voxtral_realtime_stream_decoder.h"
#include "models/voxtral_realtime/voxtral_realtime_stream_encoder.h"
#include "models/voxtral_realtime/voxtral_realtime_stream_report.h"

namespace zelcor::voxtral_realtime {
namespace {

// Mel frames before the first new one that a window starts with, so that the new frames see real
// audio rather than the front end's edge padding.
constexpr int32_t kContextFrames = 4;

// The window [start, end) of the padded signal (lead zeros, then the stream's audio), zeros where
// no audio lies.
std::vector<float> window_samples(const StreamState& st, int64_t lead, int64_t start, int64_t end) {
  std::vector<float> buffer(static_cast<size_t>(end - start), 0.0f);
  const int64_t audio_begin = lead + st.pcm_dropped;
  const int64_t from = std::max(start, audio_begin);
  const int64_t to = std::min(end, lead + received_samples(st));
  if (from < to)
    std::copy(st.pcm.begin() + (from - audio_begin), st.pcm.begin() + (to - audio_begin),
              buffer.begin() + (from - start));
  return buffer;
}

// Drops the received samples that lie before `start` of the padded signal.
void discard_before(StreamState& st, int64_t lead, int64_t start) {
  const int64_t drop =
      std::clamp<int64_t>(start - lead - st.pcm_dropped, 0, static_cast<int64_t>(st.pcm.size()));
  st.pcm.erase(st.pcm.begin(), st.pcm.begin() + drop);
  st.pcm_dropped += drop;
}

// n_new mel frames (frame-major, from `frames`) through the stem and the encoder.
int embed_and_encode(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model, const float* frames,
                     int32_t n_new) {
  StreamState& st = session.stream;
  if (abort_requested(session)) return ZELCOR_ERR_ABORTED;
  const auto stem_start = std::chrono::steady_clock::now();
  std::vector<float> stem;
  const int embedded = embed_mel_frames(session, model, frames, n_new, stem);
  st.timers.stem_us += elapsed_us(stem_start);
  if (embedded != ZELCOR_OK) return embedded;
  const auto encoder_start = std::chrono::steady_clock::now();
  const int32_t n_stem = static_cast<int32_t>(stem.size() / static_cast<size_t>(model.hp.enc_d_model));
  const int encoded = encode_stem_frames(session, model, stem.data(), n_stem, &st.timers.encoder_compute_us);
  st.timers.encoder_us += elapsed_us(encoder_start);
  return encoded;
}

// Mel frames, stem and encoder over the audio that became complete.
int encode_new_audio(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model, bool final) {
  const VoxtralRealtimeHparams& hp = model.hp;
  StreamState& st = session.stream;
  const int64_t spt = samples_per_token(hp);
  const int64_t lead = static_cast<int64_t>(model.left_pad_tokens) * spt;
  const int64_t received = received_samples(st);
  const int64_t end = final ? lead + (received + spt - 1) / spt * spt +
                                  static_cast<int64_t>(st.num_delay_tokens + kTrailingTokens) * spt
                            : lead + received;
  const int32_t t = st.mel_frames_embedded;
  const int32_t c = std::max(t - kContextFrames, 0);
  const int64_t start = static_cast<int64_t>(c) * hp.hop_length;
  if (end <= start) return ZELCOR_OK;
  const std::vector<float> buffer = window_samples(st, lead, start, end);
  discard_before(st, lead, start);

  const auto mel_start = std::chrono::steady_clock::now();
  std::vector<float> mel;
  int32_t n_mels = 0, n_frames = 0;
  const int32_t mel_status =
      model.frontend->compute(buffer.data(), buffer.size(), mel, n_mels, n_frames, session.n_threads, 0);
  st.timers.mel_us += elapsed_us(mel_start);
  if (mel_status != 0) return mel_status;
  if (n_mels != hp.num_mel_bins) return ZELCOR_ERR_GGUF_LOAD;

  // A frame is complete once its whole window lies inside the audio received so far.
  int64_t complete = static_cast<int64_t>(c) + n_frames;
  if (!final)
    complete = end < hp.win_length ? 0 : std::min(complete, (end - hp.win_length) / hp.hop_length + 1);
  const int32_t m = static_cast<int32_t>(complete);
  if (m <= kContextFrames) return ZELCOR_OK;
  if (final) st.final_token_limit = ((m - 2) / 2 + 1) / hp.downsample_factor;
  const int32_t step = 2 * hp.downsample_factor;
  const int32_t n_new = std::max(m - t, 0) / step * step;
  if (n_new == 0) return ZELCOR_OK;
  const std::vector<float> rows = frame_major(mel, n_mels, n_frames);
  return embed_and_encode(session, model,
                          rows.data() + static_cast<size_t>(t - c) * static_cast<size_t>(n_mels), n_new);
}

// Outside dump mode only the audio tokens not yet decoded are kept.
void drop_decoded_audio(StreamState& st, int32_t hidden) {
  if (debug_dump_enabled()) return;
  const int32_t drop =
      std::clamp(st.decode_pos - st.audio_embeds_base, 0, st.audio_tokens - st.audio_embeds_base);
  st.audio_embeds.erase(
      st.audio_embeds.begin(),
      st.audio_embeds.begin() + static_cast<ptrdiff_t>(drop) * static_cast<ptrdiff_t>(hidden));
  st.audio_embeds_base += drop;
}

}  // namespace

int stream_process(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model, bool final,
                   bool& changed) {
  changed = false;
  if (model.frontend == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  StreamState& st = session.stream;
  if (!final && st.pcm.empty()) return ZELCOR_OK;
  if (int status = encode_new_audio(session, model, final)) return status;

  const auto decoder_start = std::chrono::steady_clock::now();
  const int decoded = stream_decode(session, model, final);
  st.timers.decoder_us += elapsed_us(decoder_start);
  if (decoded != ZELCOR_OK) return decoded;
  note_stream_truncation(session, model, final);
  drop_decoded_audio(st, model.hp.hidden_size);
  if (final) report_final_pass(session, model);

  const std::string text = detokenize(model, st.tokens);
  changed = final || text != session.full_text;
  set_stream_result(session, text, received_samples(st) * 1000 / std::max<int64_t>(model.hp.sample_rate, 1));
  return ZELCOR_OK;
}

void set_stream_result(VoxtralRealtimeSession& session, const std::string& text, int64_t duration_ms) {
  session.full_text = text;
  session.timestamp_kind = ZELCOR_TIMESTAMPS_NONE;
  session.has_result = true;
  SegmentResult segment;
  segment.t0_ms = 0;
  segment.t1_ms = duration_ms;
  segment.text = text;
  session.segments = {std::move(segment)};
}

}  // namespace zelcor::voxtral_realtime
