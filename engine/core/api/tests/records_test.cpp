#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/api/record_copy.h"
#include "core/model/model.h"
#include "zelcor.h"

extern "C" int c_run_params_defaults_ok(void);

namespace {

TEST(ZelcorLibraryTest, VersionAndStatusTexts) {
  EXPECT_STREQ(zelcor_version(), "0.3.1");
  const std::pair<int, const char*> cases[] = {
      {0, "ok"},
      {1, "invalid argument"},
      {2, "not implemented"},
      {3, "file not found"},
      {4, "gguf load error"},
      {5, "unsupported architecture"},
      {6, "unsupported variant"},
      {7, "out of memory"},
      {8, "backend error"},
      {9, "sample rate mismatch"},
      {10, "unsupported language"},
      {11, "unsupported task"},
      {12, "unsupported timestamp granularity"},
      {13, "aborted by callback"},
      {14, "caller-owned struct missing or has bad struct_size"},
      {15, "model does not support runtime PNC control (reserved; not currently returned)"},
      {16, "model does not support runtime ITN control (reserved; not currently returned)"},
      {17, "input audio too long for model context"},
      {18, "output truncated: decode hit the context/generation cap before end-of-stream"},
      {19, "output repetition: decode stopped when the output began repeating itself"},
      {20, "unknown status"},
      {-1, "unknown status"},
      {INT32_MIN, "unknown status"},
  };
  for (const auto& [status, text] : cases) EXPECT_STREQ(zelcor_status_string(status), text) << status;
}

// Every byte of a record except the named fields is zero.
template <typename Record>
bool zero_except(const Record& r, std::initializer_list<std::pair<size_t, size_t>> fields) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
  for (size_t i = sizeof(size_t); i < sizeof(Record); ++i) {
    bool inside = false;
    for (const auto& [at, size] : fields) inside = inside || (i >= at && i < at + size);
    if (!inside && bytes[i] != 0) return false;
  }
  return true;
}

template <typename Record, typename Init>
Record filled_then_init(Init init) {
  Record r;
  std::memset(static_cast<void*>(&r), 0xA5, sizeof r);
  EXPECT_EQ(init(&r), &r);
  EXPECT_EQ(init(nullptr), nullptr);
  EXPECT_EQ(r.struct_size, sizeof(Record));
  return r;
}

TEST(ZelcorRecordsTest, InitialisersWriteDefaults) {
  const auto run = filled_then_init<zelcor_run_params>(zelcor_run_params_init);
  EXPECT_EQ(run.timestamps, 1);
  EXPECT_EQ(run.spec_k_drafts, -1);
  EXPECT_TRUE(zero_except(run, {{12, 4}, {64, 4}}));
  EXPECT_TRUE(c_run_params_defaults_ok());

  const auto backend = filled_then_init<zelcor_backend_init_params>(zelcor_backend_init_params_init);
  EXPECT_EQ(backend.allowed_backends, ZELCOR_BACKEND_MASK_ALL);
  EXPECT_TRUE(zero_except(backend, {{16, 4}}));

  EXPECT_TRUE(zero_except(filled_then_init<zelcor_model_load_params>(zelcor_model_load_params_init), {}));
  EXPECT_TRUE(zero_except(filled_then_init<zelcor_session_params>(zelcor_session_params_init), {}));
  EXPECT_TRUE(zero_except(filled_then_init<zelcor_stream_params>(zelcor_stream_params_init), {}));
  EXPECT_TRUE(zero_except(filled_then_init<zelcor_capabilities>(zelcor_capabilities_init), {}));
  EXPECT_TRUE(zero_except(filled_then_init<zelcor_timings>(zelcor_timings_init), {}));
  EXPECT_TRUE(zero_except(filled_then_init<zelcor_stream_update>(zelcor_stream_update_init), {}));
  EXPECT_TRUE(zero_except(filled_then_init<zelcor_stream_text>(zelcor_stream_text_init), {}));
  EXPECT_TRUE(zero_except(filled_then_init<zelcor_segment>(zelcor_segment_init), {}));
  EXPECT_TRUE(zero_except(filled_then_init<zelcor_word>(zelcor_word_init), {}));
  EXPECT_TRUE(zero_except(filled_then_init<zelcor_token>(zelcor_token_init), {}));
  EXPECT_TRUE(zero_except(filled_then_init<zelcor_speaker_segment>(zelcor_speaker_segment_init), {}));
  EXPECT_TRUE(zero_except(filled_then_init<zelcor_device_info>(zelcor_device_info_init), {}));
}

