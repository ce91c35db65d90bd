#pragma once

#include <cstdint>
#include <vector>

#include "medasr_fixture.h"

// The MedASR encoder in plain double-precision loops over a fixture's stored weights.
namespace zelcor::medasr::test {

using Vec = std::vector<double>;

struct ReferenceEncoding {
  int64_t frames = 0;  // encoder frames
  Vec out_norm;        // frames rows of hidden values
  Vec logits;          // frames rows of vocab_size values
};

// The encoder over `mel_frames` rows of num_mels features (frame-major).
ReferenceEncoding reference_encode(const fixture::MedAsrFixtureSpec& spec, const std::vector<float>& features,
                                   int64_t mel_frames);

// The front end's log-mel features of the clip as rows of num_mels values: unpadded frames of the stored
// window, the power spectrum by a direct DFT, the stored filterbank and ln(max(energy, log_clamp_min)).
Vec reference_features(const fixture::MedAsrFixtureSpec& spec, const std::vector<float>& samples,
                       int64_t& frames);

}  // namespace zelcor::medasr::test
