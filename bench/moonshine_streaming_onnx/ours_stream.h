#pragma once

#include <string>
#include <vector>

#include "engine_session.h"
#include "models/moonshine_streaming/moonshine_streaming_hparams.h"
#include "stream_run.h"

namespace zelcor::bench {

// A Moonshine streaming model of ours on the CPU, one session computing with `threads` threads, run
// as a live stream with the default decode interval.
class OursStream : public EngineSession {
 public:
  OursStream(const std::string& path, int threads);
  // Begins a stream, feeds `audio` in chunks of `chunk` samples, finalizes and resets it; a failed
  // call leaves the result not ok() (the reason on stderr). Keeps the cross keys when asked to.
  StreamRun run(const std::vector<float>& audio, size_t chunk, bool keep_keys);
  const moonshine_streaming::MoonshineStreamingHParams& hparams() const;
};

}  // namespace zelcor::bench
