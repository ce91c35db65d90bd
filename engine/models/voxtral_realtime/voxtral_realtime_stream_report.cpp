#include "models/voxtral_realtime/voxtral_realtime_stream_report.h"

#include <algorithm>
#include <cstdint>

#include "core/api/log.h"
#include "core/backend/env_switches.h"
#include "core/backend/tensor_dump.h"
#include "models/voxtral_realtime/voxtral_realtime_model.h"

namespace zelcor::voxtral_realtime {
namespace {

double share(double part, double sum) { return sum > 0.0 ? 100.0 * part / sum : 0.0; }

void log_timing(const VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model) {
  const StreamState& st = session.stream;
  const StreamTimers& t = st.timers;
  const double mel = t.mel_us / 1000.0, conv = t.stem_us / 1000.0, enc = t.encoder_us / 1000.0,
               compute = t.encoder_compute_us / 1000.0, dec = t.decoder_us / 1000.0;
  const double sum = mel + conv + enc + dec;
  log_printf(ZELCOR_LOG_DEBUG,
             "[stream-timing] mel=%.0fms (%.1f%%)  conv=%.0fms (%.1f%%)  enc=%.0fms (%.1f%%) [compute=%.0f "
             "overhead=%.0f]  dec=%.0fms (%.1f%%)  sum=%.0fms",
             mel, share(mel, sum), conv, share(conv, sum), enc, share(enc, sum), compute, enc - compute, dec,
             share(dec, sum), sum);
  const size_t rows = st.audio_embeds.size() / static_cast<size_t>(std::max(model.hp.hidden_size, 1));
  log_printf(ZELCOR_LOG_DEBUG,
             "[stream-mem] retained PCM=%zu samples (%.1fs)  audio-embeds=%zu frames  (vs %d total tokens)",
             st.pcm.size(), static_cast<double>(st.pcm.size()) / std::max(model.hp.sample_rate, 1), rows,
             st.audio_tokens);
}

void dump_stream(const VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model) {
  const StreamState& st = session.stream;
  const int64_t h = model.hp.hidden_size;
  const int64_t embeds_shape[] = {st.audio_tokens, h};
  dump_host_f32("proj.out", st.audio_embeds.data(), static_cast<int64_t>(st.audio_embeds.size()),
                embeds_shape, 2, "proj");
  for (const auto& [name, logits] : {std::pair{"stream.logits_raw", &st.prompt_logits},
                                     std::pair{"stream.logits_raw.gen8", &st.gen8_logits}}) {
    if (logits->empty()) continue;
    const int64_t shape[] = {static_cast<int64_t>(logits->size())};
    dump_host_f32(name, logits->data(), static_cast<int64_t>(logits->size()), shape, 1, "stream");
  }
}

}  // namespace

void report_final_pass(const VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model) {
  if (env_flag(kStreamTimingSwitch)) log_timing(session, model);
  if (debug_dump_enabled()) dump_stream(session, model);
}

}  // namespace zelcor::voxtral_realtime
