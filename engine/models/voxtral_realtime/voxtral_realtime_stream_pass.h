#pragma once

#include <cstdint>
#include <string>

// One processing pass of a live stream: the newly complete mel frames of the audio so far (windows
// that start four frames before the first new frame), the stem and the encoder over them, then the
// decoder over the new audio tokens, and the whole transcript so far as the session's result.
namespace zelcor::voxtral_realtime {

struct VoxtralRealtimeModel;
struct VoxtralRealtimeSession;

// A final pass pads the audio to a whole token and appends delay + 11 silent tokens. `changed`:
// the pass is final or its text differs from the one before. 0; 1 without a front end; 13 on
// abort; the failing step's status otherwise, with what the pass did before it kept.
int stream_process(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model, bool final,
                   bool& changed);

// The session's result: `text` as the full text and as one segment [0, duration_ms], no timestamps.
void set_stream_result(VoxtralRealtimeSession& session, const std::string& text, int64_t duration_ms);

}  // namespace zelcor::voxtral_realtime
