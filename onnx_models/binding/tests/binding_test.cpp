#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "binding/architectures.h"
#include "binding/backends.h"
#include "binding/devices.h"
#include "binding/engine_model.h"
#include "binding/log_bridge.h"
#include "binding/native_text.h"
#include "binding/tests/fake_zelcor.h"
#include "binding/version_check.h"
#include "core/log.h"

namespace quorvel::zelcor {
namespace {

namespace es = engine_supervisor;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class BindingTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_zelcor::reset(); }
  fake_zelcor::Engine& fake() { return fake_zelcor::engine(); }

  EngineSession loaded_session() {
    auto model = EngineModel::load("/models/a.gguf", BackendPreference::Auto, nullptr);
    EXPECT_TRUE(model.ok());
    auto session = EngineSession::create(model.value());
    EXPECT_TRUE(session.ok());
    return std::move(session).value();
  }

  template <class T>
  T read_ext(const std::vector<std::uint8_t>& bytes) {
    T record{};
    EXPECT_EQ(bytes.size(), sizeof(T));
    std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof(T)));
    return record;
  }

  const std::vector<float> samples_ = std::vector<float>(160, 0.1f);
};

TEST(VersionCheck, BaseVersionsMustMatch) {
  for (const char* ok : {"0.3.1", "0.3.1-dev", "0.3.1.", "0.3.1/x"}) EXPECT_FALSE(compare_engine_version(ok)) << ok;
  const auto mismatch = compare_engine_version("0.3.2");
  ASSERT_TRUE(mismatch);
  EXPECT_EQ(mismatch->to_string(),
            "native library version mismatch: loaded zelcor library is 0.3.2, but these bindings were generated for "
            "0.3.1 (base versions must match pre-1.0)");
  EXPECT_TRUE(compare_engine_version("0.3"));
  EXPECT_TRUE(compare_engine_version(""));
  EXPECT_EQ(normalize_version("1.2..-rc"), "1.2");
}

TEST_F(BindingTest, StatusErrorsCarryTheirVariantAndText) {
  struct Case {
    int status;
    EngineErrorKind kind;
    std::string text;
  };
  const std::vector<Case> cases{
      {1, EngineErrorKind::InvalidArgument, "invalid argument: ctx: invalid argument (status 1)"},
      {2, EngineErrorKind::NotImplemented, "not implemented by this model: ctx: not implemented (status 2)"},
      {3, EngineErrorKind::ModelFileNotFound, "model file not found: ctx: file not found (status 3)"},
      {4, EngineErrorKind::ModelLoadFailed, "model load failed: ctx: gguf load error (status 4)"},
      {5, EngineErrorKind::ModelLoadFailed, "model load failed: ctx: unsupported architecture (status 5)"},
      {6, EngineErrorKind::ModelLoadFailed, "model load failed: ctx: unsupported variant (status 6)"},
      {7, EngineErrorKind::OutOfMemory, "out of memory: ctx: out of memory (status 7)"},
      {8, EngineErrorKind::Backend, "backend error: ctx: backend error (status 8)"},
      {9, EngineErrorKind::InvalidArgument, "invalid argument: ctx: sample rate mismatch (status 9)"},
      {10, EngineErrorKind::UnsupportedRequest, "unsupported request: ctx: unsupported language (status 10)"},
      {11, EngineErrorKind::UnsupportedRequest, "unsupported request: ctx: unsupported task (status 11)"},
      {12, EngineErrorKind::UnsupportedRequest,
       "unsupported request: ctx: unsupported timestamp granularity (status 12)"},
      {13, EngineErrorKind::Aborted, "operation aborted: ctx: aborted by callback (status 13)"},
      {14, EngineErrorKind::AbiSizeMismatch,
       "ABI struct-size mismatch: ctx: caller-owned struct missing or has bad struct_size (status 14)"},
      {15, EngineErrorKind::UnsupportedRequest, "unsupported request: ctx: pnc control unsupported (status 15)"},
      {16, EngineErrorKind::UnsupportedRequest, "unsupported request: ctx: itn control unsupported (status 16)"},
      {17, EngineErrorKind::InputTooLong, "input too long: ctx: input audio too long for model context (status 17)"},
      {18, EngineErrorKind::Truncated,
       "output truncated before end-of-stream: ctx: output truncated: decode hit the context/generation cap before "
       "end-of-stream (status 18)"},
      {19, EngineErrorKind::Repetition,
       "output began repeating before end-of-stream: ctx: output repetition: decode stopped when the output began "
       "repeating itself (status 19)"},
      {0, EngineErrorKind::UnknownStatus, "ctx: ok (status 0)"},
      {20, EngineErrorKind::UnknownStatus, "ctx: status 20 (status 20)"},
      {42, EngineErrorKind::UnknownStatus, "ctx: unknown status (status 42)"},
  };
  for (const auto& c : cases) {
    const auto error = status_error(c.status, "ctx");
    EXPECT_EQ(error.kind(), c.kind) << c.status;
    EXPECT_EQ(error.to_string(), c.text);
    EXPECT_EQ(error.partial(), nullptr);
  }
  EXPECT_EQ(status_error(42, "run").to_string(), "run: unknown status (status 42)");
  EXPECT_EQ(status_error(8, "").to_string(), "backend error: backend error (status 8)");
}

