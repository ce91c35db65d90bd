#include "sensevoice_fixture.h"

#include "testkit/fastconformer_fixture.h"
#include "testkit/fixture_tensor_list.h"
#include "testkit/omitting_key_writer.h"

namespace zelcor::sensevoice::fixture {
namespace {

using Shaped = testkit::FixtureTensor;
using testkit::element_count;

void add_layer(std::vector<Shaped>& t, const SenseVoiceFixtureSpec& s, const std::string& prefix,
               int64_t width) {
  const int64_t d = s.d_model;
  const int64_t ff = s.d_ff;
  const ggml_type f32 = GGML_TYPE_F32;
  const Shaped layer[] = {
      {"norm_attn.weight", f32, {width}},
      {"norm_attn.bias", f32, {width}},
      {"attn.qkv.weight", s.matrix_type, {width, 3 * d}},
      {"attn.qkv.bias", f32, {3 * d}},
      {"attn.out.weight", s.matrix_type, {d, d}},
      {"attn.out.bias", f32, {d}},
      {"attn.fsmn.weight", s.fsmn_type, {s.kernel_size, 1, d}},
      {"norm_ffn.weight", f32, {d}},
      {"norm_ffn.bias", f32, {d}},
      {"ffn.fc1.weight", s.matrix_type, {d, ff}},
      {"ffn.fc1.bias", f32, {ff}},
      {"ffn.fc2.weight", s.matrix_type, {ff, d}},
      {"ffn.fc2.bias", f32, {d}},
  };
  for (const Shaped& l : layer) t.push_back({prefix + "." + l.name, l.type, l.ne});
}

std::vector<Shaped> tensor_list(const SenseVoiceFixtureSpec& s) {
  const int64_t d = s.d_model;
  const int64_t vocab = static_cast<int64_t>(fixture_pieces().size());
  const ggml_type f32 = GGML_TYPE_F32;
  std::vector<Shaped> t = {
      {"frontend.cmvn.shift", f32, {s.d_input}},
      {"frontend.cmvn.scale", f32, {s.d_input}},
      {"enc.embed.weight", f32, {s.d_input, 16}},
  };
  add_layer(t, s, "enc.encoders0.0", s.d_input);
  for (uint32_t i = 0; i + 1 < s.n_blocks; ++i) add_layer(t, s, "enc.encoders." + std::to_string(i), d);
  t.push_back({"enc.after_norm.weight", f32, {d}});
  t.push_back({"enc.after_norm.bias", f32, {d}});
  for (uint32_t i = 0; i < s.tp_blocks; ++i) add_layer(t, s, "enc.tp_encoders." + std::to_string(i), d);
  t.push_back({"enc.tp_norm.weight", f32, {d}});
  t.push_back({"enc.tp_norm.bias", f32, {d}});
  t.push_back({"ctc.head.weight", s.matrix_type, {d, vocab}});
  t.push_back({"ctc.head.bias", f32, {vocab}});
  return t;
}

std::vector<float> seeded_tensor(const SenseVoiceFixtureSpec& s, size_t index, const Shaped& t) {
  std::vector<float> v = testkit::seeded_values(s.seed * 1000003u + index, element_count(t.ne), s.scale);
  // CMVN that brings log-mel energies of int16-scaled audio near zero, and norm weights near 1, keep
  // the activations in a well-conditioned range.
  if (t.name == "frontend.cmvn.shift") {
    for (float& x : v) x -= 12.0f;
  } else if (t.name == "frontend.cmvn.scale") {
    for (float& x : v) x = 0.25f + 0.3f * x;
  } else if (t.name.find("norm") != std::string::npos && t.name.ends_with(".weight")) {
    for (float& x : v) x += 1.0f;
  }
  return v;
}

void add_keys(testkit::GgufFixture& f, const SenseVoiceFixtureSpec& s) {
  const testkit::OmittingKeyWriter w(f, s.omit, s.retyped);
  w.str("general.architecture", "sensevoice");
  f.set_str_array("general.languages", {"zh", "en", "yue", "ja", "ko"});
  const std::string e = "stt.sensevoice.encoder.";
  w.u32(e + "n_blocks", s.n_blocks);
  w.u32(e + "tp_blocks", s.tp_blocks);
  w.u32(e + "d_model", s.d_model);
  w.u32(e + "d_input", s.d_input);
  w.u32(e + "n_heads", s.n_heads);
  w.u32(e + "d_ff", s.d_ff);
  w.u32(e + "kernel_size", s.kernel_size);
  w.u32(e + "sanm_shift", 0);
  w.str(e + "attention_type", s.attention_type);
  w.boolean(e + "normalize_before", true);
  const std::string q = "stt.sensevoice.special.";
  w.u32(q + "lang_auto", s.lang_auto);
  w.u32(q + "lang_zh", s.lang_zh);
  w.u32(q + "lang_en", s.lang_en);
  w.u32(q + "lang_yue", s.lang_yue);
  w.u32(q + "lang_ja", s.lang_ja);
  w.u32(q + "lang_ko", s.lang_ko);
  w.u32(q + "lang_nospeech", s.lang_nospeech);
  w.u32(q + "withitn", s.withitn);
  w.u32(q + "woitn", s.woitn);
  const std::string fe = "stt.frontend.";
  w.str(fe + "type", s.frontend_type);
  w.u32(fe + "num_mels", s.num_mels);
  w.u32(fe + "sample_rate", s.sample_rate);
  w.u32(fe + "n_fft", s.n_fft);
  w.u32(fe + "win_length", s.win_length);
  w.u32(fe + "hop_length", s.hop_length);
  w.str(fe + "window", s.window);
  w.str(fe + "normalize", s.normalize);
  w.str(fe + "fbank_style", s.fbank_style);
  w.f32(fe + "dither", 0.0f);
  w.boolean(fe + "upscale_samples", true);
  w.boolean(fe + "snip_edges", true);
  w.u32(fe + "lfr_m", s.lfr_m);
  w.u32(fe + "lfr_n", s.lfr_n);
}

testkit::TokenizerBlock tokenizer_block(const SenseVoiceFixtureSpec& s) {
  testkit::TokenizerBlock t;
  t.model = "unigram";
  if (!s.with_tokens) return t;
  t.tokens = fixture_pieces();
  for (size_t i = 0; i < t.tokens.size(); ++i) {
    t.scores.push_back(-static_cast<float>(i));
    t.token_type.push_back(static_cast<int32_t>(i) < kHello ? 3 : 1);
  }
  t.blank_token_id = 0;
  return t;
}

constexpr const char* kWordStart = "\xE2\x96\x81";  // U+2581

// The seeded values of the fixture's tensors, by their index in the list.
testkit::FixtureTensorValues seeded_values_of(const SenseVoiceFixtureSpec& spec) {
  return [&spec](size_t index, const Shaped& t) { return seeded_tensor(spec, index, t); };
}

}  // namespace

std::vector<std::string> fixture_pieces() {
  return {"<blank>",
          "<s>",
          "</s>",
          "<|zh|>",
          "<|en|>",
          "<|yue|>",
          "<|ja|>",
          "<|ko|>",
          "<|nospeech|>",
          "<|HAPPY|>",
          "<|Speech|>",
          "<|withitn|>",
          "<|woitn|>",
          kWordStart + std::string("hello"),
          kWordStart + std::string("world"),
          kWordStart + std::string("a"),
          "b",
          "c",
          kWordStart + std::string("the"),
          "d"};
}

testkit::GgufFixture make_sensevoice_fixture(const SenseVoiceFixtureSpec& spec) {
  testkit::GgufFixture f;
  add_keys(f, spec);
  f.set_tokenizer(tokenizer_block(spec));
  testkit::add_fixture_tensors(f, tensor_list(spec), spec.omit, seeded_values_of(spec));
  return f;
}

std::vector<float> fixture_tensor_values(const SenseVoiceFixtureSpec& spec, const std::string& name) {
  return testkit::stored_fixture_tensor(tensor_list(spec), name, seeded_values_of(spec));
}

}  // namespace zelcor::sensevoice::fixture
