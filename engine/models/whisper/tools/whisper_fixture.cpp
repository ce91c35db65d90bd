#include "whisper_fixture.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>


namespace zelcor::whisper::fixture {
namespace {

// The byte-level alphabet: printable bytes stand for themselves, the other 68 for U+0100 onwards.
std::string byte_piece(int byte) {
  const bool plain = (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || byte >= 174;
  uint32_t cp = static_cast<uint32_t>(byte);
  if (!plain) {
    cp = 256;
    for (int b = 0; b < byte; ++b)
      if (!((b >= 33 && b <= 126) || (b >= 161 && b <= 172) || b >= 174)) ++cp;
  }
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

const char* const kWords[] = {"Ġhello", "Ġworld", "Ġthe", "Ġtest", "ing"};

// UTF-8 code points of an alphabet string.
std::vector<std::string> code_points(const std::string& s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size();) {
    size_t n = 1;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0xF0) n = 4;
    else if (c >= 0xE0) n = 3;
    else if (c >= 0xC0) n = 2;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

// The merges and the pieces they make, left to right through each word.
void word_merges(std::vector<std::string>& merges, std::vector<std::string>& made) {
  std::set<std::string> seen;
  for (const char* word : kWords) {
    const std::vector<std::string> cps = code_points(word);
    std::string piece = cps[0];
    for (size_t i = 1; i < cps.size(); ++i) {
      const std::string merged = piece + cps[i];
      if (seen.insert(merged).second) {
        merges.push_back(piece + " " + cps[i]);
        made.push_back(merged);
      }
      piece = merged;
    }
  }
}

std::string timestamp_piece(int i) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "<|%.2f|>", i * 0.02);
  return buf;
}

void put(testkit::GgufFixture& f, const WhisperFixtureSpec& s, const std::string& key, uint32_t value) {
  if (!s.omit.contains(key)) f.set_u32(key, value);
}
void put(testkit::GgufFixture& f, const WhisperFixtureSpec& s, const std::string& key, const std::string& value) {
  if (!s.omit.contains(key)) f.set_str(key, value);
}

struct Shaped {
  std::string name;
  ggml_type type;
  std::vector<int64_t> ne;
};

std::vector<Shaped> weight_tensors(const WhisperFixtureSpec& s) {
  const ggml_type f32 = GGML_TYPE_F32, m = s.matrix_type;
  const int64_t d = s.d_model, de = s.enc_d_model != 0 ? s.enc_d_model : s.d_model, f = s.ffn_dim;
  std::vector<Shaped> t = {
      {"enc.conv.0.weight", s.conv_type, {3, s.num_mels, de}},
      {"enc.conv.0.bias", f32, {de}},
      {"enc.conv.1.weight", s.conv_type, {3, de, de}},
      {"enc.conv.1.bias", f32, {de}},
      {"enc.pos_emb.weight", f32, {de, s.max_source_positions}},
      {"enc.final_norm.weight", f32, {de}},
      {"enc.final_norm.bias", f32, {de}},
  };
  for (uint32_t i = 0; i < s.enc_n_layers; ++i) {
    const std::string p = "enc.blocks." + std::to_string(i) + ".";
    for (const Shaped& e : std::vector<Shaped>{
             {"norm_attn.weight", f32, {de}}, {"norm_attn.bias", f32, {de}},
             {"attn.q.weight", m, {de, de}},   {"attn.q.bias", f32, {de}},
             {"attn.k.weight", m, {de, de}},   {"attn.v.weight", m, {de, de}},
             {"attn.v.bias", f32, {de}},       {"attn.out.weight", m, {de, de}},
             {"attn.out.bias", f32, {de}},     {"norm_ffn.weight", f32, {de}},
             {"norm_ffn.bias", f32, {de}},     {"ffn.fc1.weight", m, {de, f}},
             {"ffn.fc1.bias", f32, {f}},       {"ffn.fc2.weight", m, {f, de}},
             {"ffn.fc2.bias", f32, {de}}})
      t.push_back({p + e.name, e.type, e.ne});
  }
  t.push_back({"dec.token_embd.weight", m, {d, s.vocab_size}});
  t.push_back({"dec.pos_emb.weight", f32, {d, s.max_target_positions}});
  t.push_back({"dec.final_norm.weight", f32, {d}});
  t.push_back({"dec.final_norm.bias", f32, {d}});
  for (uint32_t i = 0; i < s.dec_n_layers; ++i) {
    const std::string p = "dec.blocks." + std::to_string(i) + ".";
    for (const char* a : {"self", "cross"}) {
      const std::string norm = std::string("norm_") + a, attn = std::string(a) + "_attn";
      for (const Shaped& e : std::vector<Shaped>{
               {norm + ".weight", f32, {d}},      {norm + ".bias", f32, {d}},
               {attn + ".q.weight", m, {d, d}},   {attn + ".q.bias", f32, {d}},
               {attn + ".k.weight", m, {d, d}},   {attn + ".v.weight", m, {d, d}},
               {attn + ".v.bias", f32, {d}},      {attn + ".out.weight", m, {d, d}},
               {attn + ".out.bias", f32, {d}}})
        t.push_back({p + e.name, e.type, e.ne});
    }
    for (const Shaped& e : std::vector<Shaped>{{"norm_ffn.weight", f32, {d}},
                                               {"norm_ffn.bias", f32, {d}},
                                               {"ffn.fc1.weight", m, {d, f}},
                                               {"ffn.fc1.bias", f32, {f}},
                                               {"ffn.fc2.weight", m, {f, d}},
                                               {"ffn.fc2.bias", f32, {d}}})
      t.push_back({p + e.name, e.type, e.ne});
  }
  return t;
}

// A zero-mean unit direction per token.
std::vector<float> direction(int32_t token, int64_t d) {
  std::vector<float> u = testkit::seeded_values(static_cast<uint64_t>(token) * 2654435761u + 17, static_cast<size_t>(d));
  double mean = 0.0, norm = 0.0;
  for (float v : u) mean += v;
  mean /= static_cast<double>(d);
  for (float& v : u) {
    v = static_cast<float>(v - mean);
    norm += static_cast<double>(v) * v;
  }
  for (float& v : u) v = static_cast<float>(v / std::sqrt(norm));
  return u;
}

// The scripted decoder's tensors, by name; empty for tensors it leaves seeded.
std::vector<float> scripted_values(const WhisperFixtureSpec& s, const Shaped& t) {
  const int64_t d = s.d_model;
  const auto ends_with = [&](const char* tail) {
    const std::string x = tail;
    return t.name.size() >= x.size() && t.name.compare(t.name.size() - x.size(), x.size(), x) == 0;
  };
  const bool decoder = t.name.rfind("dec.", 0) == 0;
  size_t count = 1;
  for (int64_t v : t.ne) count *= static_cast<size_t>(v);
  if (decoder && (ends_with("attn.out.weight") || ends_with("attn.out.bias") || ends_with("ffn.fc2.weight") ||
                  ends_with("ffn.fc2.bias") || t.name == "dec.final_norm.bias"))
    return std::vector<float>(count, 0.0f);
  if (t.name == "dec.final_norm.weight") return std::vector<float>(count, 1.0f);
  const auto target_of = [](int32_t token) { return token == kWeakStep ? kWeakFirst : token; };
  if (t.name == "dec.token_embd.weight") {
    std::vector<float> e = testkit::seeded_values(s.seed + 99, count, 0.01f);
    auto put_row = [&](int32_t token, int32_t dir_token) {
      const std::vector<float> u = direction(dir_token, d);
      for (int64_t j = 0; j < d; ++j) e[static_cast<size_t>(token * d + j)] = 10.0f * u[static_cast<size_t>(j)];
    };
    for (const ScriptStep& step : s.script) put_row(target_of(step.token), target_of(step.token));
    for (int32_t i = 0; i < kWeakCount; ++i) put_row(kWeakFirst + i, kWeakFirst);
    return e;
  }
  if (t.name == "dec.pos_emb.weight") {
    std::vector<float> p = testkit::seeded_values(s.seed + 98, count, 0.01f);
    for (const ScriptStep& step : s.script) {
      const std::vector<float> u = direction(target_of(step.token), d);
      for (int64_t j = 0; j < d; ++j)
        p[static_cast<size_t>(step.position * d + j)] = 1000.0f * u[static_cast<size_t>(j)];
    }
    return p;
  }
  return {};
}

}  // namespace

const std::vector<std::string>& language_codes() {
  static const std::vector<std::string> codes = {
      "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
      "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
      "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
      "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw", "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
      "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi", "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
      "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su"};
  return codes;
}

std::vector<std::string> fixture_merges() {
  std::vector<std::string> merges, made;
  word_merges(merges, made);
  return merges;
}

std::vector<std::string> fixture_pieces() {
  std::vector<std::string> pieces;
  pieces.reserve(kVocabSize);
  for (int b = 0; b < 256; ++b) pieces.push_back(byte_piece(b));
  std::vector<std::string> merges;
  word_merges(merges, pieces);
  while (pieces.size() < static_cast<size_t>(kEot)) pieces.push_back("Ġz" + std::to_string(pieces.size()));
  pieces.push_back("<|endoftext|>");
  pieces.push_back("<|startoftranscript|>");
  for (const std::string& code : language_codes()) pieces.push_back("<|" + code + "|>");
  for (const char* p : {"<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>", "<|nospeech|>",
                        "<|notimestamps|>"})
    pieces.push_back(p);
  for (int i = 0; i <= 1500; ++i) pieces.push_back(timestamp_piece(i));
  return pieces;
}

int32_t piece_id(const std::string& piece) {
  static const std::vector<std::string> pieces = fixture_pieces();
  for (size_t i = 0; i < pieces.size(); ++i)
    if (pieces[i] == piece) return static_cast<int32_t>(i);
  return -1;
}

int32_t timestamp_token(double seconds) {
  return kFirstTimestamp + static_cast<int32_t>(std::lround(seconds * 50));
}

std::vector<float> filterbank_values(const WhisperFixtureSpec& s) {
  std::vector<float> bank = testkit::seeded_values(s.seed + 1000, (s.n_fft / 2 + 1) * s.num_mels, 0.05f);
  for (float& v : bank) v = std::abs(v);
  return bank;
}

testkit::GgufFixture make_whisper_fixture(const WhisperFixtureSpec& s) {
  testkit::GgufFixture f;
  const uint32_t de = s.enc_d_model != 0 ? s.enc_d_model : s.d_model;
  put(f, s, "general.architecture", std::string("whisper"));
  if (!s.variant.empty()) f.set_str("stt.variant", s.variant);
  put(f, s, "stt.whisper.encoder.n_layers", s.enc_n_layers);
  put(f, s, "stt.whisper.encoder.d_model", de);
  put(f, s, "stt.whisper.encoder.n_heads", s.n_heads);
  put(f, s, "stt.whisper.encoder.ffn_dim", s.ffn_dim);
  put(f, s, "stt.whisper.encoder.num_mel_bins", s.num_mels);
  put(f, s, "stt.whisper.encoder.max_source_positions", s.max_source_positions);
  put(f, s, "stt.whisper.encoder.activation", std::string("gelu"));
  put(f, s, "stt.whisper.decoder.n_layers", s.dec_n_layers);
  put(f, s, "stt.whisper.decoder.d_model", s.d_model);
  put(f, s, "stt.whisper.decoder.n_heads", s.n_heads);
  put(f, s, "stt.whisper.decoder.ffn_dim", s.ffn_dim);
  put(f, s, "stt.whisper.decoder.max_target_positions", s.max_target_positions);
  put(f, s, "stt.whisper.decoder.vocab_size", static_cast<uint32_t>(kVocabSize));
  put(f, s, "stt.whisper.decoder.activation", std::string("gelu"));
  put(f, s, "stt.whisper.decoder_start_token_id", static_cast<uint32_t>(kSot));
  put(f, s, "stt.whisper.no_timestamps_token_id", static_cast<uint32_t>(kNoTimestamps));
  put(f, s, "stt.whisper.sot_token_id", static_cast<uint32_t>(kSot));
  put(f, s, "stt.whisper.transcribe_token_id", static_cast<uint32_t>(kTranscribe));
  put(f, s, "stt.whisper.translate_token_id", static_cast<uint32_t>(kTranslate));
  put(f, s, "stt.whisper.prev_sot_token_id", static_cast<uint32_t>(kPrevSot));
  if (!s.omit.contains("stt.whisper.suppress_tokens")) f.set_i32_array("stt.whisper.suppress_tokens", s.suppress_tokens);
  if (!s.omit.contains("stt.whisper.begin_suppress_tokens"))
    f.set_i32_array("stt.whisper.begin_suppress_tokens", {220, kEot});
  put(f, s, "stt.frontend.type", std::string("mel"));
  put(f, s, "stt.frontend.num_mels", s.num_mels);
  put(f, s, "stt.frontend.sample_rate", 16000u);
  put(f, s, "stt.frontend.n_fft", s.n_fft);
  put(f, s, "stt.frontend.win_length", s.win_length);
  put(f, s, "stt.frontend.hop_length", 160u);
  if (s.window_samples != 0) put(f, s, "stt.frontend.n_samples", s.window_samples);
  if (s.window_frames != 0) put(f, s, "stt.frontend.nb_max_frames", s.window_frames);
  put(f, s, "stt.frontend.window", s.window);
  put(f, s, "stt.frontend.normalize", std::string("whisper_logmel"));
  if (!s.omit.contains("stt.capability.lang_detect")) f.set_bool("stt.capability.lang_detect", true);
  if (!s.languages.empty()) f.set_str_array("general.languages", s.languages);

  testkit::TokenizerBlock tok;
  tok.model = "gpt2";
  if (!s.pre.empty()) tok.pre = s.pre;
  tok.tokens = fixture_pieces();
  if (!s.startofprev_piece) tok.tokens[kPrevSot] = "<|startofprev_unused|>";
  tok.token_type.assign(tok.tokens.size(), 1);
  for (size_t i = kEot; i < tok.tokens.size(); ++i) tok.token_type[i] = 3;
  tok.merges = fixture_merges();
  tok.eos_token_id = kEot;
  tok.bos_token_id = kEot;
  f.set_tokenizer(tok);

  const size_t bins = s.n_fft / 2 + 1;
  if (!s.omit.contains("frontend.mel_filterbank")) {
    f.add_tensor("frontend.mel_filterbank", GGML_TYPE_F32, {static_cast<int64_t>(bins), s.num_mels},
                 filterbank_values(s));
  }
  if (!s.omit.contains("frontend.window")) {
    std::vector<float> window(s.n_fft);
    for (uint32_t i = 0; i < s.n_fft; ++i)
      window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / s.n_fft));
    f.add_tensor("frontend.window", GGML_TYPE_F32, {s.n_fft}, window);
  }
  uint64_t seed = s.seed;
  for (const Shaped& t : weight_tensors(s)) {
    ++seed;
    if (s.omit.contains(t.name)) continue;
    std::vector<float> values = s.script.empty() ? std::vector<float>{} : scripted_values(s, t);
    if (values.empty()) {
      f.add_seeded_tensor(t.name, t.type, t.ne, seed * 7919, s.scale);
    } else {
      f.add_tensor(t.name, t.type, t.ne, std::move(values));
    }
  }
  return f;
}

