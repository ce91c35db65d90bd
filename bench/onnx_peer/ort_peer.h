#pragma once

#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zelcor::bench {

// An onnxruntime session on the ONNX graph at `path` with `threads` intra-op threads, one inter-op
// thread and every graph optimisation. Without `spin` its workers block as soon as a run ends rather
// than spinning for the next one: for a graph run once beside others that run after it on the same
// cores.
std::unique_ptr<Ort::Session> ort_session(Ort::Env& env, const std::string& path, int threads,
                                          bool spin = true);

// One Run of the encoder graph `session` on the features `mel` [bands, frames] (band-major, copied into
// `input`, which must outlive the result) with its frame count as "length": the outputs named in
// `outputs`.
std::vector<Ort::Value> run_mel_encoder(Ort::Session& session, const std::vector<float>& mel, int bands,
                                        std::vector<float>& input, const std::vector<const char*>& outputs);

// The index of the largest of the logits (any shape): the greedy token.
int32_t best_token(const Ort::Value& logits);

// An encoder output [1, d_model, frames'] as [frames', d_model] in `frames`.
void frame_major(const Ort::Value& outputs, std::vector<float>& frames);

// What the onnxruntime side of every family keeps: its session, the calling thread's processor time of
// the last Run and the log-probabilities [frames, classes] of the last kept outputs.
class OrtPeer {
 public:
  OrtPeer(Ort::Env& env, const std::string& path, int threads);
  double cpu_ms() const { return cpu_ms_; }
  const std::vector<float>& log_probs() const { return log_probs_; }
  int classes() const { return classes_; }

 protected:
  // One Run; the wall milliseconds in `ms`, the processor time kept.
  std::vector<Ort::Value> timed_run(const char* const* in_names, const Ort::Value* in, size_t n_in,
                                    const char* const* out_names, size_t n_out, double& ms);
  // run_mel_encoder on the session, timed as timed_run.
  std::vector<Ort::Value> timed_mel_run(const std::vector<float>& mel, int bands, std::vector<float>& input,
                                        const std::vector<const char*>& outputs, double& ms);
  // Keeps a [..., classes] output as the log-probabilities.
  void keep_log_probs(const Ort::Value& value);

 private:
  template <class Run>
  std::vector<Ort::Value> timed(const Run& run, double& ms);

  std::unique_ptr<Ort::Session> session_;
  std::vector<float> log_probs_;
  int classes_ = 0;
  double cpu_ms_ = 0;
};

// Greedy CTC: the best class of each frame of `log_probs` [frames, classes], repeats collapsed, the
// class `blank` dropped.
std::vector<int32_t> greedy_ctc(const std::vector<float>& log_probs, int classes, int32_t blank);

}  // namespace zelcor::bench
