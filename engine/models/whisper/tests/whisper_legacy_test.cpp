// Legacy ".bin" Whisper files: names, special ids and lists from the vocabulary size, the tensor
// mapping with its refusals, and equality with the same weights loaded from GGUF.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#include <ggml-backend.h>

#include "models/whisper/whisper_legacy_tokens.h"
#include "models/whisper/whisper_model.h"
#include "testkit/legacy_whisper_fixture.h"
#include "testkit/loaded_model.h"
#include "whisper_fixture.h"
#include "zelcor.h"

namespace zelcor::whisper::test {
namespace {

using fixture::WhisperFixtureSpec;
using testkit::LegacyWhisperFixture;
using testkit::LogCapture;

WhisperFixtureSpec legacy_spec() {
  WhisperFixtureSpec spec;
  spec.ffn_dim = 64;  // 4 x d_model, as legacy files imply
  return spec;
}

// A legacy fixture written to its own file (named by process, as test cases run in parallel
// processes), loaded with the CPU backend.
struct LegacyLoad {
  explicit LegacyLoad(const LegacyWhisperFixture& f)
      : path(testing::TempDir() + "whisper_legacy_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) +
             ".bin") {
    f.write(path);
    zelcor_model_load_params p;
    zelcor_model_load_params_init(&p);
    p.backend = ZELCOR_BACKEND_CPU;
    status = zelcor_model_load_file(path.c_str(), &p, &model);
  }
  ~LegacyLoad() {
    zelcor_model_free(model);
    std::remove(path.c_str());
  }
  const WhisperModel& whisper() const { return *static_cast<const WhisperModel*>(model); }
  static inline int counter = 0;
  std::string path;
  zelcor_model* model = nullptr;
  int status = -1;
};

TEST(WhisperLegacyNames, VariantsFromTheLayerCounts) {
  struct Case {
    int32_t audio, text, mels;
    bool multilingual;
    const char* variant;
  };
  const Case cases[] = {{4, 4, 80, true, "whisper-tiny"},           {4, 4, 80, false, "whisper-tiny.en"},
                        {6, 6, 80, true, "whisper-base"},           {12, 12, 80, false, "whisper-small.en"},
                        {24, 24, 80, true, "whisper-medium"},       {32, 4, 128, true, "whisper-large-v3-turbo"},
                        {32, 32, 128, true, "whisper-large-v3"},    {32, 24, 80, true, "whisper-large"},
                        {8, 8, 80, true, "whisper"},                {8, 8, 80, false, "whisper.en"}};
  for (const Case& c : cases)
    EXPECT_EQ(legacy_variant(c.audio, c.text, c.mels, c.multilingual), c.variant) << c.variant;
}

TEST(WhisperLegacyNames, SpecialIdsAndSuppressLists) {
  struct Case {
    int32_t n_vocab, eot, sot, translate, transcribe, startofprev, nospeech, notimestamps, first_timestamp;
  };
  const Case cases[] = {{51864, 50256, 50257, 50357, 50358, 50360, 50361, 50362, 50363},
                        {51865, 50257, 50258, 50358, 50359, 50361, 50362, 50363, 50364},
                        {51866, 50257, 50258, 50359, 50360, 50362, 50363, 50364, 50365}};
  for (const Case& c : cases) {
    const LegacySpecialIds ids = legacy_special_ids(c.n_vocab);
    EXPECT_EQ(ids.multilingual, c.n_vocab > 51864);
    EXPECT_EQ(ids.eot, c.eot);
    EXPECT_EQ(ids.sot, c.sot);
    EXPECT_EQ(ids.translate, c.translate);
    EXPECT_EQ(ids.transcribe, c.transcribe);
    EXPECT_EQ(ids.startoflm, c.transcribe + 1);
    EXPECT_EQ(ids.startofprev, c.startofprev);
    EXPECT_EQ(ids.nospeech, c.nospeech);
    EXPECT_EQ(ids.notimestamps, c.notimestamps);
    EXPECT_EQ(ids.first_timestamp, c.first_timestamp);
    EXPECT_EQ(ids.first_timestamp + 1500, c.n_vocab - 1);  // the last timestamp is the last id
  }
  const std::vector<int32_t> english = legacy_suppress_tokens(legacy_special_ids(51864));
  ASSERT_EQ(english.size(), 84u + 6u);
  EXPECT_EQ(std::vector<int32_t>(english.end() - 6, english.end()),
            (std::vector<int32_t>{50257, 50357, 50358, 50359, 50360, 50361}));
  EXPECT_EQ(english[83], 49146);
  const std::vector<int32_t> multi = legacy_suppress_tokens(legacy_special_ids(51865));
  ASSERT_EQ(multi.size(), 82u + 6u);
  EXPECT_EQ(multi[81], 50254);
  EXPECT_EQ(legacy_language_codes().size(), 100u);
  EXPECT_EQ(legacy_language_codes()[98], "su");
  EXPECT_EQ(legacy_language_codes()[99], "yue");
}

TEST(WhisperLegacyLoad, MultilingualTinyFile) {
  LegacyLoad m(fixture::make_legacy_whisper_fixture(legacy_spec()));
  ASSERT_EQ(m.status, ZELCOR_OK);
  const WhisperModel& w = m.whisper();
  EXPECT_EQ(w.variant, "whisper");  // two layers: no known size
  EXPECT_EQ(w.language_codes.size(), 99u);
  EXPECT_EQ(w.language_codes.back(), "su");
  EXPECT_EQ(w.language_tokens.front(), 50259);
  EXPECT_EQ(w.hp.sot_token_id, 50258);
  EXPECT_EQ(w.hp.no_timestamps_token_id, 50363);
  EXPECT_EQ(w.hp.transcribe_token_id, 50359);
  EXPECT_EQ(w.hp.begin_suppress_tokens, (std::vector<int32_t>{220, 50257}));
  EXPECT_EQ(w.vocab.token_to_id("<|30.00|>"), 51864);
  EXPECT_EQ(w.vocab.token_to_id("<|de|>"), 50261);
  EXPECT_EQ(w.vocab.token_to_id("<|startofprev|>"), 50361);
  EXPECT_EQ(w.weights.conv0_b->ne[0], 16);  // [1, d] flattened
  EXPECT_EQ(ggml_n_dims(w.weights.conv1_b), 1);
  EXPECT_TRUE(w.caps.supports_language_detect);
  EXPECT_EQ(w.frontend->config().window_table.size(), 400u);
  EXPECT_EQ(w.frontend->config().mel_filterbank.size(), 80u * 201u);
  EXPECT_EQ(zelcor_model_supports(m.model, ZELCOR_FEATURE_TRANSCRIPT_PREFIX), 1);
}

TEST(WhisperLegacyLoad, EnglishOnlyFile) {
  WhisperFixtureSpec spec = legacy_spec();
  spec.vocab_size = 51864;
  spec.enc_n_layers = 4;
  LegacyLoad m(fixture::make_legacy_whisper_fixture(spec));
  ASSERT_EQ(m.status, ZELCOR_OK);
  const WhisperModel& w = m.whisper();
  EXPECT_EQ(w.variant, "whisper-tiny.en");
  EXPECT_EQ(w.graph_layers, 4);  // the deeper stack, which the run's scheduler is sized from
  EXPECT_EQ(w.language_codes, (std::vector<std::string>{"en"}));
  EXPECT_TRUE(w.language_tokens.empty());
  EXPECT_EQ(w.hp.transcribe_token_id, -1);
  EXPECT_EQ(w.hp.translate_token_id, -1);
  EXPECT_FALSE(w.caps.supports_language_detect);
  EXPECT_FALSE(w.caps.supports_translate);
  EXPECT_EQ(w.hp.suppress_tokens.size(), 90u);
  EXPECT_EQ(w.vocab.token_to_id("<|endoftext|>"), 50256);
  EXPECT_EQ(w.vocab.token_to_id("<|translate|>"), -1);
}

TEST(WhisperLegacyLoad, MappingRefusals) {
  struct Case {
    const char* name;
    std::function<void(LegacyWhisperFixture&)> edit;
    const char* message;
  };
  const auto find = [](LegacyWhisperFixture& f, const std::string& name) -> testkit::LegacyTensor& {
    for (testkit::LegacyTensor& t : f.tensors)
      if (t.name == name) return t;
    throw std::logic_error("no tensor " + name);
  };
  const Case cases[] = {
      {"duplicate", [&](auto& f) { f.tensors.push_back(find(f, "decoder.ln.weight")); },
       "whisper-bin: duplicate tensor \"decoder.ln.weight\" in .bin"},
      {"missing", [](auto& f) { std::erase_if(f.tensors, [](auto& t) { return t.name == "decoder.ln.bias"; }); },
       "whisper-bin: missing tensor \"decoder.ln.bias\" (canonical \"dec.final_norm.bias\")"},
      {"extra", [](auto& f) { f.add_tensor("decoder.extra", GGML_TYPE_F32, {4}, std::vector<float>(4, 1.0f)); },
       "whisper-bin: unconsumed .bin tensor \"decoder.extra\" — this loader does not yet support it"},
      {"f16_bias",
       [&](auto& f) {
         testkit::LegacyTensor& t = find(f, "decoder.ln.bias");
         t.type = GGML_TYPE_F16;
         t.data.resize(t.data.size() / 2);
       },
       "whisper: tensor \"dec.final_norm.bias\" type mismatch"},
      {"quantised_conv_rows",
       [&](auto& f) {
         testkit::LegacyTensor& t = find(f, "encoder.conv1.weight");  // [3, 80, 16]: rows of 3
         t.type = GGML_TYPE_Q8_0;
         t.data.assign(3 * 80 * 16 / 32 * 34, 0);
       },
       "whisper-bin: ggml_new_tensor failed for \"enc.conv.0.weight\""},
  };
  for (const Case& c : cases) {
    LegacyWhisperFixture f = fixture::make_legacy_whisper_fixture(legacy_spec());
    c.edit(f);
    LogCapture log;
    LegacyLoad m(f);
    EXPECT_EQ(m.status, ZELCOR_ERR_GGUF_LOAD) << c.name;
    EXPECT_EQ(m.model, nullptr) << c.name;
    EXPECT_TRUE(log.contains(c.message)) << c.name;
  }
  // Unequal widths would break the cross-attention.
  LegacyWhisperFixture f = fixture::make_legacy_whisper_fixture(legacy_spec());
  f.hparams[6] = 8;
  LogCapture log;
  LegacyLoad m(f);
  EXPECT_EQ(m.status, ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(log.contains("whisper: encoder d_model (16) != decoder d_model (8)"));
}

std::vector<float> enc_out_of(zelcor_session* s) {
  const auto& ws = *static_cast<const WhisperSession*>(s);
  std::vector<float> v(static_cast<size_t>(ggml_nelements(ws.enc_out.tensor)));
  ggml_backend_tensor_get(ws.enc_out.tensor, v.data(), 0, v.size() * sizeof(float));
  return v;
}

TEST(WhisperLegacyLoad, SameWeightsAsGgufGiveTheSameEncoderOutputAndTokens) {
  const WhisperFixtureSpec spec = legacy_spec();
  testkit::LoadedModel gguf(fixture::make_whisper_fixture(spec));
  LegacyLoad legacy(fixture::make_legacy_whisper_fixture(spec));
  ASSERT_EQ(gguf.load_status, ZELCOR_OK);
  ASSERT_EQ(legacy.status, ZELCOR_OK);
  zelcor_session_params sp;
  zelcor_session_params_init(&sp);
  sp.n_threads = 1;
  zelcor_session* session = nullptr;
  ASSERT_EQ(zelcor_session_init(legacy.model, &sp, &session), ZELCOR_OK);

  const std::vector<float> audio = testkit::seeded_values(4, 16000 * 2, 0.1f);
  zelcor_whisper_run_ext ext;
  zelcor_whisper_run_ext_init(&ext);
  ext.temperature_inc = 0.0f;
  zelcor_run_params p;
  zelcor_run_params_init(&p);
  p.language = "en";
  p.timestamps = ZELCOR_TIMESTAMPS_NONE;
  p.ext = &ext.header;
  ASSERT_EQ(zelcor_run(gguf.session, audio.data(), static_cast<int>(audio.size()), &p), ZELCOR_OK);
  ASSERT_EQ(zelcor_run(session, audio.data(), static_cast<int>(audio.size()), &p), ZELCOR_OK);
  EXPECT_EQ(enc_out_of(gguf.session), enc_out_of(session));
  // The decoded text tokens; special pieces are not part of the legacy file's piece list.
  EXPECT_STRNE(zelcor_full_text(session), "");
  EXPECT_STREQ(zelcor_full_text(gguf.session), zelcor_full_text(session));
  zelcor_session_free(session);
}

}  // namespace
}  // namespace zelcor::whisper::test
