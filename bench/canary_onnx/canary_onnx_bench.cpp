// Our engine against onnxruntime on the same Canary weights, in F32 and quantised.
// make_models.py writes a PyTorch FastConformer encoder with a transformer decoder (seeded) once as
// GGUF and as ONNX graphs (the encoder in F32 and as onnxruntime's dynamically quantised int8 graph,
// the cross-attention keys and values, the decoder step with its K/V cache) into a cache folder; this
// program writes the GGUF file's quantised copies beside them (the encoder blocks' feed-forward and
// attention matrices as Q8_0, and as Q4_K). Both sides run on the engine's own features of seeded
// audio after the same prompt and decode greedily until end-of-text or --tokens tokens (our session's
// decoder context is the prompt and those tokens; our repetition guard is off, as onnxruntime's loop
// has none; both K/V caches are F32). The F32 encoders must agree within kAgreeTolerance (the largest
// |difference| of any encoder output value) and both F32 decoders must give the same text (our
// tokenizer's text of onnxruntime's tokens against our transcript), or the program fails. The
// decoder stays F32 on both sides in every row. Then it times both sides alternately (ours,
// onnxruntime, ours, ...) after a warm-up: ours in F32 against onnxruntime in F32, ours in Q8_0 and
// in Q4_K against onnxruntime's int8; with --one-side 1 only one side's model is in memory at a
// time, each timed run loading its side and timing its second run. Each row prints the whole run (ours: zelcor_run less its mel
// front end; onnxruntime: its encoder, cross and decoder Runs) as the first run after the load, the
// median and the spread ((max - min) / median) per side, the ratio of the medians (onnxruntime /
// ours; above 1 means ours is faster), on one thread the ratio of the calling thread's processor time
// (cpu_r); the medians of the encoder (ours: the encoder graph's compute) and of the decoding per
// token (the cross keys and values, the prompt and every step, over the tokens); the tokens, the
// largest encoder difference from onnxruntime's graph of the same precision, each side's deviation
// from onnxruntime's F32 encoder output (relative RMS), whether the texts are the same, and the load
// average at the row's end, marked when above the machine's hardware threads. Each timed run waits
// --settle-ms after the other side's run first.
//
// Usage: zelcor_canary_onnx_bench [--dims released,tiny] [--threads 1,4] [--seconds 10,30] [--runs 7]
//                                 [--precisions f32,q8_0,q4_k] [--tokens 100] [--one-side 0]
//                                 [--settle-ms 100] [--cache DIR]
#include "enc_dec_side_by_side.h"
#include "runners.h"

namespace {

constexpr double kAgreeTolerance = 2e-3;

}  // namespace

int main(int argc, char** argv) {
  const zelcor::bench::EncDecFamily family{"canary", QUORVEL_CANARY_ONNX_MAKER, zelcor::bench::CanaryRules::kPromptTokens,
                                           kAgreeTolerance};
  return zelcor::bench::enc_dec_side_by_side_main<zelcor::bench::OursRunner, zelcor::bench::OrtCanaryRunner>(
      argc, argv, family);
}
