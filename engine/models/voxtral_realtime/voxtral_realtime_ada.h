#pragma once

#include <cstdint>
#include <vector>

// The decoder's time conditioning: a sinusoidal embedding of the delay (cosines first, then sines,
// at the file's inverse frequencies) through each layer's two linears gives s_l, and layer l's
// feed-forward norm weight becomes (1 + s_l) x norm_ffn_l.
namespace zelcor::voxtral_realtime {

struct VoxtralRealtimeModel;
struct VoxtralRealtimeSession;

// The condition vector of `delay`: hidden values, cos(delay x f_i) at i and sin at embed_dim / 2 + i.
std::vector<float> delay_condition(int32_t delay, const std::vector<float>& inv_freq, int32_t hidden);

// Makes the session's "ada.scale_all" [hidden, layers] for `delay` on the model's primary backend;
// nothing to do when it already holds that delay. The previous scale is released first, so a
// failure leaves none. 0, or 7 (memory) or 8 (scheduler, compute).
int compute_ada_scale(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model, int32_t delay);

}  // namespace zelcor::voxtral_realtime
