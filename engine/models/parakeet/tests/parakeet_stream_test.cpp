// The cache-aware stream of chunked_limited models: chunk geometry, the extension's context
// choice, the encoder frames of chunks fed one after the other against the whole-utterance
// reference, invariance to how the audio is cut, the bounded buffer, refusals and aborts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/conformer/fastconformer_encoder.h"
#include "core/model/model.h"
#include "core/model/session_results.h"
#include "fastconformer_reference.h"
#include "models/parakeet/parakeet_model.h"
#include "models/parakeet/stream/stream_encoder.h"
#include "models/parakeet/stream/stream_geometry.h"
#include "parakeet_fixture.h"
#include "testkit/gguf_fixture.h"
#include "testkit/loaded_model.h"
#include "testkit/reference_ops.h"
#include "zelcor.h"

namespace zelcor::parakeet {
namespace {

using fixture::ParakeetFixtureSpec;
using testkit::LogCapture;

ParakeetHParams hparams(int32_t left, int32_t right, std::vector<int32_t> choices) {
  ParakeetHParams hp;
  hp.subsampling_factor = 8;
  hp.n_fft = 512;
  hp.hop_length = 160;
  hp.att_context_left = left;
  hp.att_context_right = right;
  hp.att_context_choices = std::move(choices);
  return hp;
}

TEST(ParakeetStreamGeometry, ChunkSizesFromTheStreamingKeys) {
  struct Case {
    int32_t cache, drop, first_key, right;
    int32_t pre_cache, later_drop, first, later, later_input;
    int32_t first_frames, later_frames;  // encoder frames each chunk yields
  } const cases[] = {
      {0, 0, 0, 13, 9, 2, 112, 112, 121, 15, 14},
      {0, 0, 1, 13, 9, 2, 105, 112, 121, 14, 14},
      {0, 0, 9, 0, 9, 2, 9, 8, 17, 2, 1},
      {5, 1, 0, 1, 5, 1, 16, 16, 21, 3, 3},
      {16, 0, 0, 0, 16, 2, 8, 8, 24, 2, 2},
  };
  for (const Case& c : cases) {
    ParakeetHParams hp = hparams(70, c.right, {70, c.right});
    hp.pre_encode_cache_size = c.cache;
    hp.drop_extra_pre_encoded = c.drop;
    hp.sampling_frames_first = c.first_key;
    const StreamGeometry g = stream_geometry(hp, 70, c.right);
    EXPECT_EQ(g.pre_cache, c.pre_cache) << c.right;
    EXPECT_EQ(g.later_drop, c.later_drop) << c.right;
    EXPECT_EQ(g.first_chunk, c.first) << c.right;
    EXPECT_EQ(g.first_input, c.first);
    EXPECT_EQ(g.later_chunk, c.later) << c.right;
    EXPECT_EQ(g.later_input, c.later_input) << c.right;
    EXPECT_EQ(fastconformer_frames(g.first_input, true), c.first_frames) << c.right;
    EXPECT_EQ(fastconformer_frames(g.later_input, true) - g.later_drop, c.later_frames) << c.right;
  }
  EXPECT_EQ(stream_look_ahead(hparams(70, 13, {})), 2);
}

TEST(ParakeetStreamExtension, ChoosesTheRightContextFromTheTrainingMenu) {
  const ParakeetHParams hp = hparams(70, 0, {70, 0, 64, 6, 56, 13});
  zelcor_parakeet_stream_ext ext;
  ASSERT_EQ(zelcor_parakeet_stream_ext_init(nullptr), nullptr);
  ASSERT_EQ(zelcor_parakeet_stream_ext_init(&ext), &ext);
  zelcor_stream_params params;
  zelcor_stream_params_init(&params);
  int32_t left = 0, right = 0;
  EXPECT_EQ(resolve_stream_ext(hp, &params, left, right), ZELCOR_OK);  // no extension
  EXPECT_EQ(left, 70);
  EXPECT_EQ(right, 0);
  params.ext = &ext.header;
  struct Case {
    int32_t wanted;
    int status;
    int32_t left, right;
    const char* message;
  } const cases[] = {
      {-1, ZELCOR_OK, 70, 0, nullptr},
      {6, ZELCOR_OK, 64, 6, nullptr},
      {13, ZELCOR_OK, 56, 13, nullptr},
      {-2, ZELCOR_ERR_INVALID_ARGUMENT, 0, 0,
       "parakeet: att_context_right=-2 is invalid; use -1 for the model default or >=0 to pick an entry from the "
       "model's training menu"},
      {5, ZELCOR_ERR_INVALID_ARGUMENT, 0, 0,
       "parakeet: requested att_context_right=5 not in model's training menu; available: 0 6 13 "},
  };
  for (const Case& c : cases) {
    const LogCapture log;
    ext.att_context_right = c.wanted;
    left = right = 0;
    EXPECT_EQ(resolve_stream_ext(hp, &params, left, right), c.status) << c.wanted;
    if (c.message != nullptr) {
      EXPECT_TRUE(log.contains(c.message)) << c.wanted;
    } else {
      EXPECT_EQ(left, c.left) << c.wanted;
      EXPECT_EQ(right, c.right) << c.wanted;
    }
  }
  ext.header.struct_size = 16;
  EXPECT_EQ(resolve_stream_ext(hp, &params, left, right), ZELCOR_ERR_STRUCT_SIZE);
}

// The chunk mask written from its definition: query q at position e + q of chunk (e + q) / W sees the
// filled cache and the keys of its chunk and the M = left / W chunks before it.
TEST(ParakeetStreamEncoder, ChunkMaskHidesTheUnfilledCache) {
  struct Case {
    int32_t frames, cache, fill, left, right;
  } const cases[] = {{2, 8, 0, 8, 0}, {1, 8, 3, 8, 0}, {14, 70, 14, 70, 13}, {3, 4, 4, 4, 1}, {2, 4, 4, 4, -1}};
  for (const Case& c : cases) {
    const std::vector<float> mask = stream_chunked_mask(c.frames, c.cache, c.cache, c.fill, c.left, c.right);
    const int32_t keys = c.cache + c.frames;
    ASSERT_EQ(mask.size(), static_cast<size_t>(keys * c.frames));
    for (int32_t q = 0; q < c.frames; ++q) {
      for (int32_t u = 0; u < keys; ++u) {
        bool allowed = false;
        if (c.right >= 0) {
          const int32_t w = c.right + 1, chunk = (c.cache + q) / w;
          allowed = u >= c.cache - c.fill && u >= std::max(chunk - c.left / w, 0) * w && u < (chunk + 1) * w;
        }
        EXPECT_EQ(mask[static_cast<size_t>(q * keys + u)] == 0.0f, allowed) << q << " " << u;
        if (!allowed) {
          EXPECT_TRUE(std::isinf(mask[static_cast<size_t>(q * keys + u)]));
        }
      }
    }
  }
}

// A chunked_limited rnnt model that streams exactly: causal convolution, no feature normalisation.
ParakeetFixtureSpec stream_spec() {
  ParakeetFixtureSpec spec;
  spec.head = "rnnt";
  spec.style = "chunked_limited";
  spec.causal_conv = true;
  spec.normalize = "none";
  return spec;
}

std::vector<float> speech(uint64_t seed, size_t samples) {
  std::vector<float> v = testkit::seeded_values(seed, samples, 0.3f);
  for (size_t i = 0; i < samples; ++i) v[i] += 0.4f * static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
  return v;
}

struct Stream {
  explicit Stream(const testkit::GgufFixture& f) : loaded(f) { zelcor_run_params_init(&run); }
  ParakeetSession& session() const { return *static_cast<ParakeetSession*>(loaded.session); }
  int begin(const zelcor_ext_header* ext = nullptr) {
    zelcor_stream_params params;
    zelcor_stream_params_init(&params);
    params.ext = ext;
    return zelcor_stream_begin(loaded.session, &run, &params);
  }
  int feed(const float* samples, size_t n) {
    zelcor_stream_update_init(&update);
    return zelcor_stream_feed(loaded.session, samples, static_cast<int>(n), &update);
  }
  int finalize() {
    zelcor_stream_update_init(&update);
    return zelcor_stream_finalize(loaded.session, &update);
  }
  // Feeds the audio in pieces of `piece` samples and finalizes.
  int whole(const std::vector<float>& audio, size_t piece) {
    for (size_t at = 0; at < audio.size(); at += piece) {
      if (int status = feed(audio.data() + at, std::min(piece, audio.size() - at))) return status;
    }
    return finalize();
  }
  testkit::LoadedModel loaded;
  zelcor_run_params run{};
  zelcor_stream_update update{};
};

struct Tokens {
  std::vector<int32_t> ids;
  std::vector<int64_t> times;
  std::string text;
  bool operator==(const Tokens&) const = default;
};

Tokens tokens_of(const zelcor_session& s) {
  Tokens t;
  for (const TokenResult& r : s.tokens) {
    t.ids.push_back(r.id);
    t.times.push_back(r.t0_ms);
    t.times.push_back(r.t1_ms);
  }
  t.text = s.full_text;
  return t;
}


// Fed one hop at a time, every feed runs at most one chunk; the chunks' encoder frames, in order,
// equal the whole utterance encoded at once with the chunked mask, the causal convolution and the
// causal subsampling: in double precision, and by the batch encoder.
TEST(ParakeetStream, ChunksCarryTheirCachesLikeTheWholeUtterance) {
  const ParakeetFixtureSpec spec = stream_spec();
  for (bool kv : {true, false}) {
    Stream s(fixture::make_parakeet_fixture(spec));
    ASSERT_EQ(s.loaded.load_status, ZELCOR_OK);
    const std::vector<float> audio = speech(3, 160 * 200 + 37);
    ASSERT_EQ(s.begin(), ZELCOR_OK);
    s.session().stream.kv_caching = kv;
    std::vector<float> frames;
    int32_t chunks = 0;
    const auto collect = [&] {
      if (s.session().stream.chunks == chunks) return;
      ASSERT_EQ(s.session().stream.chunks, chunks + 1);
      chunks = s.session().stream.chunks;
      frames.insert(frames.end(), s.session().stream.frames.begin(), s.session().stream.frames.end());
    };
    for (size_t at = 0; at < audio.size(); at += 160) {
      ASSERT_EQ(s.feed(audio.data() + at, std::min<size_t>(160, audio.size() - at)), ZELCOR_OK);
      collect();
    }
    ASSERT_EQ(s.finalize(), ZELCOR_OK);
    collect();
    EXPECT_GT(chunks, 20);
    EXPECT_EQ(s.session().stream.caches.keys.size(), 2u);

    ::setenv("ZELCOR_NO_FLASH", "1", 1);
    ASSERT_EQ(zelcor_run(s.loaded.session, audio.data(), static_cast<int>(audio.size()), nullptr), ZELCOR_OK);
    ::unsetenv("ZELCOR_NO_FLASH");
    const std::vector<float>& batch = s.session().encoded;
    const std::vector<float> mel = s.session().mel;
    const int32_t T = static_cast<int32_t>(mel.size() / spec.num_mels);
    EXPECT_EQ(frames.size(), batch.size()) << "kv " << kv;

    const ParakeetHParams& hp = static_cast<const ParakeetModel*>(s.loaded.model)->hp;
    conformer_test::ReferenceVariant variant;
    variant.causal = true;
    variant.conv_left = spec.conv_kernel - 1;
    variant.conv_right = 0;
    variant.attention_mask = [&](int64_t n) {
      std::vector<double> m(static_cast<size_t>(n * n), -INFINITY);
      for (int64_t i = 0; i < n; ++i)  // chunks of one frame, eight to the left
        for (int64_t l = std::max<int64_t>(0, i - hp.att_context_left); l <= i; ++l) m[static_cast<size_t>(i * n + l)] = 0.0;
      return m;
    };
    const conformer_test::ReferenceDims dims{spec.n_layers, spec.d_model, spec.n_heads, spec.d_ff,
                                             spec.conv_kernel, spec.subsampling_channels, spec.num_mels, true};
    const conformer_test::TensorValues values = [&](const std::string& name) {
      return testkit::ref::to_double(fixture::fixture_tensor_values(spec, name));
    };
    int64_t n_out = 0;
    const std::vector<double> expected = conformer_test::reference_fastconformer(values, dims, mel, T, &n_out, variant);
    EXPECT_LT(testkit::ref::peak_scaled_error(frames, expected), 1e-4) << "kv " << kv;
    EXPECT_LT(testkit::ref::peak_scaled_error(batch, expected), 1e-4);
  }
}

// The same audio cut into pieces of 37 ms, 100 ms and 1 s gives the same tokens, times and text,
// with keys and values cached or the layers' inputs.
TEST(ParakeetStream, TokensDoNotDependOnHowTheAudioIsCut) {
  const testkit::GgufFixture f = fixture::make_parakeet_fixture(stream_spec());
  const std::vector<float> audio = speech(5, 16000 * 2 + 123);
  Tokens first;
  for (bool kv : {true, false}) {
    for (size_t piece : {592u, 1600u, 16000u}) {
      Stream s(f);
      ASSERT_EQ(s.begin(), ZELCOR_OK);
      s.session().stream.kv_caching = kv;
      ASSERT_EQ(s.whole(audio, piece), ZELCOR_OK) << piece;
      EXPECT_TRUE(s.update.is_final);
      EXPECT_EQ(s.update.buffered_ms, 0);
      EXPECT_EQ(s.update.audio_committed_ms, static_cast<int64_t>(audio.size()) / 16);
      const Tokens t = tokens_of(s.session());
      if (first.ids.empty()) {
        first = t;
        EXPECT_FALSE(t.ids.empty());
      }
      EXPECT_EQ(t, first) << piece << " kv " << kv;
    }
  }
}

// Status 2 before any audio for a model whose head cannot stream or whose style does not chunk.
TEST(ParakeetStream, RefusalsAtBegin) {
  struct Case {
    const char* head;
    const char* style;
  } const cases[] = {{"tdt", "chunked_limited"}, {"ctc", "chunked_limited"}, {"rnnt", "regular"}};
  for (const Case& c : cases) {
    ParakeetFixtureSpec spec = stream_spec();
    spec.head = c.head;
    spec.style = c.style;
    Stream s(fixture::make_parakeet_fixture(spec));
    ASSERT_EQ(s.loaded.load_status, ZELCOR_OK);
    EXPECT_FALSE(s.loaded.model->caps.supports_streaming) << c.head;
    EXPECT_EQ(s.begin(), ZELCOR_ERR_NOT_IMPLEMENTED) << c.head << " " << c.style;
    const float one = 0.0f;
    EXPECT_EQ(s.feed(&one, 1), ZELCOR_ERR_INVALID_ARGUMENT);
  }

  Stream s(fixture::make_parakeet_fixture(stream_spec()));
  zelcor_parakeet_stream_ext ext;
  zelcor_parakeet_stream_ext_init(&ext);
  const LogCapture log;
  ext.att_context_right = 3;
  EXPECT_EQ(s.begin(&ext.header), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_TRUE(log.contains("parakeet: requested att_context_right=3 not in model's training menu; available: 0 1 "));
  zelcor_parakeet_buffered_stream_ext buffered;
  zelcor_parakeet_buffered_stream_ext_init(&buffered);
  EXPECT_EQ(s.begin(&buffered.header), ZELCOR_ERR_INVALID_ARGUMENT);  // not this model's tag
  ext.att_context_right = 1;
  EXPECT_EQ(s.begin(&ext.header), ZELCOR_OK);
  EXPECT_EQ(s.session().stream.geometry.right, 1);
}

// With right context 13 the first chunk is 112 mel frames and waits for 2 more of look-ahead: 113 frames
// run nothing and report no change, the 114th runs the chunk.
TEST(ParakeetStream, FirstChunkWaitsForItsLookAhead) {
  ParakeetFixtureSpec spec = stream_spec();
  spec.omit = {"stt.parakeet.encoder.att_context_size_choices", "stt.parakeet.encoder.streaming.sampling_frames_first"};
  testkit::GgufFixture f = fixture::make_parakeet_fixture(spec);
  f.set_i32_array("stt.parakeet.encoder.att_context_size_choices", {fixture::kChunkedLeft, 0, 0, 13});
  Stream s(f);
  ASSERT_EQ(s.loaded.load_status, ZELCOR_OK);
  zelcor_parakeet_stream_ext ext;
  zelcor_parakeet_stream_ext_init(&ext);
  ext.att_context_right = 13;
  ASSERT_EQ(s.begin(&ext.header), ZELCOR_OK);
  EXPECT_EQ(s.session().stream.geometry.first_chunk, 112);
  const std::vector<float> audio = speech(7, 113 * 160);
  ASSERT_EQ(s.feed(audio.data(), audio.size() - 1), ZELCOR_OK);  // 113 frames
  EXPECT_EQ(s.session().stream.chunks, 0);
  EXPECT_FALSE(s.update.result_changed);
  EXPECT_EQ(s.update.audio_committed_ms, 0);
  EXPECT_EQ(s.update.input_received_ms, (113 * 160 - 1) / 16);
  ASSERT_EQ(s.feed(audio.data() + audio.size() - 1, 1), ZELCOR_OK);
  EXPECT_EQ(s.session().stream.chunks, 1);
  EXPECT_EQ(s.session().stream.consumed, 112);
  EXPECT_EQ(s.update.audio_committed_ms, 1120);
}

TEST(ParakeetStream, EmptyStreamsAndAborts) {
  const testkit::GgufFixture f = fixture::make_parakeet_fixture(stream_spec());
  {
    Stream s(f);
    ASSERT_EQ(s.begin(), ZELCOR_OK);
    ASSERT_EQ(s.finalize(), ZELCOR_OK);
    EXPECT_FALSE(s.session().has_result);
    EXPECT_EQ(s.session().full_text, "");
    EXPECT_EQ(s.update.buffered_ms, 0);
    EXPECT_EQ(s.update.input_received_ms, 0);
    EXPECT_TRUE(s.update.is_final);
  }
  {
    Stream s(f);
    ASSERT_EQ(s.begin(), ZELCOR_OK);
    const float one = 0.1f;
    EXPECT_EQ(s.feed(&one, 0), ZELCOR_ERR_INVALID_ARGUMENT);
    ASSERT_EQ(s.feed(&one, 1), ZELCOR_OK);  // less than a frame
    EXPECT_FALSE(s.update.result_changed);
    ASSERT_EQ(s.finalize(), ZELCOR_OK);
    EXPECT_EQ(s.update.input_received_ms, 0);
  }
  // The callback answers 1 from its sixth question on: the first feed asks at its start and before
  // its only chunk and after it; the next one runs one chunk and stops before the second; the stream
  // then refuses more audio.
  Stream s(f);
  ASSERT_EQ(s.begin(), ZELCOR_OK);
  int asked = 0;
  s.session().abort_callback = [](void* user) { return ++*static_cast<int*>(user) >= 6 ? 1 : 0; };
  s.session().abort_user_data = &asked;
  const std::vector<float> audio = speech(9, 16000);
  ASSERT_EQ(s.feed(audio.data(), 1600), ZELCOR_OK);
  EXPECT_EQ(s.session().stream.chunks, 1);
  EXPECT_EQ(s.feed(audio.data() + 1600, 8000), ZELCOR_ERR_ABORTED);
  EXPECT_TRUE(s.session().aborted);
  EXPECT_EQ(s.session().stream.chunks, 2);
  EXPECT_EQ(s.feed(audio.data(), 160), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(s.finalize(), ZELCOR_ERR_INVALID_ARGUMENT);
}

// Ten minutes fed in one-second pieces: after each feed the buffer keeps no more than n_fft and the
// pre-encode cache's hops before the first frame not yet taken. The joint's blank bias keeps the
// transcript short.
TEST(ParakeetStream, TrimmedBufferStaysBoundedOverTenMinutes) {
  ParakeetFixtureSpec spec = stream_spec();
  spec.n_layers = 1;
  spec.omit = {"stt.parakeet.encoder.att_context_size_choices", "joint.out.bias"};
  testkit::GgufFixture f = fixture::make_parakeet_fixture(spec);
  std::vector<float> bias(spec.vocab + 1, 0.0f);
  bias.back() = 20.0f;
  f.add_tensor("joint.out.bias", GGML_TYPE_F32, {spec.vocab + 1}, bias);
  f.set_i32_array("stt.parakeet.encoder.att_context_size_choices", {fixture::kChunkedLeft, 0, 0, 13});
  Stream s(f);
  ASSERT_EQ(s.loaded.load_status, ZELCOR_OK);
  zelcor_parakeet_stream_ext ext;
  zelcor_parakeet_stream_ext_init(&ext);
  ext.att_context_right = 13;
  ASSERT_EQ(s.begin(&ext.header), ZELCOR_OK);
  const std::vector<float> second = speech(11, 16000);
  const ParakeetStreamState& st = s.session().stream;
  size_t longest = 0;
  for (int i = 0; i < 600; ++i) {
    ASSERT_EQ(s.feed(second.data(), second.size()), ZELCOR_OK) << i;
    const int64_t untaken = st.received - int64_t{160} * st.consumed;
    const int64_t before_untaken = static_cast<int64_t>(st.samples.size()) - untaken;
    ASSERT_LE(before_untaken, 512 + 9 * 160) << i;
    longest = std::max(longest, st.samples.size());
  }
  EXPECT_EQ(st.received, 600 * 16000);
  EXPECT_LE(longest, 512u + 9u * 160u + 16000u + 114u * 160u);
  ASSERT_EQ(s.finalize(), ZELCOR_OK);
}

}  // namespace
}  // namespace zelcor::parakeet
