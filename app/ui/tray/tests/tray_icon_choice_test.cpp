#include "ui/tray/tray_icon_choice.h"

#include <gtest/gtest.h>

namespace quorvel::ui::tray {
namespace {

struct IconCase {
  TrayIconState state;
  bool blocked;
  bool light;
  const char* path;
};

class TrayIconChoice : public ::testing::TestWithParam<IconCase> {};

TEST_P(TrayIconChoice, PicksThePath) {
  EXPECT_EQ(select_tray_icon(GetParam().state, GetParam().blocked, GetParam().light), GetParam().path);
}

using S = TrayIconState;
INSTANTIATE_TEST_SUITE_P(
    AllStates, TrayIconChoice,
    ::testing::Values(IconCase{S::Idle, false, false, "tray/tray_idle.png"},
                      IconCase{S::Idle, false, true, "tray/tray_idle_dark.png"},
                      IconCase{S::Idle, true, false, "tray/tray_idle_warning.png"},
                      IconCase{S::Idle, true, true, "tray/tray_idle_warning_dark.png"},
                      IconCase{S::Recording, false, false, "tray/tray_recording.png"},
                      IconCase{S::Recording, false, true, "tray/tray_recording_dark.png"},
                      IconCase{S::Recording, true, false, "tray/tray_recording.png"},
                      IconCase{S::Recording, true, true, "tray/tray_recording_dark.png"},
                      IconCase{S::Transcribing, false, false, "tray/tray_transcribing.png"},
                      IconCase{S::Transcribing, false, true, "tray/tray_transcribing_dark.png"},
                      IconCase{S::Transcribing, true, false, "tray/tray_transcribing.png"},
                      IconCase{S::Transcribing, true, true, "tray/tray_transcribing_dark.png"}));

}  // namespace
}  // namespace quorvel::ui::tray
