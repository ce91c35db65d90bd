#include "voxtral_realtime_fixture.h"

#include <cmath>

#include "testkit/decoder_fixture.h"
#include "testkit/omitting_key_writer.h"
#include "testkit/recorded_tensor_writer.h"
#include "testkit/successor_decoder.h"

namespace zelcor::voxtral_realtime::fixture {
namespace {

constexpr int32_t kVocabularySize = 300;

using testkit::GgufFixture;

void write_keys(const VoxtralRealtimeFixtureSpec& s, const VoxtralRealtimeFixture& out, GgufFixture& file) {
  const testkit::OmittingKeyWriter k(file, s.omit);
  k.str("general.architecture", "voxtral_realtime");
  const std::string e = "stt.voxtral_realtime.encoder.", p = "stt.voxtral_realtime.projector.",
                    d = "stt.voxtral_realtime.decoder.", t = "stt.voxtral_realtime.time.",
                    fe = "stt.frontend.";
  k.u32(e + "n_layers", s.enc_layers);
  k.u32(e + "d_model", s.d_model);
  k.u32(e + "n_heads", s.enc_heads);
  k.u32(e + "n_kv_heads", s.enc_kv_heads);
  k.u32(e + "head_dim", s.enc_head_dim);
  k.u32(e + "ffn_dim", s.ffn_dim);
  k.u32(e + "num_mel_bins", s.mel_bins);
  k.u32(e + "max_position_embeddings", 8192);
  k.u32(e + "sliding_window", s.enc_window);
  k.f32(e + "rope_theta", 1000000.0f);
  k.f32(e + "rms_norm_eps", 1e-5f);
  k.str(e + "hidden_act", "silu");
  k.u32(p + "downsample_factor", s.downsample);
  k.u32(p + "input_dim", s.d_model * s.downsample);
  k.str(p + "hidden_act", "gelu");
  k.u32(p + "audio_length_per_tok", s.audio_length_per_tok);
  k.u32(d + "n_layers", s.dec_layers);
  k.u32(d + "hidden_size", s.hidden);
  k.u32(d + "intermediate_size", s.intermediate);
  k.u32(d + "n_heads", s.heads);
  k.u32(d + "n_kv_heads", s.kv_heads);
  k.u32(d + "head_dim", s.head_dim);
  k.str(d + "hidden_act", "silu");
  k.f32(d + "rms_norm_eps", 1e-5f);
  k.f32(d + "rope_theta", 1000000.0f);
  k.u32(d + "sliding_window", s.dec_window);
  k.u32(d + "max_position_embeddings", s.dec_max_positions);
  k.boolean(d + "tie_word_embeddings", true);
  k.u32(d + "vocab_size", static_cast<uint32_t>(out.tokens.size()));
  k.u32(t + "default_num_delay_tokens", s.default_delay);
  k.f32(t + "embed_theta", 10000.0f);
  k.u32(t + "embed_dim", s.hidden);
  k.u32(t + "ada_hidden", s.ada_hidden);
  if (s.streaming_pad_id >= 0 || s.streaming_pad_id == -2)
    k.u32("stt.voxtral_realtime.streaming_pad_token_id", static_cast<uint32_t>(out.pad));
  k.str(fe + "type", "mel");
  k.u32(fe + "num_mels", s.mel_bins);
  k.u32(fe + "sample_rate", s.sample_rate);
  k.u32(fe + "n_fft", s.n_fft);
  k.u32(fe + "win_length", s.win_length);
  k.u32(fe + "hop_length", s.hop_length);
  k.str(fe + "window", "hann_periodic");
  k.str(fe + "normalize", "global");
  k.f32(fe + "global_log_mel_max", 1.5f);
  k.f32(fe + "dither", 0.0f);
  k.f32(fe + "pre_emphasis", 0.0f);
  k.f32(fe + "f_min", 0.0f);
  k.f32(fe + "f_max", 8000.0f);
  k.str(fe + "pad_mode", "reflect");
  k.str(fe + "mel_norm", "slaney");
  k.boolean(fe + "center", true);
}

void write_encoder(const VoxtralRealtimeFixtureSpec& s, testkit::RecordedTensorWriter& w) {
  const int64_t d = s.d_model, m = s.mel_bins, f = s.ffn_dim;
  const int64_t qkv = static_cast<int64_t>(s.enc_heads) * s.enc_head_dim;
  w.seeded("enc.conv.0.weight", s.conv_type, {3, m, d}, 1.0f / std::sqrt(3.0f * static_cast<float>(m)));
  w.seeded("enc.conv.0.bias", GGML_TYPE_F32, {d}, 0.1f);
  w.seeded("enc.conv.1.weight", s.conv_type, {3, d, d}, 1.0f / std::sqrt(3.0f * static_cast<float>(d)));
  w.seeded("enc.conv.1.bias", GGML_TYPE_F32, {d}, 0.1f);
  w.seeded("enc.final_norm.weight", GGML_TYPE_F32, {d}, 0.2f, 1.0f);
  for (uint32_t il = 0; il < s.enc_layers; ++il) {
    const std::string p = "enc.blocks." + std::to_string(il) + ".";
    w.seeded(p + "norm_attn.weight", GGML_TYPE_F32, {d}, 0.2f, 1.0f);
    w.matrix(p + "attn.q.weight", s.enc_matrix_type, d, qkv);
    w.seeded(p + "attn.q.bias", GGML_TYPE_F32, {qkv}, 0.1f);
    w.matrix(p + "attn.k.weight", s.enc_matrix_type, d, qkv);
    w.matrix(p + "attn.v.weight", s.enc_matrix_type, d, qkv);
    w.seeded(p + "attn.v.bias", GGML_TYPE_F32, {qkv}, 0.1f);
    w.matrix(p + "attn.out.weight", s.enc_matrix_type, qkv, d);
    w.seeded(p + "attn.out.bias", GGML_TYPE_F32, {d}, 0.1f);
    w.seeded(p + "norm_ffn.weight", GGML_TYPE_F32, {d}, 0.2f, 1.0f);
    w.matrix(p + "ffn.gate.weight", s.enc_matrix_type, d, f);
    w.matrix(p + "ffn.up.weight", s.enc_matrix_type, d, f);
    w.matrix(p + "ffn.down.weight", s.enc_matrix_type, f, d);
    w.seeded(p + "ffn.down.bias", GGML_TYPE_F32, {d}, 0.1f);
  }
  // A scripted decoder must see the audio only as a small disturbance of the token rows.
  const float gain = s.script.empty() ? 1.0f : 0.01f;
  w.matrix("proj.linear_1.weight", s.enc_matrix_type, d * s.downsample, s.hidden);
  w.matrix("proj.linear_2.weight", s.enc_matrix_type, s.hidden, s.hidden, gain);
}

void write_time_conditioning(const VoxtralRealtimeFixtureSpec& s, testkit::RecordedTensorWriter& w) {
  const int64_t h = s.hidden, a = s.ada_hidden;
  for (uint32_t il = 0; il < s.dec_layers; ++il) {
    const std::string p = "dec.blocks." + std::to_string(il) + ".ada.";
    w.matrix(p + "linear_1.weight", s.dec_matrix_type, h, a);
    if (s.script.empty()) {
      w.matrix(p + "linear_2.weight", s.dec_matrix_type, a, h, 0.5f);
    } else {
      w.values(p + "linear_2.weight", s.dec_matrix_type, {a, h},
               std::vector<float>(static_cast<size_t>(a * h), 0.0f));
    }
  }
  std::vector<float> inv_freq(s.hidden / 2);
  for (size_t i = 0; i < inv_freq.size(); ++i)
    inv_freq[i] = static_cast<float>(std::pow(10000.0, -2.0 * static_cast<double>(i) / s.hidden));
  w.values("dec.time_embed.inv_freq", GGML_TYPE_F32, {static_cast<int64_t>(inv_freq.size())}, inv_freq);
}

}  // namespace

testkit::ByteBpeVocab fixture_vocab() {
  testkit::ByteBpeVocab v;
  v.words = {" hello", " world", " there", ",", ".", " "};
  v.specials = {"<s>", "</s>", "[STREAMING_PAD]"};
  v.bos = "<s>";
  v.eos = "</s>";
  // Every filler word " q<n>" adds at least its own piece.
  const int32_t fixed = testkit::byte_bpe_tokenizer(v).size();
  for (int32_t n = 0; n < kVocabularySize - fixed; ++n) v.words.push_back(" q" + std::to_string(n));
  return v;
}

VoxtralRealtimeFixture make_voxtral_realtime_fixture(const VoxtralRealtimeFixtureSpec& s) {
  VoxtralRealtimeFixture out;
  out.tokens = testkit::byte_bpe_tokenizer(fixture_vocab());
  out.bos = out.tokens.id("<s>");
  out.eos = out.tokens.id("</s>");
  out.pad = s.streaming_pad_id == -2  ? out.tokens.id("[STREAMING_PAD]")
            : s.streaming_pad_id >= 0 ? s.streaming_pad_id
                                      : 32;
  write_keys(s, out, out.file);
  if (!s.omit.contains("tokenizer")) out.file.set_tokenizer(out.tokens.block);
  testkit::RecordedTensorWriter w(out.file, out.tensors, s.omit, s.seed);
  write_encoder(s, w);

  out.dims.d_model = s.hidden;
  out.dims.d_ff = s.intermediate;
  out.dims.n_layer = s.dec_layers;
  out.dims.hp = CausalLmHparams{static_cast<int32_t>(s.heads),
                                static_cast<int32_t>(s.kv_heads),
                                static_cast<int32_t>(s.head_dim),
                                static_cast<int32_t>(s.dec_max_positions),
                                1e-5f,
                                1000000.0f};
  const int64_t vocab = out.tokens.size();
  out.lm = s.script.empty() ? testkit::seeded_lm(out.dims, vocab, s.seed, false, false)
                            : testkit::successor_lm(out.dims, vocab, s.script, false, false, s.seed);
  const DecoderNaming naming{"blocks", false, true, false};
  testkit::add_decoder_tensors(out.file, out.lm, out.dims, naming, s.dec_matrix_type, s.omit);
  write_time_conditioning(s, w);
  return out;
}

}  // namespace zelcor::voxtral_realtime::fixture
