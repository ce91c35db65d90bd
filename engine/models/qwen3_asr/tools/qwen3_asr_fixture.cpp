#include "qwen3_asr_fixture.h"

#include <cmath>

#include "testkit/decoder_fixture.h"
#include "testkit/frontend_tables.h"
#include "testkit/omitting_key_writer.h"
#include "testkit/recorded_tensor_writer.h"

namespace zelcor::qwen3_asr::fixture {
namespace {

constexpr int32_t kVocabularySize = 300;

using testkit::GgufFixture;

void write_keys(const Qwen3AsrFixtureSpec& s, const testkit::ByteBpeTokens& tokens, GgufFixture& file) {
  const testkit::OmittingKeyWriter k(file, s.omit);
  k.str("general.architecture", "qwen3_asr");
  const std::string e = "stt.qwen3_asr.encoder.", d = "stt.qwen3_asr.decoder.", fe = "stt.frontend.";
  k.u32(e + "n_layers", s.enc_layers);
  k.u32(e + "d_model", s.d_model);
  k.u32(e + "n_heads", s.enc_heads);
  k.u32(e + "ffn_dim", s.ffn_dim);
  k.u32(e + "num_mel_bins", s.mel_bins);
  k.u32(e + "downsample_hidden", s.conv_channels);
  k.u32(e + "output_dim", s.hidden);
  k.u32(e + "max_source_positions", 1500);
  k.u32(e + "n_window", s.n_window);
  k.u32(e + "n_window_infer", 8 * s.n_window);
  k.u32(e + "conv_chunksize", 500);
  k.str(e + "activation", "gelu");
  k.u32(d + "n_layers", s.dec_layers);
  k.u32(d + "hidden_size", s.hidden);
  k.u32(d + "intermediate_size", s.intermediate);
  k.u32(d + "n_heads", s.heads);
  k.u32(d + "n_kv_heads", s.kv_heads);
  k.u32(d + "head_dim", s.head_dim);
  k.str(d + "hidden_act", "silu");
  k.f32(d + "rms_norm_eps", 1e-6f);
  k.f32(d + "rope_theta", 1000000.0f);
  k.u32(d + "rope_mrope_section_t", s.mrope_t);
  k.u32(d + "rope_mrope_section_h", s.mrope_h);
  k.u32(d + "rope_mrope_section_w", s.mrope_w);
  k.boolean(d + "rope_mrope_interleaved", true);
  k.u32(d + "max_position_embeddings", s.max_positions);
  k.boolean(d + "tie_word_embeddings", true);
  k.u32(d + "vocab_size", static_cast<uint32_t>(tokens.size()));
  k.u32("stt.qwen3_asr.audio_token_id", static_cast<uint32_t>(tokens.id("<|audio_pad|>")));
  k.u32("stt.qwen3_asr.audio_start_token_id", static_cast<uint32_t>(tokens.id("<|audio_start|>")));
  k.u32("stt.qwen3_asr.audio_end_token_id", static_cast<uint32_t>(tokens.id("<|audio_end|>")));
  k.str(fe + "type", "mel");
  k.u32(fe + "num_mels", s.mel_bins);
  k.u32(fe + "sample_rate", s.sample_rate);
  k.u32(fe + "n_fft", s.n_fft);
  k.u32(fe + "win_length", s.win_length);
  k.u32(fe + "hop_length", s.hop_length);
  k.str(fe + "window", "hann_periodic");
  k.str(fe + "normalize", "global");
  k.f32(fe + "dither", 0.0f);
  k.f32(fe + "pre_emphasis", 0.0f);
  k.f32(fe + "f_min", 0.0f);
  k.f32(fe + "f_max", 8000.0f);
  k.str(fe + "pad_mode", "reflect");
  k.str(fe + "mel_norm", "slaney");
  k.boolean(fe + "center", true);
  k.u32(fe + "chunk_length", 30);
  k.u32(fe + "n_samples", 30 * s.sample_rate);
  k.u32(fe + "nb_max_frames", 30 * s.sample_rate / s.hop_length);
  k.str("tokenizer.chat_template",
        "{% for message in messages %}<|im_start|>{{ message.role }}\n{% endfor %}");
}

int64_t stem_bins(int64_t bins) {
  for (int i = 0; i < 3; ++i) bins = (bins + 1) / 2;
  return bins;
}

void write_encoder(const Qwen3AsrFixtureSpec& s, Qwen3AsrFixture& out) {
  testkit::RecordedTensorWriter w(out.file, out.encoder, s.omit, s.seed);
  const int64_t c = s.conv_channels, d = s.d_model, f = s.ffn_dim;
  for (int i = 0; i < 3; ++i) {
    const std::string conv = "enc.conv." + std::to_string(i);
    const int64_t in = i == 0 ? 1 : c;
    w.seeded(conv + ".weight", s.conv_type, {3, 3, in, c}, 1.0f / std::sqrt(9.0f * static_cast<float>(in)));
    w.seeded(conv + ".bias", GGML_TYPE_F32, {c}, 0.1f);
  }
  const int64_t flat = c * stem_bins(s.mel_bins);
  w.seeded("enc.conv_out.weight", s.enc_matrix_type, {flat, d}, 1.0f / std::sqrt(static_cast<float>(flat)));
  for (uint32_t il = 0; il < s.enc_layers; ++il) {
    const std::string p = "enc.blocks." + std::to_string(il) + ".";
    w.norm(p + "norm_attn", d);
    for (const char* m : {"q", "k", "v", "out"}) w.linear(p + "attn." + m, s.enc_matrix_type, d, d);
    w.norm(p + "norm_ffn", d);
    w.linear(p + "ffn.fc1", s.enc_matrix_type, d, f);
    w.linear(p + "ffn.fc2", s.enc_matrix_type, f, d);
  }
  w.norm("enc.ln_post", d);
  w.linear("enc.proj1", s.enc_matrix_type, d, d);
  w.linear("enc.proj2", s.enc_matrix_type, d, s.hidden);
}

}  // namespace

testkit::ByteBpeVocab fixture_vocab() {
  testkit::ByteBpeVocab v;
  v.words = {"\n",          "system", "user",   "assistant", "language", " English", " Chinese", " French",
             " Macedonian", "Hello",  " there", " world",    ",",        ".",        " "};
  v.specials = {"<|endoftext|>", "<|im_start|>",  "<|im_end|>", "<|audio_start|>",
                "<|audio_end|>", "<|audio_pad|>", "<asr_text>"};
  v.eos = "<|im_end|>";
  // Every filler word " q<n>" adds at least its own piece.
  const int32_t fixed = testkit::byte_bpe_tokenizer(v).size();
  for (int32_t n = 0; n < kVocabularySize - fixed; ++n) v.words.push_back(" q" + std::to_string(n));
  return v;
}

Qwen3AsrFixture make_qwen3_asr_fixture(const Qwen3AsrFixtureSpec& s) {
  Qwen3AsrFixture out;
  out.tokens = testkit::byte_bpe_tokenizer(s.vocab);
  write_keys(s, out.tokens, out.file);
  if (!s.omit.contains("tokenizer")) out.file.set_tokenizer(out.tokens.block);
  write_encoder(s, out);
  if (!s.omit.contains("frontend.window"))
    out.file.add_tensor("frontend.window", GGML_TYPE_F32, {s.win_length},
                        testkit::periodic_hann_window(s.win_length));

  out.dims.d_model = s.hidden;
  out.dims.d_ff = s.intermediate;
  out.dims.n_layer = s.dec_layers;
  out.dims.hp = CausalLmHparams{static_cast<int32_t>(s.heads),
                                static_cast<int32_t>(s.kv_heads),
                                static_cast<int32_t>(s.head_dim),
                                static_cast<int32_t>(s.max_positions),
                                1e-6f,
                                1000000.0f};
  const DecoderNaming naming{"blocks", true, true, true};
  out.lm = testkit::add_qk_norm_decoder(out.file, out.dims, out.tokens.size(), s.script, s.seed, naming,
                                        s.dec_matrix_type, s.omit);
  return out;
}

}  // namespace zelcor::qwen3_asr::fixture
