#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/model/session_results.h"

struct zelcor_session;

// The results of the speakers recognised one by one, and their merge into one result.
namespace zelcor::parakeet {

struct SpeakerResult {
  int32_t speaker = 0;  // the diarizer's index
  std::vector<TokenResult> tokens;
  std::vector<WordResult> words;
  std::vector<SegmentResult> segments;
  std::string text;
  std::string raw_text;
};

// Moves the session's tokens, words, segments and texts into a speaker's result.
SpeakerResult take_speaker_result(zelcor_session& session, int32_t speaker);

// Maps the times of a result recognised over the selected frames back to the clip, with X whole
// milliseconds per frame and k selected frames: t0 <- X sel[min(max(t0, 0) / X, k - 1)],
// t1 <- X (sel[min(t1' / X, k - 1)] + 1) with t1' = t1 - 1, or 0 when t1 < 2.
void map_selected_times(SpeakerResult& result, std::span<const int32_t> selection, int64_t frame_ms);

// Replaces the session's result by the speakers' segments in order of their start (equal starts
// keep the speakers' order, then the segments'), each with its words and tokens, the references
// shifted to the merged lists and speaker id = index + 1; the text joins the segments' texts and
// the raw text the speakers' raw texts, with one blank between non-empty parts.
void merge_speaker_results(zelcor_session& session, const std::vector<SpeakerResult>& results);

}  // namespace zelcor::parakeet
