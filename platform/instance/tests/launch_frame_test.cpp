#include "instance/launch_frame.h"

#include <gtest/gtest.h>

namespace quorvel::instance {
namespace {

TEST(LaunchFrame, ArgumentsSurviveAsBytesAndPartialFramesWait) {
  const Launch launch{{"quorvel", "--toggle-transcription", std::string("\xff\x00z", 3), ""}, "/home/u/a b"};
  const std::string bytes = encode_launch(launch);
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_EQ(decode_launch(bytes.substr(0, cut), 1024).state, FrameState::NeedMore) << cut;
  }
  auto decoded = decode_launch(bytes, 1024);
  ASSERT_EQ(decoded.state, FrameState::Complete);
  EXPECT_EQ(decoded.launch, launch);
}

TEST(LaunchFrame, MalformedAndOversizedFramesAreInvalid) {
  auto u32 = [](std::uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return out;
  };
  const std::pair<std::string, std::string> cases[] = {
      {"GET / HTTP/1.1\r\n", "the message does not start with the launch marker"},
      {"QVL2", "the message does not start with the launch marker"},
      {"QVL1" + u32(1000000), "the message announces 1000000 arguments"},
      {"QVL1" + u32(1) + u32(5000), "a field is longer than 1024 bytes"},
      {"QVL1" + u32(0) + u32(1) + "/" + "x", "bytes follow the message"},
      {"QVL1" + std::string(2000, 'a'), "the message is longer than 1024 bytes"},
  };
  for (const auto& [bytes, error] : cases) {
    auto decoded = decode_launch(bytes, 1024);
    EXPECT_EQ(decoded.state, FrameState::Invalid) << error;
    EXPECT_EQ(decoded.error, error);
  }
}

}  // namespace
}  // namespace quorvel::instance
