#include "moss_fixture.h"

#include <cstdio>
#include <utility>

#include "core/lm/decoder_weights.h"
#include "testkit/audio_encoder_fixture.h"
#include "testkit/decoder_fixture.h"
#include "testkit/name_seeded_tensor_writer.h"
#include "testkit/omitting_key_writer.h"
#include "testkit/successor_decoder.h"

namespace zelcor::moss::fixture {
namespace {

using testkit::GgufFixture;

const DecoderNaming kNaming{"blocks", true, true, true};
constexpr const char* kTokenEmbd = "dec.token_embd.weight";

std::vector<std::string> vocabulary_words() {
  std::vector<std::string> words = kInstructionWords;
  words.insert(words.end(), {"user", "assistant", "\n", " Hello", " there", " Hi", "[", "]", "S"});
  // Whole time markers and speaker tags, so that a scripted decoder can write a transcript.
  words.insert(words.end(), {"[0.00]", "[1.00]", "[S1]", "[S2]"});
  // The vocabulary label and separator.
  words.insert(words.end(), {" Hotwords", ":", ","});
  for (char d = '0'; d <= '9'; ++d) words.emplace_back(1, d);
  return words;
}

void add_encoder_and_adaptor(const MossFixtureSpec& spec, testkit::NameSeededTensorWriter& w) {
  testkit::add_audio_encoder_tensors(w, spec.conv_type, spec.num_mel_bins, spec.enc_d_model, spec.enc_ffn_dim,
                                     spec.max_source_positions, spec.enc_n_layers, "enc.final_norm");
  const int64_t merged = spec.enc_d_model * spec.audio_merge_size, h = spec.decoder.d_model;
  w.matrix("adaptor.fc1.weight", {merged, h}, 0.3f);
  w.vector("adaptor.fc1.bias", h, 0.2f);
  w.matrix("adaptor.fc2.weight", {h, h}, 0.3f);
  w.vector("adaptor.fc2.bias", h, 0.2f);
  w.norm("adaptor.norm_out.weight", h);
  w.vector("adaptor.norm_out.bias", h, 0.2f);
}

// The shape a decoder tensor has in the model.
std::vector<int64_t> decoder_tensor_shape(const MossFixtureSpec& spec, int64_t vocab,
                                          const std::string& name) {
  const testkit::ref::DecoderDims& dims = spec.decoder;
  const int64_t h = dims.d_model, ff = dims.d_ff, hd = dims.hp.head_dim;
  const int64_t q = dims.hp.n_head * hd, kv = dims.hp.n_head_kv * hd;
  if (name == kTokenEmbd) return {h, vocab};
  if (name.ends_with("attn.q.weight")) return {h, q};
  if (name.ends_with("attn.k.weight") || name.ends_with("attn.v.weight")) return {h, kv};
  if (name.ends_with("attn.o.weight")) return {q, h};
  if (name.ends_with("q_norm.weight") || name.ends_with("k_norm.weight")) return {hd};
  if (name.ends_with("ffn.gate.weight") || name.ends_with("ffn.up.weight")) return {h, ff};
  if (name.ends_with("ffn.down.weight")) return {ff, h};
  return {h};  // the norms
}

// The decoder with its tied head: the embedding in its own type, the other matrices in the fixture's
// matrix type, overridden tensors with seeded values.
testkit::ref::LmRef add_decoder(const MossFixtureSpec& spec, MossFixture& out,
                                testkit::NameSeededTensorWriter& w) {
  testkit::ref::LmRef lm =
      spec.script.empty()
          ? testkit::seeded_lm(spec.decoder, out.tokens.size(), spec.seed, true, false)
          : testkit::successor_lm(spec.decoder, out.tokens.size(), spec.script, true, false, spec.seed);
  std::set<std::string> omit = spec.omit;
  omit.insert(kTokenEmbd);
  for (const auto& [name, type] : spec.tensor_types) omit.insert(name);
  for (const auto& [name, ne] : spec.tensor_shapes) omit.insert(name);
  testkit::add_decoder_tensors(out.file, lm, spec.decoder, kNaming, spec.matrix_type, omit);
  const bool embedding_overridden =
      spec.tensor_types.contains(kTokenEmbd) || spec.tensor_shapes.contains(kTokenEmbd);
  if (!spec.omit.contains(kTokenEmbd) && !embedding_overridden) {
    const std::vector<float> floats(lm.token_embd.begin(), lm.token_embd.end());
    const int64_t hidden = spec.decoder.d_model;
    out.file.add_tensor(kTokenEmbd, spec.embedding_type, {hidden, lm.vocab}, floats);
    const std::vector<float> stored = testkit::stored_values(spec.embedding_type, floats, hidden);
    lm.token_embd.assign(stored.begin(), stored.end());
  }
  std::set<std::string> overridden;
  for (const auto& [name, type] : spec.tensor_types) overridden.insert(name);
  for (const auto& [name, ne] : spec.tensor_shapes) overridden.insert(name);
  for (const std::string& name : overridden) {
    if (!name.starts_with("dec.")) continue;
    const ggml_type type = name.ends_with("norm.weight") || name.ends_with("norm_attn.weight") ||
                                   name.ends_with("norm_ffn.weight")
                               ? GGML_TYPE_F32
                               : spec.matrix_type;
    w.seeded(name, type, decoder_tensor_shape(spec, lm.vocab, name), 0.3f);
  }
  return lm;
}

void fill_prompt_lists(const MossFixtureSpec& spec, MossFixture& out) {
  const testkit::ByteBpeTokens& t = out.tokens;
  out.prefix = spec.prefix.value_or(
      std::vector<int32_t>{t.id("<|im_start|>"), t.id("user"), t.id("\n"), t.id("<|audio_bos|>")});
  out.head = spec.head.value_or(std::vector<int32_t>{t.id("<|audio_eos|>")});
  out.tail = spec.tail.value_or(std::vector<int32_t>{t.id("<|im_end|>"), t.id("\n"), t.id("<|im_start|>"),
                                                     t.id("assistant"), t.id("\n")});
  std::vector<int32_t> suffix = out.head;
  for (const std::string& word : kInstructionWords) suffix.push_back(t.id(word));
  suffix.insert(suffix.end(), out.tail.begin(), out.tail.end());
  out.suffix = spec.suffix.value_or(suffix);
  std::vector<int32_t> digits;
  for (char d = '0'; d <= '9'; ++d) digits.push_back(t.id(std::string(1, d)));
  out.digits = spec.digits.value_or(digits);
}

void add_keys(const MossFixtureSpec& spec, const MossFixture& out, GgufFixture& file) {
  const testkit::OmittingKeyWriter k(file, spec.omit, spec.retyped);
  auto u32 = [&](const std::string& key, uint32_t value) {
    const auto given = spec.u32_keys.find(key);
    if (given != spec.u32_keys.end()) value = given->second;
    if (spec.float_keys.contains(key)) {
      k.f32(key, static_cast<float>(value));
    } else {
      k.u32(key, value);
    }
  };
  auto ids = [&](const std::string& key, const std::vector<int32_t>& values) {
    if (spec.u32_arrays.contains(key)) {
      k.u32_array(key, std::vector<uint32_t>(values.begin(), values.end()));
    } else {
      k.i32_array(key, values);
    }
  };
  const testkit::ref::DecoderDims& dec = spec.decoder;
  k.str("general.architecture", "moss");
  if (spec.variant) k.str("stt.variant", *spec.variant);
  if (spec.chat_template) k.str("tokenizer.chat_template", *spec.chat_template);
  const std::string e = "stt.moss.encoder.", d = "stt.moss.decoder.", m = "stt.moss.";
  u32(e + "n_layers", spec.enc_n_layers);
  u32(e + "d_model", spec.enc_d_model);
  u32(e + "n_heads", spec.enc_n_heads);
  u32(e + "ffn_dim", spec.enc_ffn_dim);
  u32(e + "num_mel_bins", spec.num_mel_bins);
  u32(e + "max_source_positions", spec.max_source_positions);
  k.str(e + "activation", spec.enc_activation);
  u32(m + "adaptor.input_dim", spec.enc_d_model * spec.audio_merge_size);
  u32(m + "audio_merge_size", spec.audio_merge_size);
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
  u32(m + "audio_token_id", static_cast<uint32_t>(out.tokens.id(kAudioPiece)));
  k.f32(m + "audio_tokens_per_second", spec.audio_tokens_per_second);
  u32(m + "time_marker_every_seconds", spec.time_marker_every_seconds);
  if (spec.enable_time_marker) k.boolean(m + "enable_time_marker", *spec.enable_time_marker);
  ids(m + "prompt_prefix_tokens", out.prefix);
  ids(m + "prompt_suffix_tokens", out.suffix);
  ids(m + "digit_tokens", out.digits);
  std::string instruction;
  for (const std::string& word : kInstructionWords) instruction += word;
  k.str(m + "prompt_instruction", spec.instruction.value_or(instruction));
  ids(m + "prompt_instruction_head_tokens", out.head);
  ids(m + "prompt_instruction_tail_tokens", out.tail);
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
  if (spec.n_samples) u32(f + "n_samples", *spec.n_samples);
}

}  // namespace

testkit::ByteBpeTokens fixture_tokens() {
  testkit::ByteBpeVocab v;
  v.words = vocabulary_words();
  v.specials = {kEosPiece, "<|im_start|>", "<|im_end|>", "<|audio_bos|>", "<|audio_eos|>", kAudioPiece};
  const int32_t base = testkit::byte_bpe_tokenizer(v).size();
  for (int32_t i = base; i < kVocabSize; ++i) {
    char filler[32];
    std::snprintf(filler, sizeof(filler), "<|reserved_%d|>", i);
    v.specials.push_back(filler);
  }
  v.eos = kEosPiece;
  return testkit::byte_bpe_tokenizer(v);
}

MossFixture make_moss_fixture(const MossFixtureSpec& spec) {
  MossFixture out;
  out.tokens = fixture_tokens();
  fill_prompt_lists(spec, out);
  add_keys(spec, out, out.file);
  testkit::TokenizerBlock block = out.tokens.block;
  if (!spec.eos) block.eos_token_id.reset();
  out.file.set_tokenizer(block);
  testkit::NameSeededTensorWriter writer(out.file, out.values, spec.seed, spec.matrix_type, spec.omit,
                                         spec.tensor_types, spec.tensor_shapes);
  if (spec.frontend_tables) {
    writer.seeded("frontend.mel_filterbank", GGML_TYPE_F32, {spec.n_fft / 2 + 1, spec.num_mels}, 0.05f,
                  0.05f);
    writer.seeded("frontend.window", GGML_TYPE_F32, {spec.win_length}, 0.5f, 0.5f);
  }
  add_encoder_and_adaptor(spec, writer);
  out.lm = add_decoder(spec, out, writer);
  return out;
}

}  // namespace zelcor::moss::fixture
