// Writes the scripted GigaAM CTC model: 16 kHz mono audio gives the word "hi" for every burst of
// sound separated by digital silence (at least 80 ms of zeros), for example
//   sox -n -r 16000 -c 1 -b 16 two_bursts.wav synth 0.5 sine 440 pad 0.3 0.3 repeat 1
// transcribes as "hi hi".
#include <cstdio>
#include <exception>

#include "gigaam_fixture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.gguf\n", argv[0]);
    return 2;
  }
  try {
    zelcor::gigaam::fixture::make_scripted_ctc_fixture().write(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
