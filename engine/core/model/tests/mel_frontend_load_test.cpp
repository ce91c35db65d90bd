#include "core/model/mel_frontend_load.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <ggml.h>

#include "core/model/model_file.h"
#include "testkit/gguf_fixture.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor {
namespace {

using testkit::FixtureFile;
using testkit::GgufFixture;
using testkit::LogCapture;

GgufFixture window_only_file() {
  GgufFixture f;
  f.set_str("general.architecture", "stub");
  f.add_tensor("frontend.window", GGML_TYPE_F32, {3}, {0.5f, 1.0f, 0.5f});
  return f;
}

MelFrontendConfig tiny_mel_config() {
  MelFrontendConfig config;
  config.num_mels = 2;
  config.n_fft = 8;
  config.win_length = 3;
  config.hop_length = 2;
  return config;
}

TEST(LoadMelFrontend, TakesTheFilesTablesAndBuilds) {
  const FixtureFile file(window_only_file());
  ModelFile header;
  ASSERT_EQ(read_model_header(header, file.path().c_str()), ZELCOR_OK);
  std::unique_ptr<MelFrontend> frontend;
  ASSERT_EQ(load_mel_frontend(header, tiny_mel_config(), "stub", frontend), ZELCOR_OK);
  ASSERT_NE(frontend, nullptr);
  EXPECT_EQ(frontend->config().window_table, (std::vector<float>{0.5f, 1.0f, 0.5f}));
  EXPECT_TRUE(frontend->config().mel_filterbank.empty());  // absent: the computed one
}

TEST(LoadMelFrontend, RefusesAMisfitTableOrConfigAndKeepsNoFrontend) {
  const FixtureFile file(window_only_file());
  ModelFile header;
  ASSERT_EQ(read_model_header(header, file.path().c_str()), ZELCOR_OK);
  struct Case {
    const char* what;
    MelFrontendConfig config;
    const char* logged;
  };
  MelFrontendConfig longer_window = tiny_mel_config();
  longer_window.win_length = 4;
  MelFrontendConfig no_hop = tiny_mel_config();
  no_hop.hop_length = 0;
  const std::vector<Case> cases = {{"window table of another size", longer_window, "frontend.window"},
                                   {"config the front end refuses", no_hop, "stub: front end refused"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    std::unique_ptr<MelFrontend> frontend;
    EXPECT_EQ(load_mel_frontend(header, c.config, "stub", frontend), ZELCOR_ERR_GGUF_LOAD);
    EXPECT_EQ(frontend, nullptr);
    bool found = false;
    for (const std::string& line : log.lines()) found = found || line.find(c.logged) != std::string::npos;
    EXPECT_TRUE(found);
  }
}

}  // namespace
}  // namespace zelcor
