// The encoder graphs: frame arithmetic and the builders' refusals, the whole clip against the
// double-precision reference, the stream's chunked stem and cache-backed layers (with compaction)
// against the whole clip, and the batched graph against single items.
#include <ggml-backend.h>
#include <ggml.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "models/voxtral_realtime/voxtral_realtime_encode.h"
#include "models/voxtral_realtime/voxtral_realtime_encoder.h"
#include "models/voxtral_realtime/voxtral_realtime_graph_run.h"
#include "models/voxtral_realtime/voxtral_realtime_stream_encoder.h"
#include "reference_encoder.h"
#include "testkit/loaded_model.h"
#include "testkit/reference_ops.h"
#include "voxtral_realtime_test_support.h"

namespace zelcor::voxtral_realtime::test {
namespace {

using fixture::make_voxtral_realtime_fixture;
using fixture::VoxtralRealtimeFixture;
using fixture::VoxtralRealtimeFixtureSpec;

ReferenceEncoderDims encoder_dims(const VoxtralRealtimeFixtureSpec& s) {
  ReferenceEncoderDims d;
  d.n_layers = s.enc_layers;
  d.d_model = s.d_model;
  d.n_heads = s.enc_heads;
  d.head_dim = s.enc_head_dim;
  d.ffn_dim = s.ffn_dim;
  d.mel_bins = s.mel_bins;
  d.window = s.enc_window;
  d.downsample = s.downsample;
  d.hidden = s.hidden;
  return d;
}

std::vector<float> whole_clip_tokens(LoadedRealtime& m, const std::vector<float>& mel, int32_t frames,
                                     int32_t* n_audio = nullptr) {
  m.session().mel = mel;
  int32_t tokens = 0;
  EXPECT_EQ(encode_clip(m.session(), m.model(), frames, tokens), ZELCOR_OK);
  if (n_audio != nullptr) *n_audio = tokens;
  m.session().free_run_scratch();
  return m.session().audio_embeds;
}

TEST(VoxtralRealtimeEncoder, FrameArithmeticAndTheWholeClipBuilderRefusals) {
  const VoxtralRealtimeFixture fx = make_voxtral_realtime_fixture();
  LoadedRealtime m(fx.file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  const VoxtralRealtimeHparams& hp = m.model().hp;
  struct Case {
    int32_t mel_frames, encoder_frames, tokens;
  };
  for (const Case& c : {Case{5, 2, 0}, Case{19, 9, 2}, Case{20, 10, 2}, Case{64, 32, 8}, Case{65, 32, 8}}) {
    SCOPED_TRACE(c.mel_frames);
    EXPECT_EQ(encoder_frames(c.mel_frames), c.encoder_frames);
    EXPECT_EQ(audio_tokens(hp, c.mel_frames), c.tokens);
  }
  ggml_init_params params{16u << 20, nullptr, true};
  ggml_context* ctx = ggml_init(params);
  {
    testkit::LogCapture log;
    EXPECT_EQ(build_encoder_graph(ctx, m.model().weights, hp, 4, false).graph, nullptr);
    EXPECT_TRUE(log.contains("voxtral_realtime encoder: invalid n_mel_frames=4"));
  }
  {
    testkit::LogCapture log;
    EXPECT_EQ(build_encoder_graph(ctx, m.model().weights, hp, 5, false).graph, nullptr);
    EXPECT_TRUE(log.contains("voxtral_realtime encoder: T_enc=2 too small"));
  }
  {
    testkit::LogCapture log;
    EXPECT_EQ(build_encoder_graph_batched(ctx, m.model().weights, hp, 20, 0, false).graph, nullptr);
    EXPECT_TRUE(log.contains("invalid arg (n_mel_frames=20, n_batch=0)"));
  }
  const EncoderGraph g = build_encoder_graph(ctx, m.model().weights, hp, 20, false);
  ASSERT_NE(g.graph, nullptr);
  EXPECT_EQ(g.t_enc, 10);
  EXPECT_EQ(g.n_tok, 2);
  EXPECT_EQ(g.blocks.size(), 2u);
  ggml_free(ctx);
}

TEST(VoxtralRealtimeEncoder, TheWholeClipMatchesTheReference) {
  struct Case {
    const char* name;
    int32_t frames;
    bool flash;
    ggml_type weights;
    double tolerance;
  };
  const Case cases[] = {
      {"window shorter than the clip", 70, false, GGML_TYPE_F32, 1e-4},
      {"flash attention", 70, true, GGML_TYPE_F32, 1e-3},
      {"F16 weights", 70, false, GGML_TYPE_F16, 5e-3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VoxtralRealtimeFixtureSpec spec;
    spec.conv_type = c.weights;
    spec.enc_matrix_type = c.weights;
    const VoxtralRealtimeFixture fx = make_voxtral_realtime_fixture(spec);
    LoadedRealtime m(fx.file);
    ASSERT_EQ(m.session_status, ZELCOR_OK);
    m.session().encoder_flash = c.flash;
    const std::vector<float> mel = seeded_mel(spec.mel_bins, c.frames, 7);
    int32_t n_audio = 0;
    const std::vector<float> got = whole_clip_tokens(m, mel, c.frames, &n_audio);
    int64_t tokens = 0;
    const std::vector<double> want =
        reference_encoder(fx.tensors, encoder_dims(spec), mel, c.frames, &tokens);
    ASSERT_EQ(n_audio, tokens);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_LT(error_to_largest(got, want), c.tolerance);
  }
}

TEST(VoxtralRealtimeEncoder, TheChunkBuildersRefuseBadGeometry) {
  const VoxtralRealtimeFixture fx = make_voxtral_realtime_fixture();
  LoadedRealtime m(fx.file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  ASSERT_EQ(reset_stream_encoder(m.session(), m.model()), ZELCOR_OK);
  const KvCache& cache = m.session().stream.enc_cache;
  ASSERT_EQ(cache.n_ctx, 1536);
  ggml_init_params params{64u << 20, nullptr, true};
  ggml_context* ctx = ggml_init(params);
  for (int32_t n : {0, 7}) {
    testkit::LogCapture log;
    EXPECT_EQ(build_embedder_chunk_graph(ctx, m.model().weights, m.model().hp, n).graph, nullptr);
    EXPECT_TRUE(log.contains("voxtral_realtime embedder chunk: invalid n_new_mel=" + std::to_string(n)));
  }
  struct Case {
    int32_t n, write_slot, read_start, read_len;
  };
  for (const Case& c : {Case{6, 0, 0, 6}, Case{8, 1530, 1520, 16}, Case{8, 0, 1530, 8}, Case{0, 0, 0, 1}}) {
    testkit::LogCapture log;
    EXPECT_EQ(build_encoder_chunk_graph(ctx, m.model().weights, m.model().hp, cache, c.n, c.write_slot,
                                        c.read_start, c.read_len, false)
                  .graph,
              nullptr);
    EXPECT_TRUE(log.contains("voxtral_realtime enc-chunk: invalid arg (n_new=" + std::to_string(c.n) +
                             " write_slot=" + std::to_string(c.write_slot)));
  }
  EXPECT_NE(
      build_encoder_chunk_graph(ctx, m.model().weights, m.model().hp, cache, 8, 1528, 1520, 16, false).graph,
      nullptr);
  ggml_free(ctx);
}

// The stream's path: the stem in chunks of `mel_chunk` frames, then the layers in chunks of
// `stem_chunk` frames over the encoder cache.
std::vector<float> chunked_tokens(LoadedRealtime& m, const std::vector<float>& mel, int32_t frames,
                                  int32_t mel_chunk, int32_t stem_chunk) {
  const int32_t bins = m.model().hp.num_mel_bins;
  EXPECT_EQ(reset_stream_encoder(m.session(), m.model()), ZELCOR_OK);
  m.session().stream.audio_embeds.clear();
  const std::vector<float> rows = frame_major(mel, bins, frames);
  std::vector<float> stem;
  const int32_t usable = frames / mel_chunk * mel_chunk;
  for (int32_t t = 0; t < usable; t += mel_chunk)
    EXPECT_EQ(embed_mel_frames(m.session(), m.model(), rows.data() + static_cast<size_t>(t) * bins, mel_chunk,
                               stem),
              ZELCOR_OK);
  const int32_t width = m.model().hp.enc_d_model;
  const int32_t stem_frames = static_cast<int32_t>(stem.size()) / width;
  for (int32_t s = 0; s < stem_frames; s += stem_chunk) {
    const int32_t n = std::min(stem_chunk, stem_frames - s);
    EXPECT_EQ(encode_stem_frames(m.session(), m.model(), stem.data() + static_cast<size_t>(s) * width, n),
              ZELCOR_OK);
  }
  m.session().free_run_scratch();
  return m.session().stream.audio_embeds;
}

TEST(VoxtralRealtimeEncoder, ChunkedStemAndCachedLayersGiveTheWholeClipTokens) {
  struct Case {
    const char* name;
    int32_t frames, mel_chunk, stem_chunk;
    bool flash;
    int32_t dropped;  // encoder positions compaction discards
  };
  const Case cases[] = {
      {"chunks of two tokens", 96, 8, 4, false, 0},
      {"flash attention, uneven stem chunks", 96, 16, 8, true, 0},
      {"long enough to compact the cache", 3600, 3600, 1800, false, 1536 - 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VoxtralRealtimeFixture fx = make_voxtral_realtime_fixture();
    LoadedRealtime m(fx.file);
    ASSERT_EQ(m.session_status, ZELCOR_OK);
    m.session().encoder_flash = c.flash;
    const std::vector<float> mel = seeded_mel(m.model().hp.num_mel_bins, c.frames, 5);
    const std::vector<float> whole = whole_clip_tokens(m, mel, c.frames);
    const std::vector<float> chunked = chunked_tokens(m, mel, c.frames, c.mel_chunk, c.stem_chunk);
    ASSERT_EQ(chunked.size(), whole.size());
    EXPECT_LT(error_to_largest(chunked, testkit::ref::to_double(whole)), 1e-4);
    EXPECT_EQ(m.session().stream.enc_next_position, c.frames / 2);
    EXPECT_EQ(m.session().stream.enc_slots_dropped, c.dropped);
    EXPECT_EQ(m.session().stream.enc_slots_dropped + m.session().stream.enc_write_slot, c.frames / 2);
  }
}

TEST(VoxtralRealtimeEncoder, TheBatchedGraphGivesEachItemsOwnTokens) {
  const VoxtralRealtimeFixture fx = make_voxtral_realtime_fixture();
  for (bool flash : {false, true}) {
    SCOPED_TRACE(flash);
    LoadedRealtime m(fx.file);
    ASSERT_EQ(m.session_status, ZELCOR_OK);
    m.session().encoder_flash = flash;
    const VoxtralRealtimeHparams& hp = m.model().hp;
    const int32_t lengths[] = {70, 41};
    const int32_t longest = 70, batch = 2, bins = hp.num_mel_bins;
    std::vector<std::vector<float>> mels, singles;
    for (int32_t i = 0; i < batch; ++i) {
      mels.push_back(seeded_mel(bins, lengths[i], 20 + i));
      singles.push_back(whole_clip_tokens(m, mels.back(), lengths[i]));
    }
    std::vector<float> input(static_cast<size_t>(bins) * longest * batch, 0.0f);
    for (int32_t i = 0; i < batch; ++i) {
      const std::vector<float> rows = frame_major(mels[i], bins, lengths[i]);
      std::copy(rows.begin(), rows.end(), input.begin() + static_cast<ptrdiff_t>(i) * bins * longest);
    }
    ASSERT_EQ(fresh_compute_ctx(m.session(), 64u << 20), ZELCOR_OK);
    const BatchedEncoderGraph g =
        build_encoder_graph_batched(m.session().scratch_ctx, m.model().weights, hp, longest, batch, flash);
    ASSERT_NE(g.graph, nullptr);
    std::vector<int32_t> positions(static_cast<size_t>(g.t_enc));
    std::iota(positions.begin(), positions.end(), 0);
    const std::vector<uint16_t> mask = sliding_window_mask(g.t_enc, hp.enc_sliding_window);
    auto fill = [&] {
      ggml_backend_tensor_set(g.mel_in, input.data(), 0, ggml_nbytes(g.mel_in));
      ggml_backend_tensor_set(g.positions, positions.data(), 0, ggml_nbytes(g.positions));
      ggml_backend_tensor_set(g.mask, mask.data(), 0, ggml_nbytes(g.mask));
    };
    ASSERT_EQ(compute_graph(m.session(), m.model(), g.graph, fill, {"alloc", "compute", false}), ZELCOR_OK);
    std::vector<float> out(static_cast<size_t>(ggml_nelements(g.proj_out)));
    ggml_backend_tensor_get(g.proj_out, out.data(), 0, ggml_nbytes(g.proj_out));
    const size_t per_item = static_cast<size_t>(g.n_tok) * hp.hidden_size;
    for (int32_t i = 0; i < batch; ++i) {
      const std::vector<float> item(out.begin() + static_cast<ptrdiff_t>(i * per_item),
                                    out.begin() + static_cast<ptrdiff_t>(i * per_item + singles[i].size()));
      EXPECT_LT(error_to_largest(item, testkit::ref::to_double(singles[i])), 1e-4) << "item " << i;
    }
  }
}

}  // namespace
}  // namespace zelcor::voxtral_realtime::test
