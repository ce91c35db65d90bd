#include "shell/rotating_log_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

#include "support/temp_folder.h"

namespace quorvel::shell {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

class RotatingLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }

  // 2026-03-01 12:00:00 UTC, advanced by hand.
  std::chrono::system_clock::time_point now_{seconds(1772366400)};
  RotatingLogFile::WallClock clock() {
    return [this] { return now_; };
  }

  std::unique_ptr<RotatingLogFile> open(RotationPolicy policy = {}) {
    std::string error;
    auto file = RotatingLogFile::open(folder_.path(), "quorvel", policy, clock(), error);
    EXPECT_TRUE(file) << error;
    return file;
  }

  void put(const std::string& name, std::string_view content) {
    std::ofstream(folder_.path() / name, std::ios::binary) << content;
  }

  std::string content(const std::string& name) const {
    std::ifstream in(folder_.path() / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::set<std::string> names() const {
    std::set<std::string> result;
    for (const auto& entry : fs::directory_iterator(folder_.path()))
      result.insert(entry.path().filename().string());
    return result;
  }

  test_support::TempFolder folder_;
};

TEST_F(RotatingLogFileTest, AppendsToTheLiveFile) {
  put("quorvel.log", "old\n");
  auto file = open();
  file->write("new\n");
  EXPECT_EQ(content("quorvel.log"), "old\nnew\n");
  EXPECT_EQ(names(), (std::set<std::string>{"quorvel.log"}));
}

TEST_F(RotatingLogFileTest, ALiveFileAtTheLimitIsRotatedWhenOpened) {
  put("quorvel.log", std::string(2'000'000, 'x'));
  auto file = open();
  EXPECT_EQ(names(), (std::set<std::string>{"quorvel.log", "quorvel_2026-03-01_12-00-00.log"}));
  EXPECT_EQ(content("quorvel.log"), "");
  EXPECT_EQ(fs::file_size(folder_.path() / "quorvel_2026-03-01_12-00-00.log"), 2'000'000u);
}

TEST_F(RotatingLogFileTest, ALiveFileBelowTheLimitIsKeptWhenOpened) {
  put("quorvel.log", std::string(1'999'999, 'x'));
  auto file = open();
  EXPECT_EQ(names(), (std::set<std::string>{"quorvel.log"}));
}

TEST_F(RotatingLogFileTest, AnEmptyLiveFileTakesAnyWriteWithoutRotating) {
  auto file = open();
  const std::string large(3'000'000, 'y');
  file->write(large);
  EXPECT_EQ(names(), (std::set<std::string>{"quorvel.log"}));
  EXPECT_EQ(fs::file_size(folder_.path() / "quorvel.log"), large.size());
}

TEST_F(RotatingLogFileTest, AWriteThatWouldPassTheLimitRotatesFirst) {
  auto file = open(RotationPolicy{10, 5});
  file->write("12345");
  file->write("67890");  // exactly at the limit: still the live file
  EXPECT_EQ(names(), (std::set<std::string>{"quorvel.log"}));
  file->write("a");
  EXPECT_EQ(content("quorvel_2026-03-01_12-00-00.log"), "1234567890");
  EXPECT_EQ(content("quorvel.log"), "a");
}

TEST_F(RotatingLogFileTest, WithSixRotatedFilesARotationLeavesFive) {
  for (int day = 1; day <= 6; ++day) put("quorvel_2026-02-0" + std::to_string(day) + "_08-00-00.log", "r");
  put("quorvel_notes.log", "not a rotated file");
  put("other_2026-02-01_08-00-00.log", "another log");
  put("quorvel.log", std::string(20, 'x'));
  auto file = open(RotationPolicy{10, 5});
  EXPECT_EQ(names(),
            (std::set<std::string>{"quorvel.log", "quorvel_2026-02-03_08-00-00.log",
                                   "quorvel_2026-02-04_08-00-00.log", "quorvel_2026-02-05_08-00-00.log",
                                   "quorvel_2026-02-06_08-00-00.log", "quorvel_2026-03-01_12-00-00.log",
                                   "quorvel_notes.log", "other_2026-02-01_08-00-00.log"}));
}

TEST_F(RotatingLogFileTest, ATakenRotatedNameIsMovedAsideWithoutLosingEarlierOnes) {
  auto file = open(RotationPolicy{4, 5});
  file->write("aaaa");
  file->write("bbbb");  // rotation 1 within the same second
  file->write("cccc");  // rotation 2: the rotated name is taken
  file->write("dddd");  // rotation 3: the .bak is taken too
  EXPECT_EQ(content("quorvel_2026-03-01_12-00-00.log.bak"), "aaaa");
  EXPECT_EQ(content("quorvel_2026-03-01_12-00-00.log.bak.1"), "bbbb");
  EXPECT_EQ(content("quorvel_2026-03-01_12-00-00.log"), "cccc");
  EXPECT_EQ(content("quorvel.log"), "dddd");
}

TEST_F(RotatingLogFileTest, FilesMovedAsideArePrunedAsTheOldestOfTheirSecond) {
  put("quorvel_2026-02-01_08-00-00.log", "r1");
  put("quorvel_2026-02-02_08-00-00.log", "newest of the second");
  put("quorvel_2026-02-02_08-00-00.log.bak", "older of the second");
  put("quorvel_2026-02-02_08-00-00.log.bak.1", "middle of the second");
  put("quorvel_2026-02-03_08-00-00.log", "r3");
  put("quorvel.log", std::string(20, 'x'));
  auto file = open(RotationPolicy{10, 4});
  EXPECT_EQ(names(),
            (std::set<std::string>{"quorvel.log", "quorvel_2026-02-02_08-00-00.log.bak.1",
                                   "quorvel_2026-02-02_08-00-00.log", "quorvel_2026-02-03_08-00-00.log",
                                   "quorvel_2026-03-01_12-00-00.log"}));
}

TEST_F(RotatingLogFileTest, RotatedNamesUseLocalTime) {
  ::setenv("TZ", "XYZ-02", 1);
  ::tzset();
  EXPECT_EQ(rotation_timestamp(now_), "2026-03-01_14-00-00");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(rotation_timestamp(now_ + seconds(59)), "2026-03-01_12-00-59");
}

TEST_F(RotatingLogFileTest, AnUnopenableLiveFileIsReported) {
  fs::create_directory(folder_.path() / "quorvel.log");
  std::string error;
  EXPECT_FALSE(RotatingLogFile::open(folder_.path(), "quorvel", {}, clock(), error));
  EXPECT_THAT(error, ::testing::HasSubstr("quorvel.log"));
}

}  // namespace
}  // namespace quorvel::shell
