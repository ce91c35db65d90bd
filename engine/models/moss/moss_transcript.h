#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/session.h"
#include "core/model/session_results.h"
#include "zelcor.h"

// The transcript a MOSS decoder writes carries time markers in seconds ("[2.40]") and speaker
// tags ("[S2]"). These functions turn it into the result: speaker turns become segments and
// speaker segments, the tags leave the clean text, and the caller's diarize and timestamps
// requests are applied.
namespace zelcor::moss {

// One speaker turn; -1 marks a time the transcript does not give.
struct MossTurn {
  int64_t start_ms = -1;
  int64_t end_ms = -1;
  int32_t speaker = 0;
  std::string text;
};

// Whether a time marker "[<digits>]" or "[<digits>.<digits>]" starts at `pos`: then `ms` holds its
// time (the first three fraction digits, the fourth rounding) and `end` the position after "]".
// Seconds that do not fit the millisecond range make no marker.
bool parse_time_marker(std::string_view text, size_t pos, int64_t& ms, size_t& end);

// Whether a speaker tag "[S<n>]" with n from 1 to 2147483647 starts at `pos`: then `speaker` holds n
// and `end` the position after "]".
bool parse_speaker_tag(std::string_view text, size_t pos, int32_t& speaker, size_t& end);

// The text without leading and trailing spaces, tabs, LF and CR.
std::string trim_whitespace(std::string_view text);

// Splits the transcript into turns, fills the times it leaves open (a turn starts where the one
// before ends, ends where the next starts, the last at `audio_ms`) and writes one segment per turn
// (after one speaker-0 segment for text before the first tag), one speaker segment per turn and the
// turns' texts joined by single spaces. The outputs are replaced. Returns whether any turn was found.
bool parse_speaker_turns(std::string_view text, int64_t audio_ms, std::vector<SegmentResult>& segments,
                         std::vector<SpeakerSegmentResult>& speaker_segments, std::string& full_text);

// Unless diarization is asked for (diarize 2), drops the speaker segments and sets every speaker to
// 0; unless timestamps are asked for (not 0), sets every time to 0. NULL params ask for neither.
void apply_output_options(const zelcor_run_params* params, std::vector<SegmentResult>& segments,
                          std::vector<SpeakerSegmentResult>& speaker_segments);

// ZELCOR_TIMESTAMPS_SEGMENT when params ask for timestamps, else ZELCOR_TIMESTAMPS_NONE.
int32_t returned_timestamp_kind(const zelcor_run_params* params);

// The result of a decoded transcript: the raw text; with speaker turns their segments under the
// run's options, else one segment of the whole text over the audio and no timestamps. No words or
// tokens are written and the ready flag is left to the caller.
void write_result(zelcor_session& session, const zelcor_run_params* params, const std::string& decoded,
                  int64_t audio_ms);
void write_result(BatchItemResult& item, const zelcor_run_params* params, const std::string& decoded,
                  int64_t audio_ms);

}  // namespace zelcor::moss
