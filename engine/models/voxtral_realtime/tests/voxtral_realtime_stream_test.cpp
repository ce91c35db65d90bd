// The stream: the VRST record's checks, the pass cadence, the update records, bounded memory, the
// final text against the whole-clip run, the decoder's ring cache, the encoder cache's compaction
// against the whole-clip encoder, short streams, end tokens, the position cap, aborts, reset and
// the timing log.
#include <ggml.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "models/voxtral_realtime/voxtral_realtime_stream.h"
#include "models/voxtral_realtime/voxtral_realtime_stream_encoder.h"
#include "testkit/loaded_model.h"
#include "testkit/reference_ops.h"
#include "voxtral_realtime_test_support.h"

namespace zelcor::voxtral_realtime::test {
namespace {

using fixture::make_voxtral_realtime_fixture;
using fixture::VoxtralRealtimeFixture;
using fixture::VoxtralRealtimeFixtureSpec;

constexpr int kStreamSecond = 16000;
constexpr int kTenthSecond = 1600;

zelcor_voxtral_realtime_stream_ext stream_record(int32_t delay = -1, int32_t interval_ms = -1) {
  zelcor_voxtral_realtime_stream_ext ext;
  zelcor_voxtral_realtime_stream_ext_init(&ext);
  ext.num_delay_tokens = delay;
  ext.min_decode_interval_ms = interval_ms;
  return ext;
}

zelcor_status begin_stream(LoadedRealtime& m, zelcor_voxtral_realtime_stream_ext* ext) {
  zelcor_run_params run;
  zelcor_run_params_init(&run);
  zelcor_stream_params params;
  zelcor_stream_params_init(&params);
  params.ext = ext != nullptr ? &ext->header : nullptr;
  return zelcor_stream_begin(m.session_handle, &run, &params);
}

zelcor_status feed_stream(LoadedRealtime& m, const float* samples, int n,
                          zelcor_stream_update* update = nullptr) {
  return zelcor_stream_feed(m.session_handle, samples, n, update);
}

struct StreamOutcome {
  zelcor_status status = ZELCOR_OK;
  std::string text;
};

// The clip fed in pieces of `chunk` samples, then finalised.
StreamOutcome stream_clip(LoadedRealtime& m, const std::vector<float>& audio, int chunk, int32_t delay,
                          int32_t interval_ms) {
  StreamOutcome r;
  zelcor_voxtral_realtime_stream_ext ext = stream_record(delay, interval_ms);
  if ((r.status = begin_stream(m, &ext)) != ZELCOR_OK) return r;
  for (size_t at = 0; at < audio.size(); at += static_cast<size_t>(chunk)) {
    const int n = static_cast<int>(std::min(audio.size() - at, static_cast<size_t>(chunk)));
    if ((r.status = feed_stream(m, audio.data() + at, n)) != ZELCOR_OK) return r;
  }
  r.status = zelcor_stream_finalize(m.session_handle, nullptr);
  r.text = m.session().full_text;
  return r;
}

std::string offline_text(LoadedRealtime& m, const std::vector<float>& audio) {
  const zelcor_run_params params = drafts_params(0);
  EXPECT_EQ(zelcor_run(m.session_handle, audio.data(), static_cast<int>(audio.size()), &params), ZELCOR_OK);
  return m.session().full_text;
}

VoxtralRealtimeFixtureSpec scripted_spec(const std::vector<std::string>& words) {
  VoxtralRealtimeFixtureSpec spec;
  spec.script = ids_of(make_voxtral_realtime_fixture(), words);
  return spec;
}

const std::vector<std::string> kGreeting = {"[STREAMING_PAD]", " hello", " world", ",", " there"};

TEST(VoxtralRealtimeStream, TheRecordIsCheckedAtBegin) {
  const VoxtralRealtimeFixture fx = make_voxtral_realtime_fixture();
  LoadedRealtime m(fx.file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  EXPECT_TRUE(accepts_ext(m.handle, 1, ZELCOR_VOXTRAL_REALTIME_STREAM_EXT_TAG));
  EXPECT_FALSE(accepts_ext(m.handle, 0, ZELCOR_VOXTRAL_REALTIME_STREAM_EXT_TAG));
  EXPECT_FALSE(accepts_ext(m.handle, 1, ZELCOR_MOONSHINE_STREAMING_STREAM_EXT_TAG));
  struct Case {
    const char* name;
    int32_t delay, interval;
    zelcor_status want;
    int32_t delay_used = 0, interval_used = 0;
  };
  const Case cases[] = {
      {"defaults", -1, -1, ZELCOR_OK, 6, 1000},          {"delay 1", 1, 0, ZELCOR_OK, 1, 0},
      {"delay 15", 15, 250, ZELCOR_OK, 15, 250},         {"delay 30", 30, -1, ZELCOR_OK, 30, 1000},
      {"delay 0", 0, -1, ZELCOR_ERR_INVALID_ARGUMENT},   {"delay 16", 16, -1, ZELCOR_ERR_INVALID_ARGUMENT},
      {"delay 29", 29, -1, ZELCOR_ERR_INVALID_ARGUMENT}, {"delay 31", 31, -1, ZELCOR_ERR_INVALID_ARGUMENT},
      {"delay -2", -2, -1, ZELCOR_ERR_INVALID_ARGUMENT}, {"interval -2", -1, -2, ZELCOR_ERR_INVALID_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zelcor_voxtral_realtime_stream_ext ext = stream_record(c.delay, c.interval);
    EXPECT_EQ(begin_stream(m, &ext), c.want);
    if (c.want == ZELCOR_OK) {
      EXPECT_EQ(m.session().stream.num_delay_tokens, c.delay_used);
      EXPECT_EQ(m.session().stream.min_decode_interval_ms, c.interval_used);
      EXPECT_EQ(m.session().ada.delay, c.delay_used);
    }
    zelcor_stream_reset(m.session_handle);
  }
  {
    SCOPED_TRACE("no record");
    EXPECT_EQ(begin_stream(m, nullptr), ZELCOR_OK);
    EXPECT_EQ(m.session().stream.num_delay_tokens, 6);
    EXPECT_EQ(m.session().stream.min_decode_interval_ms, 1000);
    zelcor_stream_reset(m.session_handle);
  }
  zelcor_voxtral_realtime_stream_ext ext = stream_record();
  ext.header.struct_size = 16;
  EXPECT_EQ(begin_stream(m, &ext), ZELCOR_ERR_STRUCT_SIZE);
  ext = stream_record();
  ext.header.tag = ZELCOR_MOONSHINE_STREAMING_STREAM_EXT_TAG;
  EXPECT_EQ(begin_stream(m, &ext), ZELCOR_ERR_INVALID_ARGUMENT);
  ext = stream_record();
  ext.header.tag = ZELCOR_MOONSHINE_STREAMING_STREAM_EXT_TAG;
  zelcor_stream_params params;
  zelcor_stream_params_init(&params);
  params.ext = &ext.header;
  EXPECT_EQ(stream_validate(m.session_handle, nullptr, &params), ZELCOR_ERR_INVALID_ARGUMENT);
  params.ext = nullptr;
  EXPECT_EQ(stream_validate(m.session_handle, nullptr, &params), ZELCOR_OK);
  {
    SCOPED_TRACE("a model without backends");
    auto& model = const_cast<VoxtralRealtimeModel&>(m.model());
    ggml_backend* kept = model.backend;
    const std::vector<ggml_backend*> kept_list = model.backends;
    model.backend = nullptr;
    model.backends.clear();
    EXPECT_EQ(stream_validate(m.session_handle, nullptr, &params), ZELCOR_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(stream_begin(m.session_handle, nullptr, &params), ZELCOR_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(stream_finalize(m.session_handle, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
    model.backend = kept;
    model.backends = kept_list;
  }
}

TEST(VoxtralRealtimeStream, AnEncoderWindowTheCacheCannotKeepIsRefusedAtBegin) {
  for (const auto& [window, want] : {std::pair{1024u, ZELCOR_OK}, std::pair{1025u, ZELCOR_ERR_GGUF_LOAD}}) {
    SCOPED_TRACE(window);
    VoxtralRealtimeFixtureSpec spec;
    spec.enc_window = window;
    LoadedRealtime m(make_voxtral_realtime_fixture(spec).file);
    ASSERT_EQ(m.session_status, ZELCOR_OK);
    testkit::LogCapture log;
    EXPECT_EQ(begin_stream(m, nullptr), want);
    EXPECT_EQ(log.contains("encoder sliding window 1025 exceeds the 1024 positions"), want != ZELCOR_OK);
  }
}

TEST(VoxtralRealtimeStream, PassesFollowTheIntervalAndRecordsCountEverySample) {
  const VoxtralRealtimeFixture fx = make_voxtral_realtime_fixture();
  LoadedRealtime m(fx.file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  const std::vector<float> audio = tone(3 * kStreamSecond);
  struct Case {
    int32_t interval;
    int every;  // a pass on every n-th feed of 100 ms
  };
  for (const Case& c : {Case{-1, 10}, Case{0, 1}, Case{250, 3}}) {
    SCOPED_TRACE(c.interval);
    zelcor_voxtral_realtime_stream_ext ext = stream_record(-1, c.interval);
    ASSERT_EQ(begin_stream(m, &ext), ZELCOR_OK);
    const StreamState& st = m.session().stream;
    int passes = 0;
    for (int feed = 1; feed * kTenthSecond <= static_cast<int>(audio.size()); ++feed) {
      zelcor_stream_update update;
      zelcor_stream_update_init(&update);
      ASSERT_EQ(feed_stream(m, audio.data() + (feed - 1) * kTenthSecond, kTenthSecond, &update), ZELCOR_OK);
      const bool passed = st.pcm_at_last_pass == static_cast<int64_t>(st.pcm.size());
      EXPECT_EQ(passed, feed % c.every == 0) << "feed " << feed;
      passes += passed ? 1 : 0;
      EXPECT_EQ(update.input_received_ms, feed * 100) << "feed " << feed;
      EXPECT_EQ(st.pcm_dropped + static_cast<int64_t>(st.pcm.size()), feed * kTenthSecond);
      EXPECT_EQ(update.audio_committed_ms, 0);
      EXPECT_EQ(update.buffered_ms, 0);
      EXPECT_EQ(update.revision, m.session().stream_revision);
    }
    EXPECT_GT(st.pcm_dropped, 0);  // passes discard audio, the figures above count it still
    EXPECT_EQ(passes, 30 / c.every);
    zelcor_stream_update update;
    zelcor_stream_update_init(&update);
    ASSERT_EQ(zelcor_stream_finalize(m.session_handle, &update), ZELCOR_OK);
    EXPECT_TRUE(update.is_final);
    EXPECT_TRUE(update.result_changed);
    EXPECT_EQ(update.input_received_ms, 3000);
    EXPECT_EQ(update.audio_committed_ms, 3000);
    EXPECT_EQ(update.buffered_ms, 0);
    ASSERT_EQ(m.session().segments.size(), 1u);
    EXPECT_EQ(m.session().segments[0].t1_ms, 3000);
    EXPECT_EQ(m.session().segments[0].text, m.session().full_text);
    {
      SCOPED_TRACE("finalize twice, feed after finalize");
      EXPECT_EQ(zelcor_stream_finalize(m.session_handle, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
      EXPECT_EQ(feed_stream(m, audio.data(), kTenthSecond), ZELCOR_ERR_INVALID_ARGUMENT);
    }
    zelcor_stream_reset(m.session_handle);
  }
}

TEST(VoxtralRealtimeStream, MemoryStaysBounded) {
  const VoxtralRealtimeFixture fx = make_voxtral_realtime_fixture();
  LoadedRealtime m(fx.file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  const VoxtralRealtimeHparams& hp = m.model().hp;
  // As of a pass's start: four frames of context, less than a token's worth of stem input and a
  // window not yet complete; then the feed the pass follows.
  const size_t bound =
      static_cast<size_t>((4 + 2 * hp.downsample_factor) * hp.hop_length + hp.win_length + kTenthSecond);
  const std::vector<float> audio = tone(4 * kStreamSecond);
  zelcor_voxtral_realtime_stream_ext ext = stream_record(-1, 0);
  ASSERT_EQ(begin_stream(m, &ext), ZELCOR_OK);
  const StreamState& st = m.session().stream;
  for (size_t at = 0; at < audio.size(); at += kTenthSecond) {
    ASSERT_EQ(feed_stream(m, audio.data() + at, kTenthSecond), ZELCOR_OK);
    EXPECT_LE(st.pcm.size(), bound) << at;
    EXPECT_EQ(st.audio_embeds.size(), static_cast<size_t>(st.audio_tokens - st.audio_embeds_base) *
                                          static_cast<size_t>(hp.hidden_size));
    if (st.prefilled) {
      EXPECT_EQ(st.audio_embeds_base, st.decode_pos);
    }
    if (!st.eos_seen) {
      EXPECT_EQ(st.decode_pos, st.prefilled ? st.audio_tokens : 0);
    }
  }
  EXPECT_TRUE(st.prefilled);
  ASSERT_EQ(zelcor_stream_finalize(m.session_handle, nullptr), ZELCOR_OK);
  if (!st.eos_seen) {
    EXPECT_TRUE(st.audio_embeds.empty());
  }
}

TEST(VoxtralRealtimeStream, TheFinalTextIsTheWholeClipRunsInAnyPieces) {
  VoxtralRealtimeFixtureSpec spec = scripted_spec(kGreeting);
  spec.dec_window = 128;  // the ring attends every position, as the whole-clip run does
  const VoxtralRealtimeFixture fx = make_voxtral_realtime_fixture(spec);
  LoadedRealtime m(fx.file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  const std::vector<float> audio = tone(kStreamSecond + 700);
  const std::string whole = offline_text(m, audio);
  ASSERT_EQ(whole.substr(0, 24), "hello world, there there");
  struct Case {
    int chunk;
    int32_t interval;
  };
  for (const Case& c : {Case{kTenthSecond, -1}, Case{kTenthSecond, 0}, Case{777, 0}, Case{4000, 100},
                        Case{static_cast<int>(audio.size()), -1}}) {
    SCOPED_TRACE(testing::Message() << "chunk " << c.chunk << " interval " << c.interval);
    const StreamOutcome r = stream_clip(m, audio, c.chunk, 30, c.interval);
    ASSERT_EQ(r.status, ZELCOR_OK);
    EXPECT_EQ(r.text, whole);
    EXPECT_EQ(m.session().stream.final_token_limit, m.session().stream.audio_tokens);
    zelcor_stream_reset(m.session_handle);
  }
}

TEST(VoxtralRealtimeStream, ARingOfTheWindowDecodesAsALargerCache) {
  const VoxtralRealtimeFixture fx = make_voxtral_realtime_fixture();
  LoadedRealtime m(fx.file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  m.session().decoder_flash = false;
  const VoxtralRealtimeHparams& hp = m.model().hp;
  const std::vector<float> audio = tone(5 * kStreamSecond);
  ASSERT_EQ(stream_clip(m, audio, kStreamSecond / 2, -1, 0).status, ZELCOR_OK);
  const std::vector<int32_t> unwrapped = m.session().stream.tokens;
  zelcor_stream_reset(m.session_handle);
  // A cache of exactly the window: later positions overwrite the slots of those that left it.
  m.session().kv.release();
  ASSERT_TRUE(causal_lm::kv_init(m.session().kv, m.model().backend, hp.dec_sliding_window, hp.dec_head_dim,
                                 hp.dec_n_kv_heads, hp.dec_n_layers, 0));
  ASSERT_EQ(stream_clip(m, audio, kStreamSecond / 2, -1, 0).status, ZELCOR_OK);
  EXPECT_EQ(m.session().kv.n_ctx, hp.dec_sliding_window);
  EXPECT_GT(m.session().stream.decode_pos, hp.dec_sliding_window + 32);
  EXPECT_EQ(m.session().stream.tokens, unwrapped);
}

TEST(VoxtralRealtimeStream, CompactionGivesTheWholeClipEncodersTokens) {
  // A first step of eos ends the decoding, so the stream keeps every later audio token.
  const VoxtralRealtimeFixture fx =
      make_voxtral_realtime_fixture(scripted_spec({"[STREAMING_PAD]", " hello", "</s>"}));
  LoadedRealtime m(fx.file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  m.session().encoder_flash = false;
  const std::vector<float> audio = tone(31 * kStreamSecond);
  offline_text(m, audio);
  const std::vector<float> whole = m.session().audio_embeds;
  const StreamOutcome r = stream_clip(m, audio, 2 * kStreamSecond, 30, -1);
  ASSERT_EQ(r.status, ZELCOR_OK);
  EXPECT_EQ(r.text, "hello");
  const StreamState& st = m.session().stream;
  EXPECT_GT(st.enc_slots_dropped, 0);
  EXPECT_GT(st.enc_next_position, kEncoderCacheSlots);
  const size_t h = static_cast<size_t>(m.model().hp.hidden_size);
  const size_t first = static_cast<size_t>(st.audio_embeds_base) * h;
  ASSERT_EQ(whole.size() - first, st.audio_embeds.size());
  const std::vector<double> want(whole.begin() + static_cast<ptrdiff_t>(first), whole.end());
  EXPECT_LE(error_to_largest(st.audio_embeds, want), 1e-4);
}

TEST(VoxtralRealtimeStream, AShortStreamStillGetsItsText) {
  const VoxtralRealtimeFixture fx = make_voxtral_realtime_fixture(scripted_spec(kGreeting));
  LoadedRealtime m(fx.file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  // 0.2 s: fewer audio tokens than the prompt's 32 + 6 + 1 until finalize pads the stream.
  const StreamOutcome r = stream_clip(m, tone(kStreamSecond / 5), kTenthSecond, -1, 0);
  ASSERT_EQ(r.status, ZELCOR_OK);
  EXPECT_EQ(r.text.substr(0, 11), "hello world");
  EXPECT_TRUE(m.session().stream.prefilled);
}

TEST(VoxtralRealtimeStream, OnlyAStepsEndTokenEndsTheStream) {
  const VoxtralRealtimeFixture fx =
      make_voxtral_realtime_fixture(scripted_spec({"[STREAMING_PAD]", "</s>", " hello", " world"}));
  LoadedRealtime m(fx.file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  const StreamOutcome r = stream_clip(m, tone(kStreamSecond), kStreamSecond, -1, -1);
  ASSERT_EQ(r.status, ZELCOR_OK);
  EXPECT_EQ(m.session().stream.tokens.front(), fx.eos);
  EXPECT_FALSE(m.session().stream.eos_seen);
  EXPECT_EQ(r.text.substr(0, 17), "hello world world");
}

TEST(VoxtralRealtimeStream, ThePositionCapIsWarnedOnceAndFlagged) {
  VoxtralRealtimeFixtureSpec spec = scripted_spec(kGreeting);
  spec.dec_max_positions = 50;
  LoadedRealtime m(make_voxtral_realtime_fixture(spec).file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  testkit::LogCapture log;
  const StreamOutcome r = stream_clip(m, tone(3 * kStreamSecond), kStreamSecond / 2, -1, 0);
  ASSERT_EQ(r.status, ZELCOR_OK);
  EXPECT_EQ(m.session().stream.decode_pos, 50);
  EXPECT_EQ(m.session().stream.tokens.size(), 1u + 50u - 39u);  // the prompt's token and a step each
  EXPECT_TRUE(m.session().capped);
  const std::vector<std::string> lines = log.lines();
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(),
                    [](const std::string& l) {
                      return l.find(
                                 "voxtral_realtime: output truncated at the 50-token context cap before "
                                 "end-of-stream; transcript may be incomplete.") != std::string::npos;
                    }),
      1);
  EXPECT_EQ(r.text.substr(0, 11), "hello world");
}

struct AbortPlan {
  int calls = 0;
  int abort_at = 0;  // the call that answers yes
};

int abort_on_call(void* user_data) {
  auto* plan = static_cast<AbortPlan*>(user_data);
  return ++plan->calls == plan->abort_at ? 1 : 0;
}

TEST(VoxtralRealtimeStream, AbortsStopAnyStepAndAStoppedDecoderGoesOn) {
  const VoxtralRealtimeFixture fx = make_voxtral_realtime_fixture(scripted_spec(kGreeting));
  LoadedRealtime m(fx.file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  const std::vector<float> audio = tone(2 * kStreamSecond);
  const StreamOutcome plain = stream_clip(m, audio, kStreamSecond, -1, -1);
  ASSERT_EQ(plain.status, ZELCOR_OK);
  zelcor_stream_reset(m.session_handle);
  // One second's pass asks at the feed (before its samples are taken), before the stem, before the
  // one encoder chunk, before the prompt and before each step.
  for (int at : {1, 2, 3, 4, 6}) {
    SCOPED_TRACE(at);
    zelcor_voxtral_realtime_stream_ext ext = stream_record(-1, -1);
    ASSERT_EQ(begin_stream(m, &ext), ZELCOR_OK);
    AbortPlan plan{0, at};
    m.session().abort_callback = &abort_on_call;
    m.session().abort_user_data = &plan;
    EXPECT_EQ(feed_stream(m, audio.data(), kStreamSecond), ZELCOR_ERR_ABORTED);
    EXPECT_TRUE(m.session().aborted);
    const StreamState& st = m.session().stream;
    EXPECT_EQ(st.pcm_dropped + static_cast<int64_t>(st.pcm.size()), at == 1 ? 0 : kStreamSecond);
    EXPECT_EQ(st.audio_tokens * m.model().hp.downsample_factor, st.enc_next_position);
    m.session().abort_callback = nullptr;
    zelcor_stream_reset(m.session_handle);
  }
  {
    SCOPED_TRACE("an abort between steps, then the same stream goes on through the slots");
    zelcor_voxtral_realtime_stream_ext ext = stream_record(-1, -1);
    ASSERT_EQ(begin_stream(m, &ext), ZELCOR_OK);
    AbortPlan plan{0, 6};
    m.session().abort_callback = &abort_on_call;
    m.session().abort_user_data = &plan;
    EXPECT_EQ(stream_feed(m.session_handle, audio.data(), kStreamSecond, nullptr), ZELCOR_ERR_ABORTED);
    EXPECT_TRUE(m.session().stream.prefilled);
    m.session().abort_callback = nullptr;
    ASSERT_EQ(stream_feed(m.session_handle, audio.data() + kStreamSecond, kStreamSecond, nullptr), ZELCOR_OK);
    ASSERT_EQ(stream_finalize(m.session_handle, nullptr), ZELCOR_OK);
    EXPECT_EQ(m.session().full_text, plain.text);
    zelcor_stream_reset(m.session_handle);
  }
  {
    SCOPED_TRACE("an abort at finalize");
    zelcor_voxtral_realtime_stream_ext ext = stream_record(-1, -1);
    ASSERT_EQ(begin_stream(m, &ext), ZELCOR_OK);
    ASSERT_EQ(feed_stream(m, audio.data(), kTenthSecond), ZELCOR_OK);
    AbortPlan plan{0, 1};
    m.session().abort_callback = &abort_on_call;
    m.session().abort_user_data = &plan;
    EXPECT_EQ(zelcor_stream_finalize(m.session_handle, nullptr), ZELCOR_ERR_ABORTED);
    EXPECT_TRUE(m.session().aborted);
    m.session().abort_callback = nullptr;
    zelcor_stream_reset(m.session_handle);
  }
}

TEST(VoxtralRealtimeStream, ResetStartsTheNextStreamFromSilence) {
  const VoxtralRealtimeFixture fx = make_voxtral_realtime_fixture();
  LoadedRealtime m(fx.file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  m.session().decoder_flash = false;
  const std::vector<float> audio = tone(2 * kStreamSecond);
  const StreamOutcome first = stream_clip(m, audio, kTenthSecond * 3, -1, 0);
  ASSERT_EQ(first.status, ZELCOR_OK);
  ASSERT_FALSE(m.session().stream.tokens.empty());
  const ggml_tensor* decoder_keys = m.session().kv.k;
  zelcor_stream_reset(m.session_handle);
  const StreamState& st = m.session().stream;
  EXPECT_TRUE(st.pcm.empty() && st.tokens.empty() && st.audio_embeds.empty() && st.conv0_cache.empty());
  EXPECT_EQ(st.enc_cache.k, nullptr);
  EXPECT_EQ(st.num_delay_tokens, -1);
  EXPECT_EQ(st.pcm_dropped + st.mel_frames_embedded + st.audio_tokens + st.decode_pos + st.enc_write_slot +
                st.enc_next_position + st.enc_slots_dropped,
            0);
  EXPECT_FALSE(st.prefilled);
  EXPECT_EQ(st.final_token_limit, -1);
  EXPECT_FALSE(m.session().has_result);
  EXPECT_EQ(m.session().kv.k, decoder_keys);
  const StreamOutcome again = stream_clip(m, audio, kTenthSecond * 3, -1, 0);
  ASSERT_EQ(again.status, ZELCOR_OK);
  EXPECT_EQ(again.text, first.text);
  EXPECT_EQ(m.session().kv.k, decoder_keys);
}

TEST(VoxtralRealtimeStream, TheTimingSwitchLogsTheFinalPass) {
  const VoxtralRealtimeFixture fx = make_voxtral_realtime_fixture();
  LoadedRealtime m(fx.file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  for (bool on : {false, true}) {
    SCOPED_TRACE(on);
    if (on) setenv("ZELCOR_VOXTRAL_REALTIME_STREAM_TIMING", "1", 1);
    testkit::LogCapture log;
    ASSERT_EQ(stream_clip(m, tone(kStreamSecond), kTenthSecond, -1, -1).status, ZELCOR_OK);
    unsetenv("ZELCOR_VOXTRAL_REALTIME_STREAM_TIMING");
    EXPECT_EQ(log.contains("[stream-timing] mel="), on);
    EXPECT_EQ(log.contains("[stream-mem] retained PCM="), on);
    zelcor_stream_reset(m.session_handle);
  }
}

}  // namespace
}  // namespace zelcor::voxtral_realtime::test
