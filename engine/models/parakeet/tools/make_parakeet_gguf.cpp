// Writes a seeded tiny Parakeet model file (see parse_fixture_arguments for the options).
#include <cstdio>
#include <exception>

#include "parakeet_fixture.h"

int main(int argc, char** argv) {
  zelcor::parakeet::fixture::ParakeetFixtureSpec spec;
  std::string output;
  const std::string error =
      zelcor::parakeet::fixture::parse_fixture_arguments(std::vector<std::string>(argv + 1, argv + argc), spec, output);
  if (!error.empty()) {
    std::fprintf(stderr,
                 "make_parakeet_gguf: %s\nusage: make_parakeet_gguf --head tdt|rnnt|ctc --style "
                 "regular|chunked_limited|chunked_limited_with_rc --layers N --d-model N --heads N --mels N "
                 "[--prompts N] [--spk-kernels] [--diarizer] [--quant f16|q8_0|q4_0|q4_k] OUTPUT.gguf\n",
                 error.c_str());
    return 2;
  }
  try {
    zelcor::parakeet::fixture::make_parakeet_fixture(spec).write(output);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_parakeet_gguf: %s\n", e.what());
    return 1;
  }
  return 0;
}
