// The Parakeet decoders: the loop rules on hand-weighted heads whose frames fix the argmaxes
// (durations, symbols per frame, the iteration cap, CTC collapse), the numerics of seeded heads
// against the double-precision reference at several thread counts, streams in chunks, refusals,
// and the head copied from a loaded file.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/model/arch_registry.h"
#include "models/parakeet/decode/ctc_decode.h"
#include "models/parakeet/decode/transducer_decode.h"
#include "models/parakeet/parakeet_arch.h"
#include "models/parakeet/parakeet_model.h"
#include "parakeet_fixture.h"
#include "reference_transducer.h"
#include "testkit/gguf_fixture.h"
#include "testkit/loaded_model.h"

namespace zelcor::parakeet::test {
namespace {

using testkit::LogCapture;

std::vector<float> identity(int32_t n) {
  std::vector<float> m(static_cast<size_t>(n * n), 0.0f);
  for (int32_t i = 0; i < n; ++i) m[static_cast<size_t>(i * n + i)] = 1.0f;
  return m;
}

// A transducer whose joint passes the frame through (D = J = N, identity projections, ReLU, the
// predictor's contribution zero): each frame's values are its logits.
ParakeetDecoder pass_through(HeadKind kind, int32_t V, std::vector<int32_t> durations, int32_t max_symbols) {
  ParakeetDecoder d;
  d.head_kind = kind;
  const int32_t N = V + (kind == HeadKind::Tdt ? static_cast<int32_t>(durations.size()) : 0), H = 2;
  d.predictor.hidden = H;
  d.predictor.vocab = V;
  d.predictor.embed.assign(static_cast<size_t>(V * H), 0.5f);
  d.predictor.layers.push_back({std::vector<float>(8 * H, 0.1f), std::vector<float>(8 * H, 0.1f), std::vector<float>(4 * H, 0.0f)});
  JointWeights& j = d.joint;
  j.d_enc = j.hidden = j.outputs = N;
  j.activation = "relu";
  j.enc_w = identity(N);
  j.enc_b.assign(static_cast<size_t>(N), 0.0f);
  j.pred_w.assign(static_cast<size_t>(N * H), 0.0f);
  j.pred_b.assign(static_cast<size_t>(N), 0.0f);
  j.out_w = identity(N);
  j.out_b.assign(static_cast<size_t>(N), 0.0f);
  d.durations = kind == HeadKind::Tdt ? durations : std::vector<int32_t>{};
  d.max_symbols = max_symbols;
  d.blank = V - 1;
  return d;
}

// Frames of width N: token `k` and duration index `j` (or -1 for none) at 5, the rest 0.
std::vector<float> frames_of(const std::vector<std::pair<int32_t, int32_t>>& spec, int32_t V, int32_t N) {
  std::vector<float> f(spec.size() * static_cast<size_t>(N), 0.0f);
  for (size_t t = 0; t < spec.size(); ++t) {
    f[t * static_cast<size_t>(N) + static_cast<size_t>(spec[t].first)] = 5.0f;
    if (spec[t].second >= 0) f[t * static_cast<size_t>(N) + static_cast<size_t>(V + spec[t].second)] = 5.0f;
  }
  return f;
}

struct Emitted {
  int32_t id, frame, duration;
  bool operator==(const Emitted&) const = default;
};

std::vector<Emitted> ids_of(const std::vector<EmittedToken>& tokens) {
  std::vector<Emitted> out;
  for (const EmittedToken& t : tokens) out.push_back({t.id, t.frame, t.duration});
  return out;
}

constexpr int32_t kV = 3;  // tokens 0 and 1, blank 2
constexpr int32_t kBlank = 2;

TEST(TdtLoop, ZeroDurationsStayUntilTheSymbolLimit) {
  // Durations {0, 1, 2}; every frame says token 1 with duration 0.
  const ParakeetDecoder d = pass_through(HeadKind::Tdt, kV, {0, 1, 2}, 3);
  const auto frames = frames_of({{1, 0}, {1, 0}}, kV, 6);
  std::vector<EmittedToken> out;
  ASSERT_EQ(decode_tdt(d, frames.data(), 2, 6, 1, out), ZELCOR_OK);
  EXPECT_EQ(ids_of(out), (std::vector<Emitted>{{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 0}, {1, 1, 0}}));
}

TEST(TdtLoop, DurationsSkipFramesAndBlanksAdvance) {
  const ParakeetDecoder d = pass_through(HeadKind::Tdt, kV, {0, 1, 2}, 10);
  // Frame 0: token 1 for 2 frames (frame 1 is never looked at); frame 2: a blank of 1; frame 3: token 0 for 1.
  const auto frames = frames_of({{1, 2}, {0, 1}, {kBlank, 1}, {0, 1}}, kV, 6);
  std::vector<EmittedToken> out;
  ASSERT_EQ(decode_tdt(d, frames.data(), 4, 6, 1, out), ZELCOR_OK);
  EXPECT_EQ(ids_of(out), (std::vector<Emitted>{{1, 0, 2}, {0, 3, 1}}));
}

TEST(TdtLoop, OneDurationIsUsedWithoutItsLogit) {
  const ParakeetDecoder d = pass_through(HeadKind::Tdt, kV, {2}, 10);
  // The duration logit is 0 everywhere; durations[0] = 2 applies.
  const auto frames = frames_of({{1, -1}, {0, -1}, {0, -1}, {1, -1}, {1, -1}}, kV, 4);
  std::vector<EmittedToken> out;
  ASSERT_EQ(decode_tdt(d, frames.data(), 5, 4, 1, out), ZELCOR_OK);
  EXPECT_EQ(ids_of(out), (std::vector<Emitted>{{1, 0, 2}, {0, 2, 2}, {1, 4, 2}}));
}

// A duration from the file that reaches past the clip, even past the frame index's range, ends the
// loop after its token instead of wrapping the frame index (which read before the frames).
TEST(TdtLoop, ADurationPastTheClipEndsIt) {
  for (const int32_t duration : {5, std::numeric_limits<int32_t>::max()}) {
    const ParakeetDecoder d = pass_through(HeadKind::Tdt, kV, {1, duration}, 10);
    const auto frames = frames_of({{1, 0}, {0, 1}, {1, 0}}, kV, 5);
    std::vector<EmittedToken> out;
    ASSERT_EQ(decode_tdt(d, frames.data(), 3, 5, 1, out), ZELCOR_OK) << duration;
    EXPECT_EQ(ids_of(out), (std::vector<Emitted>{{1, 0, 1}, {0, 1, duration}})) << duration;
  }
}

// A blank of duration 0 at a frame counts the steps left at that frame, so frames of such blanks
// cost max_symbols iterations each: 20 frames fit the cap of 16·20 + 1024 = 1344 with 10 symbols,
// not with 100. Without a symbol limit a persistent blank of duration 0 never leaves its frame.
TEST(TdtLoop, TheIterationCap) {
  struct Case {
    int32_t max_symbols;
    std::vector<std::pair<int32_t, int32_t>> frames;
    int status;
    std::vector<Emitted> tokens;
  };
  const std::vector<std::pair<int32_t, int32_t>> blanks(20, {kBlank, 0});
  std::vector<std::pair<int32_t, int32_t>> token_then_blanks = blanks;
  token_then_blanks[0] = {1, 1};
  const Case cases[] = {
      {10, blanks, ZELCOR_OK, {}},
      {100, blanks, ZELCOR_ERR_BACKEND, {}},
      {0, token_then_blanks, ZELCOR_ERR_BACKEND, {{1, 0, 1}}},
  };
  for (const Case& c : cases) {
    const ParakeetDecoder d = pass_through(HeadKind::Tdt, kV, {0, 1, 2}, c.max_symbols);
    const auto frames = frames_of(c.frames, kV, 6);
    LogCapture log;
    std::vector<EmittedToken> out;
    EXPECT_EQ(decode_tdt(d, frames.data(), 20, 6, 1, out), c.status) << c.max_symbols;
    EXPECT_EQ(ids_of(out), c.tokens) << c.max_symbols;
    if (c.status != ZELCOR_OK) {
      EXPECT_TRUE(log.contains("parakeet decoder: hit iteration cap (1344) — pathological logits or loop bug"));
    }
  }
}

TEST(RnntLoop, EmitsTheSymbolLimitPerFrameAndBlanksAdvance) {
  const ParakeetDecoder d = pass_through(HeadKind::Rnnt, kV, {}, 10);
  const auto frames = frames_of({{1, -1}, {kBlank, -1}, {0, -1}}, kV, 3);
  std::vector<EmittedToken> out;
  ASSERT_EQ(decode_rnnt(d, frames.data(), 3, 3, 1, out), ZELCOR_OK);
  ASSERT_EQ(out.size(), 20u);
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(ids_of({out[i]}), (std::vector<Emitted>{i < 10 ? Emitted{1, 0, 1} : Emitted{0, 2, 1}})) << i;
  }
}

TEST(CtcDecode, ARepeatAfterABlankCountsTwice) {
  CtcHead head;
  head.classes = head.d_enc = 3;  // a = 0, b = 1, blank = 2
  head.weight = identity(3);
  head.bias = {0.0f, 0.0f, 0.0f};
  const std::vector<int32_t> labels = {0, 0, 2, 0, 1, 1};
  std::vector<float> frames;
  for (int32_t l : labels) {
    for (int32_t c = 0; c < 3; ++c) frames.push_back(c == l ? 4.0f : 0.0f);
  }
  std::vector<EmittedToken> out;
  ASSERT_EQ(decode_ctc(head, frames.data(), 6, 3, out), ZELCOR_OK);
  EXPECT_EQ(ids_of(out), (std::vector<Emitted>{{0, 0, 1}, {0, 3, 1}, {1, 4, 1}}));
  const double p = std::exp(4.0) / (std::exp(4.0) + 2.0);
  for (const EmittedToken& t : out) EXPECT_NEAR(t.confidence, p, 1e-6);
}

TEST(Decoders, RefuseAnotherEncoderWidth) {
  const ParakeetDecoder tdt = pass_through(HeadKind::Tdt, kV, {0, 1}, 10);
  const ParakeetDecoder rnnt = pass_through(HeadKind::Rnnt, kV, {}, 10);
  const std::vector<float> frames(40, 0.0f);
  std::vector<EmittedToken> out;
  LogCapture log;
  EXPECT_EQ(decode_tdt(tdt, frames.data(), 2, 4, 1, out), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(decode_rnnt(rnnt, frames.data(), 2, 4, 1, out), ZELCOR_ERR_INVALID_ARGUMENT);
  LstmState state;
  int32_t last = -1;
  EXPECT_EQ(decode_rnnt_stream(rnnt, frames.data(), 2, 4, state, last, 0, 1, out), ZELCOR_ERR_INVALID_ARGUMENT);
  CtcHead head;
  head.classes = 3;
  head.d_enc = 3;
  EXPECT_EQ(decode_ctc(head, frames.data(), 2, 4, out), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(decode_tdt(tdt, nullptr, 2, 5, 1, out), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(decode_rnnt(rnnt, frames.data(), 0, 3, 1, out), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(log.contains("parakeet decoder: enc d_model mismatch (got 4, expected 5)"));
  EXPECT_TRUE(log.contains("parakeet decoder (rnnt): enc d_model mismatch (got 4, expected 3)"));
  EXPECT_TRUE(log.contains("parakeet decoder (rnnt-stream): enc d_model mismatch (got 4, expected 3)"));
  EXPECT_TRUE(log.contains("parakeet decoder (ctc): enc d_model mismatch (got 4, expected 3)"));
}

// A seeded head from a fixture file, loaded and copied to the host.
struct SeededHead {
  explicit SeededHead(const std::string& head) : registration(&parakeet_ops()), loaded(spec_of(head)) {}
  static testkit::GgufFixture spec_of(const std::string& head) {
    fixture::ParakeetFixtureSpec spec;
    spec.head = head;
    spec.n_layers = 1;
    spec.pred_n_layers = 2;
    spec.durations = {0, 1, 2, 4};
    spec.scale = 0.8f;
    return fixture::make_parakeet_fixture(spec);
  }
  const ParakeetDecoder& decoder() const { return static_cast<const ParakeetModel*>(loaded.model)->decoder; }

  ArchRegistration registration;
  testkit::LoadedModel loaded;
};

constexpr int32_t kFrames = 70;  // more than two projection chunks

void expect_reference(const std::vector<EmittedToken>& out, const std::vector<ReferenceToken>& expected) {
  ASSERT_EQ(out.size(), expected.size());
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].id, expected[i].id) << i;
    EXPECT_EQ(out[i].frame, expected[i].frame) << i;
    EXPECT_EQ(out[i].duration, expected[i].duration) << i;
    EXPECT_NEAR(out[i].confidence, expected[i].confidence, 1e-5) << i;
  }
}

// The same tokens; confidences within `tolerance` (0: bit for bit).
void expect_same(const std::vector<EmittedToken>& a, const std::vector<EmittedToken>& b, float tolerance = 0.0f) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(ids_of({a[i]}), ids_of({b[i]})) << i;
    EXPECT_NEAR(a[i].confidence, b[i].confidence, tolerance) << i;
  }
}