std::string legacy_tensor_name(const std::string& name) {
  static const std::vector<std::pair<std::string, std::string>> fixed = {
      {"enc.pos_emb.weight", "encoder.positional_embedding"}, {"enc.conv.0.weight", "encoder.conv1.weight"},
      {"enc.conv.0.bias", "encoder.conv1.bias"},              {"enc.conv.1.weight", "encoder.conv2.weight"},
      {"enc.conv.1.bias", "encoder.conv2.bias"},              {"enc.final_norm.weight", "encoder.ln_post.weight"},
      {"enc.final_norm.bias", "encoder.ln_post.bias"},        {"dec.pos_emb.weight", "decoder.positional_embedding"},
      {"dec.token_embd.weight", "decoder.token_embedding.weight"}, {"dec.final_norm.weight", "decoder.ln.weight"},
      {"dec.final_norm.bias", "decoder.ln.bias"}};
  for (const auto& [from, to] : fixed)
    if (name == from) return to;
  static const std::vector<std::pair<std::string, std::string>> parts = {
      {"norm_attn.", "attn_ln."},         {"norm_self.", "attn_ln."},     {"norm_cross.", "cross_attn_ln."},
      {"norm_ffn.", "mlp_ln."},           {"self_attn.q.", "attn.query."}, {"self_attn.k.", "attn.key."},
      {"self_attn.v.", "attn.value."},    {"self_attn.out.", "attn.out."}, {"cross_attn.q.", "cross_attn.query."},
      {"cross_attn.k.", "cross_attn.key."}, {"cross_attn.v.", "cross_attn.value."},
      {"cross_attn.out.", "cross_attn.out."}, {"attn.q.", "attn.query."}, {"attn.k.", "attn.key."},
      {"attn.v.", "attn.value."},         {"attn.out.", "attn.out."},     {"ffn.fc1.", "mlp.0."},
      {"ffn.fc2.", "mlp.2."}};
  const bool encoder = name.rfind("enc.blocks.", 0) == 0;
  const std::string head = encoder ? "enc.blocks." : "dec.blocks.";
  const size_t dot = name.find('.', head.size());
  const std::string index = name.substr(head.size(), dot - head.size());
  const std::string rest = name.substr(dot + 1);
  for (const auto& [from, to] : parts)
    if (rest.rfind(from, 0) == 0)
      return std::string(encoder ? "encoder.blocks." : "decoder.blocks.") + index + "." + to + rest.substr(from.size());
  return name;
}

