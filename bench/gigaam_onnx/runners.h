#pragma once

#include <onnxruntime_cxx_api.h>

#include <memory>
#include <string>
#include <vector>

#include "zelcor.h"

namespace zelcor::bench {

// A GigaAM CTC model of ours on the CPU with one session computing with `threads` threads.
class OursRunner {
 public:
  OursRunner(const std::string& path, int threads);
  ~OursRunner();
  OursRunner(const OursRunner&) = delete;
  OursRunner& operator=(const OursRunner&) = delete;
  bool ok() const { return session_ != nullptr; }

  // Milliseconds of a whole zelcor_run less its mel front end; negative on failure.
  double run(const std::vector<float>& audio);
  // The calling thread's processor time of the last run, less the mel front end's wall time: the run's
  // time without the time slices other processes took, when it computes on this thread alone.
  double cpu_ms() const { return cpu_ms_; }
  // Of the last run: the log-mel [bands, frames] (band-major), the encoder output [frames', d_model] and
  // the text.
  const std::vector<float>& mel() const;
  const std::vector<float>& encoded() const;
  std::string text() const;
  int mel_bands() const;
  // The text of CTC class ids as the model's tokenizer decodes them, one leading space dropped.
  std::string text_of(const std::vector<int32_t>& ids) const;

 private:
  zelcor_model* model_ = nullptr;
  zelcor_session* session_ = nullptr;
  double cpu_ms_ = 0;
};

// The same model as an ONNX graph on onnxruntime, with `threads` intra-op threads and every graph
// optimisation.
class OrtRunner {
 public:
  OrtRunner(Ort::Env& env, const std::string& path, int threads);
  // Runs on mel [bands, frames], band-major; returns the milliseconds of the Run. Keeps the encoder
  // output and the log-probabilities [frames', classes] when asked to.
  double run(const std::vector<float>& mel, int bands, bool keep_outputs);
  // The calling thread's processor time of the last Run.
  double cpu_ms() const { return cpu_ms_; }
  const std::vector<float>& encoded() const { return encoded_; }
  const std::vector<float>& log_probs() const { return log_probs_; }
  int classes() const { return classes_; }

 private:
  std::unique_ptr<Ort::Session> session_;
  std::vector<float> input_;
  std::vector<float> encoded_;
  std::vector<float> log_probs_;
  int classes_ = 0;
  double cpu_ms_ = 0;
};

// Greedy CTC: the best class of each frame of `log_probs` [frames, classes], repeats collapsed, the blank
// (the last class) dropped.
std::vector<int32_t> greedy_ctc(const std::vector<float>& log_probs, int classes);

// Milliseconds of processor time the calling thread has used.
double thread_cpu_ms();

}  // namespace zelcor::bench
