#pragma once

// Extension records of the architectures' runs and streams. Their layouts and defaults belong to
// the engine: the records are the engine header's own, filled by its exported initialisers.

#include "zelcor.h"

namespace quorvel::zelcor {

using ParakeetStreamExt = ::zelcor_parakeet_stream_ext;
using ParakeetBufferedStreamExt = ::zelcor_parakeet_buffered_stream_ext;
using MoonshineStreamingStreamExt = ::zelcor_moonshine_streaming_stream_ext;
using VoxtralRealtimeStreamExt = ::zelcor_voxtral_realtime_stream_ext;
using SortformerStreamExt = ::zelcor_sortformer_stream_ext;
using WhisperRunExt = ::zelcor_whisper_run_ext;

// A record as the engine's initialiser fills it, e.g. engine_defaults(zelcor_whisper_run_ext_init).
template <class Record>
Record engine_defaults(Record* (*init)(Record*)) {
  Record record;
  init(&record);
  return record;
}

}  // namespace quorvel::zelcor
