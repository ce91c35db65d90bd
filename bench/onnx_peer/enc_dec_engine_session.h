#pragma once

#include <vector>

#include "engine_session.h"
#include "zelcor.h"

namespace zelcor::bench {

// An encoder-decoder model of ours on the CPU (`Model` and `Session` the architecture's types, with
// hp.num_mels, mel and encoded): one session of `threads` threads whose decoder context holds
// `context` positions (the prompt and the tokens to decode), with an F32 K/V cache as onnxruntime's;
// a run that fills the context counts as done.
template <class Model, class Session>
class EncDecEngineSession : public EngineSession {
 public:
  EncDecEngineSession(const std::string& path, int threads, int context)
      : EngineSession(path, threads, {context, kF32Cache, {ZELCOR_ERR_OUTPUT_TRUNCATED}}) {}

  // Of the last run: the features [bands, frames] (band-major) and the encoder output
  // [frames', width].
  const std::vector<float>& mel() const { return typed_session().mel; }
  const std::vector<float>& encoded() const { return typed_session().encoded; }
  int mel_bands() const { return typed_model().hp.num_mels; }

 protected:
  const Model& typed_model() const { return static_cast<const Model&>(*model()); }
  const Session& typed_session() const { return static_cast<const Session&>(*session()); }

 private:
  static constexpr int32_t kF32Cache = 1;
};

}  // namespace zelcor::bench