// Every byte of an extension record past its header except the named fields is zero.
template <typename Record>
bool extension_zero_except(const Record& r, std::initializer_list<std::pair<size_t, size_t>> fields) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
  for (size_t i = sizeof(zelcor_ext_header); i < sizeof(Record); ++i) {
    bool inside = false;
    for (const auto& [at, size] : fields) inside = inside || (i >= at && i < at + size);
    if (!inside && bytes[i] != 0) return false;
  }
  return r.header.reserved[0] == 0 && r.header.reserved[1] == 0 && r.header.reserved[2] == 0 &&
         r.header.reserved[3] == 0;
}

template <typename Record, typename Init>
Record extension_filled_then_init(Init init, const char* tag) {
  Record r;
  std::memset(static_cast<void*>(&r), 0xA5, sizeof r);
  EXPECT_EQ(init(&r), &r);
  EXPECT_EQ(init(nullptr), nullptr);
  EXPECT_EQ(r.header.struct_size, sizeof(Record));
  EXPECT_EQ(std::memcmp(&r.header.tag, tag, 4), 0) << tag;
  EXPECT_EQ(zelcor_ext_check(&r.header, r.header.tag, sizeof(Record)), ZELCOR_OK) << tag;
  return r;
}

TEST(ZelcorRecordsTest, ExtensionInitialisersWriteTheirHeaderAndDefaults) {
  const auto pkst = extension_filled_then_init<zelcor_parakeet_stream_ext>(zelcor_parakeet_stream_ext_init, "PKST");
  EXPECT_EQ(pkst.att_context_right, -1);
  EXPECT_TRUE(extension_zero_except(pkst, {{16, 4}}));

  const auto pkbs = extension_filled_then_init<zelcor_parakeet_buffered_stream_ext>(
      zelcor_parakeet_buffered_stream_ext_init, "PKBS");
  EXPECT_EQ(pkbs.left_ms, -1);
  EXPECT_EQ(pkbs.chunk_ms, -1);
  EXPECT_EQ(pkbs.right_ms, -1);
  EXPECT_TRUE(extension_zero_except(pkbs, {{16, 12}}));

  const auto sfst = extension_filled_then_init<zelcor_sortformer_stream_ext>(zelcor_sortformer_stream_ext_init, "SFST");
  EXPECT_TRUE(extension_zero_except(sfst, {}));

  const auto vrst = extension_filled_then_init<zelcor_voxtral_realtime_stream_ext>(
      zelcor_voxtral_realtime_stream_ext_init, "VRST");
  EXPECT_EQ(vrst.num_delay_tokens, -1);
  EXPECT_EQ(vrst.min_decode_interval_ms, -1);

  const auto msst = extension_filled_then_init<zelcor_moonshine_streaming_stream_ext>(
      zelcor_moonshine_streaming_stream_ext_init, "MSST");
  EXPECT_EQ(msst.min_decode_interval_ms, -1);
  EXPECT_TRUE(extension_zero_except(msst, {{16, 4}}));

  const auto whrn = extension_filled_then_init<zelcor_whisper_run_ext>(zelcor_whisper_run_ext_init, "WHRN");
  EXPECT_EQ(whrn.initial_prompt, nullptr);
  EXPECT_EQ(whrn.prompt_tokens, nullptr);
  EXPECT_EQ(whrn.max_prev_context_tokens, 223);
  EXPECT_EQ(whrn.temperature, 0.0f);
  EXPECT_EQ(whrn.temperature_inc, 0.2f);
  EXPECT_EQ(whrn.compression_ratio_thold, 2.4f);
  EXPECT_EQ(whrn.logprob_thold, -1.0f);
  EXPECT_EQ(whrn.no_speech_thold, 0.6f);
  EXPECT_EQ(whrn.max_initial_timestamp, 1.0f);
  EXPECT_TRUE(extension_zero_except(whrn, {{48, 4}, {56, 16}, {76, 4}}));

  const auto trace = filled_then_init<zelcor_whisper_chunk_trace>(zelcor_whisper_chunk_trace_init);
  EXPECT_TRUE(zero_except(trace, {}));
}

