#include "audio/sounds/sound_file_choice.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "audio/sounds/decoded_sound.h"
#include "audio/sounds/sound_decoder.h"

namespace quorvel::audio {
namespace {

namespace fs = std::filesystem;
using settings::SoundTheme;

TEST(SoundFileChoice, ThemeSoundsComeFromTheResourcesAndCustomOnesFromTheDataFolder) {
  const auto app = core::AppHandle::create(
      {.paths = {.app_data_dir = [] { return fs::path("/data/quorvel"); },
                 .resource_dir = [] { return fs::path("/opt/quorvel/resources"); }}});
  const struct {
    SoundTheme theme;
    SoundKind kind;
    fs::path path;
  } cases[] = {
      {SoundTheme::Marimba, SoundKind::Start, "/opt/quorvel/resources/sounds/marimba_start.wav"},
      {SoundTheme::Marimba, SoundKind::Stop, "/opt/quorvel/resources/sounds/marimba_stop.wav"},
      {SoundTheme::Pop, SoundKind::Start, "/opt/quorvel/resources/sounds/pop_start.wav"},
      {SoundTheme::Pop, SoundKind::Stop, "/opt/quorvel/resources/sounds/pop_stop.wav"},
      {SoundTheme::Custom, SoundKind::Start, "/data/quorvel/custom_start.wav"},
      {SoundTheme::Custom, SoundKind::Stop, "/data/quorvel/custom_stop.wav"},
  };
  for (const auto& c : cases) EXPECT_EQ(play_feedback_for(app, c.theme, c.kind), c.path) << c.path;
}

TEST(SoundFileChoice, NothingWhenTheFolderIsUnknown) {
  const auto app = core::AppHandle::create();
  for (SoundTheme theme : {SoundTheme::Marimba, SoundTheme::Pop, SoundTheme::Custom}) {
    EXPECT_EQ(play_feedback_for(app, theme, SoundKind::Start), std::nullopt);
  }
}

TEST(SoundFileChoice, TheShippedThemeSoundsAreShortSounds) {
  const auto app = core::AppHandle::create({.paths = {.resource_dir = [] { return fs::path(QUORVEL_TEST_RESOURCE_DIR); }}});
  for (SoundTheme theme : {SoundTheme::Marimba, SoundTheme::Pop}) {
    for (SoundKind kind : {SoundKind::Start, SoundKind::Stop}) {
      const auto path = play_feedback_for(app, theme, kind);
      ASSERT_TRUE(path);
      const DecodedSound sound = decode_sound_file(*path);
      EXPECT_GT(sound.duration(), std::chrono::milliseconds(50)) << *path;
      EXPECT_LT(sound.duration(), std::chrono::milliseconds(500)) << *path;
    }
  }
}

}  // namespace
}  // namespace quorvel::audio