TEST_F(BindingTest, LoadReportsTheLibraryStatusWithThePath) {
  fake().load_status = 3;
  const auto model = EngineModel::load("/models/x.gguf", BackendPreference::Auto, nullptr);
  ASSERT_FALSE(model.ok());
  EXPECT_EQ(model.error().to_string(), "model file not found: load /models/x.gguf: file not found (status 3)");
}

TEST_F(BindingTest, BackendPreferencesMapToEngineRequests) {
  const std::vector<std::pair<BackendPreference, int>> cases{
      {BackendPreference::Auto, 0},   {BackendPreference::Cpu, 1},  {BackendPreference::CpuAccel, 4},
      {BackendPreference::Metal, 2},  {BackendPreference::Vulkan, 3}, {BackendPreference::Cuda, 5},
      {BackendPreference::Rocm, 6}};
  for (const auto& [preference, code] : cases) {
    ASSERT_TRUE(EngineModel::load("/m.gguf", preference, nullptr).ok());
    EXPECT_EQ(fake().load_params.backend, code);
  }
  EXPECT_EQ(fake().live_models, 0);
}

TEST_F(BindingTest, InteriorNulFailsBeforeAnyNativeCall) {
  const auto model = EngineModel::load(std::string("/mode\0l.gguf", 12), BackendPreference::Auto, nullptr);
  ASSERT_FALSE(model.ok());
  EXPECT_EQ(model.error().kind(), EngineErrorKind::InteriorNul);
  EXPECT_EQ(model.error().to_string(),
            "string contains an interior NUL byte: nul byte found in provided data at position: 5");
  EXPECT_THAT(fake().calls, IsEmpty());

  auto session = loaded_session();
  fake().calls.clear();
  RunOptions options;
  options.vocabulary = {"fine", std::string("words\0x", 7)};
  const auto run = session.run(options, samples_);
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().to_string(),
            "string contains an interior NUL byte: nul byte found in provided data at position: 5");
  options.vocabulary.clear();
  options.language = std::string("e\0n", 3);
  EXPECT_EQ(session.run(options, samples_).error().kind(), EngineErrorKind::InteriorNul);
  EXPECT_THAT(fake().calls, IsEmpty());
}

TEST_F(BindingTest, CountsAboveI32MaxAreRefused) {
  EXPECT_EQ(to_native_count(2147483647u).value(), 2147483647);
  const auto too_many = to_native_count(2147483648u);
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error().to_string(), "invalid argument: length 2147483648 exceeds i32::MAX");
}

TEST_F(BindingTest, RunPassesOptionsAndReadsTheResult) {
  auto session = loaded_session();
  fake().language = "de";
  fake().timestamp_kind = 7;
  fake().segments = {{std::nullopt, 10, 20}, {"b", 20, 30}};
  RunOptions options;
  options.task = es::RunTask::Translate;
  options.timestamps = es::TimestampKind::Word;
  options.pnc = es::OptionSwitch::On;
  options.itn = es::OptionSwitch::Off;
  options.language = "en";
  options.keep_special_tags = true;
  options.spec_k_drafts = 3;
  options.vocabulary = {"alpha", "beta"};
  const auto transcript = session.run(options, samples_);
  ASSERT_TRUE(transcript.ok());
  const auto& p = fake().run_params;
  EXPECT_EQ(p.struct_size, sizeof(zelcor_run_params));
  EXPECT_EQ(p.task, 1);
  EXPECT_EQ(p.timestamps, 3);
  EXPECT_EQ(p.pnc, 2);
  EXPECT_EQ(p.itn, 1);
  EXPECT_EQ(p.diarize, 0);
  EXPECT_TRUE(p.keep_special_tags);
  EXPECT_EQ(p.spec_k_drafts, 3);
  EXPECT_EQ(p.ext, nullptr);
  EXPECT_EQ(fake().language_given, "en");
  EXPECT_THAT(fake().vocabulary, ElementsAre("alpha", "beta"));
  EXPECT_EQ(transcript.value().text, "hello");
  EXPECT_EQ(transcript.value().language, "de");
  EXPECT_EQ(transcript.value().timestamp_kind, es::TimestampKind::None);
  ASSERT_EQ(transcript.value().segments.size(), 2u);
  EXPECT_EQ(transcript.value().segments[0].text, "");
  EXPECT_EQ(transcript.value().segments[0].t1_ms, 20);
  EXPECT_EQ(transcript.value().timings.encode_ms, 12.5f);

  fake().language = "";
  EXPECT_EQ(session.run({}, samples_).value().language, std::nullopt);
}

