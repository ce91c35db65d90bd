#pragma once

// One recording through one in-process engine: the family's parameters, the call and its text.

#include <optional>
#include <span>
#include <string>

#include "core/result.h"
#include "managers/transcription/engine/in_process_engine.h"

namespace quorvel::managers::transcription {

struct FamilyRunInput {
  std::span<const float> samples;
  std::string resolved_language;
  bool translate_to_english = false;
};

struct FamilyRunOutput {
  std::string text;
  // The language the engine was asked to use; none when it detects it.
  std::optional<std::string> requested_language;
  bool translated = false;
  bool operator==(const FamilyRunOutput&) const = default;
};

// The family's text, or its failure text ("Parakeet transcription failed: ..."). An exception
// from the engine passes through to the caller.
core::Result<FamilyRunOutput, std::string> run_family(LoadedEngine& engine, const FamilyRunInput& input);

// GigaAM needs at least one analysis window of 20 ms.
inline constexpr std::size_t kGigaAmWindowSamples = 320;
// Parakeet gets 0.25 s of silence before the recording.
inline constexpr std::size_t kParakeetLeadingSilence = 4000;

}  // namespace quorvel::managers::transcription
