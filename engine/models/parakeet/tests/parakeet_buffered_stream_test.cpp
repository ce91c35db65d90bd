// The buffered stream of chunked_limited_with_rc models: window placement, the window chosen in
// milliseconds, when windows run, the final window, token times and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/model/model.h"
#include "core/model/session_results.h"
#include "models/parakeet/parakeet_encoder_inputs.h"
#include "models/parakeet/parakeet_model.h"
#include "models/parakeet/stream/buffered_stream.h"
#include "parakeet_fixture.h"
#include "testkit/gguf_fixture.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor::parakeet {
namespace {

using fixture::ParakeetFixtureSpec;
using testkit::LogCapture;

ParakeetHParams menus() {
  ParakeetHParams hp;
  hp.subsampling_factor = 8;
  hp.hop_length = 160;
  hp.sample_rate = 16000;
  hp.att_chunk_left_choices = {0, 2, 4};
  hp.att_chunk_chunk_choices = {0, 1, 2};
  hp.att_chunk_right_choices = {1, 3};
  return hp;
}

BufferedWindow window_of(int32_t l, int32_t c, int32_t r, int64_t spf) {
  return {l, c, r, l * spf, c * spf, r * spf};
}

// With L = 2, C = 1, R = 1 and 1280 samples a frame, the left context grows by one chunk per
// window until it holds L frames; a final window takes the rest and the right-context padding.
TEST(ParakeetBufferedStream, WindowsGrowTheirLeftContextUpToL) {
  const BufferedWindow w = window_of(2, 1, 1, 1280);
  int64_t lc = 0, lt = 0, rc = 0, end = 0;
  const int64_t expected[][2] = {{0, 2560}, {0, 3840}, {0, 5120}, {1280, 6400}, {2560, 7680}};
  for (int k = 0; k < 5; ++k) {
    const int64_t a = k == 0 ? 2560 : 1280;
    const WindowPlacement p = place_window(w, lc, lt, rc, end, a, false, 0);
    EXPECT_EQ(p.begin, expected[k][0]) << k;
    EXPECT_EQ(p.end, expected[k][1]) << k;
    lc = p.last_chunk;
    lt = p.left_carry;
    rc = p.right_carry;
    end += a;
  }
  // 700 samples remain: the chunk is the previous right context and them, then 1280 zeros.
  const WindowPlacement last = place_window(w, lc, lt, rc, end, 700, true, 1280);
  EXPECT_EQ(last.end, end + 700 + 1280);
  EXPECT_EQ(last.last_chunk, 1280 + 700 + 1280);
  EXPECT_EQ(last.right_carry, 0);
  EXPECT_EQ(last.left_carry, 2560 + 1280 - 700);  // left + chunk stays within Ls + Cs + Rs
  EXPECT_EQ(last.end - last.begin, last.left_carry + last.last_chunk);
  // A stream shorter than its first window: one window of everything and the padding.
  const WindowPlacement only = place_window(w, 0, 0, 0, 0, 2000, true, 1280);
  EXPECT_EQ(only.begin, 0);
  EXPECT_EQ(only.end, 3280);
}

TEST(ParakeetBufferedStream, WindowInMillisecondsAgainstTheMenus) {
  const ParakeetHParams hp = menus();
  zelcor_parakeet_buffered_stream_ext ext;
  ASSERT_EQ(zelcor_parakeet_buffered_stream_ext_init(nullptr), nullptr);
  ASSERT_EQ(zelcor_parakeet_buffered_stream_ext_init(&ext), &ext);
  zelcor_stream_params params;
  zelcor_stream_params_init(&params);
  BufferedWindow w;
  ASSERT_EQ(resolve_buffered_window(hp, &params, w), ZELCOR_OK);  // no extension: the largest entries
  EXPECT_EQ(w.left, 4);
  EXPECT_EQ(w.chunk, 2);
  EXPECT_EQ(w.right, 3);
  EXPECT_EQ(w.chunk_samples, 2560);
  params.ext = &ext.header;
  struct Case {
    int32_t left, chunk, right;
    int status;
    int32_t l, c, r;
    const char* message;
  } const cases[] = {
      {-1, -1, -1, ZELCOR_OK, 4, 2, 3, nullptr},
      {160, -1, -1, ZELCOR_OK, 2, 2, 3, nullptr},
      {0, 80, 80, ZELCOR_OK, 0, 1, 1, nullptr},
      {100, -1, -1, ZELCOR_ERR_INVALID_ARGUMENT, 0, 0, 0,
       "parakeet buffered: requested (L, C, R)_ms = (100, -1, -1) is invalid. Use -1 on any field to select the model "
       "default; otherwise the value must be 0 or a positive exact multiple of the 80 ms encoder frame."},
      {-1, -2, -1, ZELCOR_ERR_INVALID_ARGUMENT, 0, 0, 0, "is invalid"},
      {240, -1, -1, ZELCOR_ERR_INVALID_ARGUMENT, 0, 0, 0,
       "parakeet buffered: requested (L, C, R) = (3, 2, 3) encoder frames not in model menu. Allowed L=0,2,4, C=0,1,2, "
       "R=1,3,"},
      {-1, 0, -1, ZELCOR_ERR_INVALID_ARGUMENT, 0, 0, 0, "parakeet buffered: a chunk of 0 encoder frames is empty"},
  };
  for (const Case& c : cases) {
    const LogCapture log;
    ext.left_ms = c.left;
    ext.chunk_ms = c.chunk;
    ext.right_ms = c.right;
    BufferedWindow out;
    EXPECT_EQ(resolve_buffered_window(hp, &params, out), c.status) << c.left << " " << c.chunk;
    if (c.message == nullptr) {
      EXPECT_EQ(out.left, c.l);
      EXPECT_EQ(out.chunk, c.c);
      EXPECT_EQ(out.right, c.r);
    } else {
      EXPECT_TRUE(log.contains(c.message)) << c.message;
    }
  }
}

TEST(ParakeetBufferedStream, WindowMaskFromItsDefinition) {
  struct Case {
    int32_t frames, left, chunk, right, valid;
  } const cases[] = {{7, 2, 2, 1, 7}, {7, 2, 2, 1, 5}, {6, 0, 3, 0, 6}, {4, 8, 1, 2, 2}};
  for (const Case& c : cases) {
    const std::vector<float> mask = chunked_rc_mask(c.frames, c.left, c.chunk, c.right, c.valid);
    for (int32_t i = 0; i < c.frames; ++i) {
      for (int32_t t = 0; t < c.frames; ++t) {
        const int32_t h = c.chunk * (i / c.chunk);
        const bool allowed =
            i < c.valid && t < c.valid && h - c.left <= t && t <= std::min(h + c.chunk - 1 + c.right, c.frames - 1);
        EXPECT_EQ(mask[static_cast<size_t>(i * c.frames + t)] == 0.0f, allowed) << i << " " << t;
      }
    }
  }
}

ParakeetFixtureSpec buffered_spec() {
  ParakeetFixtureSpec spec;
  spec.head = "rnnt";
  spec.style = "chunked_limited_with_rc";
  return spec;
}

std::vector<float> speech(uint64_t seed, size_t samples) {
  std::vector<float> v = testkit::seeded_values(seed, samples, 0.3f);
  for (size_t i = 0; i < samples; ++i) v[i] += 0.4f * static_cast<float>(std::sin(0.013 * static_cast<double>(i)));
  return v;
}

struct Stream {
  explicit Stream(const testkit::GgufFixture& f) : loaded(f) {}
  ParakeetSession& session() const { return *static_cast<ParakeetSession*>(loaded.session); }
  int begin(const zelcor_ext_header* ext = nullptr) {
    zelcor_stream_params params;
    zelcor_stream_params_init(&params);
    params.ext = ext;
    return zelcor_stream_begin(loaded.session, nullptr, &params);
  }
  int feed(const float* samples, size_t n) {
    zelcor_stream_update_init(&update);
    return zelcor_stream_feed(loaded.session, samples, static_cast<int>(n), &update);
  }
  int finalize() {
    zelcor_stream_update_init(&update);
    return zelcor_stream_finalize(loaded.session, &update);
  }
  testkit::LoadedModel loaded;
  zelcor_stream_update update{};
};

// The fixture's window is L = 8, C = 2, R = 1 frames: a window runs once C + R frames (3840
// samples) are buffered, then one per chunk of 2560.
TEST(ParakeetBufferedStream, WindowsRunAsChunksComplete) {
  Stream s(fixture::make_parakeet_fixture(buffered_spec()));
  ASSERT_EQ(s.loaded.load_status, ZELCOR_OK);
  ASSERT_EQ(s.begin(), ZELCOR_OK);
  const ParakeetStreamState& st = s.session().stream;
  EXPECT_TRUE(st.buffered);
  EXPECT_EQ(st.window.chunk_samples, 2560);
  const std::vector<float> audio = speech(1, 3840 + 2560 * 3);
  ASSERT_EQ(s.feed(audio.data(), 3839), ZELCOR_OK);
  EXPECT_EQ(st.windows, 0);
  EXPECT_EQ(s.update.audio_committed_ms, 0);
  ASSERT_EQ(s.feed(audio.data() + 3839, 1), ZELCOR_OK);
  EXPECT_EQ(st.windows, 1);
  EXPECT_EQ(st.decoded, 2);
  EXPECT_EQ(s.update.audio_committed_ms, 160);  // the chunk, not its right context
  ASSERT_EQ(s.feed(audio.data() + 3840, audio.size() - 3840), ZELCOR_OK);
  EXPECT_EQ(st.windows, 4);
  EXPECT_EQ(st.decoded, 8);
  ASSERT_EQ(s.finalize(), ZELCOR_OK);
  EXPECT_EQ(st.windows, 5);
  // The last right context, its padding and the front end's closing frame: [0, 12800) gives 11 frames,
  // 8 of them left context.
  EXPECT_EQ(st.decoded, 8 + 3);
}

// A stream that never filled its first window is encoded at finalize as one window of all its
// audio and the right-context zeros, every frame decoded; no token reaches past the audio fed.
TEST(ParakeetBufferedStream, ShortStreamIsOneFinalWindow) {
  Stream s(fixture::make_parakeet_fixture(buffered_spec()));
  ASSERT_EQ(s.begin(), ZELCOR_OK);
  const std::vector<float> audio = speech(2, 3000);
  ASSERT_EQ(s.feed(audio.data(), audio.size()), ZELCOR_OK);
  EXPECT_EQ(s.session().stream.windows, 0);
  ASSERT_EQ(s.finalize(), ZELCOR_OK);
  const ParakeetStreamState& st = s.session().stream;
  EXPECT_EQ(st.windows, 1);
  EXPECT_EQ(st.consumed_end, 3000);
  EXPECT_EQ(st.decoded, 4);  // every encoder frame of the 4280 samples: 27 mel frames, then 14, 7, 4
  for (const TokenResult& t : s.session().tokens) {
    EXPECT_LE(t.t1_ms, 187);
    EXPECT_LE(t.t0_ms, t.t1_ms);
  }
}

TEST(ParakeetBufferedStream, TokensDoNotDependOnHowTheAudioIsCut) {
  const testkit::GgufFixture f = fixture::make_parakeet_fixture(buffered_spec());
  const std::vector<float> audio = speech(3, 16000 * 3 + 77);
  std::vector<int32_t> first_ids;
  std::vector<int64_t> first_times;
  std::string first_text;
  for (size_t piece : {592u, 1600u, 16000u}) {
    Stream s(f);
    ASSERT_EQ(s.begin(), ZELCOR_OK);
    for (size_t at = 0; at < audio.size(); at += piece)
      ASSERT_EQ(s.feed(audio.data() + at, std::min(piece, audio.size() - at)), ZELCOR_OK);
    ASSERT_EQ(s.finalize(), ZELCOR_OK);
    std::vector<int32_t> ids;
    std::vector<int64_t> times;
    for (const TokenResult& t : s.session().tokens) {
      ids.push_back(t.id);
      times.push_back(t.t1_ms);
      EXPECT_LE(t.t1_ms, static_cast<int64_t>(audio.size()) / 16);
    }
    if (first_ids.empty()) {
      first_ids = ids;
      first_times = times;
      first_text = s.session().full_text;
      EXPECT_FALSE(ids.empty());
    }
    EXPECT_EQ(ids, first_ids) << piece;
    EXPECT_EQ(times, first_times) << piece;
    EXPECT_EQ(s.session().full_text, first_text) << piece;
  }
}

TEST(ParakeetBufferedStream, RefusalsAndAbort) {
  ParakeetFixtureSpec tdt = buffered_spec();
  tdt.head = "tdt";
  Stream t(fixture::make_parakeet_fixture(tdt));
  EXPECT_EQ(t.begin(), ZELCOR_ERR_NOT_IMPLEMENTED);  // before any audio

  Stream s(fixture::make_parakeet_fixture(buffered_spec()));
  zelcor_parakeet_buffered_stream_ext ext;
  zelcor_parakeet_buffered_stream_ext_init(&ext);
  ext.chunk_ms = 80;  // C = 1 is not in the fixture's menu
  const LogCapture log;
  EXPECT_EQ(s.begin(&ext.header), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_TRUE(log.contains("Allowed L=8, C=2, R=1,"));
  ASSERT_EQ(s.begin(), ZELCOR_OK);
  s.session().abort_callback = [](void*) { return 1; };
  const std::vector<float> audio = speech(4, 8000);
  EXPECT_EQ(s.feed(audio.data(), audio.size()), ZELCOR_ERR_ABORTED);
  EXPECT_TRUE(s.session().aborted);
  EXPECT_EQ(s.session().stream.windows, 0);
}

}  // namespace
}  // namespace zelcor::parakeet