TEST_F(BindingTest, PartialResultsTravelWithAbortTruncationAndRepetition) {
  auto session = loaded_session();
  fake().full_text = "so far";
  for (const auto& [status, kind] : std::vector<std::pair<int, EngineErrorKind>>{
           {13, EngineErrorKind::Aborted}, {18, EngineErrorKind::Truncated}, {19, EngineErrorKind::Repetition}}) {
    fake().run_status = status;
    const auto run = session.run({}, samples_);
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error().kind(), kind);
    ASSERT_NE(run.error().partial(), nullptr);
    EXPECT_EQ(run.error().partial()->text, "so far");
  }
  fake().run_status = 8;
  EXPECT_EQ(session.run({}, samples_).error().partial(), nullptr);
}

TEST_F(BindingTest, WhisperAndSortformerRecordsCarryTheGivenOverrides) {
  auto session = loaded_session();
  RunOptions options;
  es::WhisperRunOptions whisper;
  whisper.initial_prompt = "names";
  whisper.temperature = 0.5f;
  whisper.seed = 9u;
  whisper.condition_on_prev_tokens = true;
  options.family = whisper;
  ASSERT_TRUE(session.run(options, samples_).ok());
  const auto w = read_ext<WhisperRunExt>(fake().run_ext);
  EXPECT_EQ(w.header.tag, ZELCOR_EXT_TAG('W', 'H', 'R', 'N'));
  EXPECT_EQ(w.header.struct_size, 80u);
  EXPECT_EQ(w.temperature, 0.5f);
  EXPECT_EQ(w.seed, 9u);
  EXPECT_TRUE(w.condition_on_prev_tokens);
  EXPECT_EQ(w.max_prev_context_tokens, 223);
  EXPECT_EQ(w.temperature_inc, 0.2f);
  EXPECT_EQ(w.compression_ratio_thold, 2.4f);
  EXPECT_EQ(w.logprob_thold, -1.0f);
  EXPECT_EQ(w.no_speech_thold, 0.6f);
  EXPECT_EQ(w.max_initial_timestamp, 1.0f);
  EXPECT_NE(w.initial_prompt, nullptr);  // pointed at a string owned for the call only

  for (const auto& [preset, position] : std::vector<std::pair<std::optional<es::LatencyPreset>, int>>{
           {std::nullopt, 0}, {es::LatencyPreset::VeryHighLatency, 1}, {es::LatencyPreset::LowLatency, 3}}) {
    options.family = es::SortformerStreamOptions{preset};
    ASSERT_TRUE(session.run(options, samples_).ok());
    const auto s = read_ext<SortformerStreamExt>(fake().run_ext);
    EXPECT_EQ(s.header.tag, ZELCOR_EXT_TAG('S', 'F', 'S', 'T'));
    EXPECT_EQ(s.preset, position);
  }
}