TEST(ZelcorRecordsTest, ExtensionCheckRunsItsTestsInOrder) {
  const uint32_t pkst = ZELCOR_EXT_TAG('P', 'K', 'S', 'T');
  const uint32_t whrn = ZELCOR_EXT_TAG('W', 'H', 'R', 'N');
  EXPECT_EQ(std::memcmp(&pkst, "PKST", 4), 0);
  struct Case {
    const char* name;
    size_t size;
    uint32_t tag;
    size_t min;
    int status;
  };
  const Case cases[] = {
      {"shorter than the header, wrong tag", 8, whrn, 24, ZELCOR_ERR_STRUCT_SIZE},
      {"header only, wrong tag", 16, whrn, 24, ZELCOR_ERR_INVALID_ARGUMENT},
      {"right tag, below minimum", 16, pkst, 24, ZELCOR_ERR_STRUCT_SIZE},
      {"right tag, minimum", 24, pkst, 24, ZELCOR_OK},
      {"right tag, longer", 64, pkst, 24, ZELCOR_OK},
  };
  for (const Case& c : cases) {
    zelcor_ext_header header{c.size, c.tag, {}};
    EXPECT_EQ(zelcor_ext_check(&header, pkst, c.min), c.status) << c.name;
  }
  EXPECT_EQ(zelcor_ext_check(nullptr, pkst, 24), ZELCOR_OK);
}

TEST(ZelcorRecordsTest, ModelSupportsReadsTheFeatureWord) {
  zelcor_model model;
  model.feature_bits = (1ull << ZELCOR_FEATURE_PNC) | (1ull << 63) | (1ull << 3);
  EXPECT_EQ(zelcor_model_supports(&model, ZELCOR_FEATURE_PNC), 1);
  EXPECT_EQ(zelcor_model_supports(&model, ZELCOR_FEATURE_ITN), 0);
  EXPECT_EQ(zelcor_model_supports(&model, 3), 1);
  EXPECT_EQ(zelcor_model_supports(&model, 63), 1);
  EXPECT_EQ(zelcor_model_supports(&model, 64), 0);
  EXPECT_EQ(zelcor_model_supports(nullptr, ZELCOR_FEATURE_PNC), 0);
}

TEST(ZelcorRecordsTest, SupportedArchitecturesAreTheBuiltInTable) {
  const std::pair<const char*, int> cases[] = {
      {"gigaam", 1},    {"GigaAM", 0},   {"cohere_asr", 1}, {"cohere", 0}, {"whisper", 1}, {"sensevoice", 1},
      {"moonshine", 1}, {"moonshine_streaming", 1}, {"sortformer", 1}, {"granite_speech5_ctc", 1},
      {"parakeet", 1},  {"canary", 1},              {"medasr", 1},     {"qwen3_asr", 1},
      {"canary_qwen", 1},     {"granite_speech_nar", 1},
      {"voxtral_realtime", 1},
      {"moss", 1},
      {"funasr_nano", 1},
      {"granite_speech", 1},
      {"voxtral", 1},
      {"", 0},
      {nullptr, 0}};
  for (const auto& [name, supported] : cases) {
    EXPECT_EQ(zelcor_architecture_supported(name), supported) << (name ? name : "NULL");
  }
}

