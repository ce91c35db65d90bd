#include "voxtral_fixture.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/lm/decoder_weights.h"
#include "testkit/audio_encoder_fixture.h"
#include "testkit/decoder_fixture.h"
#include "testkit/name_seeded_tensor_writer.h"
#include "testkit/omitting_key_writer.h"
#include "testkit/successor_decoder.h"

namespace zelcor::voxtral::fixture {
namespace {

using testkit::FixtureError;
using testkit::GgufFixture;

// The words of the transcripts, the language hint and the instructions the tests give
// ("Translate" first: the merges of "lang" would split it).
const std::vector<std::string> kWords = {"Translate", "lang",   ":",   "en",    "fr",  "de",
                                         " hello",    " world", ".",   " this", " to", " German",
                                         " English",  " sv",    "Say", " it"};
const DecoderNaming kNaming{"blocks", false, false, false};

int64_t element_count(const std::vector<int64_t>& ne) {
  int64_t n = 1;
  for (int64_t e : ne) n *= e;
  return n;
}

}  // namespace

testkit::ByteBpeTokens fixture_tokens(const VoxtralFixtureSpec& spec) {
  testkit::ByteBpeVocab v;
  v.words = kWords;
  v.specials = {"<unk>", "<s>", "</s>", "[AUDIO]"};
  v.specials.insert(v.specials.end(), spec.controls.begin(), spec.controls.end());
  const int32_t base = testkit::byte_bpe_tokenizer(v).size();
  for (int32_t i = base; i < kVocabSize; ++i) {
    char filler[32];
    std::snprintf(filler, sizeof(filler), "<SPECIAL_%d>", i);
    v.specials.push_back(filler);
  }
  if (spec.bos) v.bos = "<s>";
  if (spec.eos) v.eos = "</s>";
  return testkit::byte_bpe_tokenizer(v);
}

namespace {

void add_encoder(const VoxtralFixtureSpec& spec, testkit::NameSeededTensorWriter& w) {
  testkit::add_audio_encoder_tensors(w, spec.conv_type, spec.num_mel_bins, spec.enc_d_model, spec.enc_ffn_dim,
                                     spec.max_source_positions, spec.enc_n_layers, "enc.ln_post");
  const int64_t stacked = spec.enc_d_model * spec.downsample_factor, h = spec.decoder.d_model;
  w.matrix("proj.linear_1.weight", {stacked, h}, 0.3f);
  w.matrix("proj.linear_2.weight", {h, h}, 0.3f);
}

// Where a decoder matrix lies in the model: `count` values of `holder` from `offset`.
struct DecoderMatrix {
  std::vector<int64_t> ne;
  testkit::ref::Vec* holder = nullptr;
  size_t offset = 0;
};

DecoderMatrix decoder_matrix(testkit::ref::LmRef& lm, const testkit::ref::DecoderDims& dims,
                             const std::string& name) {
  const int64_t d = dims.d_model, ff = dims.d_ff, hd = dims.hp.head_dim;
  const int64_t q = dims.hp.n_head * hd, kv = dims.hp.n_head_kv * hd;
  if (name == "dec.token_embd.weight") return {{d, lm.vocab}, &lm.token_embd};
  if (name == "dec.output.weight") return {{d, lm.vocab}, &lm.output};
  for (size_t il = 0; il < lm.layers.size(); ++il) {
    testkit::ref::DecoderLayerRef& l = lm.layers[il];
    auto is = [&](const char* suffix) {
      return name == decoder_layer_tensor_name(kNaming.layer_word, static_cast<int>(il), suffix);
    };
    if (is("attn.q.weight")) return {{d, q}, &l.wq};
    if (is("attn.k.weight")) return {{d, kv}, &l.wk};
    if (is("attn.v.weight")) return {{d, kv}, &l.wv};
    if (is("attn.o.weight")) return {{q, d}, &l.wo};
    if (is("ffn.gate.weight")) return {{d, ff}, &l.w_gate_up};
    if (is("ffn.up.weight")) return {{d, ff}, &l.w_gate_up, static_cast<size_t>(d * ff)};
    if (is("ffn.down.weight")) return {{ff, d}, &l.w_down};
  }
  throw FixtureError("no decoder matrix " + name);
}

// The decoder with the untied head; matrices of a type of their own are written here, the others
// by the test kit.
testkit::ref::LmRef add_decoder(const VoxtralFixtureSpec& spec, GgufFixture& file, int64_t vocab) {
  testkit::ref::LmRef lm =
      spec.script.empty() ? testkit::seeded_lm(spec.decoder, vocab, spec.seed, false, true)
                          : testkit::successor_lm(spec.decoder, vocab, spec.script, false, true, spec.seed);
  std::set<std::string> omit = spec.omit;
  for (const auto& [name, type] : spec.tensor_types) {
    if (name.starts_with("dec.")) omit.insert(name);
  }
  testkit::add_decoder_tensors(file, lm, spec.decoder, kNaming, spec.matrix_type, omit);
  for (const auto& [name, type] : spec.tensor_types) {
    if (!name.starts_with("dec.") || spec.omit.contains(name)) continue;
    const DecoderMatrix m = decoder_matrix(lm, spec.decoder, name);
    const auto begin = m.holder->begin() + static_cast<std::ptrdiff_t>(m.offset);
    const std::vector<float> floats(begin, begin + element_count(m.ne));
    file.add_tensor(name, type, m.ne, floats);
    const std::vector<float> stored = testkit::stored_values(type, floats, m.ne[0]);
    std::copy(stored.begin(), stored.end(), begin);
  }
  return lm;
}

void add_keys(const VoxtralFixtureSpec& spec, const VoxtralFixture& out, GgufFixture& file) {
  const testkit::OmittingKeyWriter k(file, spec.omit, spec.retyped);
  auto u32 = [&](const std::string& key, uint32_t value) {
    const auto given = spec.u32_keys.find(key);
    k.u32(key, given != spec.u32_keys.end() ? given->second : value);
  };
  const testkit::ref::DecoderDims& dec = spec.decoder;
  k.str("general.architecture", "voxtral");
  if (!spec.variant.empty()) k.str("stt.variant", spec.variant);
  const std::string e = "stt.voxtral.encoder.", p = "stt.voxtral.projector.", d = "stt.voxtral.decoder.";
  u32(e + "n_layers", spec.enc_n_layers);
  u32(e + "d_model", spec.enc_d_model);
  u32(e + "n_heads", spec.enc_n_heads);
  u32(e + "head_dim", spec.enc_d_model / spec.enc_n_heads);
  u32(e + "ffn_dim", spec.enc_ffn_dim);
  u32(e + "num_mel_bins", spec.num_mel_bins);
  u32(e + "max_source_positions", spec.max_source_positions);
  k.str(e + "activation", spec.enc_activation);
  u32(p + "downsample_factor", spec.downsample_factor);
  u32(p + "input_dim", spec.enc_d_model * spec.downsample_factor);
  k.str(p + "hidden_act", spec.proj_hidden_act);
  u32(d + "n_layers", static_cast<uint32_t>(dec.n_layer));
  u32(d + "hidden_size", static_cast<uint32_t>(dec.d_model));
  u32(d + "intermediate_size", static_cast<uint32_t>(dec.d_ff));
  u32(d + "n_heads", static_cast<uint32_t>(dec.hp.n_head));
  u32(d + "n_kv_heads", static_cast<uint32_t>(dec.hp.n_head_kv));
  u32(d + "head_dim", static_cast<uint32_t>(dec.hp.head_dim));
  k.str(d + "hidden_act", spec.dec_hidden_act);
  k.f32(d + "rms_norm_eps", dec.hp.rms_eps);
  k.f32(d + "rope_theta", dec.hp.rope_freq_base);
  u32(d + "max_position_embeddings", static_cast<uint32_t>(dec.hp.rope_n_ctx_orig));
  if (spec.tie_word_embeddings) k.boolean(d + "tie_word_embeddings", *spec.tie_word_embeddings);
  u32(d + "vocab_size", static_cast<uint32_t>(out.tokens.size()));
  u32("stt.voxtral.audio_token_id", static_cast<uint32_t>(out.tokens.id("[AUDIO]")));
  const std::string f = "stt.frontend.";
  k.str(f + "type", spec.frontend_type);
  u32(f + "num_mels", spec.num_mels);
  u32(f + "sample_rate", spec.sample_rate);
  u32(f + "n_fft", spec.n_fft);
  u32(f + "win_length", spec.win_length);
  u32(f + "hop_length", spec.hop_length);
  k.str(f + "window", spec.window);
  k.str(f + "normalize", spec.normalize);
  k.f32(f + "dither", 0.0f);
  k.f32(f + "pre_emphasis", 0.0f);
  k.f32(f + "f_min", 0.0f);
  k.f32(f + "f_max", 8000.0f);
  k.str(f + "pad_mode", "reflect");
  k.str(f + "mel_norm", "slaney");
  k.boolean(f + "center", true);
  if (spec.chunk_length) u32(f + "chunk_length", *spec.chunk_length);
  if (spec.n_samples) u32(f + "n_samples", *spec.n_samples);
  if (spec.nb_max_frames) u32(f + "nb_max_frames", *spec.nb_max_frames);
}

}  // namespace

VoxtralFixture make_voxtral_fixture(const VoxtralFixtureSpec& spec) {
  VoxtralFixture out;
  out.tokens = fixture_tokens(spec);
  add_keys(spec, out, out.file);
  out.file.set_tokenizer(out.tokens.block);
  testkit::NameSeededTensorWriter writer(out.file, out.values, spec.seed, spec.matrix_type, spec.omit,
                                         spec.tensor_types, spec.tensor_shapes);
  if (spec.frontend_tables) {
    writer.seeded("frontend.mel_filterbank", GGML_TYPE_F32, {spec.n_fft / 2 + 1, spec.num_mels}, 0.05f,
                  0.05f);
    writer.seeded("frontend.window", GGML_TYPE_F32, {spec.win_length}, 0.5f, 0.5f);
  }
  add_encoder(spec, writer);
  out.lm = add_decoder(spec, out.file, out.tokens.size());
  return out;
}

}  // namespace zelcor::voxtral::fixture
