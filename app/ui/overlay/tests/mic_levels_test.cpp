#include "ui/overlay/mic_levels.h"

#include <gtest/gtest.h>

#include <limits>

#include "events/overlay_event_gate.h"
#include "ui/overlay/tests/overlay_fixture.h"

namespace quorvel::ui::overlay {
namespace {

using namespace std::chrono_literals;

class MicLevelsTest : public ui::testing::OverlayFixture {
 protected:
  std::size_t emitted() {
    app.events().flush();
    return sink->events_named("mic-level").size();
  }
};

TEST_F(MicLevelsTest, UpdatesEveryTenMillisecondsReachThePageOneInFour) {
  for (int i = 0; i < 100; ++i) {
    emit_mic_levels(app, std::vector<float>(16, 0.25f));
    clock->advance(10ms);
  }
  EXPECT_EQ(emitted(), 25u);
}

TEST_F(MicLevelsTest, TheWallClockSteppingBackDoesNotSilenceTheLevels) {
  emit_mic_levels(app, {0.1f});
  clock->set_system_now(clock->system_now() - 1h);
  for (int i = 0; i < 3; ++i) {
    clock->advance(40ms);
    emit_mic_levels(app, {0.1f});
  }
  EXPECT_EQ(emitted(), 4u);
}

TEST_F(MicLevelsTest, LevelsGoToTheOverlayWithNonFiniteOnesAsNull) {
  const float inf = std::numeric_limits<float>::infinity();
  emit_mic_levels(app, {0.5f, std::numeric_limits<float>::quiet_NaN(), inf, -inf, 0.0f});
  app.events().flush();
  const auto events = sink->events_named("mic-level");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, std::optional<std::string>("recording_overlay"));
  EXPECT_EQ(events[0].payload.dump(), "[0.5,null,null,null,0.0]");
}

TEST_F(MicLevelsTest, NothingWhileTheOverlayStyleIsNone) {
  auto gate = events::install_overlay_event_gate(app, settings::OverlayStyle::None);
  emit_mic_levels(app, {0.5f});
  EXPECT_EQ(emitted(), 0u);
  gate->apply(settings::OverlayStyle::Minimal);
  emit_mic_levels(app, {0.5f});
  EXPECT_EQ(emitted(), 1u) << "a dropped update does not count against the interval";
}

}  // namespace
}  // namespace quorvel::ui::overlay
