#include "models/models.h"

#include "models/canary/canary_arch.h"
#include "models/canary_qwen/canary_qwen_arch.h"
#include "models/cohere/cohere_arch.h"
#include "models/funasr_nano/funasr_nano_arch.h"
#include "models/gigaam/gigaam_arch.h"
#include "models/granite_speech/granite_speech_arch.h"
#include "models/granite_speech5_ctc/granite5_ctc_arch.h"
#include "models/granite_speech_nar/granite_nar_arch.h"
#include "models/medasr/medasr_arch.h"
#include "models/moonshine/moonshine_arch.h"
#include "models/moonshine_streaming/moonshine_streaming_arch.h"
#include "models/moss/moss_arch.h"
#include "models/parakeet/parakeet_arch.h"
#include "models/qwen3_asr/qwen3_asr_arch.h"
#include "models/sensevoice/sensevoice_arch.h"
#include "models/sortformer/sortformer_arch.h"
#include "models/voxtral/voxtral_arch.h"
#include "models/voxtral_realtime/voxtral_realtime_arch.h"
#include "models/whisper/whisper_arch.h"
#include "models/whisper/whisper_legacy_file.h"

namespace zelcor {

std::span<const arch_ops* const> built_in_architectures() {
  static const arch_ops* const kArchitectures[] = {
      &gigaam::gigaam_ops(),
      &cohere::cohere_ops(),
      &whisper::whisper_ops(),
      &sensevoice::sensevoice_ops(),
      &moonshine::moonshine_ops(),
      &moonshine_streaming::moonshine_streaming_ops(),
      &granite5_ctc::granite5_ctc_ops(),
      &sortformer::sortformer_ops(),
      &parakeet::parakeet_ops(),
      &canary::canary_ops(),
      &medasr::medasr_ops(),
      &qwen3_asr::qwen3_asr_ops(),
      &canary_qwen::canary_qwen_ops(),
      &granite_nar::granite_nar_ops(),
      &voxtral_realtime::voxtral_realtime_ops(),
      &moss::moss_ops(),
      &funasr_nano::funasr_nano_ops(),
      &granite::granite_speech_ops(),
      &voxtral::voxtral_ops(),
  };
  return kArchitectures;
}

LegacyWhisperLoader built_in_legacy_whisper_loader() { return &whisper::load_legacy_whisper_bin; }

}  // namespace zelcor
