// The audio encoder against the double-precision reference: one and several chunks, the last
// chunk's tail dropped, flash attention, F16 weights, and the batched graph with per-slot masks.
#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "models/qwen3_asr/qwen3_asr_encode.h"
#include "models/qwen3_asr/qwen3_asr_encoder.h"
#include "qwen3_asr_test_support.h"
#include "testkit/loaded_model.h"
#include "testkit/reference_ops.h"

namespace zelcor::qwen3_asr::test {
namespace {

using fixture::make_qwen3_asr_fixture;
using fixture::Qwen3AsrFixture;
using fixture::Qwen3AsrFixtureSpec;

// The largest difference relative to the largest reference value.
double error_to_largest(const std::vector<float>& got, const std::vector<double>& want) {
  double largest = 0;
  for (double w : want) largest = std::max(largest, std::abs(w));
  return testkit::ref::max_relative_error(got, want, largest);
}

struct EncoderRun {
  int status = 0;
  int32_t n_audio = 0;
  std::vector<float> out;
};

EncoderRun encode(LoadedQwen& m, const std::vector<float>& mel, int32_t frames) {
  EncoderRun r;
  m.session().mel = mel;
  r.status = encode_utterance(m.session(), m.model(), frames, r.n_audio);
  r.out = m.session().encoder_out;
  m.session().free_run_scratch();
  return r;
}

TEST(Qwen3AsrEncoder, OutputMatchesTheReferenceForOneAndSeveralChunks) {
  struct Case {
    const char* name;
    int32_t frames;
    bool flash;
    ggml_type weights;
    int32_t tokens;
    double tolerance;
  };
  const Case cases[] = {
      {"one full chunk", 100, false, GGML_TYPE_F32, 13, 1e-4},
      {"three chunks, the last one cut short", 250, false, GGML_TYPE_F32, 33, 1e-4},
      {"one frame", 1, false, GGML_TYPE_F32, 1, 1e-4},
      {"three chunks with flash attention", 250, true, GGML_TYPE_F32, 33, 1e-4},
      {"three chunks of F16 weights", 250, false, GGML_TYPE_F16, 33, 2e-3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Qwen3AsrFixtureSpec spec;
    spec.conv_type = c.weights;
    spec.enc_matrix_type = c.weights;
    const Qwen3AsrFixture fx = make_qwen3_asr_fixture(spec);
    LoadedQwen m(fx.file);
    ASSERT_EQ(m.session_status, ZELCOR_OK);
    m.session().encoder_flash = c.flash;
    const std::vector<float> mel = seeded_mel(spec.mel_bins, c.frames, 11);
    const EncoderRun run = encode(m, mel, c.frames);
    ASSERT_EQ(run.status, ZELCOR_OK);
    int64_t tokens = 0;
    const std::vector<double> want =
        reference_encoder(fx.encoder, reference_dims(spec), mel, c.frames, &tokens);
    EXPECT_EQ(run.n_audio, c.tokens);
    ASSERT_EQ(tokens, c.tokens);
    ASSERT_EQ(run.out.size(), want.size());
    EXPECT_LT(error_to_largest(run.out, want), c.tolerance);
  }
}

TEST(Qwen3AsrEncoder, FlashAttentionGivesTheSameEmbeddings) {
  LoadedQwen m(make_qwen3_asr_fixture().file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  const std::vector<float> mel = seeded_mel(16, 180, 12);
  m.session().encoder_flash = false;
  const EncoderRun plain = encode(m, mel, 180);
  m.session().encoder_flash = true;
  const EncoderRun flash = encode(m, mel, 180);
  ASSERT_EQ(plain.status, ZELCOR_OK);
  ASSERT_EQ(flash.status, ZELCOR_OK);
  ASSERT_EQ(flash.out.size(), plain.out.size());
  EXPECT_LT(error_to_largest(flash.out, std::vector<double>(plain.out.begin(), plain.out.end())), 1e-4);
}

TEST(Qwen3AsrEncoder, TheMaskIsHalfPrecisionWhenFlashIsForced) {
  const Qwen3AsrFixture fx = make_qwen3_asr_fixture();
  for (bool forced : {false, true}) {
    SCOPED_TRACE(forced ? "ZELCOR_FORCE_FLASH" : "defaults");
    if (forced) ::setenv("ZELCOR_FORCE_FLASH", "1", 1);
    LoadedQwen m(fx.file);
    ::unsetenv("ZELCOR_FORCE_FLASH");
    ASSERT_EQ(m.session_status, ZELCOR_OK);
    ggml_context* ctx = ggml_init({16u << 20, nullptr, true});
    const QwenAsrEncoderGraph g = build_encoder_graph(
        ctx, m.model().weights, m.model().hp, compute_chunking(150, m.model().hp), m.session().encoder_flash);
    ASSERT_NE(g.graph, nullptr);
    EXPECT_EQ(g.mask_in->type, forced ? GGML_TYPE_F16 : GGML_TYPE_F32);
    EXPECT_EQ(g.mask_in->ne[0], 20);
    EXPECT_EQ(g.mel_in->ne[3], 2);
    EXPECT_EQ(g.out->ne[0], 32);
    EXPECT_EQ(g.out->ne[1], 20);
    EXPECT_EQ(std::string(ggml_get_name(g.block_last_out)), "enc.block.1.out");
    ggml_free(ctx);
    const EncoderRun run = encode(m, seeded_mel(16, 150, 13), 150);
    EXPECT_EQ(run.status, ZELCOR_OK);
    EXPECT_EQ(run.n_audio, 20);
  }
}

TEST(Qwen3AsrEncoder, DegenerateInputIsRefusedBeforeAnyGraph) {
  LoadedQwen m(make_qwen3_asr_fixture().file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  {
    testkit::LogCapture log;
    EXPECT_EQ(encode(m, {}, 0).status, ZELCOR_ERR_GGUF_LOAD);
    EXPECT_TRUE(log.contains("qwen3_asr run: encoder timing is degenerate (n_mel_frames=0)"));
  }
  {
    testkit::LogCapture log;
    EXPECT_EQ(encode(m, seeded_mel(15, 100, 1), 100).status, ZELCOR_ERR_GGUF_LOAD);
    EXPECT_TRUE(log.contains("qwen3_asr run: mel holds 1500 values, not 16 bins x 100 frames"));
  }
  {
    testkit::LogCapture log;
    ggml_context* ctx = ggml_init({1u << 20, nullptr, true});
    EXPECT_EQ(
        build_encoder_graph(ctx, m.model().weights, m.model().hp, compute_chunking(0, m.model().hp), false)
            .graph,
        nullptr);
    EXPECT_EQ(build_encoder_graph_batched(ctx, m.model().weights, m.model().hp, 2, 0, false).graph, nullptr);
    ggml_free(ctx);
    EXPECT_TRUE(log.contains("qwen3_asr encoder: invalid arg"));
    EXPECT_TRUE(log.contains("qwen3_asr encoder(batched): invalid arg (n_chunks_max=2, n_batch=0)"));
  }
}

// The batched graph over utterances of 3, 1 and 1 chunks: each slot's own tokens match that
// utterance's reference, the padding hidden by the slot's mask.
TEST(Qwen3AsrEncoder, TheBatchedGraphMatchesTheReferenceOfEachUtterance) {
  const Qwen3AsrFixtureSpec spec;
  const Qwen3AsrFixture fx = make_qwen3_asr_fixture(spec);
  LoadedQwen m(fx.file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const QwenAsrModel& model = m.model();
  const std::vector<int32_t> frames = {250, 100, 37};
  const int32_t n = 3, chunks_max = 3;
  for (bool flash : {false, true}) {
    SCOPED_TRACE(flash ? "flash" : "no flash");
    ggml_context* ctx = ggml_init({16u << 20, nullptr, true});
    const QwenAsrBatchedEncoderGraph g =
        build_encoder_graph_batched(ctx, model.weights, model.hp, chunks_max, n, flash);
    ASSERT_NE(g.graph, nullptr);
    ASSERT_EQ(g.tokens_per_slot, 39);
    ggml_gallocr_t alloc = ggml_gallocr_new(ggml_backend_get_default_buffer_type(model.backend));
    ASSERT_TRUE(ggml_gallocr_alloc_graph(alloc, g.graph));

    const int64_t image = 100 * 16, slot = g.tokens_per_slot;
    std::vector<float> mel_in(static_cast<size_t>(image * n * chunks_max), 0.0f);
    std::vector<float> mask(static_cast<size_t>(slot * slot * n), 0.0f);
    std::vector<std::vector<float>> mels;
    for (int32_t b = 0; b < n; ++b) {
      mels.push_back(seeded_mel(16, frames[b], 20 + b));
      const QwenAsrChunking c = compute_chunking(frames[b], model.hp);
      std::vector<float> chunks;
      chunk_mel(mels.back().data(), 16, frames[b], c, chunks);
      std::copy(chunks.begin(), chunks.end(), mel_in.begin() + b * chunks_max * image);
      for (int64_t q = 0; q < slot; ++q)
        for (int64_t k = c.n_audio_tokens; k < slot; ++k)
          mask[static_cast<size_t>((b * slot + q) * slot + k)] = -std::numeric_limits<float>::infinity();
    }
    ggml_backend_tensor_set(g.mel_in, mel_in.data(), 0, ggml_nbytes(g.mel_in));
    const std::vector<float> pos = encoder_sinusoids(16, g.tokens_per_chunk);
    ggml_backend_tensor_set(g.pos_in, pos.data(), 0, ggml_nbytes(g.pos_in));
    if (flash) {
      std::vector<ggml_fp16_t> half(mask.size());
      ggml_fp32_to_fp16_row(mask.data(), half.data(), static_cast<int64_t>(mask.size()));
      ggml_backend_tensor_set(g.mask_in, half.data(), 0, ggml_nbytes(g.mask_in));
    } else {
      ggml_backend_tensor_set(g.mask_in, mask.data(), 0, ggml_nbytes(g.mask_in));
    }
    ASSERT_EQ(ggml_backend_graph_compute(model.backend, g.graph), GGML_STATUS_SUCCESS);
    std::vector<float> out(static_cast<size_t>(ggml_nelements(g.out)));
    ggml_backend_tensor_get(g.out, out.data(), 0, ggml_nbytes(g.out));
    ggml_gallocr_free(alloc);
    ggml_free(ctx);

    for (int32_t b = 0; b < n; ++b) {
      int64_t tokens = 0;
      const std::vector<double> want =
          reference_encoder(fx.encoder, reference_dims(spec), mels[b], frames[b], &tokens);
      const auto first = out.begin() + b * slot * 32;
      const std::vector<float> got(first, first + tokens * 32);
      EXPECT_LT(error_to_largest(got, want), 1e-4) << "utterance " << b;
    }
  }
}

}  // namespace
}  // namespace zelcor::qwen3_asr::test
