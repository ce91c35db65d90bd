#include "models/sensevoice/sensevoice_hparams.h"

#include <vector>

#include "core/api/log.h"
#include "core/limits/file_value_rules.h"
#include "core/model/hparam_table.h"
#include "zelcor.h"

namespace zelcor::sensevoice {
namespace {

constexpr const char* kCaller = "sensevoice";

std::vector<HParamKey> sensevoice_keys(SenseVoiceHParams& hp) {
  sanm::SanmStackDims& e = hp.encoder;
  SenseVoiceQueryIds& q = hp.query;
  std::vector<HParamKey> keys = {
      count_key("stt.sensevoice.encoder.n_blocks", &e.n_blocks),
      count_key("stt.sensevoice.encoder.tp_blocks", &e.tp_blocks),
      size_key("stt.sensevoice.encoder.d_model", &e.d_model),
      size_key("stt.sensevoice.encoder.d_input", &e.d_input),
      size_key("stt.sensevoice.encoder.n_heads", &e.n_heads),
      size_key("stt.sensevoice.encoder.d_ff", &e.d_ff),
      size_key("stt.sensevoice.encoder.kernel_size", &e.kernel_size),
      size_key("stt.sensevoice.encoder.sanm_shift", &hp.sanm_shift),
      str_key("stt.sensevoice.encoder.attention_type", &hp.attention_type),
      opt_bool_key("stt.sensevoice.encoder.normalize_before", true, &hp.normalize_before),
      size_key("stt.sensevoice.special.lang_auto", &q.lang_auto),
      size_key("stt.sensevoice.special.lang_zh", &q.lang_zh),
      size_key("stt.sensevoice.special.lang_en", &q.lang_en),
      size_key("stt.sensevoice.special.lang_yue", &q.lang_yue),
      size_key("stt.sensevoice.special.lang_ja", &q.lang_ja),
      size_key("stt.sensevoice.special.lang_ko", &q.lang_ko),
      size_key("stt.sensevoice.special.lang_nospeech", &q.lang_nospeech),
      size_key("stt.sensevoice.special.withitn", &q.withitn),
      size_key("stt.sensevoice.special.woitn", &q.woitn),
  };
  append_kaldi_fbank_keys(keys, hp.frontend);
  return keys;
}

// The query ids index a table of kQueryRows rows; the graph's row lookup must not read past it.
int check_query_ids(const SenseVoiceQueryIds& q) {
  const struct {
    const char* name;
    int32_t id;
  } ids[] = {{"lang_auto", q.lang_auto},         {"lang_zh", q.lang_zh}, {"lang_en", q.lang_en},
             {"lang_yue", q.lang_yue},           {"lang_ja", q.lang_ja}, {"lang_ko", q.lang_ko},
             {"lang_nospeech", q.lang_nospeech}, {"withitn", q.withitn}, {"woitn", q.woitn}};
  for (const auto& id : ids) {
    if (id.id >= kQueryRows) {
      log_printf(ZELCOR_LOG_ERROR, "sensevoice: query id %s (%d) addresses no row of the %d-row query table",
                 id.name, id.id, kQueryRows);
      return ZELCOR_ERR_GGUF_LOAD;
    }
  }
  return ZELCOR_OK;
}

}  // namespace

int read_sensevoice_hparams(const gguf_context* ctx, SenseVoiceHParams& hp) {
  if (int status = read_hparam_table(ctx, sensevoice_keys(hp), kCaller)) return status;
  const sanm::SanmStackDims& e = hp.encoder;
  const KaldiFbankKeys& f = hp.frontend;
  if (int status = sanm::check_sanm_stack_dims(e, kCaller)) return status;
  if (int status = require_layers(kCaller, "stt.sensevoice.encoder.n_blocks", e.n_blocks)) return status;
  if (int status = require_layers(kCaller, "stt.sensevoice.encoder.tp_blocks", e.tp_blocks, 0)) return status;
  if (int status = check_kaldi_fbank_dimensions(f, kCaller)) return status;
  const int64_t stacked = static_cast<int64_t>(f.num_mels) * f.lfr_m;
  if (e.d_input != stacked) {
    log_printf(ZELCOR_LOG_ERROR,
               "sensevoice: encoder d_input (%d) must equal num_mels (%d) × lfr_m (%d) = %lld", e.d_input,
               f.num_mels, f.lfr_m, static_cast<long long>(stacked));
    return ZELCOR_ERR_GGUF_LOAD;
  }
  if (hp.attention_type != "sanm") {
    log_printf(ZELCOR_LOG_ERROR,
               "sensevoice: unsupported attention type \"%s\" (only \"sanm\" is implemented)",
               hp.attention_type.c_str());
    return ZELCOR_ERR_GGUF_LOAD;
  }
  if (int status = check_kaldi_fbank_choices(f, "per_feature", kCaller)) return status;
  return check_query_ids(hp.query);
}

}  // namespace zelcor::sensevoice
