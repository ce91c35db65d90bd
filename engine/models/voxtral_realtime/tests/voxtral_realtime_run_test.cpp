// The whole-clip run: padding and prompt, plain decoding against the double-precision greedy
// reference, speculative decoding against plain decoding (random and scripted decoders, the cache's
// last slots), the draft count, texts and segment, and the refusals.
#include <ggml.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "models/voxtral_realtime/voxtral_realtime_decode.h"
#include "models/voxtral_realtime/voxtral_realtime_run.h"
#include "testkit/loaded_model.h"
#include "voxtral_realtime_test_support.h"

namespace zelcor::voxtral_realtime::test {
namespace {

using fixture::make_voxtral_realtime_fixture;
using fixture::VoxtralRealtimeFixture;
using fixture::VoxtralRealtimeFixtureSpec;

constexpr int kOneSecond = 16000;

struct RunOutcome {
  zelcor_status status = ZELCOR_OK;
  std::string text, raw;
  int32_t n_audio = 0;  // audio tokens of the clip (the embeddings without draft rows)
};

RunOutcome run_clip(LoadedRealtime& m, const std::vector<float>& audio, int32_t drafts) {
  const zelcor_run_params params = drafts_params(drafts);
  RunOutcome r;
  r.status = zelcor_run(m.session_handle, audio.data(), static_cast<int>(audio.size()), &params);
  r.text = m.session().full_text;
  r.raw = m.session().raw_text;
  const int32_t k = draft_count(&params);
  r.n_audio = static_cast<int32_t>(m.session().audio_embeds.size() / m.model().hp.hidden_size) - k;
  return r;
}

TEST(VoxtralRealtimeRun, PadsTheClipAndPromptsWithPads) {
  const VoxtralRealtimeFixture fx = make_voxtral_realtime_fixture();
  LoadedRealtime m(fx.file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  const int32_t spt = 1280;
  for (int n : {1, 1280, 1281}) {
    SCOPED_TRACE(n);
    const std::vector<float> samples(static_cast<size_t>(n), 0.5f);
    const std::vector<float> clip = padded_clip(m.model(), samples.data(), n, 30);
    const int rounded = (n + spt - 1) / spt * spt;
    ASSERT_EQ(clip.size(), static_cast<size_t>(rounded + 73 * spt));
    EXPECT_EQ(clip[32 * spt - 1], 0.0f);
    EXPECT_EQ(clip[32 * spt], 0.5f);
    EXPECT_EQ(clip[32 * spt + n - 1], 0.5f);
    EXPECT_EQ(clip[32 * spt + n], 0.0f);
  }
  const std::vector<int32_t> prompt = decoder_prompt(m.model(), 30);
  ASSERT_EQ(prompt.size(), 63u);
  EXPECT_EQ(prompt[0], fx.bos);
  EXPECT_EQ(std::count(prompt.begin(), prompt.end(), fx.pad), 62);
}

TEST(VoxtralRealtimeRun, TheDraftCountIsClamped) {
  EXPECT_EQ(draft_count(nullptr), 1);
  for (const auto& [asked, want] : {std::pair{0, 0}, std::pair{1, 1}, std::pair{-1, 1}, std::pair{-7, 1},
                                    std::pair{5, 5}, std::pair{8, 8}, std::pair{20, 8}}) {
    const zelcor_run_params p = drafts_params(asked);
    EXPECT_EQ(draft_count(&p), want) << asked;
  }
  zelcor_run_params short_record = drafts_params(0);
  short_record.struct_size = 64;
  EXPECT_EQ(draft_count(&short_record), 1);
}

TEST(VoxtralRealtimeRun, TheCacheHoldsEveryVerifiedRow) {
  struct Case {
    int32_t n_audio, k, capacity;
  };
  for (const Case& c : {Case{86, 0, 2048}, Case{2047, 0, 2048}, Case{2047, 1, 4096}, Case{2040, 8, 4096},
                        Case{2039, 8, 2048}, Case{5000, 8, 8192}}) {
    EXPECT_EQ(decoder_cache_capacity(c.n_audio, c.k), c.capacity) << c.n_audio << " + " << c.k;
    EXPECT_GT(decoder_cache_capacity(c.n_audio, c.k), c.n_audio + c.k);
  }
}

TEST(VoxtralRealtimeRun, PlainDecodingEqualsTheReferenceGreedy) {
  const VoxtralRealtimeFixture fx = make_voxtral_realtime_fixture();
  LoadedRealtime m(fx.file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  m.session().decoder_flash = false;
  const std::vector<float> audio = tone(kOneSecond);
  const RunOutcome r = run_clip(m, audio, 0);
  ASSERT_EQ(r.status, ZELCOR_OK);
  EXPECT_EQ(r.n_audio, 13 + 73);
  const std::vector<int32_t> want =
      reference_greedy(fx, conditioned_lm(fx, 30), run_prompt(fx, 30), m.session().audio_embeds, r.n_audio);
  EXPECT_GT(want.size(), 1u);
  EXPECT_EQ(r.raw, m.model().vocab.decode(want.data(), static_cast<int64_t>(want.size())));
  EXPECT_EQ(r.text, detokenize(m.model(), want));
  ASSERT_EQ(m.session().segments.size(), 1u);
  EXPECT_EQ(m.session().segments[0].t0_ms, 0);
  EXPECT_EQ(m.session().segments[0].t1_ms, 1000);
  EXPECT_EQ(m.session().segments[0].text, r.text);
  EXPECT_EQ(m.session().ada.delay, 30);
}

TEST(VoxtralRealtimeRun, SpeculativeDecodingGivesThePlainTokens) {
  struct Case {
    const char* name;
    std::vector<std::string> script;  // empty: a random decoder
  };
  // The cycle repeats until the last audio token, so that drafts are accepted and cut at the end.
  const Case cases[] = {
      {"random decoder", {}},
      {"repeating script", {"[STREAMING_PAD]", " hello", " world", ",", " there", " hello"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VoxtralRealtimeFixtureSpec spec;
    const VoxtralRealtimeFixture probe = make_voxtral_realtime_fixture();
    spec.script = ids_of(probe, c.script);
    const VoxtralRealtimeFixture fx = make_voxtral_realtime_fixture(spec);
    LoadedRealtime m(fx.file);
    ASSERT_EQ(m.session_status, ZELCOR_OK);
    m.session().decoder_flash = false;
    const std::vector<float> audio = tone(kOneSecond);
    const RunOutcome plain = run_clip(m, audio, 0);
    ASSERT_EQ(plain.status, ZELCOR_OK);
    if (!c.script.empty()) {
      EXPECT_EQ(plain.text.substr(0, 23), "hello world, there hell");
    }
    for (int32_t k = 1; k <= 8; ++k) {
      SCOPED_TRACE(k);
      const RunOutcome r = run_clip(m, audio, k);
      ASSERT_EQ(r.status, ZELCOR_OK);
      EXPECT_EQ(r.raw, plain.raw);
      EXPECT_EQ(r.text, plain.text);
    }
    // Eight drafts into a cache whose last slot is the clip's last position: the run grows it.
    m.session().kv.release();
    ASSERT_TRUE(causal_lm::kv_init(m.session().kv, m.model().backend, plain.n_audio + 1, 8, 2, 2, 0));
    const RunOutcome last = run_clip(m, audio, 8);
    ASSERT_EQ(last.status, ZELCOR_OK);
    EXPECT_EQ(last.raw, plain.raw);
    EXPECT_GT(m.session().kv.n_ctx, plain.n_audio + 8);
  }
}

TEST(VoxtralRealtimeRun, TextsDropControlTokensAndTrimWhiteSpace) {
  const VoxtralRealtimeFixture fx = make_voxtral_realtime_fixture();
  LoadedRealtime m(fx.file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const std::vector<int32_t> ids =
      ids_of(fx, {" ", "[STREAMING_PAD]", " hello", "[STREAMING_PAD]", " world", " "});
  EXPECT_EQ(detokenize(m.model(), ids), "hello world");
  EXPECT_EQ(detokenize(m.model(), ids_of(fx, {"[STREAMING_PAD]", "</s>"})), "");
}

TEST(VoxtralRealtimeRun, AFirstEndTokenEndsTheRunWithAnEmptyText) {
  VoxtralRealtimeFixtureSpec spec;
  spec.script = ids_of(make_voxtral_realtime_fixture(), {"[STREAMING_PAD]", "</s>"});
  const VoxtralRealtimeFixture fx = make_voxtral_realtime_fixture(spec);
  LoadedRealtime m(fx.file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  for (int32_t k : {0, 3}) {
    const RunOutcome r = run_clip(m, tone(kOneSecond / 2), k);
    ASSERT_EQ(r.status, ZELCOR_OK);
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(r.raw, "</s>");
  }
}

int abort_after(void* user_data) {
  int* calls = static_cast<int*>(user_data);
  return ++*calls > 3 ? 1 : 0;
}

TEST(VoxtralRealtimeRun, RefusesWhatItCannotRun) {
  const std::vector<float> audio = tone(kOneSecond);
  {
    SCOPED_TRACE("a clip past the position cap names the positions it needs");
    VoxtralRealtimeFixtureSpec spec;
    spec.dec_max_positions = 80;
    LoadedRealtime m(make_voxtral_realtime_fixture(spec).file);
    testkit::LogCapture log;
    EXPECT_EQ(run_clip(m, audio, 0).status, ZELCOR_ERR_INPUT_TOO_LONG);
    EXPECT_TRUE(log.contains("clip needs 87 positions > model max 80"));
    EXPECT_FALSE(m.session().has_result);
  }
  {
    SCOPED_TRACE("fewer audio tokens than the prompt");
    VoxtralRealtimeFixtureSpec spec;
    spec.audio_length_per_tok = 4;
    LoadedRealtime m(make_voxtral_realtime_fixture(spec).file);
    testkit::LogCapture log;
    EXPECT_EQ(run_clip(m, audio, 0).status, ZELCOR_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(log.contains("voxtral_realtime run: prompt 63 >= n_audio"));
  }
  {
    SCOPED_TRACE("a front end of other bins is refused with the file");
    VoxtralRealtimeFixtureSpec spec;
    spec.omit = {"stt.frontend.num_mels"};
    VoxtralRealtimeFixture fx = make_voxtral_realtime_fixture(spec);
    fx.file.set_u32("stt.frontend.num_mels", 20);
    testkit::LogCapture log;
    LoadedRealtime m(fx.file);
    EXPECT_EQ(m.load_status, ZELCOR_ERR_GGUF_LOAD);
    EXPECT_TRUE(
        log.contains("voxtral_realtime: stt.frontend.num_mels=20 differs from "
                     "stt.voxtral_realtime.encoder.num_mel_bins=16"));
  }
  const VoxtralRealtimeFixture fx = make_voxtral_realtime_fixture();
  LoadedRealtime m(fx.file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  EXPECT_EQ(zelcor_run(m.session_handle, audio.data(), 0, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
  {
    SCOPED_TRACE("any extension record");
    zelcor_voxtral_realtime_stream_ext ext;
    zelcor_voxtral_realtime_stream_ext_init(&ext);
    zelcor_run_params params = drafts_params(0);
    params.ext = &ext.header;
    EXPECT_EQ(zelcor_run(m.session_handle, audio.data(), static_cast<int>(audio.size()), &params),
              ZELCOR_ERR_INVALID_ARGUMENT);
  }
  for (int32_t k : {0, 2}) {
    SCOPED_TRACE("an abort between steps or rounds");
    int calls = 0;
    m.session().abort_callback = &abort_after;
    m.session().abort_user_data = &calls;
    EXPECT_EQ(run_clip(m, audio, k).status, ZELCOR_ERR_ABORTED);
    EXPECT_TRUE(m.session().aborted);
    EXPECT_GT(calls, 3);
    m.session().abort_callback = nullptr;
  }
  {
    SCOPED_TRACE("no front end");
    std::unique_ptr<MelFrontend> kept = std::move(const_cast<VoxtralRealtimeModel&>(m.model()).frontend);
    testkit::LogCapture log;
    EXPECT_EQ(run_clip(m, audio, 0).status, ZELCOR_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(log.contains("voxtral_realtime run: model has no MelFrontend"));
    const_cast<VoxtralRealtimeModel&>(m.model()).frontend = std::move(kept);
  }
}

}  // namespace
}  // namespace zelcor::voxtral_realtime::test
