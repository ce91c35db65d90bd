#include "models/whisper/whisper_legacy_file.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include <ggml-alloc.h>
#include <ggml-backend.h>

#include "core/api/log.h"
#include "core/backend/placement.h"
#include "core/weights/legacy_tensor_stream.h"
#include "core/weights/legacy_whisper_file.h"
#include "models/whisper/whisper_arch.h"
#include "models/whisper/whisper_graphs.h"
#include "models/whisper/whisper_legacy_tokens.h"
#include "models/whisper/whisper_model.h"

namespace zelcor::whisper {
namespace {

constexpr const char* kCaller = "whisper-bin";

int refuse(int status, const char* format, auto... args) {
  log_handed_format(ZELCOR_LOG_ERROR, format, args...);
  return status;
}

struct Mapping {
  const char* file_name;
  const char* name;
  bool flatten;
};

const Mapping kFixed[] = {
    {"encoder.positional_embedding", "enc.pos_emb.weight", false},
    {"encoder.conv1.weight", "enc.conv.0.weight", false},
    {"encoder.conv1.bias", "enc.conv.0.bias", true},
    {"encoder.conv2.weight", "enc.conv.1.weight", false},
    {"encoder.conv2.bias", "enc.conv.1.bias", true},
    {"encoder.ln_post.weight", "enc.final_norm.weight", false},
    {"encoder.ln_post.bias", "enc.final_norm.bias", false},
    {"decoder.positional_embedding", "dec.pos_emb.weight", false},
    {"decoder.token_embedding.weight", "dec.token_embd.weight", false},
    {"decoder.ln.weight", "dec.final_norm.weight", false},
    {"decoder.ln.bias", "dec.final_norm.bias", false},
};

const std::pair<const char*, const char*> kEncoderBlock[] = {
    {"attn_ln.weight", "norm_attn.weight"}, {"attn_ln.bias", "norm_attn.bias"},
    {"attn.query.weight", "attn.q.weight"}, {"attn.query.bias", "attn.q.bias"},
    {"attn.key.weight", "attn.k.weight"},   {"attn.value.weight", "attn.v.weight"},
    {"attn.value.bias", "attn.v.bias"},     {"attn.out.weight", "attn.out.weight"},
    {"attn.out.bias", "attn.out.bias"},     {"mlp_ln.weight", "norm_ffn.weight"},
    {"mlp_ln.bias", "norm_ffn.bias"},       {"mlp.0.weight", "ffn.fc1.weight"},
    {"mlp.0.bias", "ffn.fc1.bias"},         {"mlp.2.weight", "ffn.fc2.weight"},
    {"mlp.2.bias", "ffn.fc2.bias"},
};

const std::pair<const char*, const char*> kDecoderBlock[] = {
    {"attn_ln.weight", "norm_self.weight"},
    {"attn_ln.bias", "norm_self.bias"},
    {"attn.query.weight", "self_attn.q.weight"},
    {"attn.query.bias", "self_attn.q.bias"},
    {"attn.key.weight", "self_attn.k.weight"},
    {"attn.value.weight", "self_attn.v.weight"},
    {"attn.value.bias", "self_attn.v.bias"},
    {"attn.out.weight", "self_attn.out.weight"},
    {"attn.out.bias", "self_attn.out.bias"},
    {"cross_attn_ln.weight", "norm_cross.weight"},
    {"cross_attn_ln.bias", "norm_cross.bias"},
    {"cross_attn.query.weight", "cross_attn.q.weight"},
    {"cross_attn.query.bias", "cross_attn.q.bias"},
    {"cross_attn.key.weight", "cross_attn.k.weight"},
    {"cross_attn.value.weight", "cross_attn.v.weight"},
    {"cross_attn.value.bias", "cross_attn.v.bias"},
    {"cross_attn.out.weight", "cross_attn.out.weight"},
    {"cross_attn.out.bias", "cross_attn.out.bias"},
    {"mlp_ln.weight", "norm_ffn.weight"},
    {"mlp_ln.bias", "norm_ffn.bias"},
    {"mlp.0.weight", "ffn.fc1.weight"},
    {"mlp.0.bias", "ffn.fc1.bias"},
    {"mlp.2.weight", "ffn.fc2.weight"},
    {"mlp.2.bias", "ffn.fc2.bias"},
};

// The file's tensors by name, the weight context they are created in and what gets streamed.
struct MappingState {
  std::map<std::string, const LegacyTensorEntry*> entries;
  ggml_context* ctx = nullptr;
  std::vector<LegacyStreamSlot> slots;
  std::set<std::string> consumed;
};

int map_legacy_tensor(MappingState& st, const std::string& file_name, const std::string& name, bool flatten) {
  const auto it = st.entries.find(file_name);
  if (it == st.entries.end())
    return refuse(ZELCOR_ERR_GGUF_LOAD,
                  "%s: missing tensor \"%s\" (canonical \"%s\") — .bin is incomplete or not a whisper model", kCaller,
                  file_name.c_str(), name.c_str());
  const LegacyTensorEntry& e = *it->second;
  int64_t ne[4] = {1, 1, 1, 1};
  int n_dims = e.n_dims;
  if (flatten) {
    ne[0] = 1;
    for (int i = 0; i < e.n_dims; ++i) ne[0] *= e.ne[static_cast<size_t>(i)];
    n_dims = 1;
  } else {
    for (int i = 0; i < e.n_dims; ++i) ne[i] = e.ne[static_cast<size_t>(i)];
  }
  // Rows that are not whole blocks of the type would trip ggml's assert.
  const auto type = static_cast<ggml_type>(e.type);
  ggml_tensor* t = ne[0] % ggml_blck_size(type) == 0 ? ggml_new_tensor(st.ctx, type, n_dims, ne) : nullptr;
  if (t == nullptr) return refuse(ZELCOR_ERR_GGUF_LOAD, "%s: ggml_new_tensor failed for \"%s\"", kCaller, name.c_str());
  ggml_set_name(t, name.c_str());
  st.slots.push_back({t, e.offset, e.nbytes});
  st.consumed.insert(file_name);
  return ZELCOR_OK;
}

int map_all(MappingState& st, const WhisperHParams& hp) {
  for (const Mapping& m : kFixed)
    if (int status = map_legacy_tensor(st, m.file_name, m.name, m.flatten)) return status;
  char file_name[160], name[160];
  for (int i = 0; i < hp.enc_n_layers; ++i) {
    for (const auto& [from, to] : kEncoderBlock) {
      std::snprintf(file_name, sizeof(file_name), "encoder.blocks.%d.%s", i, from);
      std::snprintf(name, sizeof(name), "enc.blocks.%d.%s", i, to);
      if (int status = map_legacy_tensor(st, file_name, name, false)) return status;
    }
  }
  for (int i = 0; i < hp.dec_n_layers; ++i) {
    for (const auto& [from, to] : kDecoderBlock) {
      std::snprintf(file_name, sizeof(file_name), "decoder.blocks.%d.%s", i, from);
      std::snprintf(name, sizeof(name), "dec.blocks.%d.%s", i, to);
      if (int status = map_legacy_tensor(st, file_name, name, false)) return status;
    }
  }
  return ZELCOR_OK;
}

WhisperHParams legacy_hparams(const LegacyWhisperFile& f, const LegacySpecialIds& ids) {
  WhisperHParams hp;
  hp.enc_n_layers = f.n_audio_layer;
  hp.enc_d_model = f.n_audio_state;
  hp.enc_n_heads = f.n_audio_head;
  hp.enc_ffn_dim = 4 * f.n_audio_state;
  hp.num_mel_bins = f.n_mels;
  hp.max_source_positions = f.n_audio_ctx;
  hp.dec_n_layers = f.n_text_layer;
  hp.dec_d_model = f.n_text_state;
  hp.dec_n_heads = f.n_text_head;
  hp.dec_ffn_dim = 4 * f.n_text_state;
  hp.max_target_positions = f.n_text_ctx;
  hp.vocab_size = f.n_vocab;
  hp.enc_activation = hp.dec_activation = "gelu";
  hp.decoder_start_token_id = hp.sot_token_id = ids.sot;
  hp.no_timestamps_token_id = ids.notimestamps;
  hp.transcribe_token_id = ids.multilingual ? ids.transcribe : -1;
  hp.translate_token_id = ids.multilingual ? ids.translate : -1;
  hp.prev_sot_token_id = ids.startofprev;
  hp.suppress_tokens = legacy_suppress_tokens(ids);
  hp.begin_suppress_tokens = {220, ids.eot};
  hp.fe_type = "mel";
  hp.fe_num_mels = f.n_mels;
  hp.fe_sample_rate = 16000;
  hp.fe_n_fft = hp.fe_win_length = 400;
  hp.fe_hop_length = 160;
  hp.fe_window = "hann_periodic";
  hp.fe_normalize = "whisper_logmel";
  hp.fe_chunk_length = 30;
  hp.fe_n_samples = 480000;
  hp.fe_nb_max_frames = 3000;
  return hp;
}

int install_tokenizer(const LegacyWhisperFile& f, const LegacySpecialIds& ids, WhisperModel& model) {
  if (int status = model.vocab.set_tokens(f.vocabulary, -1, ids.eot, ids.eot, -1)) return status;
  Tokenizer& t = model.vocab;
  t.add_special_token("<|endoftext|>", ids.eot);
  t.add_special_token("<|startoftranscript|>", ids.sot);
  t.add_special_token("<|startofprev|>", ids.startofprev);
  t.add_special_token("<|nospeech|>", ids.nospeech);
  t.add_special_token("<|notimestamps|>", ids.notimestamps);
  if (ids.multilingual) {
    t.add_special_token("<|translate|>", ids.translate);
    t.add_special_token("<|transcribe|>", ids.transcribe);
    for (size_t i = 0; i < model.language_codes.size(); ++i)
      t.add_special_token("<|" + model.language_codes[i] + "|>", model.language_tokens[i]);
  }
  char piece[16];
  for (int i = 0; i <= 1500; ++i) {
    std::snprintf(piece, sizeof(piece), "<|%.2f|>", i * 0.02);
    t.add_special_token(piece, ids.first_timestamp + i);
  }
  return ZELCOR_OK;
}

std::vector<float> hann_window_periodic(int32_t n) {
  std::vector<float> w(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i)
    w[static_cast<size_t>(i)] = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * i / n)));
  return w;
}

}  // namespace

