#pragma once

#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine_session.h"

namespace zelcor::bench {

// The times of one transcription, split as both sides report them: the encoder, then the decode (the
// cross-attention keys and values and every decoder step, one per position).
struct RunSplit {
  double encode_ms = 0;
  double decode_ms = 0;
  int positions = 0;
  double ms_per_position() const { return positions > 0 ? decode_ms / positions : 0; }
};

// A Moonshine model of ours on the CPU with one session computing with `threads` threads; a decode
// cut at the position cap or by the repetition guard counts as done.
class OursRunner : public EngineSession {
 public:
  OursRunner(const std::string& path, int threads);

  // Of the last run: the encoder output [frames, d] and the times.
  const std::vector<float>& encoded() const;
  RunSplit split() const;
  // The text of token ids as the model's tokenizer decodes them, one leading space dropped (as a run
  // publishes its text).
  std::string text_of(const std::vector<int32_t>& ids) const;
  int32_t decoder_layers() const;
  int32_t start_token() const;
  int32_t end_token() const;
  int32_t positions() const;
};

// The same model as three ONNX graphs on onnxruntime (make_models.py): the encoder, the cross-attention
// keys and values, and the decoder step with its self-attention cache, run step by step greedily under
// our decode's rules: the first token the best from index 1 on, then the graph's argmax, up to
// `positions` positions, ending at `end`, stopped and trimmed by the engine's repetition guard.
class OrtRunner {
 public:
  OrtRunner(Ort::Env& env, const std::string& base, const std::string& suffix, int threads, int layers,
            int32_t start, int32_t end, int32_t positions);
  // Transcribes 16 kHz `audio`; returns the milliseconds of the whole. Keeps the encoder output when
  // asked to.
  double run(const std::vector<float>& audio, bool keep_encoded);
  // The calling thread's processor time of the last run.
  double cpu_ms() const { return cpu_ms_; }
  const std::vector<float>& encoded() const { return encoded_; }
  const std::vector<int32_t>& tokens() const { return tokens_; }
  const RunSplit& split() const { return split_; }

 private:
  void decode(std::vector<Ort::Value>& cross);

  std::unique_ptr<Ort::Session> encoder_;
  std::unique_ptr<Ort::Session> cross_;
  std::unique_ptr<Ort::Session> step_;
  std::vector<std::string> cross_names_;
  std::vector<std::string> past_names_;
  std::vector<std::string> present_names_;
  int layers_;
  int32_t start_, end_, positions_;
  std::vector<float> input_;
  std::vector<float> encoded_;
  std::vector<int32_t> tokens_;
  RunSplit split_;
  double cpu_ms_ = 0;
};

}  // namespace zelcor::bench
