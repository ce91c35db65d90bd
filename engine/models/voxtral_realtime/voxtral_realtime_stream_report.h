#pragma once

// What a finished stream reports: with ZELCOR_VOXTRAL_REALTIME_STREAM_TIMING on, its time per stage
// and the audio it still holds at debug level; in dump mode its audio tokens and kept logits.
namespace zelcor::voxtral_realtime {

struct VoxtralRealtimeModel;
struct VoxtralRealtimeSession;

inline constexpr const char* kStreamTimingSwitch = "ZELCOR_VOXTRAL_REALTIME_STREAM_TIMING";

void report_final_pass(const VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model);

}  // namespace zelcor::voxtral_realtime
