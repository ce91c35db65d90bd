#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ggml_cgraph;
struct ggml_tensor;

// The compute steps the single and the batch run share: compute contexts, graph allocation and
// computation on the session's scheduler, uploads and readbacks, masks, the encoder pass and
// language detection.
namespace zelcor::whisper {

struct WhisperSession;
struct WhisperModel;
struct StageTimes;

inline constexpr size_t kMiB = 1u << 20;

int64_t now_us();

// Resets the session's compute context when it is at least `bytes`, else makes a new one.
bool ensure_compute_ctx(WhisperSession& s, size_t bytes);
bool allocate_graph(WhisperSession& s, ggml_cgraph* graph);
bool compute_graph(WhisperSession& s, ggml_cgraph* graph);
void upload(ggml_tensor* t, const void* data);
// Row `row` of a [V, n] F32 tensor.
void read_row(const ggml_tensor* t, int32_t row, std::vector<float>& out);

// rows x width: 0 where column <= n_past + row, -1e9 beyond.
std::vector<float> causal_rows(int32_t rows, int32_t n_past, int32_t width);
// rows x t_cross: 0 for the first t_enc frames, -1e9 beyond.
std::vector<float> cross_rows(int32_t rows, int32_t t_enc, int32_t t_cross);

// n values: 0, with -inf at every id of `ids` inside [0, n).
std::vector<float> suppress_row(int32_t n, const std::vector<int32_t>& ids);

// Encodes one window of frame-major features (frames_per_window frames) into the session's
// enc_out: 0, 4, 7 or 8 with the run's messages. Its build, allocation (with the feature upload)
// and compute times are added to `times`; `dump` writes the encoder's taps.
int encode_window(WhisperSession& s, const WhisperModel& m, const std::vector<float>& mel, int32_t frames_per_window,
                  bool dump, int32_t& t_enc, StageTimes& times);

// The language token with the largest logit after sot over the current enc_out, and its code:
// 0, 4, 7 or 8.
int detect_language(WhisperSession& s, const WhisperModel& m, int32_t sot, int32_t t_enc, int32_t& token,
                    std::string& code);

}  // namespace zelcor::whisper
