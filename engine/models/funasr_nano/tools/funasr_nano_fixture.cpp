#include "funasr_nano_fixture.h"

#include "testkit/decoder_fixture.h"
#include "testkit/omitting_key_writer.h"
#include "testkit/recorded_tensor_writer.h"

namespace zelcor::funasr_nano::fixture {
namespace {

constexpr int32_t kVocabularySize = 300;

// The texts whose characters every fixture vocabulary holds.
constexpr const char* kPromptTexts[] = {
    "请结合上下文信息，更加准确地完成语音转写任务。如果没有相关信息，我们会留空。**上下文信息：**热词列表：[",
    "语音转写成中文，不进行文本规整：",
};

using testkit::GgufFixture;

uint32_t d_input_of(const FunAsrNanoFixtureSpec& s) { return s.d_input != 0 ? s.d_input : s.num_mels * s.lfr_m; }
uint32_t encoder_dim_of(const FunAsrNanoFixtureSpec& s) { return s.encoder_dim != 0 ? s.encoder_dim : s.d_model; }

void write_keys(const FunAsrNanoFixtureSpec& s, const testkit::ByteBpeTokens& tokens, GgufFixture& file) {
  const testkit::OmittingKeyWriter k(file, s.omit, s.retyped);
  k.str("general.architecture", "funasr_nano");
  const std::string e = "stt.funasr_nano.encoder.", a = "stt.funasr_nano.adaptor.", d = "stt.funasr_nano.decoder.",
                    fe = "stt.frontend.";
  k.u32(e + "n_blocks", s.n_blocks);
  k.u32(e + "tp_blocks", s.tp_blocks);
  k.u32(e + "d_model", s.d_model);
  k.u32(e + "d_input", d_input_of(s));
  k.u32(e + "n_heads", s.n_heads);
  k.u32(e + "d_ff", s.d_ff);
  k.u32(e + "kernel_size", s.kernel_size);
  k.u32(e + "sanm_shift", 0);
  k.str(e + "attention_type", s.attention_type);
  k.boolean(e + "normalize_before", true);
  k.u32(a + "n_blocks", s.adaptor_blocks);
  k.u32(a + "encoder_dim", encoder_dim_of(s));
  k.u32(a + "llm_dim", s.adaptor_heads * s.adaptor_d_head);
  k.u32(a + "pre_ffn_dim", s.pre_ffn_dim);
  k.u32(a + "block_ffn_dim", s.block_ffn_dim);
  k.u32(a + "n_heads", s.adaptor_heads);
  k.u32(a + "d_head", s.adaptor_d_head);
  k.f32(a + "layer_norm_eps", 1e-5f);
  k.str(a + "activation", s.adaptor_activation);
  k.u32(a + "downsample_rate", 1);
  if (s.use_low_frame_rate.has_value()) k.boolean(a + "use_low_frame_rate", *s.use_low_frame_rate);
  k.u32(d + "n_layers", s.dec_layers);
  k.u32(d + "hidden_size", s.hidden);
  k.u32(d + "intermediate_size", s.intermediate);
  k.u32(d + "n_heads", s.heads);
  k.u32(d + "n_kv_heads", s.kv_heads);
  k.u32(d + "head_dim", s.head_dim);
  k.u32(d + "vocab_size", static_cast<uint32_t>(tokens.size()));
  k.u32(d + "max_position_embeddings", s.max_positions);
  k.f32(d + "rms_norm_eps", 1e-6f);
  k.f32(d + "rope_theta", 1000000.0f);
  k.boolean(d + "tie_word_embeddings", s.tie_word_embeddings);
  k.str(d + "activation", s.dec_activation);
  k.str(fe + "type", s.frontend_type);
  k.u32(fe + "num_mels", s.num_mels);
  k.u32(fe + "sample_rate", s.sample_rate);
  k.u32(fe + "n_fft", 512);
  k.u32(fe + "win_length", s.win_length);
  k.u32(fe + "hop_length", s.hop_length);
  k.str(fe + "window", s.window);
  k.str(fe + "normalize", s.normalize);
  k.str(fe + "fbank_style", s.fbank_style);
  k.f32(fe + "dither", 0.0f);
  k.boolean(fe + "upscale_samples", true);
  k.boolean(fe + "snip_edges", true);
  k.u32(fe + "lfr_m", s.lfr_m);
  k.u32(fe + "lfr_n", s.lfr_n);
  k.boolean(fe + "apply_cmvn", false);
  k.str("tokenizer.chat_template", "{% for message in messages %}<|im_start|>{{ message.role }}\n{% endfor %}");
}

void write_sanm_layer(testkit::RecordedTensorWriter& w, const FunAsrNanoFixtureSpec& s, const std::string& p, int64_t width) {
  const int64_t d = s.d_model;
  w.norm(p + ".norm_attn", width);
  w.linear(p + ".attn.qkv", s.enc_matrix_type, width, 3 * d);
  w.linear(p + ".attn.out", s.enc_matrix_type, d, d);
  w.seeded(p + ".attn.fsmn.weight", s.fsmn_type, {s.kernel_size, 1, d}, 0.3f);
  w.norm(p + ".norm_ffn", d);
  w.linear(p + ".ffn.fc1", s.enc_matrix_type, d, s.d_ff);
  w.linear(p + ".ffn.fc2", s.enc_matrix_type, s.d_ff, d);
}

void write_audio(const FunAsrNanoFixtureSpec& s, FunAsrNanoFixture& out) {
  testkit::RecordedTensorWriter w(out.file, out.audio, s.omit, s.seed);
  const int64_t d = s.d_model;
  write_sanm_layer(w, s, "enc.encoders0.0", d_input_of(s));
  for (uint32_t i = 0; i + 1 < s.n_blocks; ++i) write_sanm_layer(w, s, "enc.encoders." + std::to_string(i), d);
  w.norm("enc.after_norm", d);
  for (uint32_t i = 0; i < s.tp_blocks; ++i) write_sanm_layer(w, s, "enc.tp_encoders." + std::to_string(i), d);
  w.norm("enc.tp_norm", d);
  const int64_t l = static_cast<int64_t>(s.adaptor_heads) * s.adaptor_d_head;
  w.linear("adaptor.linear1", s.enc_matrix_type, encoder_dim_of(s), s.pre_ffn_dim);
  w.linear("adaptor.linear2", s.enc_matrix_type, s.pre_ffn_dim, l);
  for (uint32_t i = 0; i < s.adaptor_blocks; ++i) {
    const std::string p = "adaptor.blocks." + std::to_string(i);
    w.norm(p + ".norm_attn", l);
    for (const char* m : {"q", "k", "v", "out"}) w.linear(p + ".attn." + m, s.enc_matrix_type, l, l);
    w.norm(p + ".norm_ffn", l);
    w.linear(p + ".ffn.fc1", s.enc_matrix_type, l, s.block_ffn_dim);
    w.linear(p + ".ffn.fc2", s.enc_matrix_type, s.block_ffn_dim, l);
  }
}

// The UTF-8 characters of a text, each once, in order of appearance.
void add_characters(const std::string& text, std::vector<std::string>& words) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::string c = text.substr(i, n);
    bool seen = false;
    for (const std::string& w : words) seen = seen || w == c;
    if (!seen) words.push_back(c);
    i += n;
  }
}

}  // namespace