TEST_F(BindingTest, StreamFamiliesBuildTheirExtensionRecords) {
  auto session = loaded_session();
  StreamOptions stream;
  stream.commit_policy = es::CommitPolicy::StablePrefix;
  stream.stable_prefix_agreement_n = 3;
  stream.family = es::ParakeetStreamOptions{};
  { ASSERT_TRUE(session.stream_begin({}, stream).ok()); }
  EXPECT_EQ(fake().stream_params.commit_policy, 2);
  EXPECT_EQ(fake().stream_params.stable_prefix_agreement_n, 3);
  const auto pk = read_ext<ParakeetStreamExt>(fake().stream_ext);
  EXPECT_EQ(pk.header.tag, ZELCOR_EXT_TAG('P', 'K', 'S', 'T'));
  EXPECT_EQ(pk.att_context_right, -1);

  stream.family = es::ParakeetBufferedStreamOptions{std::nullopt, 480, std::nullopt};
  { ASSERT_TRUE(session.stream_begin({}, stream).ok()); }
  const auto pb = read_ext<ParakeetBufferedStreamExt>(fake().stream_ext);
  EXPECT_EQ(pb.header.tag, ZELCOR_EXT_TAG('P', 'K', 'B', 'S'));
  EXPECT_EQ(pb.left_ms, -1);
  EXPECT_EQ(pb.chunk_ms, 480);
  EXPECT_EQ(pb.right_ms, -1);

  stream.family = es::MoonshineStreamingOptions{120};
  { ASSERT_TRUE(session.stream_begin({}, stream).ok()); }
  const auto ms = read_ext<MoonshineStreamingStreamExt>(fake().stream_ext);
  EXPECT_EQ(ms.header.tag, ZELCOR_EXT_TAG('M', 'S', 'S', 'T'));
  EXPECT_EQ(ms.min_decode_interval_ms, 120);

  stream.family = es::VoxtralRealtimeStreamOptions{6, std::nullopt};
  { ASSERT_TRUE(session.stream_begin({}, stream).ok()); }
  const auto vr = read_ext<VoxtralRealtimeStreamExt>(fake().stream_ext);
  EXPECT_EQ(vr.header.tag, ZELCOR_EXT_TAG('V', 'R', 'S', 'T'));
  EXPECT_EQ(vr.num_delay_tokens, 6);
  EXPECT_EQ(vr.min_decode_interval_ms, -1);

  stream.family.reset();
  { ASSERT_TRUE(session.stream_begin({}, stream).ok()); }
  EXPECT_THAT(fake().stream_ext, IsEmpty());
}

TEST_F(BindingTest, OneStreamAtATimeAndNoRunBesideIt) {
  auto session = loaded_session();
  auto stream = session.stream_begin({}, {});
  ASSERT_TRUE(stream.ok());
  EXPECT_EQ(session.run({}, samples_).error().to_string(),
            "model busy: a stream is active on this model; finish or drop it before run()");
  EXPECT_EQ(session.stream_begin({}, {}).error().to_string(), "model busy: a stream is already active on this model");

  fake().finalize_status = 8;
  EXPECT_FALSE(stream.value().finalize(false).ok());
  fake().finalize_status = 0;
  auto second = session.stream_begin({}, {});  // a failed finalize gave up the slot
  ASSERT_TRUE(second.ok());
  second.value().reset();
  ASSERT_TRUE(session.stream_begin({}, {}).ok());  // and so did the reset; the temporary releases it
  EXPECT_TRUE(session.run({}, samples_).ok());
}

TEST_F(BindingTest, FeedAndFinalizeCopyTheUpdateAndReadTexts) {
  auto session = loaded_session();
  auto stream = std::move(session.stream_begin({}, {})).value();
  fake().update.revision = 4;
  fake().update.input_received_ms = 500;
  fake().update.buffered_ms = 120;
  fake().stream_full = "full";
  fake().stream_committed = "comm";
  const auto unchanged = stream.feed(samples_);
  ASSERT_TRUE(unchanged.ok());
  EXPECT_EQ(unchanged.value().update.revision, 4);
  EXPECT_EQ(unchanged.value().update.input_received_ms, 500);
  EXPECT_EQ(unchanged.value().text, std::nullopt);
  fake().update.tentative_changed = true;
  const auto changed = stream.feed(samples_);
  ASSERT_TRUE(changed.value().text.has_value());
  EXPECT_EQ(changed.value().text->committed, "comm");

  EXPECT_EQ(stream.feed({}).error().to_string(), "invalid argument: stream feed: invalid argument (status 1)");
  fake().language = "fr";
  const auto final = stream.finalize(true);
  ASSERT_TRUE(final.ok());
  EXPECT_TRUE(final.value().update.is_final);
  EXPECT_EQ(final.value().language, "fr");
  EXPECT_EQ(final.value().text.full, "full");
}

TEST_F(BindingTest, ReleasingAStreamResetsItEvenAfterFinalize) {
  auto session = loaded_session();
  {
    auto stream = std::move(session.stream_begin({}, {})).value();
    ASSERT_TRUE(stream.finalize(false).ok());
    fake().calls.clear();
  }
  EXPECT_THAT(fake().calls, ElementsAre("stream_reset"));
}

TEST_F(BindingTest, SessionsKeepTheirModelAndAreFreedFirst) {
  {
    auto session = loaded_session();
    fake().calls.clear();
  }
  EXPECT_THAT(fake().calls, ElementsAre("session_free", "model_free"));
  fake().session_status = 7;
  auto model = EngineModel::load("/m.gguf", BackendPreference::Auto, nullptr);
  EXPECT_EQ(EngineSession::create(model.value()).error().to_string(),
            "out of memory: session init: out of memory (status 7)");
}

