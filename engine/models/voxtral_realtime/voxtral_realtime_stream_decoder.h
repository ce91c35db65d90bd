#pragma once

#include <cstdint>

// The stream's decoder: the prompt once its audio tokens exist, then one greedy step per new audio
// token over a ring cache (position p in slot p mod N) that attends the last Wd positions.
namespace zelcor::voxtral_realtime {

struct VoxtralRealtimeModel;
struct VoxtralRealtimeSession;

// The prompt, then the steps up to the last audio token (on a final pass at most the finalised
// stream's tokens), each stopping at the decoder's position cap. An end token ends the stream's
// decoding without being kept; the first token is kept whatever it is. 0, 13 (abort), or 7, 4, 8.
int stream_decode(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model, bool final);

// Once per stream, when the decoder stopped at its position cap before the stream's last audio
// token and without an end token: a warning, and the session's truncation flag set.
void note_stream_truncation(VoxtralRealtimeSession& session, const VoxtralRealtimeModel& model, bool final);

}  // namespace zelcor::voxtral_realtime
