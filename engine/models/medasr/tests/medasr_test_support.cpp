#include "medasr_test_support.h"

namespace zelcor::medasr::test {

LoadedMedAsr::LoadedMedAsr(const fixture::MedAsrFixtureSpec& spec, int n_threads)
    : loaded(std::make_unique<testkit::LoadedModel>(fixture::make_medasr_fixture(spec), n_threads)) {}

zelcor_status load_status_of(const fixture::MedAsrFixtureSpec& spec) {
  return testkit::load_status_of(fixture::make_medasr_fixture(spec));
}

int samples_for_frames(const fixture::MedAsrFixtureSpec& spec, int mel_frames) {
  return static_cast<int>((mel_frames - 1) * spec.hop_length + spec.win_length);
}

std::vector<float> noise(int count, uint64_t seed) {
  return testkit::seeded_values(seed, static_cast<size_t>(count), 0.5f);
}

}  // namespace zelcor::medasr::test
