// Names of recording files and the check that keeps a name inside its folder.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "managers/history/recording_file_name.h"

namespace quorvel::managers::history {
namespace {

TEST(RecordingFileNameTest, NamesCarryTheUtcStampWithMilliseconds) {
  using namespace std::chrono;
  const system_clock::time_point t =
      sys_days{year{2025} / 1 / 5} + hours{20} + minutes{7} + seconds{2} + milliseconds{45};
  EXPECT_EQ(recording_file_name(t), "orvana-20250105-200702.045.wav");
  EXPECT_EQ(failed_recording_file_name(t), "orvana-failed-20250105-200702.045.wav");
  EXPECT_TRUE(failed_recording_file_name(t).starts_with(kFailedRecordingPrefix));
  EXPECT_FALSE(recording_file_name(t).starts_with(kFailedRecordingPrefix));
}

TEST(RecordingFileNameTest, OnlySingleComponentsAreFileNames) {
  struct Case {
    std::string name;
    bool accepted;
  };
  const Case cases[] = {
      {"orvana-1.wav", true},
      {"..wav", true},
      {"a\\b.wav", true},
      {"", false},
      {".", false},
      {"..", false},
      {"../x.wav", false},
      {"/tmp/x.wav", false},
      {"sub/x.wav", false},
      {"x.wav/", false},
      {std::string("x\0/y", 4), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_single_file_name(c.name), c.accepted) << c.name;
}

}  // namespace
}  // namespace quorvel::managers::history
