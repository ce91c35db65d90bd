#include "parakeet_fixture.h"

#include <cstdlib>
#include <map>

#include "sortformer_fixture.h"
#include "testkit/omitting_key_writer.h"

namespace zelcor::parakeet::fixture {
namespace {

using testkit::FixtureTensor;

constexpr uint32_t kPromptHidden = 16;

bool transducer(const ParakeetFixtureSpec& s) { return s.head != "ctc"; }

int64_t extra_outputs(const ParakeetFixtureSpec& s) {
  return s.head == "tdt" ? static_cast<int64_t>(s.durations.size()) : 0;
}

int64_t bins(const ParakeetFixtureSpec& s) {
  const int64_t n = s.num_mels;
  if (s.style == "chunked_limited") return ((n / 2 + 1) / 2 + 1) / 2 + 1;
  return (((n - 1) / 2) / 2) / 2 + 1;
}

// The front-end keys the diarization network shares with its host file.
const char* const kSharedFrontendKeys[] = {
    "stt.frontend.num_mels", "stt.frontend.sample_rate", "stt.frontend.n_fft",
    "stt.frontend.win_length", "stt.frontend.hop_length", "stt.frontend.window",
    "stt.frontend.normalize", "stt.frontend.dither", "stt.frontend.pre_emphasis",
};

sortformer::fixture::SortformerFixtureSpec diarizer_spec(const ParakeetFixtureSpec& s) {
  sortformer::fixture::SortformerFixtureSpec d;
  d.num_mels = s.num_mels;
  d.prefix = "sortformer.";
  d.seed = s.seed + 7;
  for (const char* key : kSharedFrontendKeys) d.omit.insert(key);
  d.omit.insert(s.omit.begin(), s.omit.end());
  return d;
}

std::vector<FixtureTensor> own_tensors(const ParakeetFixtureSpec& s) {
  const ggml_type f32 = GGML_TYPE_F32, m = s.quant;
  testkit::FastConformerFixtureDims enc;
  enc.n_layers = s.n_layers;
  enc.d_model = s.d_model;
  enc.n_heads = s.n_heads;
  enc.d_ff = s.d_ff;
  enc.conv_kernel = s.conv_kernel;
  enc.channels = s.subsampling_channels;
  enc.pre_encode_width = static_cast<int64_t>(s.subsampling_channels) * bins(s);
  enc.matrix_type = m;
  enc.pointwise_type = s.pointwise_type;
  enc.biases = s.use_bias;
  enc.batch_norm = s.conv_norm_type == "batch_norm";
  std::vector<FixtureTensor> t = testkit::fastconformer_fixture_tensors(enc);
  const int64_t D = s.d_model, V = s.vocab + 1, ph = s.pred_hidden, j = s.joint_hidden;
  if (!transducer(s)) {
    t.push_back({"head.ctc.weight", m, {1, D, V}});
    t.push_back({"head.ctc.bias", f32, {V}});
  } else {
    t.push_back({"pred.embed.weight", m, {ph, V}});
    for (uint32_t i = 0; i < s.pred_n_layers; ++i) {
      const std::string p = "pred.lstm." + std::to_string(i) + ".";
      t.push_back({p + "Wx", m, {ph, 4 * ph}});
      t.push_back({p + "Wh", m, {ph, 4 * ph}});
      t.push_back({p + "bias", f32, {4 * ph}});
    }
    t.push_back({"joint.enc.weight", m, {D, j}});
    t.push_back({"joint.enc.bias", f32, {j}});
    t.push_back({"joint.pred.weight", m, {ph, j}});
    t.push_back({"joint.pred.bias", f32, {j}});
    t.push_back({"joint.out.weight", m, {j, V + extra_outputs(s)}});
    t.push_back({"joint.out.bias", f32, {V + extra_outputs(s)}});
  }
  if (s.prompts > 0) {
    t.push_back({"prompt.mlp.0.weight", m, {D + s.prompts, kPromptHidden}});
    t.push_back({"prompt.mlp.0.bias", f32, {kPromptHidden}});
    t.push_back({"prompt.mlp.2.weight", m, {kPromptHidden, D}});
    t.push_back({"prompt.mlp.2.bias", f32, {D}});
  }
  if (s.speaker_kernels) {
    for (const char* kind : {"enc.spk_kernel.0.", "enc.bg_spk_kernel.0."}) {
      for (const char* layer : {"0.", "3."}) {
        t.push_back({std::string(kind) + layer + "weight", m, {D, D}});
        t.push_back({std::string(kind) + layer + "bias", f32, {D}});
      }
    }
  }
  for (FixtureTensor& e : t) e.type = testkit::fixture_storage_type(e.type, e.ne[0]);
  return t;
}

std::vector<float> seeded_tensor(const ParakeetFixtureSpec& s, size_t index, const FixtureTensor& t) {
  std::vector<float> v = testkit::seeded_values(s.seed * 1000003u + index, testkit::element_count(t.ne), s.scale);
  testkit::condition_fixture_values(t.name, v);
  return v;
}

void add_encoder_keys(const testkit::OmittingKeyWriter& put, const ParakeetFixtureSpec& s) {
  put.u32("stt.parakeet.encoder.n_layers", s.n_layers);
  put.u32("stt.parakeet.encoder.d_model", s.d_model);
  put.u32("stt.parakeet.encoder.n_heads", s.n_heads);
  put.u32("stt.parakeet.encoder.d_ff", s.d_ff);
  put.u32("stt.parakeet.encoder.conv_kernel", s.conv_kernel);
  put.u32("stt.parakeet.encoder.subsampling_factor", 8);
  put.u32("stt.parakeet.encoder.subsampling_channels", s.subsampling_channels);
  put.u32("stt.parakeet.encoder.pos_emb_max_len", 5000);
  put.boolean("stt.parakeet.encoder.use_bias", s.use_bias);
  put.boolean("stt.parakeet.encoder.xscaling", true);
  if (s.style == "chunked_limited") {
    put.i32("stt.parakeet.encoder.att_context_left", kChunkedLeft);
    put.i32("stt.parakeet.encoder.att_context_right", 0);
    put.i32_array("stt.parakeet.encoder.att_context_size_choices", {kChunkedLeft, 0, kChunkedLeft, 1});
    put.i32("stt.parakeet.encoder.streaming.pre_encode_cache_size", 9);
    put.i32("stt.parakeet.encoder.streaming.drop_extra_pre_encoded", 2);
    put.i32("stt.parakeet.encoder.streaming.sampling_frames_first", 9);
  } else if (s.style == "chunked_limited_with_rc") {
    put.i32("stt.parakeet.encoder.att_context_left", kChunkedLeft);
    put.i32("stt.parakeet.encoder.att_context_right", 1);
    put.i32_array("stt.parakeet.encoder.att_chunk_left_choices", {kChunkedLeft});
    put.i32_array("stt.parakeet.encoder.att_chunk_chunk_choices", {2});
    put.i32_array("stt.parakeet.encoder.att_chunk_right_choices", {1});
  }
  put.str("stt.parakeet.encoder.att_context_style", s.style);
  if (s.causal_conv) {
    put.i32("stt.parakeet.encoder.conv_context_left", static_cast<int32_t>(s.conv_kernel) - 1);
    put.i32("stt.parakeet.encoder.conv_context_right", 0);
  }
  put.str("stt.parakeet.encoder.conv_norm_type", s.conv_norm_type);
}

void add_head_keys(const testkit::OmittingKeyWriter& put, const ParakeetFixtureSpec& s) {
  put.str("stt.parakeet.head_kind", s.head);
  if (!transducer(s)) return;
  put.u32("stt.parakeet.predictor.hidden", s.pred_hidden);
  put.u32("stt.parakeet.predictor.n_layers", s.pred_n_layers);
  put.u32("stt.parakeet.predictor.vocab", s.vocab + 1);
  put.u32("stt.parakeet.joint.hidden", s.joint_hidden);
  put.u32("stt.parakeet.joint.num_extra_outputs", static_cast<uint32_t>(extra_outputs(s)));
  put.str("stt.parakeet.joint.activation", "relu");
  if (s.head != "tdt") return;
  put.i32_array("stt.parakeet.tdt.durations", s.durations);
  put.u32("stt.parakeet.tdt.max_symbols", 10);
}

void add_frontend_keys(const testkit::OmittingKeyWriter& put, const ParakeetFixtureSpec& s) {
  put.str("stt.frontend.type", "mel");
  put.u32("stt.frontend.num_mels", s.num_mels);
  put.u32("stt.frontend.sample_rate", 16000);
  put.u32("stt.frontend.n_fft", 512);
  put.u32("stt.frontend.win_length", 400);
  put.u32("stt.frontend.hop_length", 160);
  put.str("stt.frontend.window", "hann");
  put.str("stt.frontend.normalize", s.normalize);
  put.f32("stt.frontend.dither", 1e-5f);
  put.f32("stt.frontend.pre_emphasis", 0.97f);
  put.f32("stt.frontend.f_min", 0.0f);
  put.f32("stt.frontend.f_max", 8000.0f);
}

void add_optional_keys(const testkit::OmittingKeyWriter& put, const ParakeetFixtureSpec& s) {
  if (s.prompts > 0) {
    const std::vector<std::string> all = {"en-US", "de-DE", "fr-FR", "es-ES", "it-IT", "pt-BR", "ja-JP", "zh-CN"};
    std::vector<std::string> locales;
    std::vector<int32_t> indices;
    for (uint32_t i = 0; i < s.prompts; ++i) {
      locales.push_back(i < all.size() ? all[i] : "x" + std::to_string(i));
      indices.push_back(static_cast<int32_t>(i));
    }
    put.u32("stt.parakeet.prompt.num_prompts", s.prompts);
    put.u32("stt.parakeet.prompt.hidden", kPromptHidden);
    put.str("stt.parakeet.prompt.field", "target_lang");
    put.str("stt.parakeet.prompt.activation", "relu");
    put.str_array("stt.parakeet.prompt.dictionary.locales", locales);
    put.i32_array("stt.parakeet.prompt.dictionary.indices", indices);
  }
  if (s.speaker_kernels) {
    put.i32_array("stt.parakeet.encoder.spk_kernel_layers", {0});
    put.str("stt.parakeet.encoder.spk_kernel_type", "ff");
    put.boolean("stt.parakeet.encoder.add_bg_spk_kernel", true);
  }
  if (s.diarizer) {
    put.boolean("stt.parakeet.diarizer.embedded", true);
    put.str("stt.parakeet.diarizer.tensor_prefix", "sortformer.");
  }
}

void add_tokenizer(testkit::GgufFixture& f, const ParakeetFixtureSpec& s) {
  if (s.omit.contains("tokenizer")) return;
  const std::string word = "\xE2\x96\x81";  // SentencePiece word start
  testkit::TokenizerBlock tok;
  tok.model = "unigram";
  tok.tokens = {"<unk>", word + "the", word + "a", "s", word + "hi", "re", word};
  for (uint32_t i = static_cast<uint32_t>(tok.tokens.size()); i < s.vocab; ++i) tok.tokens.push_back("p" + std::to_string(i));
  tok.tokens.resize(s.vocab);
  tok.scores.assign(tok.tokens.size(), 0.0f);
  tok.token_type.assign(tok.tokens.size(), 1);
  tok.token_type.front() = 2;
  tok.unknown_token_id = 0;
  f.set_tokenizer(tok);
}

bool parse_count(const std::string& text, uint32_t& out) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v > 0xFFFFu) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

std::vector<FixtureTensor> parakeet_fixture_tensors(const ParakeetFixtureSpec& spec) {
  std::vector<FixtureTensor> t = own_tensors(spec);
  if (spec.diarizer) {
    std::vector<FixtureTensor> d = sortformer::fixture::sortformer_fixture_tensors(diarizer_spec(spec));
    t.insert(t.end(), d.begin(), d.end());
  }
  return t;
}

testkit::GgufFixture make_parakeet_fixture(const ParakeetFixtureSpec& spec) {
  testkit::GgufFixture f;
  const testkit::OmittingKeyWriter put(f, spec.omit);
  put.str("general.architecture", "parakeet");
  if (!spec.variant.empty()) put.str("stt.variant", spec.variant);
  add_encoder_keys(put, spec);
  add_head_keys(put, spec);
  add_frontend_keys(put, spec);
  add_optional_keys(put, spec);
  add_tokenizer(f, spec);
  const std::vector<FixtureTensor> tensors = own_tensors(spec);
  for (size_t i = 0; i < tensors.size(); ++i) {
    if (!spec.omit.contains(tensors[i].name))
      f.add_tensor(tensors[i].name, tensors[i].type, tensors[i].ne, seeded_tensor(spec, i, tensors[i]));
  }
  if (spec.diarizer) sortformer::fixture::add_sortformer_network(f, diarizer_spec(spec));
  return f;
}

std::vector<float> fixture_tensor_values(const ParakeetFixtureSpec& spec, const std::string& name) {
  const std::vector<FixtureTensor> tensors = own_tensors(spec);
  for (size_t i = 0; i < tensors.size(); ++i) {
    if (tensors[i].name == name) return seeded_tensor(spec, i, tensors[i]);
  }
  return spec.diarizer ? sortformer::fixture::fixture_tensor_values(diarizer_spec(spec), name) : std::vector<float>{};
}

std::string parse_fixture_arguments(const std::vector<std::string>& args, ParakeetFixtureSpec& spec,
                                    std::string& output) {
  static const std::map<std::string, ggml_type> kQuant = {
      {"f16", GGML_TYPE_F16}, {"q8_0", GGML_TYPE_Q8_0}, {"q4_0", GGML_TYPE_Q4_0}, {"q4_k", GGML_TYPE_Q4_K}};
  output.clear();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--spk-kernels") {
      spec.speaker_kernels = true;
      continue;
    }
    if (a == "--diarizer") {
      spec.diarizer = true;
      continue;
    }
    if (!a.starts_with("--")) {
      if (!output.empty()) return "more than one output file: " + a;
      output = a;
      continue;
    }
    if (i + 1 >= args.size()) return a + " needs a value";
    const std::string& v = args[++i];
    uint32_t* count = a == "--layers"    ? &spec.n_layers
                      : a == "--d-model" ? &spec.d_model
                      : a == "--heads"   ? &spec.n_heads
                      : a == "--mels"    ? &spec.num_mels
                      : a == "--prompts" ? &spec.prompts
                                         : nullptr;
    if (count != nullptr) {
      if (!parse_count(v, *count)) return a + " takes a count, not " + v;
    } else if (a == "--head") {
      if (v != "tdt" && v != "rnnt" && v != "ctc") return "unknown head " + v;
      spec.head = v;
    } else if (a == "--style") {
      if (v != "regular" && v != "chunked_limited" && v != "chunked_limited_with_rc") return "unknown style " + v;
      spec.style = v;
    } else if (a == "--quant") {
      const auto found = kQuant.find(v);
      if (found == kQuant.end()) return "unknown type " + v;
      spec.quant = found->second;
    } else {
      return "unknown option " + a;
    }
  }
  if (output.empty()) return "no output file";
  spec.d_ff = 2 * spec.d_model;
  return {};
}

}  // namespace zelcor::parakeet::fixture
