// The accelerator and GPU-device commands: each stores its setting, asks for a reload of the model
// and (the two engine ones) clears the GPU failure mark, logging that only once.

#include <gtest/gtest.h>

#include "core/command_registry.h"
#include "shortcut/settings_commands.h"
#include "support/manager_fixture.h"

namespace quorvel::shortcut {
namespace {

namespace json = core::json;
namespace qlog = core::log;
using managers::transcription::testing::ManagerFixture;

class AcceleratorCommands : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    register_settings_commands(registry_);
    start();
    app_.manage(manager_);
  }

  core::CommandOutcome call(const std::string& command, const std::string& args) {
    std::optional<core::CommandOutcome> reply;
    core::Invocation invocation{command, json::parse(args), std::nullopt, "main", app_};
    registry_.dispatch(std::move(invocation), [&](core::CommandOutcome o) { reply = std::move(o); });
    return *reply;
  }
  std::size_t cleared_logs() {
    std::size_t n = 0;
    for (const auto& record : log_->records()) {
      if (record.message.starts_with("Transcription GPU no longer marked unavailable: ")) ++n;
    }
    return n;
  }

  core::CommandRegistry registry_;
};

TEST_F(AcceleratorCommands, ChangesAskForAReloadAndTheEngineOnesClearTheGpuMarkOnce) {
  struct Case {
    const char* command;
    const char* args;
    bool clears_mark;
    std::function<bool(const settings::AppSettings&)> stored;
  };
  const Case cases[] = {
      {"change_zelcor_accelerator_setting", R"({"accelerator":"cpu"})", true,
       [](auto& s) { return s.zelcor_accelerator == settings::ZelcorAcceleratorSetting::Cpu; }},
      {"change_ort_accelerator_setting", R"({"accelerator":"cuda"})", false,
       [](auto& s) { return s.ort_accelerator == settings::OrtAcceleratorSetting::Cuda; }},
      {"change_zelcor_gpu_device", R"({"device":"vulkan:0"})", true,
       [](auto& s) { return s.zelcor_gpu_device == settings::GpuDevice("vulkan:0"); }},
      {"change_zelcor_gpu_device", R"({"device":null})", true, [](auto& s) { return !s.zelcor_gpu_device; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    supervisor_.shared()->gpu_unavailable = true;
    const auto before = cleared_logs();
    const auto outcome = call(c.command, c.args);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_TRUE(manager_->reload_requested());
    EXPECT_EQ(!supervisor_.shared()->gpu_unavailable.load(), c.clears_mark);
    EXPECT_EQ(cleared_logs() - before, c.clears_mark ? 1u : 0u);
    EXPECT_TRUE(c.stored(settings::load_settings(app_)));
    // Cleared already: a second change logs nothing more.
    supervisor_.shared()->gpu_unavailable = false;
    ASSERT_TRUE(call(c.command, c.args).ok);
    EXPECT_EQ(cleared_logs() - before, c.clears_mark ? 1u : 0u);
  }
  const auto refused = call("change_ort_accelerator_setting", R"({"accelerator":"coreml"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(settings::load_settings(app_).ort_accelerator, settings::OrtAcceleratorSetting::Cuda);
}

}  // namespace
}  // namespace quorvel::shortcut
