#include "models/sensevoice/sensevoice_query.h"

#include <string_view>

namespace zelcor::sensevoice {

int32_t language_query_id(const SenseVoiceHParams& hp, const char* language) {
  const SenseVoiceQueryIds& q = hp.query;
  if (language == nullptr) return q.lang_auto;
  const std::string_view code(language);
  if (code == "zh") return q.lang_zh;
  if (code == "en") return q.lang_en;
  if (code == "yue") return q.lang_yue;
  if (code == "ja") return q.lang_ja;
  if (code == "ko") return q.lang_ko;
  if (code == "nospeech") return q.lang_nospeech;
  return q.lang_auto;
}

SenseVoiceQuery sensevoice_query(const SenseVoiceHParams& hp, const zelcor_run_params* params) {
  SenseVoiceQuery query;
  query.language = language_query_id(hp, params != nullptr ? params->language : nullptr);
  query.textnorm = params != nullptr && params->itn == 1 ? hp.query.woitn : hp.query.withitn;
  return query;
}

}  // namespace zelcor::sensevoice