int load_legacy_whisper_bin(const char* path, const zelcor_model_load_params* params, zelcor_model** out) {
  if (path == nullptr || params == nullptr || out == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  const auto start = std::chrono::steady_clock::now();
  LegacyWhisperFile f;
  if (int status = read_legacy_whisper_header(path, f)) return status;

  auto model = std::make_unique<WhisperModel>();
  model->ops = &whisper_ops();
  const LegacySpecialIds ids = legacy_special_ids(f.n_vocab);
  model->variant = legacy_variant(f.n_audio_layer, f.n_text_layer, f.n_mels, ids.multilingual);
  model->backend_name.clear();
  model->hp = legacy_hparams(f, ids);
  const WhisperHParams& hp = model->hp;
  // The graphs need equal encoder and decoder widths; the checks of a GGUF file apply.
  if (int status = validate_whisper_hparams(hp)) return status;
  model->graph_layers = whisper_graph_layers(hp);

  set_whisper_capabilities(*model);
  std::vector<std::string> codes;
  if (ids.multilingual) {
    const size_t count = std::min<size_t>(static_cast<size_t>(std::max(f.num_languages, 0)), 100);
    for (size_t i = 0; i < count; ++i) {
      codes.push_back(legacy_language_codes()[i]);
      model->language_tokens.push_back(50259 + static_cast<int32_t>(i));
    }
  } else {
    model->caps.supports_language_detect = false;
    model->caps.supports_translate = false;
    codes = {"en"};
  }
  model->language_codes = codes;
  model->set_languages(std::move(codes));
  if (int status = install_tokenizer(f, ids, *model)) return status;

  ggml_init_params init{ggml_tensor_overhead() * static_cast<size_t>(111 + 15 * hp.enc_n_layers + 24 * hp.dec_n_layers),
                        nullptr, true};
  model->weights_ctx = ggml_init(init);
  if (model->weights_ctx == nullptr) return ZELCOR_ERR_OUT_OF_MEMORY;
  MappingState st;
  st.ctx = model->weights_ctx;
  for (const LegacyTensorEntry& e : f.tensors) {
    if (!st.entries.emplace(e.name, &e).second)
      return refuse(ZELCOR_ERR_GGUF_LOAD, "%s: duplicate tensor \"%s\" in .bin", kCaller, e.name.c_str());
  }
  ggml_tensor* filterbank =
      ggml_new_tensor_2d(st.ctx, GGML_TYPE_F32, hp.fe_n_fft / 2 + 1, hp.num_mel_bins);
  ggml_tensor* window = ggml_new_tensor_1d(st.ctx, GGML_TYPE_F32, hp.fe_n_fft);
  if (filterbank == nullptr || window == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  ggml_set_name(filterbank, "frontend.mel_filterbank");
  ggml_set_name(window, "frontend.window");
  if (int status = map_all(st, hp)) return status;
  if (st.consumed.size() != f.tensors.size()) {
    for (const LegacyTensorEntry& e : f.tensors)
      if (!st.consumed.contains(e.name))
        log_printf(ZELCOR_LOG_INFO, "%s: unconsumed .bin tensor \"%s\" — this loader does not yet support it", kCaller,
                   e.name.c_str());
    return ZELCOR_ERR_GGUF_LOAD;
  }
  if (int status = bind_whisper_tensors(model->weights_ctx, hp, model->weights)) return status;

  Placement placement;
  if (int status = select_model_device(params->backend, reinterpret_cast<ggml_backend_dev_t>(params->device),
                                       "whisper", placement))
    return status;
  assign_placement(*model, placement);
  model->backend_name = ggml_backend_name(model->backend);
  model->weights_buffer = ggml_backend_alloc_ctx_tensors(model->weights_ctx, model->backend);
  if (model->weights_buffer == nullptr)
    return refuse(ZELCOR_ERR_OUT_OF_MEMORY, "%s: ggml_backend_alloc_ctx_tensors failed", kCaller);
  ggml_backend_buffer_set_usage(model->weights_buffer, GGML_BACKEND_BUFFER_USAGE_WEIGHTS);
  if (int status = stream_legacy_bin_tensors(path, st.slots, "whisper")) return status;

  std::vector<float> hann = hann_window_periodic(hp.fe_n_fft);
  if (f.filters.size() * sizeof(float) != ggml_nbytes(filterbank))
    return refuse(ZELCOR_ERR_GGUF_LOAD, "%s: mel filterbank size mismatch (have %zu bytes, expected %zu)", kCaller,
                  f.filters.size() * sizeof(float), ggml_nbytes(filterbank));
  ggml_backend_tensor_set(filterbank, f.filters.data(), 0, ggml_nbytes(filterbank));
  if (hann.size() * sizeof(float) != ggml_nbytes(window))
    return refuse(ZELCOR_ERR_GGUF_LOAD, "%s: hann window size mismatch (have %zu bytes, expected %zu)", kCaller,
                  hann.size() * sizeof(float), ggml_nbytes(window));
  ggml_backend_tensor_set(window, hann.data(), 0, ggml_nbytes(window));
  if (int status = init_whisper_frontend(hp, std::move(f.filters), std::move(hann), *model)) return status;

  model->load_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  *out = model.release();
  return ZELCOR_OK;
}

}  // namespace zelcor::whisper