TEST(ZelcorRecordsTest, ModelTextGettersNeverReturnNull) {
  EXPECT_STREQ(zelcor_model_arch_string(nullptr), "");
  EXPECT_STREQ(zelcor_model_variant_string(nullptr), "");
  EXPECT_STREQ(zelcor_model_backend(nullptr), "");
  zelcor_model model;
  EXPECT_STREQ(zelcor_model_arch_string(&model), "") << "a model without an operation record";
  EXPECT_EQ(zelcor_model_device(nullptr), nullptr);
  EXPECT_EQ(zelcor_model_device(&model), nullptr) << "a model without a primary backend";
}

TEST(ZelcorRecordsTest, InputRecordsAreCopiedOverTheDefaults) {
  // A caller built against the 68-byte run params: the fields after it keep their defaults.
  zelcor_run_params caller;
  zelcor_run_params_init(&caller);
  caller.task = ZELCOR_TASK_TRANSLATE;
  caller.prompt = "memory the caller does not own";
  caller.struct_size = 68;
  zelcor_run_params local;
  zelcor_run_params_init(&local);
  ASSERT_EQ(zelcor::copy_input_record(&caller, ZELCOR_RUN_PARAMS_MIN_SIZE, local), ZELCOR_OK);
  EXPECT_EQ(local.task, ZELCOR_TASK_TRANSLATE);
  EXPECT_EQ(local.prompt, nullptr);
  EXPECT_EQ(local.spec_k_drafts, -1);

  caller.struct_size = 67;
  EXPECT_EQ(zelcor::copy_input_record(&caller, ZELCOR_RUN_PARAMS_MIN_SIZE, local), ZELCOR_ERR_STRUCT_SIZE);
  EXPECT_EQ(zelcor::copy_input_record<zelcor_run_params>(nullptr, ZELCOR_RUN_PARAMS_MIN_SIZE, local), ZELCOR_OK);

  // A caller built against a longer record: only the known bytes are read.
  struct Longer {
    zelcor_run_params known;
    char extra[32];
  } longer{};
  zelcor_run_params_init(&longer.known);
  longer.known.struct_size = sizeof longer;
  longer.known.prefix = "p";
  ASSERT_EQ(zelcor::copy_input_record(&longer.known, ZELCOR_RUN_PARAMS_MIN_SIZE, local), ZELCOR_OK);
  EXPECT_STREQ(local.prefix, "p");
  EXPECT_EQ(local.struct_size, sizeof longer);
}

TEST(ZelcorRecordsTest, OutputRecordsKeepTheCallersSize) {
  zelcor_model model;
  model.caps.native_sample_rate = 16000;
  model.caps.supports_streaming = true;
  model.caps.max_audio_ms = 30000;
  model.caps.struct_size = 12345;  // holds no meaning inside the model

  // A 31-byte caller gets everything up to supports_streaming and nothing after it.
  unsigned char buffer[sizeof(zelcor_capabilities)];
  std::memset(buffer, 0xEE, sizeof buffer);
  auto* caps = reinterpret_cast<zelcor_capabilities*>(buffer);
  caps->struct_size = 31;
  ASSERT_EQ(zelcor_model_get_capabilities(&model, caps), ZELCOR_OK);
  EXPECT_EQ(caps->struct_size, 31u);
  EXPECT_EQ(caps->native_sample_rate, 16000);
  EXPECT_TRUE(caps->supports_streaming);
  for (size_t i = 31; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0xEE) << i;

  caps->struct_size = 30;
  EXPECT_EQ(zelcor_model_get_capabilities(&model, caps), ZELCOR_ERR_STRUCT_SIZE);
  EXPECT_EQ(zelcor_model_get_capabilities(&model, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
  zelcor_capabilities whole;
  zelcor_capabilities_init(&whole);
  EXPECT_EQ(zelcor_model_get_capabilities(nullptr, &whole), ZELCOR_ERR_INVALID_ARGUMENT);
  ASSERT_EQ(zelcor_model_get_capabilities(&model, &whole), ZELCOR_OK);
  EXPECT_EQ(whole.struct_size, sizeof whole);
  EXPECT_EQ(whole.max_audio_ms, 30000);
}

}  // namespace
