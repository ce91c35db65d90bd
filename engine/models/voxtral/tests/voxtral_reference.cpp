#include "voxtral_reference.h"

#include <string>

#include "testkit/reference_audio_encoder.h"
#include "testkit/reference_ops.h"

namespace zelcor::voxtral::test {

namespace ref = testkit::ref;

ReferenceEncoding reference_encoder(const fixture::VoxtralFixtureSpec& spec,
                                    const fixture::VoxtralFixture& fx, const Vec& mel) {
  const ref::TensorValues w = [&fx](const std::string& name) { return ref::to_double(fx.values.at(name)); };
  const int64_t d = spec.enc_d_model, t = spec.max_source_positions, ds = spec.downsample_factor;
  const int64_t hidden = spec.decoder.d_model;
  const ref::AudioEncoderDims dims{spec.num_mel_bins, d, spec.enc_ffn_dim, spec.enc_n_heads,
                                   spec.enc_n_layers};

  ReferenceEncoding out;
  out.enc = ref::reference_audio_encoder(w, dims, "enc.ln_post", mel, 2 * t);
  // Audio token j joins frames j*ds ... j*ds + ds - 1, earliest first.
  const int64_t tokens = t / ds, stacked = d * ds;
  Vec joined(static_cast<size_t>(tokens * stacked));
  for (int64_t j = 0; j < tokens; ++j)
    for (int64_t r = 0; r < ds; ++r)
      for (int64_t i = 0; i < d; ++i) joined[j * stacked + r * d + i] = out.enc[(j * ds + r) * d + i];
  const Vec mid = ref::gelu_erf(ref::affine(joined, tokens, stacked, w("proj.linear_1.weight"), hidden, {}));
  out.proj = ref::affine(mid, tokens, hidden, w("proj.linear_2.weight"), hidden, {});
  return out;
}

}  // namespace zelcor::voxtral::test
