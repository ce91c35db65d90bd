#pragma once

#include <onnxruntime_cxx_api.h>

#include <cstddef>
#include <string>
#include <vector>

namespace zelcor::bench {

struct HeldOutUtterance {
  std::vector<float> audio;  // 16 kHz mono
  std::string text;
};

// `count` sentences of the voices the tiny model never heard in training, made by the sentence generator
// `speech_script` with `seed` into `dir` unless it already holds them; none when that or reading them
// failed.
std::vector<HeldOutUtterance> held_out_sentences(const std::string& speech_script, const std::string& dir,
                                                 int count, int seed);

// One precision of the model: a GGUF file of ours, or an ONNX graph on onnxruntime.
struct HeldOutModel {
  std::string label;  // e.g. "ours q8_0", "onnxruntime int8"
  std::string path;
  bool onnx = false;
};

// The word error rate of each model over `sentences`, one line each. Every ONNX graph runs on the log-mel
// of the first model, which must be one of ours. Returns false when a model could not be loaded or run.
bool print_held_out_wer(Ort::Env& env, const std::vector<HeldOutModel>& models,
                        const std::vector<HeldOutUtterance>& sentences);

}  // namespace zelcor::bench
