// Our engine against onnxruntime on the same SenseVoice weights, in F32 and quantised. make_models.py
// writes a PyTorch SAN-M encoder with a CTC head (seeded) once as GGUF and as ONNX, in F32 and as
// onnxruntime's dynamically quantised int8 graph, into a cache folder; this program writes the GGUF
// file's quantised copies beside them (the layers' attention and feed-forward matrices and the CTC
// head as Q8_0, and as Q4_K, Q4_0 where a row does not split into Q4_K's blocks; the first layer's
// attention input matrix, whose rows of 560 split into neither, stays F32). Both sides run on the engine's own stacked features of seeded audio, with the query rows of a
// run without params: the F32 sides' log-probabilities, each row less its mean, must agree within
// kAgreeTolerance (the largest |difference|) and both heads must emit the same CTC tokens, or the
// program fails. Then it times the encoder plus CTC head of both sides alternately (ours, onnxruntime,
// ours, ...) after a warm-up: ours in F32 against onnxruntime in F32, ours in Q8_0 and in Q4_K
// against onnxruntime's int8. Each row prints the first run after the load, the median and the
// spread ((max - min) / median) per side, the ratio of the medians (onnxruntime / ours; above 1 means
// ours is faster), on one thread also the ratio of the medians of the calling thread's processor time
// (cpu_r), the largest difference of the centred log-probabilities from onnxruntime's graph of the
// same precision, each side's deviation from onnxruntime's F32 ones (relative RMS), whether both heads
// emitted the same tokens, and the load average at the row's end, marked when above the machine's
// hardware threads.
// Our time is the whole zelcor_run less its filterbank (the greedy decode runs on the host after the
// graph); onnxruntime's is one Run on those features. Each timed run waits --settle-ms after the
// other side's run first, so that onnxruntime's workers, which keep spinning for a while after a run,
// and ours are idle when the next one starts.
//
// Usage: zelcor_sensevoice_onnx_bench [--dims released,tiny] [--threads 1,4] [--seconds 10,30] [--runs 7]
//                                     [--precisions f32,q8_0,q4_k] [--settle-ms 100] [--cache DIR]
#include "ctc_side_by_side.h"
#include "runners.h"

namespace zelcor::bench {
namespace {

const CtcFamily kSenseVoice{"sensevoice", QUORVEL_SENSEVOICE_ONNX_MAKER, "centred log-probabilities",
                            sensevoice_product_matrix, 1e-3};

}  // namespace
}  // namespace zelcor::bench

int main(int argc, char** argv) {
  using zelcor::bench::OrtRunner;
  using zelcor::bench::OursRunner;
  return zelcor::bench::ctc_side_by_side_main<OursRunner, OrtRunner>(argc, argv, zelcor::bench::kSenseVoice);
}
