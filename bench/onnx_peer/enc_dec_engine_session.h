#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "engine_session.h"
#include "peer_figures.h"
#include "zelcor.h"

namespace zelcor::bench {

// An encoder-decoder model of ours on the CPU: one session of `threads` threads whose decoder context
// holds the prompt and `tokens` tokens, with an F32 K/V cache as onnxruntime's; a run that fills the
// context counts as done. `Family` gives the architecture's Model and Session (with hp.num_mels, mel
// and encoded), kPromptTokens, and prompt(model), eos(model) and text(model, tokens): the prompt our
// engine puts before an English transcript, its end-of-text token and the text of tokens as it
// publishes a transcript.
template <class Family>
class EncDecEngineSession : public EngineSession {
 public:
  using Model = typename Family::Model;
  using Session = typename Family::Session;

  EncDecEngineSession(const std::string& path, int threads, int tokens)
      : EngineSession(path, threads,
                      {static_cast<int32_t>(Family::kPromptTokens) + tokens, kF32Cache, {ZELCOR_ERR_OUTPUT_TRUNCATED}}) {}

  // Of the last run: the features [bands, frames] (band-major) and the encoder output
  // [frames', width].
  const std::vector<float>& mel() const { return typed_session().mel; }
  const std::vector<float>& encoded() const { return typed_session().encoded; }
  int mel_bands() const { return typed_model().hp.num_mels; }
  std::vector<int32_t> prompt() const { return Family::prompt(typed_model()); }
  int32_t eos() const { return Family::eos(typed_model()); }
  std::string text_of(const std::vector<int32_t>& tokens) const { return Family::text(typed_model(), tokens); }

 private:
  static constexpr int32_t kF32Cache = 1;

  const Model& typed_model() const { return static_cast<const Model&>(*model()); }
  const Session& typed_session() const { return static_cast<const Session&>(*session()); }
};

// The times of an onnxruntime side's last run: the whole, the encoder and the decoding apart, and the
// calling thread's processor time.
class EncDecRunTimes {
 public:
  double cpu_ms() const { return cpu_ms_; }
  double encode_ms() const { return encode_ms_; }
  double decode_ms() const { return decode_ms_; }

 protected:
  // Runs `encode` then `decode`, timing both; returns the whole run's milliseconds.
  template <class Encode, class Decode>
  double timed(const Encode& encode, const Decode& decode) {
    using Clock = std::chrono::steady_clock;
    const auto ms_since = [](Clock::time_point t) {
      return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
    };
    const auto start = Clock::now();
    const double cpu_start = thread_cpu_ms();
    encode();
    encode_ms_ = ms_since(start);
    const auto decode_start = Clock::now();
    decode();
    decode_ms_ = ms_since(decode_start);
    cpu_ms_ = thread_cpu_ms() - cpu_start;
    return ms_since(start);
  }

 private:
  double cpu_ms_ = 0, encode_ms_ = 0, decode_ms_ = 0;
};

}  // namespace zelcor::bench