TEST(SeededTransducers, MatchTheReferenceAtEveryThreadCount) {
  for (const char* head : {"tdt", "rnnt"}) {
    const SeededHead h(head);
    ASSERT_EQ(h.loaded.load_status, ZELCOR_OK);
    const ParakeetDecoder& d = h.decoder();
    const std::vector<float> frames = testkit::seeded_values(21, static_cast<size_t>(kFrames) * 16, 3.0f);
    const bool tdt = std::string(head) == "tdt";
    const std::vector<ReferenceToken> expected = tdt ? reference_tdt(d, frames, kFrames) : reference_rnnt(d, frames, kFrames);
    ASSERT_GT(expected.size(), 5u) << head;
    std::vector<EmittedToken> first;
    for (int32_t threads : {1, 2, 8}) {
      std::vector<EmittedToken> out;
      ASSERT_EQ(tdt ? decode_tdt(d, frames.data(), kFrames, 16, threads, out)
                    : decode_rnnt(d, frames.data(), kFrames, 16, threads, out),
                ZELCOR_OK);
      expect_reference(out, expected);
      if (threads == 1) first = out;
      expect_same(out, first);
    }
  }
}

TEST(RnntStream, ChunksCarryTheStateAndLastToken) {
  const SeededHead h("rnnt");
  ASSERT_EQ(h.loaded.load_status, ZELCOR_OK);
  const ParakeetDecoder& d = h.decoder();
  const std::vector<float> frames = testkit::seeded_values(22, static_cast<size_t>(kFrames) * 16, 3.0f);
  std::vector<EmittedToken> whole, chunked;
  ASSERT_EQ(decode_rnnt(d, frames.data(), kFrames, 16, 1, whole), ZELCOR_OK);
  // A state of another shape restarts the stream.
  LstmState state = make_lstm_state(3, 5);
  int32_t last = 7;
  for (int32_t first : {0, 25, 50}) {
    const int32_t n = std::min(25, kFrames - first);
    ASSERT_EQ(decode_rnnt_stream(d, frames.data() + first * 16, n, 16, state, last, first, 2, chunked), ZELCOR_OK);
  }
  // Chunks project their frames in other row blocks, which may round differently.
  expect_same(chunked, whole, 1e-6f);
  ASSERT_FALSE(whole.empty());
  EXPECT_EQ(last, whole.back().id);
  EXPECT_EQ(state.h.size(), 2u);
}

