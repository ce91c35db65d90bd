#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/model/session_results.h"
#include "zelcor.h"

struct zelcor_model;
struct zelcor_session;

// The result of a Granite speech run from its decoded text: words with end times from "[T:cs]"
// tags, speaker turns from "[Speaker n]:" tags, or one plain segment.
namespace zelcor::granite {

// Word-tag values above this are no tags: their characters stay text.
inline constexpr int64_t kMaxTagValue = 2147483647;

struct GraniteTranscript {
  std::string full_text;
  std::string raw_text;
  std::vector<WordResult> words;
  std::vector<SegmentResult> segments;
  std::vector<SpeakerSegmentResult> speaker_segments;
  int32_t timestamp_kind = ZELCOR_TIMESTAMPS_NONE;
};

// Words ending at their "[T:v]" tags (v centiseconds; a value below the previous one wraps by
// 10000 ms); the text after the last tag ends at the audio's end, and a text without tags gives no
// word. Words that are empty or "_" are left out but still move the previous end. Appends the words and, when
// there are any, one segment over them; returns the words joined by single spaces.
std::string parse_word_timestamps(const std::string& text, int64_t audio_ms, std::vector<WordResult>& words,
                                  std::vector<SegmentResult>& segments);

// Turns begun by "[Speaker n]:" tags (n at least 1), the text before the first tag speaker 0. False,
// with the outputs untouched, when the text holds no tag; else replaces them with one segment per
// turn, one speaker segment per turn of a speaker above 0 and the turns' texts joined by spaces.
bool parse_speaker_turns(const std::string& text, std::vector<SegmentResult>& segments,
                         std::vector<SpeakerSegmentResult>& speaker_segments, std::string& full_text);

// The transcript of a decoded text: word timestamps when the model and the request ask for them and
// the text holds tags, else speaker turns when diarization is requested and found, else one segment
// over the audio.
GraniteTranscript assemble_transcript(const zelcor_model& model, const zelcor_run_params* params,
                                      const std::string& text, int64_t audio_ms);

// The transcript into the session's result fields, or into a batched run's item.
void write_result(const GraniteTranscript& transcript, zelcor_session& session);
void write_batch_item(const GraniteTranscript& transcript, BatchItemResult& item);

}  // namespace zelcor::granite
