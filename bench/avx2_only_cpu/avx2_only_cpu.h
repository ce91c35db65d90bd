#pragma once

#include <string>

namespace zelcor::bench {

// Benchmarks linked with this object can run as on an AVX2-only x86-64 CPU (an AMD EPYC of the
// Milan generation: AVX2, FMA and F16C, no AVX-512, no AVX-VNNI, no GFNI) on a machine that has
// more: with ZELCOR_BENCH_AVX2_ONLY=1 in the environment, every `cpuid` the process executes from
// the start on traps (Linux's CPUID faulting) and answers with those features cleared, so ggml
// loads its AVX2 module and onnxruntime picks its AVX2 kernels. glibc's own string functions keep
// the variants it chose before the first instruction of the program.

// Whether the mask is in force; false when it was not asked for or the CPU cannot fault on cpuid.
bool avx2_only_cpu();

// One line for a benchmark's report: the mask's state and, when in force, how many cpuid
// instructions each shared object executed under it (which libraries saw the masked answers).
std::string avx2_only_cpu_report();

}  // namespace zelcor::bench
