#pragma once

// The environment switches of multitalker recognition.
namespace zelcor::parakeet {

struct MultitalkerSwitches {
  bool masked = false;   // ZELCOR_MULTITALKER_MODE is exactly "masked"; gather mode otherwise
  bool offline = false;  // ZELCOR_MULTITALKER_OFFLINE is set (any value, also empty)
  // ZELCOR_MULTITALKER_REF_BG_COMPAT was set when the process first asked.
  bool positional_background = false;
};

// Reads the mode and the variant on every call, the compatibility switch once per process.
MultitalkerSwitches multitalker_switches();

}  // namespace zelcor::parakeet