TEST_F(BindingTest, DeviceListingSkipsUnreadableDevicesAndKeepsIndices) {
  fake().devices = {{"CPU", "x86", "CPU", std::nullopt, 1, 1, 0, true, 0},
                    {"GPU0", "broken", "Vulkan", "id0", 2, 2, 1, true, 8},
                    {"GPU1", "good", "Vulkan", "", 3, 3, 9, true, 0},
                    {"gone", "", "", std::nullopt, 0, 0, 0, false, 0}};
  const auto devices = list_devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].index, 0u);
  EXPECT_EQ(devices[1].index, 2u);
  EXPECT_EQ(devices[1].device_id, std::nullopt);
  EXPECT_EQ(devices[1].device_type, DeviceType::Unknown);
  EXPECT_EQ(devices[1].memory_total, 3u);

  auto model = std::move(EngineModel::load("/m.gguf", BackendPreference::Auto, nullptr)).value();
  EXPECT_EQ(model.device_info().error().to_string(), "backend error: model has no resolved device");
  fake().model_device = 1;
  EXPECT_EQ(model.device_info().error().to_string(), "backend error: device_get_info: backend error (status 8)");
  fake().model_device = 0;
  EXPECT_EQ(model.device_info().value().index, std::nullopt);
}

TEST_F(BindingTest, CapabilitiesAreCopied) {
  fake().languages = {"en", "de"};
  fake().max_timestamp_kind = 7;
  auto model = std::move(EngineModel::load("/m.gguf", BackendPreference::Auto, nullptr)).value();
  const auto caps = model.capabilities();
  EXPECT_THAT(caps.languages, ElementsAre("en", "de"));
  EXPECT_THAT(caps.translate_target_languages, IsEmpty());
  EXPECT_EQ(caps.max_timestamp_kind, es::TimestampKind::None);
  EXPECT_TRUE(caps.supports_streaming);
  EXPECT_EQ(caps.max_audio_ms, 30000);
  EXPECT_EQ(model.arch(), "fake_arch");
  EXPECT_TRUE(model.supports(0));
}

TEST_F(BindingTest, BackendInitialisationPassesTheMaskAndReportsFailures) {
  EXPECT_FALSE(init_backends_with(ZELCOR_BACKEND_MASK_CPU));
  EXPECT_EQ(allowed_backends(), 0x1u);
  fake().init_status = 8;
  EXPECT_EQ(init_backends_default()->to_string(), "backend error: init_backends_default: backend error (status 8)");
  EXPECT_EQ(init_backends_with(1)->to_string(), "backend error: init_backends_with: backend error (status 8)");
}

// The fake does not stand in for this query: the real engine's registry answers it.
TEST(ArchitectureSupport, TheEngineRegistryDecides) {
  const std::pair<std::string, bool> cases[] = {{"gigaam", true},    {"whisper", true},
                                                {"moonshine", true}, {"moonshine_streaming", true},
                                                {"parakeet", true},  {"canary", true},
                                                {"medasr", true},    {"qwen3_asr", true},
                                                {"canary_qwen", true},
                                                {"granite_speech_nar", true},
                                                {"voxtral_realtime", true},
                                                {"moss", true},
                                                {"funasr_nano", true},
                                                {"granite_speech", true},
                                                {"voxtral", true},
                                                {"", false},         {std::string("gigaam\0x", 8), false}};
  for (const auto& [name, supported] : cases) EXPECT_EQ(architecture_supported(name), supported) << name;
}

TEST_F(BindingTest, TextsAreDecodedLossily) {
  EXPECT_EQ(cstr_to_string(nullptr), "");
  EXPECT_EQ(cstr_to_string("a\xff" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(cstr_to_string("\xC3\xA9"), "\xC3\xA9");
}

TEST_F(BindingTest, LogBridgeTrimsLineFeedsAndDropsUnknownLevels) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  sink->set_pattern("%l|%n|%v");
  core::log::ScopedSink scoped(sink);
  install_log_bridge();
  ASSERT_NE(fake().log_callback, nullptr);
  fake().log_callback(3, "broken\n\n", nullptr);
  fake().log_callback(0, "dropped", nullptr);
  fake().log_callback(6, "dropped", nullptr);
  fake().log_callback(1, nullptr, nullptr);
  fake().log_callback(5, "more", nullptr);
  EXPECT_THAT(sink->last_formatted(), ElementsAre("error|zelcor_engine|broken\n", "info|zelcor_engine|more\n"));
}

}  // namespace
}  // namespace quorvel::zelcor
