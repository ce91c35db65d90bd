#pragma once

#include <vector>

#include "voxtral_fixture.h"

// A double-precision Voxtral encoder and projector written as plain loops over the values a fixture
// file holds.
namespace zelcor::voxtral::test {

using Vec = std::vector<double>;

struct ReferenceEncoding {
  Vec enc;   // max_source_positions rows of d_model values, after the final norm
  Vec proj;  // max_source_positions / downsample_factor rows of hidden_size values
};

// One chunk: mel is 2 x max_source_positions frames, each a row of num_mel_bins values.
ReferenceEncoding reference_encoder(const fixture::VoxtralFixtureSpec& spec,
                                    const fixture::VoxtralFixture& fx, const Vec& mel);

}  // namespace zelcor::voxtral::test