TEST(RnntStream, RefusesATdtHead) {
  const ParakeetDecoder d = pass_through(HeadKind::Tdt, kV, {0, 1}, 10);
  const std::vector<float> frames(10, 0.0f);
  LstmState state;
  int32_t last = -1;
  std::vector<EmittedToken> out;
  LogCapture log;
  EXPECT_EQ(decode_rnnt_stream(d, frames.data(), 2, 5, state, last, 0, 1, out), ZELCOR_ERR_NOT_IMPLEMENTED);
  EXPECT_TRUE(log.contains("parakeet decoder (rnnt-stream): streaming decode requires an RNN-T head; this model's "
                           "head is not RNN-T"));
}

TEST(InitDecoder, CopiesTheHeadOfTheFile) {
  fixture::ParakeetFixtureSpec tdt;
  tdt.quant = GGML_TYPE_F16;
  const ArchRegistration registration(&parakeet_ops());
  {
    const testkit::LoadedModel m(fixture::make_parakeet_fixture(tdt));
    ASSERT_EQ(m.load_status, ZELCOR_OK);
    const ParakeetDecoder& d = static_cast<const ParakeetModel*>(m.model)->decoder;
    EXPECT_EQ(d.blank, 12);
    EXPECT_EQ(d.max_symbols, 10);
    EXPECT_EQ(d.durations, tdt.durations);
    EXPECT_EQ(d.joint.outputs, 13 + 5);
    ASSERT_EQ(d.predictor.layers.size(), 1u);
    // F16 matrices are copied as their F32 values.
    const std::vector<float> wh = fixture::fixture_tensor_values(tdt, "pred.lstm.0.Wh");
    ASSERT_EQ(d.predictor.layers[0].wh.size(), wh.size());
    for (size_t i = 0; i < wh.size(); ++i) EXPECT_NEAR(d.predictor.layers[0].wh[i], wh[i], 1e-3) << i;
    EXPECT_EQ(d.joint.out_b, fixture::fixture_tensor_values(tdt, "joint.out.bias"));
  }
  fixture::ParakeetFixtureSpec ctc;
  ctc.head = "ctc";
  const testkit::LoadedModel m(fixture::make_parakeet_fixture(ctc));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const ParakeetDecoder& d = static_cast<const ParakeetModel*>(m.model)->decoder;
  EXPECT_EQ(d.blank, 12);
  EXPECT_EQ(d.max_symbols, 0);
  EXPECT_EQ(d.ctc.classes, 13);
  EXPECT_EQ(d.ctc.weight, fixture::fixture_tensor_values(ctc, "head.ctc.weight"));
}

}  // namespace
}  // namespace zelcor::parakeet::test
