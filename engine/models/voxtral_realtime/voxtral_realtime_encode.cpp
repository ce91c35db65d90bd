#include "models/voxtral_realtime/voxtral_realtime_encode.h"

#include <numeric>
#include <string>

#include <ggml-backend.h>
#include <ggml.h>

#include "core/backend/tensor_dump.h"
#include "models/voxtral_realtime/voxtral_realtime_encoder.h"
#include "models/voxtral_realtime/voxtral_realtime_graph_run.h"
#include "models/voxtral_realtime/voxtral_realtime_model.h"

namespace zelcor::voxtral_realtime {
namespace {

constexpr size_t kEncoderContextBytes = 64u << 20;

void dump_encoder(const EncoderGraph& g) {
  if (!debug_dump_enabled()) return;
  for (size_t il = 0; il < g.blocks.size(); ++il)
    dump_tensor(("enc.block." + std::to_string(il) + ".out").c_str(), g.blocks[il], "enc.block");
  dump_tensor("enc.embedder.out", g.embedder_out, "enc");
  dump_tensor("enc.out", g.enc_out, "enc");
  dump_tensor("proj.out", g.proj_out, "proj");
}

}  // namespace

std::vector<float> frame_major(const std::vector<float>& mel, int32_t n_bins, int32_t n_frames) {
  std::vector<float> out(static_cast<size_t>(n_bins) * static_cast<size_t>(n_frames));
  for (int32_t b = 0; b < n_bins; ++b) {
    for (int32_t t = 0; t < n_frames; ++t)
      out[static_cast<size_t>(t) * static_cast<size_t>(n_bins) + static_cast<size_t>(b)] =
          mel[static_cast<size_t>(b) * static_cast<size_t>(n_frames) + static_cast<size_t>(t)];
  }
  return out;
}

int encode_clip(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model, int32_t n_frames,
                int32_t& n_audio) {
  const VoxtralRealtimeHparams& hp = model.hp;
  if (int status = fresh_compute_ctx(session, kEncoderContextBytes)) return status;
  const EncoderGraph g =
      build_encoder_graph(session.scratch_ctx, model.weights, hp, n_frames, session.encoder_flash);
  if (g.graph == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  const std::vector<float> frames = frame_major(session.mel, hp.num_mel_bins, n_frames);
  std::vector<int32_t> positions(static_cast<size_t>(g.t_enc));
  std::iota(positions.begin(), positions.end(), 0);
  const std::vector<uint16_t> mask = sliding_window_mask(g.t_enc, hp.enc_sliding_window);
  auto fill = [&] {
    ggml_backend_tensor_set(g.mel_in, frames.data(), 0, ggml_nbytes(g.mel_in));
    ggml_backend_tensor_set(g.positions, positions.data(), 0, ggml_nbytes(g.positions));
    ggml_backend_tensor_set(g.mask, mask.data(), 0, ggml_nbytes(g.mask));
  };
  const GraphMessages messages{"voxtral_realtime run: encoder graph allocation failed — out of memory.",
                               "voxtral_realtime run: encoder compute failed", false};
  if (int status = compute_graph(session, model, g.graph, fill, messages)) return status;
  dump_encoder(g);
  session.audio_embeds.resize(static_cast<size_t>(ggml_nelements(g.proj_out)));
  ggml_backend_tensor_get(g.proj_out, session.audio_embeds.data(), 0, ggml_nbytes(g.proj_out));
  n_audio = g.n_tok;
  return ZELCOR_OK;
}

}  // namespace zelcor::voxtral_realtime
