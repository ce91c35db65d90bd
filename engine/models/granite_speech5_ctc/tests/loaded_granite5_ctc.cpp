#include "loaded_granite5_ctc.h"

namespace zelcor::granite5_ctc::test {

LoadedGranite::LoadedGranite(const fixture::Granite5CtcFixtureSpec& spec, int n_threads)
    : loaded(std::make_unique<testkit::LoadedModel>(fixture::make_granite5_ctc_fixture(spec), n_threads)) {}

zelcor_status load_status_of(const fixture::Granite5CtcFixtureSpec& spec) {
  return testkit::load_status_of(fixture::make_granite5_ctc_fixture(spec));
}

}  // namespace zelcor::granite5_ctc::test
