#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "core/lock_policy.h"
#include "core/log_capture.h"

using namespace quorvel::core;

TEST(LockPolicy, FailedHolderLeavesUsableDataAndIsReportedOnce) {
  Guarded<std::vector<int>> slot{"engine slot"};
  try {
    auto held = slot.lock();
    held->push_back(1);
    throw std::runtime_error("load failed");
  } catch (const std::runtime_error&) {
  }
  {
    auto held = slot.lock();
    EXPECT_TRUE(held.recovered());
    EXPECT_EQ(*held, std::vector<int>{1});
  }
  EXPECT_FALSE(slot.lock().recovered());
}

TEST(LockPolicy, BoundaryCatchesAndLogs) {
  auto capture = std::make_shared<log::CapturingSink>();
  log::ScopedSink attached(capture);
  constexpr log::Logger logger{"quorvel_lib::tray"};
  Guarded<int> tray{"tray state", 3};
  EXPECT_FALSE(tray.with(logger, [](int& v) {
    v = 4;
    throw std::runtime_error("menu build failed");
  }));
  EXPECT_EQ(tray.with(logger, [](int& v) { return v * 10; }), std::optional<int>(40));
  EXPECT_TRUE(tray.lock().recovered() == false);
  const std::vector<log::CapturedRecord> expected = {
      {"quorvel_lib::tray", log::Level::Error, "tray state: menu build failed"}};
  EXPECT_EQ(capture->records(), expected);
}