namespace {

// The file type a legacy file of these matrices declares (ggml's numbering).
int32_t legacy_ftype(ggml_type matrix_type) {
  switch (matrix_type) {
    case GGML_TYPE_F16: return 1;
    case GGML_TYPE_Q4_0: return 2;
    case GGML_TYPE_Q8_0: return 7;
    case GGML_TYPE_Q4_K: return 15;
    default: return 0;
  }
}

}  // namespace

testkit::LegacyWhisperFixture make_legacy_whisper_fixture(const WhisperFixtureSpec& s) {
  testkit::LegacyWhisperFixture f;
  const int32_t d = static_cast<int32_t>(s.d_model);
  f.hparams = {s.vocab_size, static_cast<int32_t>(s.max_source_positions), d, static_cast<int32_t>(s.n_heads),
               static_cast<int32_t>(s.enc_n_layers), static_cast<int32_t>(s.max_target_positions), d,
               static_cast<int32_t>(s.n_heads), static_cast<int32_t>(s.dec_n_layers), static_cast<int32_t>(s.num_mels),
               legacy_ftype(s.matrix_type)};
  f.filters_n_mel = static_cast<int32_t>(s.num_mels);
  f.filters = filterbank_values(s);
  std::map<std::string, uint8_t> bytes;
  for (int b = 0; b < 256; ++b) bytes[byte_piece(b)] = static_cast<uint8_t>(b);
  const std::vector<std::string> pieces = fixture_pieces();
  f.vocabulary.clear();
  const int32_t text_pieces = s.vocab_size > 51864 ? kEot : kEot - 1;
  for (int32_t id = 0; id < text_pieces; ++id) {
    std::string raw;
    for (const std::string& cp : code_points(pieces[static_cast<size_t>(id)])) raw += static_cast<char>(bytes.at(cp));
    f.vocabulary.push_back(raw);
  }
  uint64_t seed = s.seed;
  for (const Shaped& t : weight_tensors(s)) {
    ++seed;
    if (s.omit.contains(t.name)) continue;
    std::vector<int32_t> ne(t.ne.begin(), t.ne.end());
    if (t.name == "enc.conv.0.bias" || t.name == "enc.conv.1.bias") ne = {1, ne[0]};
    size_t count = 1;
    for (int64_t v : t.ne) count *= static_cast<size_t>(v);
    std::vector<float> values = s.script.empty() ? std::vector<float>{} : scripted_values(s, t);
    if (values.empty()) values = testkit::seeded_values(seed * 7919, count, s.scale);
    f.add_tensor(legacy_tensor_name(t.name), t.type, ne, values);
  }
  return f;
}

}  // namespace zelcor::whisper::fixture
