#pragma once

#include <cstdint>
#include <deque>
#include <vector>

// What a live stream keeps between its calls.
namespace zelcor::moonshine_streaming {

// Frame bookkeeping fixed when a stream begins.
struct StreamGeometry {
  int32_t left = 0;           // L: encoder frames of context a finished frame is encoded with
  int32_t right = 0;          // R: look-ahead frames a frame waits for before it is finished
  int32_t margin = 4;         // M: frames encoded before the context, so that it is exact
  int64_t frame_samples = 0;  // S: samples of one encoder frame
  int32_t interval = 1;       // I: newly finished frames between two decodes
};

struct StreamState {
  std::vector<float> samples;  // the buffered audio
  int64_t start = 0;           // absolute index of samples[0], counted from the stream's start
  // Per decoder layer, the cross keys and values of the finished frames: D floats per frame.
  std::vector<std::vector<float>> keys, values;
  // The embedder's output of frames features_start ... (E floats a frame): from the context start of the
  // next flush on.
  std::vector<float> features;
  int32_t features_start = 0;
  int32_t frames_done = 0;                   // frames 0 ... frames_done - 1 are finished
  int32_t frames_at_last_decode = 0;         // frames_done at the last successful decode
  bool last_truncated = false;               // the last decode was cut before end of text
  bool last_repetition = false;              // ... because its output began repeating
  std::deque<std::vector<int32_t>> decodes;  // token ids of the latest decodes, oldest first
  StreamGeometry geometry;
};

}  // namespace zelcor::moonshine_streaming
