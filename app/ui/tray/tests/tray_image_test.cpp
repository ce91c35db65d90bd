#include "ui/tray/tray_image.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

#include "ui/tray/tray_icon_choice.h"

namespace quorvel::ui::tray {
namespace {

TEST(TrayImage, EveryChosenImageDecodes) {
  for (auto state : {TrayIconState::Idle, TrayIconState::Recording, TrayIconState::Transcribing}) {
    for (bool blocked : {false, true}) {
      for (bool light : {false, true}) {
        const auto path =
            std::filesystem::path(QUORVEL_TRAY_RESOURCES) / select_tray_icon(state, blocked, light);
        const auto image = load_tray_image(path);
        ASSERT_TRUE(image.ok()) << path << ": " << image.error();
        EXPECT_EQ(image->width, 22);
        EXPECT_EQ(image->height, 22);
      }
    }
  }
}

TEST(TrayImage, MissingOrCorruptFilesFail) {
  const auto folder = std::filesystem::path(::quorvel::test_support::process_temp_path("tray_image_test"));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "corrupt.png") << "\x89PNG not really";
  for (const auto& file : {folder / "missing.png", folder / "corrupt.png"}) {
    const auto image = load_tray_image(file);
    EXPECT_FALSE(image.ok()) << file;
    EXPECT_FALSE(image.error().empty());
  }
}

}  // namespace
}  // namespace quorvel::ui::tray