testkit::ByteBpeVocab fixture_vocab() {
  testkit::ByteBpeVocab v;
  v.words = {"\n"};
  for (char c = 0x20; c < 0x7f; ++c) v.words.emplace_back(1, c);
  for (const char* text : kPromptTexts) add_characters(text, v.words);
  for (const char* word : {"system", "user", "assistant", "Hello", " world", "你好"}) v.words.emplace_back(word);
  v.specials = {"<|endoftext|>", "<|im_start|>", "<|im_end|>"};
  v.eos = "<|im_end|>";
  // Every filler word " q<n>" adds at least its own piece.
  const int32_t fixed = testkit::byte_bpe_tokenizer(v).size();
  for (int32_t n = 0; n < kVocabularySize - fixed; ++n) v.words.push_back(" q" + std::to_string(n));
  return v;
}

FunAsrNanoFixture make_funasr_nano_fixture(const FunAsrNanoFixtureSpec& s) {
  FunAsrNanoFixture out;
  out.tokens = testkit::byte_bpe_tokenizer(s.vocab);
  write_keys(s, out.tokens, out.file);
  if (!s.omit.contains("tokenizer")) out.file.set_tokenizer(out.tokens.block);
  write_audio(s, out);

  out.dims.d_model = s.hidden;
  out.dims.d_ff = s.intermediate;
  out.dims.n_layer = s.dec_layers;
  out.dims.hp = CausalLmHparams{static_cast<int32_t>(s.heads),
                                static_cast<int32_t>(s.kv_heads),
                                static_cast<int32_t>(s.head_dim),
                                static_cast<int32_t>(s.max_positions),
                                1e-6f,
                                1000000.0f};
  const DecoderNaming naming{"layers", true, true, true};
  out.lm = testkit::add_qk_norm_decoder(out.file, out.dims, out.tokens.size(), s.script, s.seed, naming,
                                        s.dec_matrix_type, s.omit);
  return out;
}

}  // namespace zelcor::funasr_nano::fixture
